/*
 * Ties the files a download writes to its database commit through a small text file listing them.
 * The files are registered first, Begin writes the list to disk, MarkCommitted puts the run's
 * identifier in table dsc, and Finish or RollBack then settles the files. Recover reads the same
 * list back and chooses between the same rollForward and rollBack by looking the identifier up in
 * dsc. m_open is true from a successful Begin until the journal is settled or left for recovery.
 * The table also serves as a log of runs and erases, compared by rowid.
 */
#include "readings/DownloadJournal.h"

#include "app/Clock.h"
#include "app/FileLock.h"
#include "app/IoError.h"
#include "db/DatabaseConnection.h"
#include "db/DatabaseError.h"
#include "db/DatabaseStatement.h"
#include "readings/AppendFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

namespace {

// resolve compares the first line with this text exactly. A journal with any other first line is
// deleted without settling its files, so changing the text abandons journals already on disk.
const QByteArray kHeader = "QUENTO-DESCARGA 1";
const QString kPrefix = QStringLiteral("descarga-");
const QString kTemp = QStringLiteral(".tmp");

// Base64 contains neither spaces nor line breaks, so resolve can split the journal by lines and
// words whatever characters a path holds.
QByteArray encodePath(const QString& p) { return p.toUtf8().toBase64(); }
QString decodePath(const QByteArray& b) { return QString::fromUtf8(QByteArray::fromBase64(b)); }

DownloadJournal::StepHook stepHook = nullptr;

void step(const char* name)
{
    if (stepHook) stepHook(name);
}

} // namespace

DownloadJournal::DownloadJournal(const QString& startFolder, DatabaseConnection& db)
    : m_startFolder(startFolder), m_db(db)
{
    // Each half is padded to 16 hexadecimal digits, so 0x1f becomes 000000000000001f and the
    // identifier always has the 32 characters that dscid allows.
    m_id = QByteArray::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, '0') +
           QByteArray::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, '0');
    m_path = QDir(startFolder).filePath(kPrefix + QString::fromLatin1(m_id) + QLatin1String(kSuffix));
}

DownloadJournal::~DownloadJournal()
{
    // The text RollBack returns is dropped here; a caller that must report a failed cut has to
    // call RollBack itself. After Finish or LeaveForRecovery m_open is false, so a committed run
    // is not undone.
    if (m_open) RollBack();
}

void DownloadJournal::AddAppend(const QString& path)
{
    const QFileInfo info(path);
    // Must run before the first byte is appended. A length of 0 and a length of -1 differ:
    // rollBack cuts an existing empty file back to 0 bytes but removes one that was missing.
    m_entries.append({path, info.exists() ? info.size() : -1, {}});
}

void DownloadJournal::AddReplace(const QString& temp, const QString& final)
{
    // The -1 makes rollBack delete the temporary file, leaving the old one untouched, and the
    // non-empty final name is what rollForward looks for.
    m_entries.append({temp, -1, final});
}

void DownloadJournal::Begin()
{
    // A file of 1200 bytes gives the line "A 1200 " followed by its encoded path. FIN goes last so
    // that resolve can tell a whole text from a cut one.
    QByteArray text = kHeader + "\nID " + m_id + '\n';
    for (const Entry& e : m_entries) {
        if (e.final.isEmpty())
            text += "A " + QByteArray::number(e.length) + ' ' + encodePath(e.path) + '\n';
        else
            text += "R " + encodePath(e.path) + ' ' + encodePath(e.final) + '\n';
    }
    text += "FIN\n";
    // Made whole under a temporary name, locked from its creation: a journal under its own
    // name is always complete, and always held while its run lives.
    const QString temp = m_path + kTemp;
    QString error;
    auto lock = FileLock::Create(temp, &error);
    if (!lock) throw FileWriteError(QStringLiteral("No se puede crear el diario de la descarga: %1").arg(error));
    // On failure m_open is still false, so neither the destructor nor RollBack touches the
    // readings files, which the run has not begun to write.
    if (!lock->WriteAll(text, &error) || !IoError::RenameOver(temp, m_path, &error)) {
        QFile::remove(temp);
        throw FileWriteError(QStringLiteral("No se puede crear el diario de la descarga: %1").arg(error));
    }
    m_lock = std::move(lock);
    m_open = true;
}

void DownloadJournal::EnsureTable(DatabaseConnection& db)
{
    // The 32 characters of dscid hold both kinds of identifier: a run's 32 digits and the 24
    // characters RecordErase makes.
    db.EnsureTable(QStringLiteral("dsc"),
                   QStringLiteral("CREATE TABLE IF NOT EXISTS dsc(dscid VARCHAR(32) NOT NULL PRIMARY KEY,"
                                  "dscfyh VARCHAR(12) NOT NULL,dscrel VARCHAR(2) NOT NULL,dsccnt INT)"));
}

void DownloadJournal::MarkCommitted(const QByteArray& reloj, int rows, const QDateTime& when)
{
    // Opens no transaction of its own: the row must share the caller's, so that it appears or
    // vanishes together with the readings.
    DatabaseStatement st;
    st.Attach(m_db);
    st.Prepare(QStringLiteral("INSERT INTO dsc(dscid,dscfyh,dscrel,dsccnt) VALUES(?,?,?,?);"));
    st.Bind(1, m_id, DatabaseStatement::Text);
    st.Bind(2, when.toString(QStringLiteral("yyyyMMddHHmm")).toLatin1(), DatabaseStatement::Text);
    st.Bind(3, reloj, DatabaseStatement::Text);
    st.Bind(4, rows, DatabaseStatement::Integer);
    st.Step();
    st.Close();
}

QString DownloadJournal::Finish()
{
    if (!m_open) return {};
    // Replacements are renamed here, after the commit, because the old file could not be brought
    // back if the transaction failed.
    const QString warning = rollForward(m_entries);
    if (!warning.isEmpty()) {
        // The run committed: its files must not be cut back now. The journal stays and the
        // next start renames what is left.
        LeaveForRecovery();
        return warning;
    }
    // Removed while still held, so no recovery can take it for a dead run's.
    QFile::remove(m_path);
    // Makes the removal itself last through a power cut. A failure is ignored: if the journal came
    // back, Recover would find the run committed and no temporary file left to rename.
    IoError::SyncPath(m_startFolder, nullptr);
    m_open = false;
    m_lock.reset();
    return {};
}

QString DownloadJournal::RollBack()
{
    if (!m_open) return {};
    const QString error = rollBack(m_entries);
    // m_open stays true, so another call or the destructor tries again; files already cut or
    // removed are passed over.
    if (!error.isEmpty()) return error;
    QFile::remove(m_path);
    IoError::SyncPath(m_startFolder, nullptr);
    m_open = false;
    m_lock.reset();
    return {};
}

void DownloadJournal::LeaveForRecovery()
{
    // Clearing m_open keeps the destructor from cutting the files, and dropping the lock lets
    // Recover take the journal.
    m_open = false;
    m_lock.reset();
}

void DownloadJournal::SetStepHook(StepHook hook) { stepHook = hook; }

QString DownloadJournal::rollForward(const QList<Entry>& entries)
{
    for (const Entry& e : entries) {
        // Appended files need nothing after a commit. A missing temporary file counts as already
        // renamed, which lets a pass that stopped after the first of two replacements be repeated.
        if (e.final.isEmpty() || !QFileInfo::exists(e.path)) continue; // nothing left to rename
        QString error;
        step("renombrar");
        if (!IoError::RenameOver(e.path, e.final, &error)) return error;
    }
    return {};
}

QString DownloadJournal::rollBack(const QList<Entry>& entries)
{
    // With 1200 recorded, a file now of 1500 bytes is cut to 1200, while one of 1200 or fewer is
    // left alone. This makes a second pass harmless, and a file is never lengthened.
    for (const Entry& e : entries) {
        const QFileInfo info(e.path);
        if (!info.exists()) continue;
        if (e.length < 0) {
            step("quitar");
            if (!QFile::remove(e.path))
                return QStringLiteral("No se puede quitar %1").arg(QDir::toNativeSeparators(e.path));
            IoError::SyncPath(info.absolutePath(), nullptr);
        } else if (info.size() > e.length) {
            QString error;
            step("recortar");
            if (!IoError::Truncate(e.path, e.length, &error)) return error;
        }
    }
    return {};
}

qint64 DownloadJournal::LastRunMark(DatabaseConnection& db)
{
    try {
        if (!db.TableExists(QStringLiteral("dsc"))) return 0;
        // coalesce turns the null maximum of an empty table into 0, the same mark given when the
        // table does not exist.
        auto st = db.Query(QStringLiteral("SELECT coalesce(max(rowid),0) AS n FROM dsc;"));
        const qint64 mark = st->Step() == 0 ? st->ColumnInt(QStringLiteral("n")) : 0;
        st->Close();
        return mark;
    } catch (const DatabaseError&) {
        return 0;
    }
}

bool DownloadJournal::RanSince(DatabaseConnection& db, const QByteArray& reloj, qint64 mark)
{
    try {
        if (!db.TableExists(QStringLiteral("dsc"))) return false;
        // The comparison is strict because the mark is the last row already seen: with mark 7, row
        // 7 does not count and row 8 does if its collector matches. Rows written by RecordErase
        // count too.
        auto st = db.Query(QStringLiteral("SELECT count(*) AS n FROM dsc WHERE rowid>? AND dscrel=?;"));
        st->Bind(1, mark, DatabaseStatement::Integer);
        st->Bind(2, reloj, DatabaseStatement::Text);
        const bool ran = st->Step() == 0 && st->ColumnInt(QStringLiteral("n")) > 0;
        st->Close();
        return ran;
    } catch (const DatabaseError&) {
        return false;
    }
}

bool DownloadJournal::RecordErase(DatabaseConnection& db, const QByteArray& reloj)
{
    try {
        EnsureTable(db);
        DatabaseStatement st;
        st.Attach(db);
        // The count of 0 goes in as a literal, since an erase stores no readings.
        st.Prepare(QStringLiteral("INSERT INTO dsc(dscid,dscfyh,dscrel,dsccnt) VALUES(?,?,?,0);"));
        // Never the identifier of a run: those are hexadecimal digits only.
        st.Bind(1, "borrado-" + QByteArray::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, '0'),
                DatabaseStatement::Text);
        st.Bind(2, Clock::Now().toString(QStringLiteral("yyyyMMddHHmm")).toLatin1(), DatabaseStatement::Text);
        st.Bind(3, reloj, DatabaseStatement::Text);
        st.Step();
        st.Close();
        return true;
    } catch (const DatabaseError&) {
        return false;
    }
}

// A false result means "not committed" only when ok is true. Reading a database failure as "not
// committed" would make resolve cut the files of a run that did commit.
bool DownloadJournal::committed(DatabaseConnection& db, const QByteArray& id, bool* ok)
{
    *ok = true;
    try {
        if (!db.TableExists(QStringLiteral("dsc"))) return false; // no run ever committed in this database
        DatabaseStatement st;
        st.Attach(db);
        st.Prepare(QStringLiteral("SELECT dscid FROM dsc WHERE dscid=?;"));
        st.Bind(1, id, DatabaseStatement::Text);
        const bool found = st.Step() == 0;
        st.Close();
        return found;
    } catch (const DatabaseError&) {
        *ok = false;
        return false;
    }
}

DownloadJournal::Resolution DownloadJournal::resolve(const QString& journalPath, DatabaseConnection& db,
                                                     QString* error)
{
    FileLock::Outcome outcome = FileLock::Outcome::Failed;
    QString why;
    const auto lock = FileLock::TakeExisting(journalPath, &outcome, &why);
    if (outcome == FileLock::Outcome::Busy) return Resolution::Held; // its run is still saving
    if (!lock) {
        // The journal was listed before it was locked, so its own run may have finished and
        // removed it in between; that is no failure.
        if (!QFileInfo::exists(journalPath)) return Resolution::Done; // resolved by its run meanwhile
        *error = why;
        return Resolution::Failed;
    }
    // Its run removed it (and another took its name) between the look and the lock.
    if (!lock->StillNamed()) return Resolution::Done;
    QByteArray text;
    if (!lock->ReadAll(&text)) {
        *error = QStringLiteral("No se puede leer el diario %1").arg(QDir::toNativeSeparators(journalPath));
        return Resolution::Failed;
    }
    const QList<QByteArray> lines = text.split('\n');
    QByteArray id;
    QList<Entry> entries;
    bool complete = false;
    bool wellFormed = !lines.isEmpty() && lines.first() == kHeader;
    // The loop stops at FIN and so never sees the empty piece that split leaves after the last
    // line break. One unknown line or a length that is no number rejects the whole list, so no
    // part of it is applied.
    for (qsizetype i = 1; wellFormed && i < lines.size() && !complete; ++i) {
        const QList<QByteArray> w = lines[i].split(' ');
        if (w.value(0) == "ID" && w.size() == 2) {
            id = w[1];
        } else if (w.value(0) == "A" && w.size() == 3) {
            bool numeric = false;
            const qint64 length = w[1].toLongLong(&numeric);
            wellFormed = numeric;
            entries.append({decodePath(w[2]), length, {}});
        } else if (w.value(0) == "R" && w.size() == 3) {
            entries.append({decodePath(w[1]), -1, decodePath(w[2])});
        } else if (w.value(0) == "FIN") {
            complete = true;
        } else {
            wellFormed = false;
        }
    }
    // A journal reaches its name only whole, so one that is not was not written by a run (an
    // older program's, or a damaged disk): its files are left as they are.
    if (wellFormed && complete && !id.isEmpty()) {
        bool known = false;
        const bool done = committed(db, id, &known);
        // Without an answer from the database neither direction can be chosen, so the journal and
        // its files stay for a later attempt.
        if (!known) {
            *error = QStringLiteral("No se puede consultar la base de datos para completar una descarga anterior");
            return Resolution::Failed;
        }
        // A committed run's lines are never cut: its files are only completed.
        const QString failed = done ? rollForward(entries) : rollBack(entries);
        if (!failed.isEmpty()) {
            *error = failed;
            return Resolution::Failed;
        }
    }
    // Reached with the files settled, or with a journal that was not understood, which would
    // otherwise be found again at each recovery. The lock is still held while the file is removed.
    step("borrar-diario");
    QFile::remove(journalPath);
    return Resolution::Done;
}

void DownloadJournal::removeLeftover(const QString& path)
{
    // A journal still being made, or an older program's lock, is held by its living owner.
    const auto lock = FileLock::TakeExisting(path);
    // The name is checked again after locking, because the owner may have renamed or removed the
    // file meanwhile and the path could now be another one's.
    if (!lock || !lock->StillNamed()) return;
    step("borrar-resto");
    QFile::remove(path);
}

bool DownloadJournal::Recover(const QString& startFolder, DatabaseConnection& db, QString* error, WhenHeld whenHeld)
{
    const QDir dir(startFolder);
    const QString pattern = kPrefix + QStringLiteral("*") + QLatin1String(kSuffix);
    // What a run left while making its journal (before any readings file was touched), and
    // the lock files of older programs.
    const QStringList leftovers =
        dir.entryList({pattern + kTemp, pattern + QStringLiteral(".lck"), pattern + QStringLiteral(".lck.rmlock")},
                      QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& name : leftovers) removeLeftover(dir.filePath(name));

    // The pattern must match the whole name, so a name ending in .jnl.tmp is a leftover and not a
    // journal.
    const QStringList journals = dir.entryList({pattern}, QDir::Files | QDir::Hidden, QDir::Name);
    bool allDone = true;
    // A journal that fails does not stop the others from being resolved; error keeps the text of
    // the last one. With Skip, a held journal does not make the result false.
    for (const QString& name : journals) {
        QString why;
        const Resolution r = resolve(dir.filePath(name), db, &why);
        if (r == Resolution::Held && whenHeld == WhenHeld::Refuse) {
            allDone = false;
            if (error) *error = QStringLiteral("Otro programa está grabando una descarga en esta carpeta; intente más tarde");
        } else if (r == Resolution::Failed) {
            allDone = false;
            if (error) *error = QStringLiteral("Una descarga anterior quedó a medias y no se pudo deshacer: %1").arg(why);
        }
    }
    if (!journals.isEmpty() || !leftovers.isEmpty()) {
        step("sincronizar");
        IoError::SyncPath(startFolder, nullptr);
    }
    return allDone;
}
