// The download pipeline and the readings report against a database of 1,000,000 rows (see
// kStoredRows):
// storing 32,767 downloaded readings with duplicate checks and the backup file on, beside
// a plain loop of the same work (one statement per lookup and per insert); and the report
// query over a 31-day range, with and without a tag, and every row of that range walked as a
// saved report writes it: in stored order, sorted by time of day, and sorted by description.
//
// Runs on quento.qdf (SQLite) and, when QUENTO_TEST_PG names a PostgreSQL server as
// scripts/pg-local.sh prints it ("host=… port=… dbname=… user=…", the password in PGPASSFILE),
// on a database of its own on that server too, and prints both engines' figures side by side.
// A server started with --rapido does not wait for its disk: its figures flatter it.
#include "app/Clock.h"
#include "app/FGrales.h"
#include "config/ClsCfgFile.h"
#include "db/DatabaseConnection.h"
#include "db/DatabaseError.h"
#include "db/DatabaseSchema.h"
#include "protocol/ClsKairon.h"
#include "readings/ClsReader.h"
#include "readings/clsRegistro.h"
#include "readings/ReadingStore.h"
#include "readings/ReportQuery.h"
#include "tags/ClsTarjetas.h"

#include "BenchClock.h"
#include "BenchReadings.h"
#include "Simulador.h"
#ifdef QUENTO_BENCH_SERVER
#include "ScratchServerDatabase.h"
#endif

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QProcess>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>

namespace {
using Steady = std::chrono::steady_clock;
double Seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

// 1,000,000 rows stored before the run; QUENTO_BENCH_STORED_ROWS asks for others (5000000, say).
const int kStoredRows = qEnvironmentVariableIsSet("QUENTO_BENCH_STORED_ROWS")
                            ? qEnvironmentVariableIntValue("QUENTO_BENCH_STORED_ROWS")
                            : 1000000;
constexpr int kReadings = 32767;

// The reference: the same store written in plain C over SQLite's API at its best, with the
// guarantees the save gives. One transaction, the same lookup before each insert (the same
// index), the lines appended to the readings file and the backup, both files and their folder
// on stable storage before a commit that waits for the disk (synchronous=FULL). SQLite's own
// cache size unless `cacheKib` asks for another. Returns seconds; `peakKb` the peak resident
// memory of the process during it.
double PlainC(const QString& path, const QList<QByteArray>& raws, const QString& folder, long cacheKib,
              long* peakKb, int* stored)
{
    *stored = 0;
    const auto start = Steady::now();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        std::printf("  plain C: %s\n", sqlite3_errmsg(db));
        return 0;
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    if (cacheKib > 0)
        sqlite3_exec(db, QByteArray("PRAGMA cache_size=-" + QByteArray::number(qint64(cacheKib))).constData(), nullptr,
                     nullptr, nullptr);
    const QByteArray outPath = QFile::encodeName(folder + QStringLiteral("PLANO.TXT"));
    const QByteArray backupPath = QFile::encodeName(folder + QStringLiteral("plano-backup.txt"));
    FILE* out = std::fopen(outPath.constData(), "ab");
    FILE* backup = std::fopen(backupPath.constData(), "ab");
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt* find = nullptr;
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "SELECT regfyh FROM reg WHERE regfyh=? AND regnun=? AND regnre=?;", -1, &find, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO reg(regfyh,regfec,reghor,regrel,reglec,regnum,regnun,regdow,regfl1,"
                       "regfl2,regfl3,regnre,regdes) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?);",
                       -1, &insert, nullptr);
    auto text = [](sqlite3_stmt* st, int i, const QByteArray& v) {
        sqlite3_bind_text(st, i, v.constData(), int(v.size()), SQLITE_TRANSIENT);
    };
    for (const QByteArray& raw : raws) {
        if (!raw.startsWith('0')) continue; // error readings go to another file, not reg
        const QByteArray moment = raw.mid(1, 12);
        const QByteArray reloj = raw.mid(14, 1);
        const QByteArray tag = clsRegistro::TagText(quint32(raw.mid(17).trimmed().toUInt()), 4);
        sqlite3_reset(find);
        text(find, 1, moment);
        text(find, 2, tag);
        text(find, 3, reloj);
        if (sqlite3_step(find) == SQLITE_ROW) continue;
        const QByteArray line = tag + ',' + moment + ',' + reloj + ",\r\n";
        std::fwrite(line.constData(), 1, size_t(line.size()), out);
        std::fwrite(line.constData(), 1, size_t(line.size()), backup);
        const qint16 key = FGrales::RandomKey();
        sqlite3_reset(insert);
        text(insert, 1, moment);
        text(insert, 2, FGrales::ScrambleKeyed(moment.left(8), key));
        text(insert, 3, FGrales::ScrambleKeyed(moment.mid(8), key));
        text(insert, 4, FGrales::ScrambleKeyed(reloj, key));
        text(insert, 5, FGrales::ScrambleKeyed(raw.mid(15, 2), key));
        text(insert, 6, FGrales::ScrambleKeyed(tag, key));
        text(insert, 7, tag);
        text(insert, 8, QByteArray("202601010000"));
        sqlite3_bind_int64(insert, 9, 0);
        sqlite3_bind_int64(insert, 10, key);
        sqlite3_bind_int64(insert, 11, key);
        text(insert, 12, reloj);
        text(insert, 13, QByteArray());
        if (sqlite3_step(insert) != SQLITE_DONE) std::printf("  plain C insert: %s\n", sqlite3_errmsg(db));
        ++*stored;
    }
    sqlite3_reset(find);
    sqlite3_finalize(find);
    sqlite3_finalize(insert);
    std::fflush(out);
    std::fflush(backup);
    ::fsync(fileno(out));
    ::fsync(fileno(backup));
    std::fclose(out);
    std::fclose(backup);
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        std::printf("  plain C commit: %s\n", sqlite3_errmsg(db));
    sqlite3_close(db);
    const double seconds = Seconds(Steady::now() - start);
    *peakKb = BenchClock::PeakKb();
    return seconds;
}

// The readings a store takes, kept in a file for the stores run as processes of their own.
void SaveRaws(const QString& path, const QList<QByteArray>& raws)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    QDataStream out(&f);
    out << raws;
}

QList<QByteArray> LoadRaws(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    QDataStream in(&f);
    QList<QByteArray> raws;
    in >> raws;
    return raws;
}

ClsCfgFile SaveSettings()
{
    ClsCfgFile cfg;
    cfg.Delimitador = ",";
    cfg.EliminarDuplicados = 1;
    cfg.Backup = 1;
    return cfg;
}

// Child: one store, the program's ("ours") or the reference ("plain", with a cache size in KiB,
// 0 SQLite's own), on the file. Prints "seconds process-CPU-seconds peak-KB rows-stored".
int RunStore(const QStringList& a)
{
    const QString kind = a[2], path = a[3], folder = a[5];
    const QList<QByteArray> raws = LoadRaws(a[4]);
    int stored = 0;
    long peak = 0;
    double seconds = 0;
    double cpu = 0;
    if (kind == QLatin1String("plain")) {
        seconds = PlainC(path, raws, folder, a.value(6).toLong(), &peak, &stored);
        cpu = BenchClock::CpuSeconds();
    } else {
        DatabaseConnection db;
        db.Open(path);
        const ClsCfgFile cfg = SaveSettings();
        ClsReader reader(db, cfg, folder);
        PulledReadings pulled;
        pulled.Raw = raws;
        pulled.Anunciadas = int(raws.size());
        const auto t0 = Steady::now();
        const qint16 rc = reader.GrabarLecturas(pulled, folder, "ADQ.TXT", 0);
        seconds = Seconds(Steady::now() - t0);
        cpu = BenchClock::CpuSeconds(); // before the count below, which reads every row
        peak = BenchClock::PeakKb();
        if (rc != -100) {
            std::printf("error %s\n", qPrintable(reader.LastError()));
            return 1;
        }
        auto st = db.Query(QStringLiteral("SELECT count(*) AS n FROM reg WHERE regdow<>'202401010000';"));
        stored = st->Step() == 0 ? int(st->ColumnInt(QStringLiteral("n"))) : -1;
    }
    std::printf("%.4f %.4f %ld %d\n", seconds, cpu, peak, stored);
    return 0;
}

struct StoreRun
{
    double Seconds = 0;
    double Cpu = 0; // the whole process's, start-up included
    long PeakKb = 0;
    int Stored = 0;
    bool Ok = false;
};

StoreRun Store(const QStringList& args)
{
    QProcess p;
    p.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--store")} + args);
    StoreRun r;
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::printf("  store failed: %s%s\n", p.readAllStandardOutput().constData(), p.readAllStandardError().constData());
        return r;
    }
    const QList<QByteArray> f = p.readAllStandardOutput().trimmed().split('\n').last().split(' ');
    if (f.size() != 4) return r;
    r.Seconds = f[0].toDouble();
    r.Cpu = f[1].toDouble();
    r.PeakKb = f[2].toLong();
    r.Stored = f[3].toInt();
    r.Ok = true;
    return r;
}

struct Figures
{
    double Fill = 0;
    double Download = 0;
    double Pipeline = 0;
    double Plain = 0;
    double PipelineCpu = 0; // the best of the rounds, as the times
    double PlainCpu = 0;
    long PipelinePeakKb = 0;
    long PlainPeakKb = 0;
    double Report = 0;
    double TagReport = 0;
    double Walk[3] = {0, 0, 0}; // every row of the range: stored order, by time, by description
    qint64 WalkRows = 0;
    int Stored = 0;
    int ReportRows = 0;
    int TagRows = 0;
    bool Ok = false;
};

// Every measurement on one open, empty database.
// `dbPath` the file's path (empty on a server); `filled` whether it holds its rows already.
Figures Measure(DatabaseConnection& db, const QString& folder, const QDateTime& now, const QString& dbPath = {},
                bool filled = false)
{
    Figures fig;
    auto t0 = Steady::now();
    if (!filled) {
        DatabaseSchema::Create(db);
        FillReadings(db, now, kStoredRows);
        fig.Fill = Seconds(Steady::now() - t0);
        std::printf("  database filled with %d rows in %.1f s\n", kStoredRows, fig.Fill);
        // QUENTO_BENCH_FILLED names a copy kept for the next runs: 10M rows take minutes to fill.
        const QString keep = qEnvironmentVariable("QUENTO_BENCH_FILLED");
        if (!dbPath.isEmpty() && !keep.isEmpty() && !QFile::exists(keep)) {
            db.Execute(QStringLiteral("VACUUM INTO '%1'").arg(QString(keep).replace(QLatin1Char('\''), QStringLiteral("''"))));
        }
    }

    ClsCfgFile cfg;
    cfg.Delimitador = ",";
    cfg.EliminarDuplicados = 1;
    cfg.Backup = 1;

    OpcionesSim opts;
    Simulador sim(opts);
    if (!sim.EscucharTcp(0)) {
        std::printf("  simulator: %s\n", qPrintable(sim.UltimoError()));
        return fig;
    }
    // The readings lie at the same moments on both engines, however long the first one took.
    sim.Colector().FijarReloj(now);
    sim.Generar(kReadings, 0.02, 7);
    ClsKairon engine;
    engine.SetTimeOut(2);
    engine.Select("1", 0, LinkSettings{LinkKind::Tcp, "COM1", "9600", "", 0, "127.0.0.1", 0, sim.Puerto(), 5});
    ClsReader reader(db, engine, cfg, folder);

    t0 = Steady::now();
    const qint32 total = engine.Record_Process(1, 0);
    qint32 status = -100;
    while (engine.RegCount < total && status == -100) status = engine.Record_Process(2, 1000);
    fig.Download = Seconds(Steady::now() - t0);
    std::printf("  downloaded %d of %d readings over TCP in %.1f s\n", engine.RegCount, total, fig.Download);
    QList<QByteArray> raws;
    for (int i = 0; i < engine.RegCount; ++i) raws << engine.Record_Get(i);

    PulledReadings pulled;
    pulled.Raw = raws;
    pulled.Anunciadas = engine.RegCount;
    pulled.Marcadas = qMax(engine.RegCountErr, 0);
    engine.Record_Process(3, 0);
    // Each store starts from the same rows: those a run added go again, copied into the file.
    auto removeAdded = [&] {
        db.Execute(QStringLiteral("DELETE FROM reg WHERE regdow<>'202401010000'"));
        db.Checkpoint();
    };
    // Ours and the reference take turns, so a load that comes and goes falls on both; the best
    // of each counts.
    const int rounds = qEnvironmentVariableIsSet("QUENTO_BENCH_ROUNDS") ? qEnvironmentVariableIntValue("QUENTO_BENCH_ROUNDS") : 2;
    qint16 rc = -100;
    double bigCache = 0;
    const int bigCacheMiB = qEnvironmentVariableIntValue("QUENTO_BENCH_BIG_CACHE");
    long bigCachePeak = 0;
    // On the file each store is a process of its own, as a download is: its peak memory is its own.
    const QString rawsPath = folder + QStringLiteral("raws.bin");
    if (!db.IsServer()) SaveRaws(rawsPath, raws);
    for (int round = 0; round < rounds; ++round) {
        if (db.IsServer()) {
            t0 = Steady::now();
            rc = reader.GrabarLecturas(pulled, folder, "ADQ.TXT", 0);
            const double ours = Seconds(Steady::now() - t0);
            {
                auto st = db.Query(QStringLiteral("SELECT count(*) AS n FROM reg WHERE regdow<>'202401010000';"));
                fig.Stored = st->Step() == 0 ? int(st->ColumnInt(QStringLiteral("n"))) : -1;
            }
            removeAdded();
            if (round == 0 || ours < fig.Pipeline) fig.Pipeline = ours;
            std::printf("  round %d: save of %d readings into %d rows: %.2f s, result %d, %d rows stored%s%s\n",
                        round + 1, int(raws.size()), kStoredRows, ours, rc, fig.Stored, rc == -100 ? "" : ": ",
                        qPrintable(reader.LastError()));
            continue;
        }
        const StoreRun ours = Store({QStringLiteral("ours"), dbPath, rawsPath, folder});
        removeAdded();
        rc = ours.Ok ? -100 : -1;
        fig.Stored = ours.Stored;
        if (round == 0 || ours.Seconds < fig.Pipeline) fig.Pipeline = ours.Seconds;
        if (round == 0 || ours.Cpu < fig.PipelineCpu) fig.PipelineCpu = ours.Cpu;
        fig.PipelinePeakKb = qMax(fig.PipelinePeakKb, ours.PeakKb);
        std::printf("  round %d: save of %d readings (duplicates checked, backup on) into %d rows: %.2f s, "
                    "CPU %.2f s, peak memory %.1f MB, %d rows stored\n",
                    round + 1, int(raws.size()), kStoredRows, ours.Seconds, ours.Cpu, ours.PeakKb / 1024.0, ours.Stored);
        const StoreRun plain = Store({QStringLiteral("plain"), dbPath, rawsPath, folder, QStringLiteral("0")});
        removeAdded();
        if (round == 0 || plain.Seconds < fig.Plain) fig.Plain = plain.Seconds;
        if (round == 0 || plain.Cpu < fig.PlainCpu) fig.PlainCpu = plain.Cpu;
        fig.PlainPeakKb = qMax(fig.PlainPeakKb, plain.PeakKb);
        std::printf("  round %d: plain C, one transaction, same lookups, lines and fsyncs: %.2f s, CPU %.2f s, "
                    "peak memory %.1f MB, %d rows stored\n",
                    round + 1, plain.Seconds, plain.Cpu, plain.PeakKb / 1024.0, plain.Stored);
        // QUENTO_BENCH_BIG_CACHE=MiB: the reference again with that cache, to see what a cache buys.
        if (bigCacheMiB > 0) {
            const StoreRun big = Store({QStringLiteral("plain"), dbPath, rawsPath, folder,
                                        QString::number(bigCacheMiB * 1024)});
            removeAdded();
            if (round == 0 || big.Seconds < bigCache) bigCache = big.Seconds;
            bigCachePeak = qMax(bigCachePeak, big.PeakKb);
            std::printf("  round %d: the same plain C with a %d MB cache: %.2f s, CPU %.2f s, peak memory %.1f MB\n",
                        round + 1, bigCacheMiB, big.Seconds, big.Cpu, big.PeakKb / 1024.0);
    }
    }
    if (!db.IsServer()) {
        std::printf("  save / plain C = %.2f in time, %.2f in CPU (goal <= 1.3), peak memory %.1f MB / %.1f MB "
                    "(goal <= 100 MB)\n",
                    fig.Pipeline / fig.Plain, fig.PlainCpu > 0 ? fig.PipelineCpu / fig.PlainCpu : 0.0,
                    fig.PipelinePeakKb / 1024.0, fig.PlainPeakKb / 1024.0);
        if (bigCache > 0)
            std::printf("  plain C with the %d MB cache / with SQLite's own = %.2f, peak memory %.1f MB\n",
                        bigCacheMiB, bigCache / fig.Plain, bigCachePeak / 1024.0);
    }
    if (qEnvironmentVariableIsSet("QUENTO_BENCH_STORE_ONLY")) {
        fig.Ok = rc == -100;
        return fig;
    }

    ClsTarjetas tags;
    ReportFilter f;
    f.Hasta = now.date();
    f.Desde = f.Hasta.addDays(-30);
    t0 = Steady::now();
    ReportRows rows = reader.GetRecords(f, tags);
    fig.Report = Seconds(Steady::now() - t0);
    fig.ReportRows = int(rows.Rows.size());
    std::printf("  GetRecords, 31-day range: %.3f s for %d rows kept%s (goal <= 1 s)%s\n", fig.Report,
                fig.ReportRows, rows.TooMany ? ", more matched" : "", qPrintable(rows.Error));
    f.Tag = "00AB";
    t0 = Steady::now();
    rows = reader.GetRecords(f, tags);
    fig.TagReport = Seconds(Steady::now() - t0);
    fig.TagRows = int(rows.Rows.size());
    std::printf("  GetRecords, 31-day range, one tag: %.1f ms for %d rows (goal <= 50 ms)%s\n",
                1000 * fig.TagReport, fig.TagRows, qPrintable(rows.Error));
    f.Tag.clear();
    const int columns[] = {-1, 1, 4};
    const char* orders[] = {"stored order", "by time of day", "by description"};
    for (int i = 0; i < 3; ++i) {
        f.SortColumn = columns[i];
        ReportQuery query(db, cfg, tags);
        qint64 n = 0;
        t0 = Steady::now();
        try {
            query.Start(f);
            ReportRow row;
            while (query.Next(&row)) ++n;
        } catch (const DatabaseError& e) {
            std::printf("  walk: %s\n", qPrintable(e.Message()));
        } catch (const std::exception& e) {
            std::printf("  walk: %s\n", e.what());
        }
        fig.Walk[i] = Seconds(Steady::now() - t0);
        fig.WalkRows = n;
        std::printf("  every row of the 31 days, %s: %.2f s for %lld rows\n", orders[i], fig.Walk[i], n);
    }
    fig.Ok = rc == -100 && rows.Error.isEmpty();
    return fig;
}

void PrintSideBySide(const Figures& file, const Figures* server)
{
    std::printf("\n%-58s %12s %12s\n", "", "SQLite", server ? "PostgreSQL" : "");
    auto line = [&](const char* what, double a, double b, const char* unit) {
        if (server)
            std::printf("%-58s %10.2f %s %10.2f %s\n", what, a, unit, b, unit);
        else
            std::printf("%-58s %10.2f %s\n", what, a, unit);
    };
    const Figures none;
    const Figures& s = server ? *server : none;
    std::printf("%d rows stored before:\n", kStoredRows);
    line("fill", file.Fill, s.Fill, "s ");
    line("store 32,767 readings, duplicates checked (goal <= 0.6 s at 1M)", file.Pipeline, s.Pipeline, "s ");
    line("  plain C, one transaction, same checks and fsyncs", file.Plain, s.Plain, "s ");
    if (file.Plain > 0) line("  save / plain C (goal <= 1.3)", file.Pipeline / file.Plain, 0, "x ");
    line("  save's peak memory (goal <= 100 MB)", file.PipelinePeakKb / 1024.0, s.PipelinePeakKb / 1024.0, "MB");
    line("report, 31 days (goal <= 1 s)", file.Report, s.Report, "s ");
    line("report, 31 days, one tag (goal <= 50 ms)", 1000 * file.TagReport, 1000 * s.TagReport, "ms");
    line("saved report, 31 days, stored order", file.Walk[0], s.Walk[0], "s ");
    line("saved report, 31 days, by time of day", file.Walk[1], s.Walk[1], "s ");
    line("saved report, 31 days, by description", file.Walk[2], s.Walk[2], "s ");
    if (server && (file.Stored != s.Stored || file.ReportRows != s.ReportRows || file.TagRows != s.TagRows))
        std::printf("the engines disagree: stored %d / %d, report rows %d / %d, tag rows %d / %d\n", file.Stored,
                    s.Stored, file.ReportRows, s.ReportRows, file.TagRows, s.TagRows);
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().size() >= 6 && app.arguments()[1] == QLatin1String("--store")) return RunStore(app.arguments());
    const QDateTime now = Clock::Now();

    std::printf("SQLite (quento.qdf):\n");
    Figures file;
    {
        QTemporaryDir dir;
        // QUENTO_BENCH_KEEP keeps the folder, to profile one store again (bench_pipeline --store …).
        dir.setAutoRemove(!qEnvironmentVariableIsSet("QUENTO_BENCH_KEEP"));
        const QString folder = QDir::toNativeSeparators(dir.path()) + QDir::separator();
        const QString path = folder + QStringLiteral("quento.qdf");
        const QString keep = qEnvironmentVariable("QUENTO_BENCH_FILLED");
        const bool filled = !keep.isEmpty() && QFile::exists(keep) && QFile::copy(keep, path);
        if (filled) std::printf("  the %d rows copied from %s\n", kStoredRows, qPrintable(keep));
        DatabaseConnection db;
        db.Open(path);
        file = Measure(db, folder, now, path, filled);
    }

    std::unique_ptr<Figures> server;
#ifdef QUENTO_BENCH_SERVER
    if (ScratchServerDatabase::Configured()) {
        std::printf("PostgreSQL (%s):\n", qPrintable(ScratchServerDatabase::TestServer().Shown()));
        ScratchServerDatabase scratch;
        if (!scratch.Error().isEmpty()) {
            std::printf("  %s\n", qPrintable(scratch.Error()));
            return 1;
        }
        QTemporaryDir dir;
        const QString folder = QDir::toNativeSeparators(dir.path()) + QDir::separator();
        try {
            DatabaseConnection db;
            db.Open(scratch.Server());
            server = std::make_unique<Figures>(Measure(db, folder, now));
        } catch (const DatabaseError& e) {
            std::printf("  %s\n", qPrintable(e.Message()));
            return 1;
        }
    } else {
        std::printf("PostgreSQL: QUENTO_TEST_PG is not set, only SQLite measured "
                    "(eval \"$(scripts/pg-local.sh start)\" first)\n");
    }
#else
    std::printf("PostgreSQL: built without the tests' support library, only SQLite measured\n");
#endif
    PrintSideBySide(file, server.get());
    return file.Ok && (!server || server->Ok) ? 0 : 1;
}
