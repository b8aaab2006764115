#include "db/DatabaseChanges.h"
#include "db/DatabaseConnection.h"
#include "db/DatabaseError.h"
#include "db/DatabaseStatement.h"

#include "ScratchServerDatabase.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// A server connection that the server drops (ended by its administrator, the server
// restarted) is made again: a read runs once more on the new one, a write is told and never
// repeated. And a view can tell cheaply that another connection changed the database.
class TestDatabaseReconnect : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void changesSeeAnotherConnectionsWrites_data();
    void changesSeeAnotherConnectionsWrites();
    void readRunsAgainOnANewConnection_data();
    void readRunsAgainOnANewConnection();
    void lostWriteIsToldAndNotRepeated_data();
    void lostWriteIsToldAndNotRepeated();
    void durableCommitsSurviveTheNewConnection();
    void preparingAgainLeavesALaterTransactionWhole();
    void serverRestartIsSurvived();

private:
    // Ends `db`'s server process from another connection, as an administrator would.
    void endBackend(DatabaseConnection& db);
    qint64 count(DatabaseConnection& db);

    std::unique_ptr<ScratchServerDatabase> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestDatabaseReconnect::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // The statements of a lost session are not dropped again on the new one.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("Unable to free statement")));
}

void TestDatabaseReconnect::cleanup()
{
    m_server.reset();
    m_dir.reset();
}

void TestDatabaseReconnect::endBackend(DatabaseConnection& db)
{
    auto st = db.Query(QStringLiteral("SELECT pg_backend_pid() AS n;"));
    QCOMPARE(st->Step(), qint16(0));
    const qint64 pid = st->ColumnInt(QStringLiteral("n"));
    st->Close();
    DatabaseConnection admin;
    admin.Open(m_server->Server());
    auto end = admin.Query(QStringLiteral("SELECT pg_terminate_backend(?) AS n;"));
    end->Bind(1, pid, DatabaseStatement::Integer);
    QCOMPARE(end->Step(), qint16(0));
    QCOMPARE(end->ColumnInt(QStringLiteral("n")), qint64(1)); // "t" reads as 1
    end->Close();
    // The backend is gone once the server no longer lists it.
    for (int i = 0; i < 100; ++i) {
        auto alive = admin.Query(QStringLiteral("SELECT count(*) AS n FROM pg_stat_activity WHERE pid=?;"));
        alive->Bind(1, pid, DatabaseStatement::Integer);
        alive->Step();
        if (alive->ColumnInt(QStringLiteral("n")) == 0) return;
        QTest::qWait(20);
    }
    QFAIL("the server process did not end");
}

qint64 TestDatabaseReconnect::count(DatabaseConnection& db)
{
    auto st = db.Query(QStringLiteral("SELECT count(*) AS n FROM t;"));
    const qint64 n = st->Step() == 0 ? st->ColumnInt(QStringLiteral("n")) : -1;
    st->Close();
    return n;
}

void TestDatabaseReconnect::changesSeeAnotherConnectionsWrites_data()
{
    QTest::addColumn<bool>("server");
    QTest::newRow("sqlite") << false;
    QTest::newRow("postgresql") << true;
}

void TestDatabaseReconnect::changesSeeAnotherConnectionsWrites()
{
    QFETCH(bool, server);
    DatabaseConnection viewer;
    DatabaseConnection writer;
    if (server) {
        QUENTO_SCRATCH_SERVER_OR_SKIP(m_server);
        viewer.Open(m_server->Server());
        writer.Open(m_server->Server());
    } else {
        viewer.Open(m_dir->filePath(QStringLiteral("quento.qdf")));
        writer.Open(m_dir->filePath(QStringLiteral("quento.qdf")));
    }
    writer.Execute(QStringLiteral("CREATE TABLE t(a INT);"));
    DatabaseChanges changes(viewer);
    changes.Seen();
    // A server's answer moves with every write on the server, also the other tests' running
    // beside: there only a change is sure to be seen.
    const auto unchanged = [&] { return server || !changes.Changed(); };
    QVERIFY(unchanged());
    QCOMPARE(count(viewer), qint64(0)); // reading changes nothing
    QVERIFY(unchanged());
    writer.Execute(QStringLiteral("INSERT INTO t VALUES(1);"));
    QVERIFY(changes.Changed());
    QVERIFY(unchanged()); // seen now
    viewer.Execute(QStringLiteral("INSERT INTO t VALUES(2);"));
    QVERIFY(changes.Changed()); // its own writes count too
}

void TestDatabaseReconnect::readRunsAgainOnANewConnection_data()
{
    QTest::addColumn<bool>("preparedBefore");
    QTest::newRow("a query after the loss") << false;
    QTest::newRow("a query prepared before the loss") << true;
}

void TestDatabaseReconnect::readRunsAgainOnANewConnection()
{
    QFETCH(bool, preparedBefore);
    QUENTO_SCRATCH_SERVER_OR_SKIP(m_server);
    DatabaseConnection db;
    db.Open(m_server->Server());
    db.Execute(QStringLiteral("CREATE TABLE t(a INT, b VARCHAR(10));"));
    db.Execute(QStringLiteral("INSERT INTO t VALUES(1,'uno'),(2,'dos'),(3,'tres');"));
    const int generation = db.Generation();
    std::unique_ptr<DatabaseStatement> st;
    if (preparedBefore) {
        st = db.Query(QStringLiteral("SELECT b FROM t WHERE a>=? ORDER BY a;"));
        st->Bind(1, 2, DatabaseStatement::Integer);
    }
    endBackend(db);
    if (!preparedBefore) {
        st = db.Query(QStringLiteral("SELECT b FROM t WHERE a>=? ORDER BY a;"));
        st->Bind(1, 2, DatabaseStatement::Integer);
    }
    QCOMPARE(st->Step(), qint16(0));
    QCOMPARE(st->ColumnText(QStringLiteral("b")), QByteArray("dos"));
    QCOMPARE(st->Step(), qint16(0));
    QCOMPARE(st->ColumnText(QStringLiteral("b")), QByteArray("tres"));
    QCOMPARE(st->Step(), qint16(1));
    st->Close();
    QCOMPARE(db.Generation(), generation + 1);
    QCOMPARE(count(db), qint64(3));
}

void TestDatabaseReconnect::lostWriteIsToldAndNotRepeated_data()
{
    QTest::addColumn<bool>("inTransaction");
    QTest::addColumn<bool>("atCommit");
    QTest::addColumn<QString>("told");
    QTest::newRow("a write on its own") << false << false << QStringLiteral("no se sabe si quedó hecha");
    QTest::newRow("a write in a transaction") << true << false << QStringLiteral("se descartó");
    QTest::newRow("the commit") << true << true << QStringLiteral("no se sabe si quedó hecha");
}

void TestDatabaseReconnect::lostWriteIsToldAndNotRepeated()
{
    QFETCH(bool, inTransaction);
    QFETCH(bool, atCommit);
    QFETCH(QString, told);
    QUENTO_SCRATCH_SERVER_OR_SKIP(m_server);
    DatabaseConnection db;
    db.Open(m_server->Server());
    db.Execute(QStringLiteral("CREATE TABLE t(a INT);"));
    if (inTransaction) db.Begin();
    if (atCommit) db.Execute(QStringLiteral("INSERT INTO t VALUES(1);"));
    // Prepared on the old connection: the write itself meets the loss.
    auto st = db.Query(QStringLiteral("INSERT INTO t VALUES(?);"));
    st->Bind(1, 2, DatabaseStatement::Integer);
    endBackend(db);
    QString message;
    try {
        if (atCommit) db.Commit();
        else st->Step();
    } catch (const DatabaseError& e) {
        message = e.Message();
    }
    QVERIFY2(message.startsWith(DatabaseError::LostServerText()), qPrintable(message));
    QVERIFY2(message.contains(told) && message.contains(QStringLiteral("no se repitió")), qPrintable(message));
    if (inTransaction) db.Rollback(); // what a caller does after a failure; nothing is left to undo
    // The next statement finds the connection made again; nothing was written, nothing twice.
    QCOMPARE(count(db), qint64(0));
    db.Execute(QStringLiteral("INSERT INTO t VALUES(3);"));
    QCOMPARE(count(db), qint64(1));
}

void TestDatabaseReconnect::durableCommitsSurviveTheNewConnection()
{
    QUENTO_SCRATCH_SERVER_OR_SKIP(m_server);
    DatabaseConnection db;
    db.Open(m_server->Server());
    db.Execute(QStringLiteral("SET synchronous_commit TO off"));
    db.SetDurableCommits(true);
    endBackend(db);
    auto st = db.Query(QStringLiteral("SELECT current_setting('synchronous_commit') AS v;"));
    QCOMPARE(st->Step(), qint16(0));
    QCOMPARE(st->ColumnText(QStringLiteral("v")), QByteArray("on"));
}

void TestDatabaseReconnect::preparingAgainLeavesALaterTransactionWhole()
{
    // A statement prepared before the loss and used inside a transaction on the new
    // connection: freeing its old prepared statement there would abort the transaction.
    QUENTO_SCRATCH_SERVER_OR_SKIP(m_server);
    DatabaseConnection db;
    db.Open(m_server->Server());
    db.Execute(QStringLiteral("CREATE TABLE t(a INT);"));
    auto stale = db.Query(QStringLiteral("INSERT INTO t VALUES(?);"));
    stale->Bind(1, 1, DatabaseStatement::Integer);
    endBackend(db);
    QCOMPARE(count(db), qint64(0)); // the read makes the connection again
    db.Begin();
    stale->Step();
    stale->Close();
    db.Execute(QStringLiteral("INSERT INTO t VALUES(2);"));
    db.Commit();
    QCOMPARE(count(db), qint64(2));
}

void TestDatabaseReconnect::serverRestartIsSurvived()
{
    // A server of its own: stopping the shared one would fail the tests running beside.
    if (!ScratchServerDatabase::Configured()) QSKIP(ScratchServerDatabase::SkipText());
    const QString script = QStringLiteral(QUENTO_PG_LOCAL);
    QProcess start;
    start.start(QStringLiteral("bash"), {script, QStringLiteral("start"), QStringLiteral("--rapido")});
    QVERIFY(start.waitForFinished(120000));
    const QString out = QString::fromUtf8(start.readAllStandardOutput());
    QVERIFY2(start.exitCode() == 0, qPrintable(QString::fromUtf8(start.readAllStandardError())));
    const auto exported = [&out](const char* name) {
        const QRegularExpression line(QStringLiteral("export %1='([^']*)'").arg(QLatin1String(name)));
        return line.match(out).captured(1);
    };
    const QString dir = exported("QUENTO_PG_DIR");
    const QByteArray oldPassFile = qgetenv("PGPASSFILE");
    qputenv("PGPASSFILE", exported("PGPASSFILE").toLocal8Bit());
    const auto finish = qScopeGuard([&] {
        qputenv("PGPASSFILE", oldPassFile);
        QProcess::execute(QStringLiteral("bash"), {script, QStringLiteral("stop"), dir});
    });
    DatabaseServer server;
    server.Host = QStringLiteral("127.0.0.1");
    server.Port = exported("QUENTO_TEST_PG").section(QStringLiteral("port="), 1).section(QLatin1Char(' '), 0, 0).toInt();
    server.Name = QStringLiteral("quento");
    server.User = QStringLiteral("quento");
    server.SslMode = QStringLiteral("disable");

    DatabaseConnection db;
    db.Open(server);
    db.Execute(QStringLiteral("CREATE TABLE t(a INT);"));
    db.Execute(QStringLiteral("INSERT INTO t VALUES(1);"));
    QCOMPARE(QProcess::execute(QStringLiteral("bash"), {script, QStringLiteral("restart"), dir}), 0);
    // The first read after the restart meets the dropped connection and runs again.
    QCOMPARE(count(db), qint64(1));

    // While the server is down the read fails and says so; once it is back the same
    // connection works without a restart of the program.
    QCOMPARE(QProcess::execute(QStringLiteral("bash"), {script, QStringLiteral("halt"), dir}), 0);
    QString message;
    try {
        count(db);
    } catch (const DatabaseError& e) {
        message = e.Message();
    }
    QVERIFY2(message.startsWith(DatabaseError::LostServerText()), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("no responde")), qPrintable(message));
    QCOMPARE(QProcess::execute(QStringLiteral("bash"), {script, QStringLiteral("restart"), dir}), 0);
    QCOMPARE(count(db), qint64(1));
}

QTEST_GUILESS_MAIN(TestDatabaseReconnect)
#include "tst_databasereconnect.moc"
