#include "readings/ClsReader.h"

#include "app/Ansi.h"
#include "app/Clock.h"
#include "app/DateFormat.h"
#include "app/FGrales.h"
#include "config/ClsCfgFile.h"
#include "db/DatabaseConnection.h"
#include "db/DatabaseError.h"
#include "delivery/Outbox.h"
#include "protocol/ClsKairon.h"
#include "app/IoError.h"
#include "readings/AppendFile.h"
#include "readings/DownloadJournal.h"
#include "readings/ReadingPull.h"
#include "readings/ReadingStore.h"
#include "readings/clsRegistro.h"
#include "tags/ClsTarjetas.h"
#include "transport/ResultCode.h"

#include <QCoreApplication>
#include <QSet>

#include <algorithm>
#include <deque>
#include <memory>

namespace {

// "yyyyMMdd", written digit by digit: one for each reading saved. Empty for no date.
QByteArray dateKey(const QDate& d)
{
    if (!d.isValid() || d.year() < 0 || d.year() > 9999) return d.toString(QStringLiteral("yyyyMMdd")).toLatin1();
    int y = 0, m = 0, day = 0;
    d.getDate(&y, &m, &day);
    const char text[8] = {char('0' + y / 1000),     char('0' + y / 100 % 10), char('0' + y / 10 % 10),
                          char('0' + y % 10),       char('0' + m / 10),       char('0' + m % 10),
                          char('0' + day / 10),     char('0' + day % 10)};
    return QByteArray(text, 8);
}

// The tag of a reading whose digits are no tag number, as received: every digit of a number
// too wide is kept, so the office can find the card; a shorter text is padded like any tag text.
QByteArray receivedTag(const QByteArray& raw, int digits)
{
    const QByteArray t = raw.mid(17).trimmed();
    return t.size() >= digits ? t : t.rightJustified(qMax(digits, 0), '0');
}

// The duplicate check's key of every reading the run will store (error readings have none).
QList<ReadingKey> storedKeys(const QList<QByteArray>& raws, const ClsCfgFile& settings)
{
    QList<ReadingKey> keys;
    keys.reserve(raws.size());
    clsRegistro reg(settings);
    for (const QByteArray& raw : raws) {
        if (!raw.startsWith('0')) continue;
        reg.parseFecha(raw);
        reg.parseHora(raw);
        reg.parseReloj(raw);
        try {
            reg.parseTarjeta(raw);
        } catch (const ReadingError&) {
            continue;
        }
        keys.append({dateKey(reg.getFecha()) + reg.Hora + reg.Minutos, reg.getTarjeta(), reg.Reloj});
    }
    return keys;
}

} // namespace

ClsReader::ClsReader(DatabaseConnection& db, ClsKairon& engine, const ClsCfgFile& settings,
                     const QString& startFolder, QObject* parent)
    : QObject(parent), m_db(db), m_engine(&engine), m_settings(settings), m_startFolder(startFolder)
{
}

ClsReader::ClsReader(DatabaseConnection& db, const ClsCfgFile& settings, const QString& startFolder, QObject* parent)
    : QObject(parent), m_db(db), m_settings(settings), m_startFolder(startFolder)
{
}

qint16 ClsReader::BajarRegistros(const QString& pPath, const QByteArray& Archivo, qint16 EliminarDuplicados,
                                 qint16 pFactor)
{
    const ReadingPull::Result pulled = Pull(pFactor);
    if (!m_engine) return ResultCode::Failure;
    if (pulled.Code == 0) return 0;
    if (pulled.Code == ResultCode::Success) {
        const qint16 saved = GrabarLecturas(pulled.Lecturas, pPath, Archivo, EliminarDuplicados);
        m_engine->Record_Process(3, 0);
        return saved;
    }
    m_engine->Record_Process(3, 0);
    return ResultCode::Failure;
}

ReadingPull::Result ClsReader::Pull(qint16 pFactor)
{
    m_error.clear();
    m_anunciadas = m_leidas = 0;
    if (!m_engine) {
        ReadingPull::Result none;
        none.Code = ResultCode::Failure;
        none.Error = m_error = QStringLiteral("No hay un adquisidor con quien hablar");
        return none;
    }
    bool told = false;
    const ReadingPull::Result pulled =
        ReadingPull::Pull(*m_engine, pFactor, m_settings, [&](int reg, int err, int total) {
            told = true;
            Q_EMIT dowloading(reg, err, total);
        });
    m_anunciadas = pulled.Lecturas.Anunciadas;
    m_leidas = pulled.Lecturas.Raw.size();
    m_error = pulled.Error;
    if (pulled.Code == 0) {
        if (pulled.NoReadings) Q_EMIT NoHayLecturas();
        return pulled;
    }
    const int errors = pulled.Lecturas.Marcadas + pulled.Unreadable;
    if (errors > 0 && told) Q_EMIT LecturasConError(errors);
    if (pulled.Code != ResultCode::Success && told) Q_EMIT ErrorDeDescarga();
    return pulled;
}

qint16 ClsReader::grabarRegistros(const QString& pPath, const QByteArray& Archivo, qint16 EliminarDuplicados)
{
    PulledReadings readings;
    if (m_engine) {
        readings.Marcadas = qMax(m_engine->RegCountErr, 0);
        readings.Anunciadas = m_engine->RegCount;
        for (qint32 i = 0; i < m_engine->RegCount; ++i) readings.Raw.append(m_engine->Record_Get(i));
    }
    const qint16 r = GrabarLecturas(readings, pPath, Archivo, EliminarDuplicados);
    if (m_engine) m_engine->Record_Process(3, 0);
    return r;
}

qint16 ClsReader::GrabarLecturas(const PulledReadings& readings, const QString& pPath, const QByteArray& Archivo,
                                 qint16 EliminarDuplicados)
{
    m_error.clear();
    m_warning.clear();
    const QDateTime inicio = Clock::Now();
    const qint32 total = readings.Raw.size();
    // A reading whose tag digits are no tag number (too many digits, not digits) is an error
    // reading like those the collector marks, and ERRORES.TXT takes the valid lines beside it.
    const int unreadable = ReadingPull::CountUnreadableTags(readings.Raw, m_settings);
    m_erroneas = qMax(readings.Marcadas, 0) + unreadable;
    const bool withErrors = m_erroneas > 0;
    const bool backup = m_settings.Backup == 1;
    const bool dedupe = m_settings.EliminarDuplicados == 1;
    const int digits = m_settings.Longtag;
    const QByteArray name = Archivo.trimmed();
    const QString target = pPath + Ansi::ToUnicode(name);
    // "Reemplazar" writes the new file under another name and puts it in place only when
    // the run commits, so a run that fails leaves the old file as it was.
    const QString collectorPath = m_reemplazar ? target + QStringLiteral(".quento-nuevo") : target;

    auto tags = std::make_unique<ClsTarjetas>();
    DownloadJournal journal(m_startFolder, m_db);
    // Outlives the try block: a server refuses to free statements inside a failed transaction,
    // so they are let go after the rollback.
    std::unique_ptr<ReadingStore> store;
    bool inTransaction = false;
    bool commitSent = false;
    bool commitUnknown = false;
    bool durable = false;
    int count = 0;
    try {
        if (name.isEmpty()) throw FileWriteError(QStringLiteral("Falta el nombre del archivo de lecturas"));
        QString recoverError;
        if (!DownloadJournal::Recover(m_startFolder, m_db, &recoverError, DownloadJournal::WhenHeld::Refuse)) throw FileWriteError(recoverError);
        DownloadJournal::EnsureTable(m_db);
        tags->Iniciar(m_startFolder + QStringLiteral("quento.tar"));
        tags->CargarTarjetas();
        clsRegistro reg(m_settings);

        if (m_reemplazar)
            journal.AddReplace(collectorPath, target);
        else
            journal.AddAppend(target);
        const QString errorPath = pPath + QStringLiteral("ERRORES.TXT");
        const QString backupPath = m_startFolder + QStringLiteral("backup.txt");
        if (withErrors) journal.AddAppend(errorPath);
        if (backup) journal.AddAppend(backupPath);
        journal.Begin();

        AppendFile collectorFile(collectorPath, m_reemplazar ? AppendFile::Mode::Fresh : AppendFile::Mode::Append);
        AppendFile errorFile(errorPath);
        AppendFile backupFile(backupPath);
        m_db.SetDurableCommits(true);
        durable = true;
        // SQLite's own small page cache: a run's readings come in order of time, so its
        // lookups and inserts pass along the indexes and rarely come back to a page. A cache
        // the size of the file bought nothing and cost its memory (150 MB at 5M rows).
        // The whole run is one transaction: its commit, after the files are on stable
        // storage, is the moment the download happens (see DownloadJournal).
        m_db.BeginImmediate();
        inTransaction = true;
        lockCollectors(readings.Raw);
        store = ReadingStore::Open(m_db);
        if (dedupe && store->WantsKeysAhead()) store->LookAhead(storedKeys(readings.Raw, m_settings));
        QByteArray last;
        QByteArray reloj;
        const QByteArray dow = inicio.toString(QStringLiteral("yyyyMMddHHmm")).toLatin1();
        Q_EMIT Grabando(0, total);
        for (qint32 index = 0; index < total; ++index) {
            const QByteArray& raw = readings.Raw.at(index);
            if (EliminarDuplicados == 1) {
                if (index > 0 && raw == last) continue;
                last = raw;
            }
            reg.parseFecha(raw);
            reg.parseHora(raw);
            reg.parseReloj(raw);
            reg.parseLector(raw);
            reloj = reg.Reloj;
            bool tagRead = true;
            try {
                reg.parseTarjeta(raw);
            } catch (const ReadingError&) {
                tagRead = false; // garbled digits: kept as an error reading instead of blocking every download
            }
            if (!raw.startsWith('0') || !tagRead) {
                QByteArray line = reg.getFileRecordWithError();
                if (!tagRead) line = receivedTag(raw, digits) + line.mid(line.indexOf(' '));
                line += " ** Error";
                errorFile.WriteLine(line);
                if (backup) backupFile.WriteLine(line);
                ++count;
            } else {
                bool resaltar = false;
                bool novedad = false;
                if (reg.getTarjeta() == QByteArray(qMax(digits, 0), '0')) {
                    reg.parseDescripcion(kOpenedCollector);
                    reg.parseLegajo(kNoLegajo);
                } else {
                    tags->FindRecord(reg.getTarjetaAsDouble());
                    reg.parseDescripcion(tags->Description(m_settings.ModoVirtual).trimmed());
                    const QByteArray legajo = tags->Legajo().trimmed();
                    reg.parseLegajo(legajo.isEmpty() ? QByteArray(kNoLegajo) : legajo);
                    resaltar = tags->Resaltar() != 0;
                    novedad = tags->Novedad() != 0;
                }
                const QDate fecha = reg.getFecha();
                const QByteArray horaMinutos = reg.Hora + reg.Minutos;
                const bool duplicate =
                    dedupe && store->Exists({dateKey(fecha) + horaMinutos, reg.getTarjeta(), reg.Reloj});
                if (!duplicate) {
                    const QByteArray line = reg.getFileRecord();
                    collectorFile.WriteLine(line);
                    if (backup) backupFile.WriteLine(line);
                    if (withErrors) errorFile.WriteLine(line);
                    store->Add(row(fecha, dow, horaMinutos, resaltar, novedad, reg.Reloj, reg.Lector,
                                  reg.getTarjeta(), reg.getDescripcion()));
                    ++count;
                }
            }
            Q_EMIT Grabando(count, total);
        }
        store->Flush();
        Outbox::QueueSaved(m_db, dow); // in the same transaction: a rolled-back save queues nothing
        // Lines first, on stable storage, then the commit: a committed run always has its lines.
        collectorFile.Sync();
        errorFile.Sync();
        backupFile.Sync();
        QString syncError;
        if (!IoError::SyncPath(pPath, &syncError) || (backup && !IoError::SyncPath(m_startFolder, &syncError)))
            throw FileWriteError(syncError);
        journal.MarkCommitted(reloj, count, inicio);
        commitSent = true;
        m_db.Commit();
        commitSent = false;
        inTransaction = false;
        m_warning = journal.Finish();
        // Durable already; copying into the main file waits for a moment without readers.
        m_db.Checkpoint();
    } catch (const FileWriteError& e) {
        m_error = e.Message();
    } catch (const DatabaseError& e) {
        m_error = QStringLiteral("Error en la base de datos: %1").arg(e.Message());
        // A server that went away while committing may have committed or not: only the
        // database can tell, so the journal stays for the next download to settle.
        commitUnknown = commitSent && m_db.IsServer();
    } catch (const std::exception& e) {
        m_error = QString::fromLocal8Bit(e.what());
    }
    if (inTransaction) m_db.Rollback();
    store.reset();
    if (commitUnknown) {
        journal.LeaveForRecovery();
        m_error = QStringLiteral("El servidor de base de datos no confirmó la grabación (%1). La próxima descarga "
                                 "comprobará si quedó grabada; no borre el adquisidor hasta entonces")
                      .arg(m_error);
        if (count > 0) Q_EMIT Grabando(0, total);
        tags.reset();
        return ResultCode::Failure;
    }
    if (durable) {
        try {
            m_db.SetDurableCommits(false);
        } catch (const DatabaseError&) {
        }
    }
    if (!m_error.isEmpty()) {
        const QString undo = journal.RollBack();
        m_error += QStringLiteral(": no se grabó ninguna lectura");
        if (!undo.isEmpty()) m_error += QStringLiteral(" (%1; se deshará en la próxima descarga)").arg(undo);
        if (count > 0) Q_EMIT Grabando(0, total);
    }
    tags.reset();
    return m_error.isEmpty() ? ResultCode::Success : ResultCode::Failure;
}

void ClsReader::lockCollectors(const QList<QByteArray>& raw)
{
    if (!m_db.IsServer()) return; // the file is locked whole for the run already
    // Several workstations may save the same collector's readings at once: its duplicate
    // check and inserts must not interleave. One key per collector, taken in order, so two
    // runs never wait on each other crosswise; other collectors go on in parallel.
    clsRegistro probe(m_settings);
    QSet<QByteArray> seen;
    for (const QByteArray& r : raw) {
        probe.parseReloj(r);
        seen.insert(probe.Reloj);
    }
    QList<QByteArray> relojes(seen.begin(), seen.end());
    std::sort(relojes.begin(), relojes.end());
    for (const QByteArray& reloj : std::as_const(relojes))
        m_db.LockKey(QStringLiteral("quento-lecturas-") + QString::fromLatin1(reloj.toHex()));
}

bool ClsReader::existsInDatabase(const QByteArray& pDate, const QByteArray& pNumber, const QByteArray& pReloj)
{
    return ReadingStore::Open(m_db)->Exists({pDate, pNumber, pReloj});
}

ReadingRow ClsReader::row(const QDate& fecha, const QByteArray& dow, const QByteArray& horaMinutos, bool resaltar,
                          bool novedad, const QByteArray& reloj, const QByteArray& lector, const QByteArray& tag,
                          const QByteArray& descripcion)
{
    const qint16 key = FGrales::RandomKey();
    const QByteArray fechaKey = dateKey(fecha);
    ReadingRow r;
    r.Fyh = fechaKey + horaMinutos;
    r.Fec = FGrales::ScrambleKeyed(fechaKey, key);
    r.Hor = FGrales::ScrambleKeyed(horaMinutos, key);
    r.Rel = FGrales::ScrambleKeyed(reloj, key);
    r.Lec = FGrales::ScrambleKeyed(lector, key);
    r.Num = FGrales::ScrambleKeyed(tag, key);
    r.Nun = tag;
    r.Dow = dow;
    r.Fl1 = (resaltar ? 20 : 0) + (novedad ? 1 : 0);
    r.Fl2 = key;
    r.Fl3 = FGrales::RandomKey();
    r.Nre = reloj;
    r.Des = FGrales::ScrambleKeyed(descripcion, key);
    return r;
}

ReportRows ClsReader::GetRecords(const ReportFilter& filter, ClsTarjetas& oTjta)
{
    return ReportQuery(m_db, m_settings, oTjta).Latest(filter, kMaxReportRows + 1);
}

void ClsReader::prepareDays(DatabaseStatement& st, const QString& statement, const QDate& first, const QDate& last)
{
    st.Attach(m_db);
    st.Prepare(statement + QStringLiteral(" WHERE regfyh>=? AND regfyh<=?;"));
    st.Bind(1, dateKey(first) + "0000", DatabaseStatement::Text);
    st.Bind(2, dateKey(last) + "2359", DatabaseStatement::Text);
}

qint64 ClsReader::Contar(const QDate& pDesde, const QDate& pHasta)
{
    try {
        DatabaseStatement st;
        prepareDays(st, QStringLiteral("SELECT count(*) AS n FROM reg"), pDesde, pHasta);
        const qint64 n = st.Step() == 0 ? st.ColumnInt(QStringLiteral("n")) : 0;
        st.Close();
        return n;
    } catch (const DatabaseError&) {
        return -1;
    }
}

qint32 ClsReader::Borrar(const QDate& pDesde, const QDate& pHasta)
{
    bool inTransaction = false;
    try {
        m_db.BeginImmediate();
        inTransaction = true;
        // The queue lets go of the deleted readings' row ids with them: the file may give
        // those ids to the next readings stored.
        Outbox::ForgetReadings(m_db, dateKey(pDesde) + "0000", dateKey(pHasta) + "2359");
        DatabaseStatement st;
        prepareDays(st, QStringLiteral("DELETE FROM reg"), pDesde, pHasta);
        st.Step();
        const qint32 deleted = st.Changes();
        st.Close();
        m_db.Commit();
        return deleted;
    } catch (const DatabaseError&) {
        if (inTransaction) m_db.Rollback();
        return 0;
    }
}
