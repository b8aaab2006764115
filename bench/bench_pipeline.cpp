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
#include "readings/ReadingStore.h"
#include "readings/ReportQuery.h"
#include "tags/ClsTarjetas.h"

#include "BenchReadings.h"
#include "Simulador.h"
#ifdef QUENTO_BENCH_SERVER
#include "ScratchServerDatabase.h"
#endif

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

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

// The same stores as the pipeline, written as plainly as possible: one prepared lookup and
// one prepared insert reused, each file opened once.
double PlainLoop(DatabaseConnection& db, const QList<QByteArray>& raws, const QString& folder)
{
    const auto start = Steady::now();
    QFile out(folder + QStringLiteral("PLANO.TXT"));
    QFile backup(folder + QStringLiteral("plano-backup.txt"));
    out.open(QIODevice::Append);
    backup.open(QIODevice::Append);
    DatabaseStatement find;
    find.Attach(db);
    find.Prepare(QStringLiteral("SELECT regfyh FROM reg WHERE regfyh=? AND regnun=? AND regnre=?;"));
    DatabaseStatement insert;
    insert.Attach(db);
    insert.Prepare(QStringLiteral("INSERT INTO reg(regfyh,regfec,reghor,regrel,reglec,regnum,regnun,regdow,regfl1,"
                                  "regfl2,regfl3,regnre,regdes) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?);"));
    for (const QByteArray& raw : raws) {
        const QByteArray fyh = raw.mid(1, 12);
        const QByteArray tag = QByteArray::number(raw.mid(17).toLongLong(), 16).toUpper().right(4).rightJustified(4, '0');
        find.Reset();
        find.Bind(1, fyh, 4);
        find.Bind(2, tag, 4);
        find.Bind(3, QByteArray("1"), 4);
        if (find.Step() == 0) continue;
        const QByteArray line = tag + ',' + fyh + ",1,\r\n";
        out.write(line);
        backup.write(line);
        const qint16 key = FGrales::RandomKey();
        insert.Reset();
        insert.Bind(1, fyh, 4);
        insert.Bind(2, FGrales::ScrambleKeyed(fyh.left(8), key), 4);
        insert.Bind(3, FGrales::ScrambleKeyed(fyh.mid(8), key), 4);
        insert.Bind(4, FGrales::ScrambleKeyed("1", key), 4);
        insert.Bind(5, FGrales::ScrambleKeyed(raw.mid(15, 2), key), 4);
        insert.Bind(6, FGrales::ScrambleKeyed(tag, key), 4);
        insert.Bind(7, tag, 4);
        insert.Bind(8, QByteArray("202601010000"), 4);
        insert.Bind(9, 0, 1);
        insert.Bind(10, key, 1);
        insert.Bind(11, key, 1);
        insert.Bind(12, QByteArray("1"), 4);
        insert.Bind(13, QByteArray(), 4);
        insert.Step();
    }
    out.flush();
    backup.flush();
    return Seconds(Steady::now() - start);
}

struct Figures
{
    double Fill = 0;
    double Download = 0;
    double Pipeline = 0;
    double Plain = 0;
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
Figures Measure(DatabaseConnection& db, const QString& folder, const QDateTime& now)
{
    Figures fig;
    DatabaseSchema::Create(db);
    auto t0 = Steady::now();
    FillReadings(db, now, kStoredRows);
    fig.Fill = Seconds(Steady::now() - t0);
    std::printf("  database filled with %d rows in %.1f s\n", kStoredRows, fig.Fill);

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

    t0 = Steady::now();
    const qint16 rc = reader.grabarRegistros(folder, "ADQ.TXT", 0);
    fig.Pipeline = Seconds(Steady::now() - t0);
    {
        auto st = db.Query(QStringLiteral("SELECT count(*) AS n FROM reg WHERE regdow<>'202401010000';"));
        fig.Stored = st->Step() == 0 ? int(st->ColumnInt(QStringLiteral("n"))) : -1;
    }
    std::printf("  grabarRegistros of %d readings (duplicates checked, backup on) into %d rows: %.2f s "
                "(goal <= 0.6 s at 1M rows), result %d, %d rows stored%s%s\n",
                int(raws.size()), kStoredRows, fig.Pipeline, rc, fig.Stored, rc == -100 ? "" : ": ",
                qPrintable(reader.LastError()));
    db.Execute(QStringLiteral("DELETE FROM reg WHERE regdow<>'202401010000'"));
    fig.Plain = PlainLoop(db, raws, folder);
    std::printf("  plain loop of the same lookups, inserts and lines, a statement each: %.2f s "
                "(pipeline / plain = %.2f)\n",
                fig.Plain, fig.Pipeline / fig.Plain);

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
    line("  the same, a statement per lookup and insert", file.Plain, s.Plain, "s ");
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
    const QDateTime now = Clock::Now();

    std::printf("SQLite (quento.qdf):\n");
    Figures file;
    {
        QTemporaryDir dir;
        const QString folder = QDir::toNativeSeparators(dir.path()) + QDir::separator();
        DatabaseConnection db;
        db.Open(folder + QStringLiteral("quento.qdf"));
        file = Measure(db, folder, now);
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
