#include "db/DatabaseConnection.h"
#include "db/DatabaseError.h"
#include "db/JournalGuard.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

// Another process removes the WAL journal when it takes itself for the last user of the file,
// which it does once this process lost its locks: closing any descriptor of the file drops them
// all. From then on this process's writes would go into a journal nobody else reads. The
// connection finds that out before writing, writes nothing, and opens the file again.
class TestJournalGuard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void attachedWhileNobodyInterferes();
    void removedJournalIsRefusedAndReopened_data();
    void removedJournalIsRefusedAndReopened();
    void notCheckedInsideATransaction();
};

namespace {

const char kChildVariable[] = "QUENTO_JOURNAL_GUARD_CHILD";

qint64 count(DatabaseConnection& db)
{
    auto st = db.Query(QStringLiteral("SELECT count(*) AS n FROM t"));
    return st->Step() == 0 ? st->ColumnInt(QStringLiteral("n")) : -1;
}

// The other process: opens the file, says "ready", and on its line from the test stores a row
// and closes as the last user it believes it is.
int runOther(const QString& path)
{
    DatabaseConnection db;
    try {
        db.Open(path);
        std::printf("ready %lld\n", static_cast<long long>(count(db)));
        std::fflush(stdout);
        char line[16];
        if (!std::fgets(line, sizeof line, stdin)) return 2;
        db.Execute(QStringLiteral("INSERT INTO t VALUES ('other')"));
        db.Close();
    } catch (const DatabaseError& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.Message()));
        return 1;
    }
    return 0;
}

// Starts the other process on `path` and waits until it holds its connection.
bool startOther(QProcess& other, const QString& path)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildVariable), path);
    other.setProcessEnvironment(env);
    other.start(QCoreApplication::applicationFilePath(), {});
    return other.waitForStarted() && other.waitForReadyRead(10000) && other.readLine().startsWith("ready");
}

bool finishOther(QProcess& other)
{
    other.write("go\n");
    other.closeWriteChannel();
    return other.waitForFinished(10000) && other.exitCode() == 0;
}

} // namespace

void TestJournalGuard::initTestCase()
{
#ifndef Q_OS_LINUX
    QSKIP("The guard reads the descriptors in /proc/self/fd");
#endif
}

void TestJournalGuard::attachedWhileNobodyInterferes()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("quento.qdf"));
    DatabaseConnection db;
    db.Open(path);
    db.Execute(QStringLiteral("CREATE TABLE t (x TEXT)"));
    db.Execute(QStringLiteral("INSERT INTO t VALUES ('a')"));
    QProcess other;
    QVERIFY(startOther(other, path));
    QVERIFY(finishOther(other)); // not the last user: the journal stays
    QCOMPARE(JournalGuard(path).Detached(), QString());
    QCOMPARE(db.ReopenIfDetached(), QString());
    QCOMPARE(count(db), 2);
}

void TestJournalGuard::removedJournalIsRefusedAndReopened_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("statement run at once") << "execute";
    QTest::newRow("prepared statement") << "prepared";
    QTest::newRow("transaction") << "begin";
}

void TestJournalGuard::removedJournalIsRefusedAndReopened()
{
    QFETCH(QString, how);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("quento.qdf"));
    DatabaseConnection db;
    db.Open(path);
    db.Execute(QStringLiteral("CREATE TABLE t (x TEXT)"));
    db.Execute(QStringLiteral("INSERT INTO t VALUES ('a')"));
    QProcess other;
    QVERIFY(startOther(other, path));

    // Something else in this process reads the file: every lock of the process on it is gone.
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        file.read(16);
    }
    QVERIFY(finishOther(other)); // the last user, it believes: checkpoint, journal removed
    QVERIFY(!QFile::exists(path + QStringLiteral("-wal")));
    QVERIFY(JournalGuard(path).Detached().endsWith(QStringLiteral("quento.qdf-wal")) ||
            JournalGuard(path).Detached().endsWith(QStringLiteral("quento.qdf-shm")));

    try {
        if (how == QLatin1String("execute")) {
            db.Execute(QStringLiteral("INSERT INTO t VALUES ('orphan')"));
        } else if (how == QLatin1String("prepared")) {
            auto st = db.Query(QStringLiteral("INSERT INTO t VALUES (?)"));
            st->Bind(1, QByteArray("orphan"), DatabaseStatement::Text);
            st->Step();
        } else {
            db.BeginImmediate();
            db.Execute(QStringLiteral("INSERT INTO t VALUES ('orphan')"));
            db.Commit();
        }
        QFAIL("the write went into the removed journal");
    } catch (const DatabaseError& e) {
        QVERIFY2(e.Message().contains(QStringLiteral("no se escribió nada")), qPrintable(e.Message()));
    }
    // Opened again: attached, the other process's row visible, the refused one nowhere.
    QVERIFY(db.IsOpen());
    QCOMPARE(JournalGuard(path).Detached(), QString());
    db.Execute(QStringLiteral("INSERT INTO t VALUES ('b')"));
    auto st =
        db.Query(QStringLiteral("SELECT group_concat(x, ',') AS v FROM (SELECT x FROM t ORDER BY rowid)"));
    QCOMPARE(st->Step(), qint16(0));
    QCOMPARE(st->ColumnText(QStringLiteral("v")), QByteArray("a,other,b"));
    st->Close();
    db.Close();

    // What another process sees on disk.
    DatabaseConnection check;
    check.Open(path);
    QCOMPARE(count(check), 3);
    auto ok = check.Query(QStringLiteral("PRAGMA integrity_check"));
    QCOMPARE(ok->Step(), qint16(0));
    QCOMPARE(ok->ColumnText(QStringLiteral("integrity_check")), QByteArray("ok"));
}

void TestJournalGuard::notCheckedInsideATransaction()
{
    // A transaction was checked when it began; its statements cost no look at the descriptors,
    // and a reopening in its middle would lose it.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("quento.qdf"));
    DatabaseConnection db;
    db.Open(path);
    db.Execute(QStringLiteral("CREATE TABLE t (x TEXT)"));
    db.BeginImmediate();
    db.Execute(QStringLiteral("INSERT INTO t VALUES ('a')"));
    QCOMPARE(db.ReopenIfDetached(), QString());
    db.Commit();
    QCOMPARE(count(db), 1);
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(kChildVariable)) {
        QCoreApplication app(argc, argv);
        return runOther(qEnvironmentVariable(kChildVariable));
    }
    QCoreApplication app(argc, argv);
    TestJournalGuard test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journalguard.moc"
