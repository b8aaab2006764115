#include "TestSupport.h"
#include "db/DatabaseConnection.h"
#include "readings/DownloadJournal.h"
#include "readings/DownloadLock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <unistd.h>

// A download's journal is settled whatever happens to the program settling it: killed before
// each change a recovery makes, the next recovery still leaves the files exactly as the
// dead run's commit says (all its lines, or none), and no leftover blocks later downloads.
// The runs and recoveries are separate processes (this program started again with --hijo),
// so the kernel really lets their locks go when they die.
class TestJournalRecovery : public QObject
{
    Q_OBJECT

private slots:
    void killedDuringTheRecovery_data();
    void killedDuringTheRecovery();
    void journalOfARunStillSaving();
    void leftoversOfKilledRunsAreCleaned();
    void downloadLockDiesWithItsProcess();
};

namespace {

const QByteArray kOldLines = "vieja 1\r\nvieja 2\r\nvieja 3\r\n";
const QByteArray kNewLines = "nueva 1\r\nnueva 2\r\nnueva 3\r\nnueva 4\r\nnueva 5\r\n";

// ---- The child's side -----------------------------------------------------------------

int stepsToLive = -1; // the step at which the child kills itself; -1: never
int stepsTaken = 0;

void countStep(const char*)
{
    ++stepsTaken;
    if (stepsToLive >= 0 && stepsTaken == stepsToLive) ::raise(SIGKILL);
}

// A run that writes its journal and its lines, commits or not, and then dies (or waits to be
// killed), as a download killed between its commit and the journal's removal.
int childRun(const QString& folder, const QString& how)
{
    DatabaseConnection db;
    db.Open(folder + "/quento.qdf");
    DownloadJournal::EnsureTable(db);
    const bool replace = how.contains("reemplazo");
    const QString collector = folder + "/reloj.txt";
    const QString fresh = collector + ".quento-nuevo";
    const QString backup = folder + "/backup.txt";
    DownloadJournal journal(folder, db);
    if (replace)
        journal.AddReplace(fresh, collector);
    else
        journal.AddAppend(collector);
    journal.AddAppend(backup);
    journal.Begin();
    QFile out(replace ? fresh : collector);
    if (!out.open(replace ? QIODevice::WriteOnly : QIODevice::Append)) return 3;
    out.write(kNewLines);
    out.close();
    QFile b(backup);
    if (!b.open(QIODevice::Append)) return 3;
    b.write(kNewLines);
    b.close();
    if (how.contains("grabada")) {
        db.BeginImmediate();
        journal.MarkCommitted("7", 5, QDateTime::currentDateTime());
        db.Commit();
    }
    if (how.contains("esperar")) {
        std::puts("listo");
        std::fflush(stdout);
        for (;;) ::pause();
    }
    ::raise(SIGKILL);
    return 4;
}

int childRecover(const QString& folder, int killAt)
{
    stepsToLive = killAt;
    DownloadJournal::SetStepHook(countStep);
    DatabaseConnection db;
    db.Open(folder + "/quento.qdf");
    QString error;
    const bool ok = DownloadJournal::Recover(folder, db, &error);
    std::printf("%d\n", stepsTaken);
    return ok ? 0 : 1;
}

int childHoldDownloadLock(const QString& folder)
{
    const auto lock = DownloadLock::Take(folder);
    if (!lock) return 2;
    std::puts("listo");
    std::fflush(stdout);
    for (;;) ::pause();
}

// ---- The test's side ------------------------------------------------------------------

struct Child
{
    static QProcess* Start(const QStringList& args)
    {
        auto* p = new QProcess;
        p->start(QCoreApplication::applicationFilePath(), QStringList{"--hijo"} + args);
        return p;
    }
    // Runs to its end (or its death); its standard output.
    static QByteArray Run(const QStringList& args, int* exitCode = nullptr, bool* crashed = nullptr)
    {
        std::unique_ptr<QProcess> p(Start(args));
        p->waitForFinished(30000);
        if (exitCode) *exitCode = p->exitCode();
        if (crashed) *crashed = p->exitStatus() == QProcess::CrashExit;
        return p->readAllStandardOutput();
    }
    // Waits until it says it is ready, and leaves it running.
    static std::unique_ptr<QProcess> Holding(const QStringList& args)
    {
        std::unique_ptr<QProcess> p(Start(args));
        while (p->waitForReadyRead(10000))
            if (p->readAllStandardOutput().contains("listo")) return p;
        return nullptr;
    }
};

QStringList journalFiles(const QString& folder)
{
    return QDir(folder).entryList({"descarga-*"}, QDir::Files | QDir::Hidden);
}

// A folder where a run of kind `how` died, its collector file holding older lines.
void prepare(const QString& folder, const QString& how)
{
    TestSupport::WriteFile(folder + "/reloj.txt", kOldLines);
    bool crashed = false;
    Child::Run({"correr", folder, how}, nullptr, &crashed);
    QVERIFY(crashed);
    QCOMPARE(journalFiles(folder).size(), 1);
}

int recoverySteps(const QString& how)
{
    QTemporaryDir dir;
    prepare(dir.path(), how);
    return Child::Run({"recuperar", dir.path(), "-1"}).trimmed().toInt();
}

} // namespace

void TestJournalRecovery::killedDuringTheRecovery_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("killAt");
    for (const char* how : {"agregado grabada", "agregado sin grabar", "reemplazo grabada", "reemplazo sin grabar"}) {
        const int steps = recoverySteps(how);
        QVERIFY2(steps > 1, how);
        for (int k = 1; k <= steps; ++k)
            QTest::addRow("%s, muerta en el paso %d de %d", how, k, steps) << QString(how) << k;
    }
}

void TestJournalRecovery::killedDuringTheRecovery()
{
    QFETCH(QString, how);
    QFETCH(int, killAt);
    QTemporaryDir dir;
    const QString folder = dir.path();
    prepare(folder, how);

    bool crashed = false;
    Child::Run({"recuperar", folder, QString::number(killAt)}, nullptr, &crashed);
    QVERIFY(crashed);
    int rc = -1;
    Child::Run({"recuperar", folder, "-1"}, &rc);
    QCOMPARE(rc, 0);

    const bool stored = !how.contains("sin grabar");
    const bool replace = how.contains("reemplazo");
    const QByteArray collector = stored ? (replace ? kNewLines : kOldLines + kNewLines) : kOldLines;
    QCOMPARE(TestSupport::ReadFile(folder + "/reloj.txt"), collector);
    QCOMPARE(QFile::exists(folder + "/backup.txt"), stored);
    if (stored) QCOMPARE(TestSupport::ReadFile(folder + "/backup.txt"), kNewLines);
    QVERIFY(!QFile::exists(folder + "/reloj.txt.quento-nuevo"));
    QCOMPARE(journalFiles(folder), QStringList());
}

void TestJournalRecovery::journalOfARunStillSaving()
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    TestSupport::WriteFile(folder + "/reloj.txt", kOldLines);
    auto saving = Child::Holding({"correr", folder, "agregado esperar"});
    QVERIFY(saving);

    DatabaseConnection db;
    db.Open(folder + "/quento.qdf");
    // At start-up a run that is saving is left to finish its own journal.
    QString error;
    QVERIFY(DownloadJournal::Recover(folder, db, &error, DownloadJournal::WhenHeld::Skip));
    QCOMPARE(journalFiles(folder).size(), 1);
    QCOMPARE(TestSupport::ReadFile(folder + "/reloj.txt"), kOldLines + kNewLines);
    // A save must not store the same readings beside it.
    QVERIFY(!DownloadJournal::Recover(folder, db, &error, DownloadJournal::WhenHeld::Refuse));
    QVERIFY2(error.contains("Otro programa está grabando"), qPrintable(error));

    // Dead without a commit: its lines go, whatever was in its lock's place.
    saving->kill();
    saving->waitForFinished();
    error.clear();
    QVERIFY2(DownloadJournal::Recover(folder, db, &error, DownloadJournal::WhenHeld::Refuse), qPrintable(error));
    QCOMPARE(TestSupport::ReadFile(folder + "/reloj.txt"), kOldLines);
    QCOMPARE(journalFiles(folder), QStringList());
}

void TestJournalRecovery::leftoversOfKilledRunsAreCleaned()
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    // A journal killed while being written, and the lock files of an older program, empty or
    // not, none of them held by anyone.
    for (const char* name : {"descarga-0001.jnl.tmp", "descarga-0002.jnl.lck", "descarga-0002.jnl.lck.rmlock",
                             "descarga-0003.jnl.lck"})
        TestSupport::WriteFile(folder + "/" + name, QByteArray(name).endsWith("0003.jnl.lck") ? "4242\nq\n" : "");
    // A journal that never got its last line is not a run's: its files stay as they are.
    TestSupport::WriteFile(folder + "/reloj.txt", kOldLines);
    TestSupport::WriteFile(folder + "/descarga-0004.jnl", "QUENTO-DESCARGA 1\nID 0004\nA 3 " +
                                                              (folder + "/reloj.txt").toUtf8().toBase64() + "\n");
    DatabaseConnection db;
    db.Open(folder + "/quento.qdf");
    QString error;
    QVERIFY2(DownloadJournal::Recover(folder, db, &error, DownloadJournal::WhenHeld::Refuse), qPrintable(error));
    QCOMPARE(journalFiles(folder), QStringList());
    QCOMPARE(TestSupport::ReadFile(folder + "/reloj.txt"), kOldLines);
}

void TestJournalRecovery::downloadLockDiesWithItsProcess()
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    // An empty lock file (a run killed as it made it, a full disk) holds nothing.
    TestSupport::WriteFile(DownloadLock::Path(folder), "");
    {
        const auto lock = DownloadLock::Take(folder);
        QVERIFY(lock);
    }
    auto holder = Child::Holding({"cerrojo", folder});
    QVERIFY(holder);
    QString why;
    QVERIFY(!DownloadLock::Take(folder, &why));
    QCOMPARE(why, DownloadLock::BusyText());
    holder->kill();
    holder->waitForFinished();
    QVERIFY(DownloadLock::Take(folder));
}

int main(int argc, char** argv)
{
    if (argc >= 4 && std::string(argv[1]) == "--hijo") {
        QCoreApplication app(argc, argv);
        const QString what = argv[2];
        const QString folder = argv[3];
        if (what == "correr" && argc >= 5) return childRun(folder, argv[4]);
        if (what == "recuperar" && argc >= 5) return childRecover(folder, std::atoi(argv[4]));
        if (what == "cerrojo") return childHoldDownloadLock(folder);
        return 2;
    }
    QCoreApplication app(argc, argv);
    TestJournalRecovery test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journalrecovery.moc"
