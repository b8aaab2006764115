/*
 * Checks that a download's readings in the database and its lines in the collector file agree,
 * whatever interrupts the run. Each test builds a Site, which pairs a collector simulated in the
 * test process with a data folder where the program runs as a child process. A test disturbs the
 * first download, by a timer polling a file or counter, a database trigger, a size limit or a held
 * lock. It then compares exit code, stored count, file lines and leftover files, and most tests
 * download again undisturbed to show that the folder still works.
 */
#include "CliRunner.h"
#include "ScratchServerDatabase.h"
#include "Simulador.h"
#include "SmallDisk.h"
#include "TestSupport.h"
#include "readings/DownloadLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <sys/resource.h>

// A download is all or nothing: killed at any moment of its save, refused by the database
// part-way, or starved of disk, it leaves no reading stored and no line written, and the next
// download stores every reading exactly once. Run through the built quento-cli against a
// simulated collector, as a scheduler runs it.
class TestCliDownloadIntegrity : public QObject
{
    Q_OBJECT

private slots:
    void killedDuringTheSave_data();
    void killedDuringTheSave();
    void refusedRowUndoesTheRun_data();
    void refusedRowUndoesTheRun();
    void fullDisk_data();
    void fullDisk();
    void readerHoldingTheDatabaseDoesNotFailTheDownload();
    void replaceKeepsTheOldFileUntilTheRunIsStored();
    void eraseAfterwardsOnlyWhenEveryPunchIsSafe_data();
    void eraseAfterwardsOnlyWhenEveryPunchIsSafe();
    void oneDownloadAtATimeInAFolder();

private:
    // Has to equal Site::kCount, the number the simulator generates; the tests compare stored
    // counts and file sizes against this one.
    static constexpr int kReadings = 4000;
};

namespace {

// One collector set up in a fresh folder. The constructor cannot report a failure, so it leaves
// `ready` false and each test checks that before going on.
struct Site
{
    explicit Site(bool dedupe, const QString& folder = {}, const ScratchServerDatabase* server = nullptr)
        : sim(options()), cli(dedupe ? "ELIMINARDUPLICADOS=1\r\n" : "ELIMINARDUPLICADOS=0\r\n", server)
    {
        sim.Generar(kCount);
        // Listening comes before the registration below, because sim.Puerto() is passed there as
        // the remote port the program will connect to.
        if (!sim.EscucharTcp(0) || !cli.Ready()) return;
        QStringList add{"adquisidor", "agregar", "--id", "7", "--modelo", "0", "--archivo", "reloj.txt",
                        "--enlace", "tcp", "--ip", "127.0.0.1", "--puerto-remoto", QString::number(sim.Puerto()),
                        "--puerto-local", "0"};
        // `folder` only reaches the program's registration. A caller that passes one must also set
        // `readings`, or File() goes on pointing into the program's own folder.
        if (!folder.isEmpty()) add << "--directorio" << folder;
        ready = cli.Admin(add).Code == 0;
    }
    static OpcionesSim options()
    {
        OpcionesSim o;
        o.id = "7";
        return o;
    }
    QString File() const { return readings.isEmpty() ? cli.Path("reloj.txt") : readings + "/reloj.txt"; }
    CliResult Download(const std::function<void(QProcess&)>& started = {}) const
    {
        // The registration gives no --posicion, so this relies on the new collector having landed
        // on position 2. `started` receives the running process, which lets a test attach a timer
        // to it.
        return cli.Run({"--usuario", "quento", "descargar", "--adquisidor", "2"}, {}, CliRunner::kPassword, started);
    }
    // Lines of a file, 0 when it does not exist.
    static int Lines(const QString& path) { return int(TestSupport::ReadFile(path).count("\r\n")); }
    // Files a download leaves behind only while it runs.
    QStringList Leftovers() const
    {
        // Journals, their locks, temporary files and the replacement file are looked for in the
        // program's folder only, not in a separate readings folder.
        return QDir(cli.Folder()).entryList({"*.jnl", "*.jnl.lck", "*.tmp", "*.quento-nuevo"}, QDir::Files);
    }

    static constexpr int kCount = 4000;
    Simulador sim;
    CliRunner cli;
    QString readings;
    bool ready = false;
};

// A line of the collector file: "TTTT,dd/mm/yyyy,HH:MM,7," and its line end.
constexpr int kLineLength = 26;

} // namespace

void TestCliDownloadIntegrity::killedDuringTheSave_data()
{
    QTest::addColumn<double>("at");
    QTest::addColumn<bool>("dedupe");
    QTest::addColumn<bool>("server");
    // Where the kill lands, as a share of the collector file's final size; 1 is after the
    // last line, while the files are put on disk and the run commits. On a server the
    // killed program's transaction ends with its connection.
    for (const bool server : {false, true}) {
        for (const bool dedupe : {true, false}) {
            for (const double at : {0.0, 0.3, 0.6, 0.9, 1.0}) {
                // The server repeats only a kill part-way and one at the end, giving 2 x 5 local
                // rows plus 2 x 2 server rows, 14 in all.
                if (server && at != 0.3 && at != 1.0) continue;
                const QByteArray name = QByteArray::number(at) + (dedupe ? " con control de duplicados" : " sin control") +
                                        (server ? ", postgresql" : "");
                QTest::newRow(name.constData()) << at << dedupe << server;
            }
        }
    }
}

void TestCliDownloadIntegrity::killedDuringTheSave()
{
    QFETCH(double, at);
    QFETCH(bool, dedupe);
    QFETCH(bool, server);
    // Declared before the Site so that it is destroyed after it: the Site's runner is given a
    // pointer to this database.
    std::unique_ptr<ScratchServerDatabase> scratch;
    if (server) QUENTO_SCRATCH_SERVER_OR_SKIP(scratch);
    Site site(dedupe, {}, scratch.get());
    QVERIFY(site.ready);
    // For 0.3 this is 0.3 x 4000 x 26 = 31200 bytes; for 0.0 the file merely has to exist.
    const qint64 threshold = qint64(at * kReadings * kLineLength);

    QTimer watch;
    bool killed = false;
    const CliResult first = site.Download([&](QProcess& p) {
        // The process is the connection's context object, so the slot, which uses `p` by
        // reference, cannot fire once the process object is gone.
        QObject::connect(&watch, &QTimer::timeout, &p, [&]() {
            const QFileInfo f(site.File());
            if (f.exists() && f.size() >= threshold) {
                p.kill();
                killed = true;
                watch.stop();
            }
        });
        watch.start(1);
    });
    // At 1.0 the run may finish between two polls, before the kill lands, so only the earlier
    // points insist on a killed process.
    if (at < 1.0) QVERIFY2(killed && first.Code == -3, first.Err.constData());

    // The next start resolves what the dead run left: all of it or none of it.
    QCOMPARE(site.cli.Admin({"adquisidores"}).Code, 0);
    QCOMPARE(site.Leftovers(), QStringList());
    const int stored = site.cli.StoredReadings();
    // Both outcomes are legitimate, since the kill can fall on either side of the commit; a count
    // in between would mean a half-saved run.
    QVERIFY2(stored == 0 || stored == kReadings, qPrintable(QString::number(stored)));
    QCOMPARE(Site::Lines(site.File()), stored);

    const CliResult second = site.Download();
    QCOMPARE(second.Code, 0);
    // With duplicate control the second run ends at 4000 whether the first was kept or not.
    // Without it, a kept first run is stored again: 4000 + 4000 = 8000.
    const int expected = dedupe ? kReadings : stored + kReadings;
    QCOMPARE(site.cli.StoredReadings(), expected);
    QCOMPARE(Site::Lines(site.File()), expected);
    QCOMPARE(site.Leftovers(), QStringList());
}

void TestCliDownloadIntegrity::refusedRowUndoesTheRun_data()
{
    QTest::addColumn<bool>("dedupe");
    QTest::addColumn<bool>("server");
    QTest::newRow("con control de duplicados") << true << false;
    QTest::newRow("sin control") << false << false;
    QTest::newRow("con control de duplicados, postgresql") << true << true;
    QTest::newRow("sin control, postgresql") << false << true;
}

void TestCliDownloadIntegrity::refusedRowUndoesTheRun()
{
    QFETCH(bool, dedupe);
    QFETCH(bool, server);
    std::unique_ptr<ScratchServerDatabase> scratch;
    if (server) QUENTO_SCRATCH_SERVER_OR_SKIP(scratch);
    Site site(dedupe, {}, scratch.get());
    QVERIFY(site.ready);
    if (server) {
        // The trigger counts rows before each insert, so 2500 rows go in and the 2501st is
        // refused, well inside the run. PostgreSQL needs a function for this, where SQLite takes
        // the condition in the trigger itself.
        QVERIFY(site.cli.ExecuteOutside("CREATE FUNCTION refuse_reg() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF "
                                        "(SELECT count(*) FROM reg) >= 2500 THEN RAISE EXCEPTION 'fila rechazada'; "
                                        "END IF; RETURN NEW; END $$;"));
        QVERIFY(site.cli.ExecuteOutside(
            "CREATE TRIGGER refuse BEFORE INSERT ON reg FOR EACH ROW EXECUTE FUNCTION refuse_reg();"));
    } else {
        // In SQLite, RAISE(ABORT) undoes only the failing statement and leaves the transaction
        // open. The 2500 rows before it disappear only if the program rolls back.
        QVERIFY(site.cli.ExecuteOutside("CREATE TRIGGER refuse BEFORE INSERT ON reg WHEN (SELECT count(*) FROM reg) >= "
                                        "2500 BEGIN SELECT RAISE(ABORT, 'fila rechazada'); END;"));
    }

    CliResult r = site.Download();
    QCOMPARE(r.Code, 1);
    QVERIFY2(r.Err.contains("fila rechazada") && r.Err.contains("no se grabó ninguna lectura"), r.Err.constData());
    QVERIFY2(r.Out.contains("Grabadas 0\n"), r.Out.constData());
    QCOMPARE(site.cli.StoredReadings(), 0);
    // The file did not exist before the run, so undoing the run means removing it, not leaving it
    // empty.
    QVERIFY(!QFile::exists(site.File()));
    QCOMPARE(site.Leftovers(), QStringList());

    // PostgreSQL requires the table name when dropping a trigger. The function stays behind, with
    // no trigger calling it.
    QVERIFY(site.cli.ExecuteOutside(server ? "DROP TRIGGER refuse ON reg" : "DROP TRIGGER refuse"));
    r = site.Download();
    QCOMPARE(r.Code, 0);
    QCOMPARE(site.cli.StoredReadings(), kReadings);
    QCOMPARE(Site::Lines(site.File()), kReadings);
}

namespace {
// limitFileSize takes no arguments, so the test passes the size through this variable before
// installing it as ChildSetup.
rlim_t g_limit = RLIM_INFINITY;
void limitFileSize()
{
    // Past the limit a write fails with EFBIG instead of killing the process.
    ::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit are lowered together, and an unprivileged process cannot raise the hard
    // one again. It must therefore apply to the child alone, or the later download with room would
    // fail too.
    const rlimit r{g_limit, g_limit};
    ::setrlimit(RLIMIT_FSIZE, &r);
}
} // namespace

void TestCliDownloadIntegrity::fullDisk_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("carpeta de lecturas llena") << "lecturas";
    QTest::newRow("carpeta de inicio llena") << "inicio";
}

void TestCliDownloadIntegrity::fullDisk()
{
    QFETCH(QString, where);
    QTemporaryDir scratch;
    const QString readings = scratch.filePath("lecturas");
    QDir().mkpath(readings);
    // The Site is set up before space is restricted, so registering the collector is not what runs
    // out of room.
    Site site(true, readings);
    site.readings = readings;
    QVERIFY(site.ready);
    TestSupport::WriteFile(site.File(), "línea anterior sin fin"); // a torn last line of long ago
    const QByteArray before = TestSupport::ReadFile(site.File());

    // The collector file needs some 150 KiB, the database's journal far more.
    const bool inReadings = where == "lecturas";
    // With the readings folder limited, 64 KiB is 65536 bytes, less than the 4000 x 26 = 104000
    // the new lines take, so the write fails part-way through the file.
    SmallDisk disk(inReadings ? readings : site.cli.Folder(), inReadings ? 64 : 400);
    if (!disk.Mounted()) {
        // Without a mount, a file-size limit stands in for the full disk.
        g_limit = inReadings ? 64 * 1024 : 400 * 1024;
        site.cli.ChildSetup = limitFileSize;
    }
    CliResult r = site.Download();
    QCOMPARE(r.Code, 1);
    // The file-size limit yields EFBIG rather than a disk-full error, so this wording is expected
    // only on a real small mount.
    if (disk.Mounted())
        QVERIFY2(r.Err.contains("el disco está lleno"), r.Err.constData());
    QVERIFY2(r.Err.contains("no se grabó ninguna lectura"), r.Err.constData());
    QVERIFY2(r.Out.contains("Grabadas 0\n"), r.Out.constData());
    QCOMPARE(site.cli.StoredReadings(), 0);
    // Compared byte for byte: lines appended before the failure must be cut off again, without
    // completing or dropping the torn line that was already there.
    QCOMPARE(TestSupport::ReadFile(site.File()), before);
    QCOMPARE(site.Leftovers(), QStringList());

    // With room again, every reading once; the torn line keeps to itself.
    site.cli.ChildSetup = nullptr;
    if (disk.Mounted()) disk.Grow(64 * 1024);
    r = site.Download();
    QCOMPARE(r.Code, 0);
    QCOMPARE(site.cli.StoredReadings(), kReadings);
    const QByteArray after = TestSupport::ReadFile(site.File());
    QVERIFY(after.startsWith(before + "\r\n"));
    // The extra line end is the one that closes the torn line ahead of the 4000 new ones.
    QCOMPARE(int(after.count("\r\n")), kReadings + 1);
}

void TestCliDownloadIntegrity::readerHoldingTheDatabaseDoesNotFailTheDownload()
{
    Site site(false);
    QVERIFY(site.ready);
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "reader");
    db.setDatabaseName(site.cli.Path("quento.qdf"));
    QVERIFY(db.open());
    {
        // A report left open in another program: a read transaction for the whole download.
        QSqlQuery q(db);
        // A plain BEGIN in SQLite takes no lock yet; the SELECT that follows is what starts the
        // read.
        QVERIFY(q.exec("BEGIN"));
        QVERIFY(q.exec("SELECT count(*) FROM aud") && q.next());
        const CliResult r = site.Download();
        QCOMPARE(r.Code, 0);
        QVERIFY2(r.Err.isEmpty(), r.Err.constData());
        QVERIFY(r.Out.contains(QByteArray("Grabadas ") + QByteArray::number(kReadings) + "\n"));
        QVERIFY(q.exec("COMMIT"));
    }
    db.close();
    // Qt wants no handle or query left on a connection when it is removed: the query ends with the
    // block above, and this assignment drops the last handle.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("reader");
    QCOMPARE(site.cli.StoredReadings(), kReadings);
}

void TestCliDownloadIntegrity::replaceKeepsTheOldFileUntilTheRunIsStored()
{
    Site site(true);
    QVERIFY(site.ready);
    TestSupport::WriteFile(site.File(), "anterior\r\n");
    QTimer watch;
    const CliResult killed = site.cli.Run({"--usuario", "quento", "descargar", "--adquisidor", "2", "--reemplazar"},
                                          {}, CliRunner::kPassword, [&](QProcess& p) {
                                              QObject::connect(&watch, &QTimer::timeout, &p, [&]() {
                                                  const QFileInfo f(site.File() + ".quento-nuevo");
                                                  // Waits for more than 4000 x 26 / 2 = 52000 bytes in
                                                  // the replacement file, so the kill lands while the
                                                  // new contents are incomplete and the old file still
                                                  // stands.
                                                  if (f.exists() && f.size() > kReadings * kLineLength / 2) {
                                                      p.kill();
                                                      watch.stop();
                                                  }
                                              });
                                              watch.start(1);
                                          });
    QCOMPARE(killed.Code, -3);
    // As after any killed run, the next start does the clearing up; the checks below look at the
    // folder only after it.
    QCOMPARE(site.cli.Admin({"adquisidores"}).Code, 0);
    QCOMPARE(TestSupport::ReadFile(site.File()), QByteArray("anterior\r\n"));
    QCOMPARE(site.Leftovers(), QStringList());

    const CliResult r = site.cli.Admin({"descargar", "--adquisidor", "2", "--reemplazar"});
    QCOMPARE(r.Code, 0);
    QCOMPARE(Site::Lines(site.File()), kReadings);
    QVERIFY(!TestSupport::ReadFile(site.File()).contains("anterior"));
}

void TestCliDownloadIntegrity::eraseAfterwardsOnlyWhenEveryPunchIsSafe_data()
{
    QTest::addColumn<bool>("punchDuringTheDownload");
    QTest::newRow("nothing new: erased") << false;
    QTest::newRow("a punch while saving: kept") << true;
}

void TestCliDownloadIntegrity::eraseAfterwardsOnlyWhenEveryPunchIsSafe()
{
    QFETCH(bool, punchDuringTheDownload);
    Site site(true);
    QVERIFY(site.ready);
    QTimer watch;
    bool punched = false;
    const CliResult r = site.cli.Run(
        {"--usuario", "quento", "descargar", "--adquisidor", "2", "--borrar-despues"}, {}, CliRunner::kPassword,
        [&](QProcess& p) {
            // Returning here leaves the timer unstarted, so nothing is added and `punched` stays
            // false.
            if (!punchDuringTheDownload) return;
            QObject::connect(&watch, &QTimer::timeout, &p, [&]() {
                // Every announced reading was sent: someone punches before the erase.
                if (site.sim.Colector().LecturasEnviadas() < kReadings) return;
                QList<LecturaSim> more = site.sim.Colector().Lecturas();
                more << LecturaSim{QDate::currentDate().toString("MMdd").toLatin1() + "0700", "01", "00077", false};
                // Loads the whole list again with one reading more, so the collector holds 4001
                // while the download was announced 4000.
                site.sim.CargarLecturas(more);
                punched = true;
                watch.stop();
            });
            watch.start(1);
        });
    QCOMPARE(r.Code, 0);
    QCOMPARE(site.cli.StoredReadings(), kReadings);
    // Guards the test itself: if the late punch never got in, the checks for that row would prove
    // nothing.
    QCOMPARE(punched, punchDuringTheDownload);
    if (punchDuringTheDownload) {
        // The download still succeeds with its 4000 readings. Only the erase is withheld, because
        // the 4001st exists nowhere but on the collector.
        QVERIFY2(r.Out.contains("No se borró el adquisidor: el adquisidor tiene 4001 lecturas"), r.Out.constData());
        QCOMPARE(site.sim.Colector().Borrados(), 0);
        QCOMPARE(site.sim.Colector().Lecturas().size(), kReadings + 1);
    } else {
        QVERIFY2(r.Out.contains("Las lecturas han sido borradas\n"), r.Out.constData());
        QCOMPARE(site.sim.Colector().Borrados(), 1);
        QVERIFY(site.cli.AuditToday().contains("Borrar Lecturas"));
    }
}

void TestCliDownloadIntegrity::oneDownloadAtATimeInAFolder()
{
    Site site(true);
    QVERIFY(site.ready);
    // Another download (the desktop program, a scheduled run) holds the folder.
    const auto held = DownloadLock::Take(site.cli.Folder());
    QVERIFY(held);
    CliResult r = site.Download();
    QCOMPARE(r.Code, 1);
    QVERIFY2(r.Err.contains(DownloadLock::BusyText().toUtf8()), r.Err.constData());
    // The refusal has to come before any reading is transferred, not merely before the save.
    QCOMPARE(site.sim.Colector().LecturasEnviadas(), 0);
    // Released explicitly, because `held` itself lives until the end of the test and would block
    // the second download.
    held->unlock();
    r = site.Download();
    QCOMPARE(r.Code, 0);
    QCOMPARE(site.cli.StoredReadings(), kReadings);
}

// No widgets are used, so a core application is enough; its event loop support is still needed for
// the polling timers.
QTEST_GUILESS_MAIN(TestCliDownloadIntegrity)
#include "tst_clidownloadintegrity.moc"
