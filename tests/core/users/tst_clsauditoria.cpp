/*
 * Tests the audit log, the aud table, as written by AddRecord and read or removed by GetRecords,
 * Count and Borrar over ranges of days that include both ends. Each test gets a new temporary
 * directory and database, with the user name ana that the rows are to carry. Where the moment of a
 * row matters, a FixedNow object pins the clock for as long as it is in scope. The tests read back
 * through ClsAuditoria, and look at the raw columns where the stored form itself is the point.
 */
#include "users/ClsAuditoria.h"

#include "db/DatabaseConnection.h"
#include "db/DatabaseError.h"
#include "db/DatabaseSchema.h"
#include "db/DatabaseStatement.h"
#include "users/ClsUsers.h"

#include "TestSupport.h"

#include "TestEngine.h"

#include <QTemporaryDir>
#include <QTest>

class TestClsAuditoria : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Rows added here are global data in Qt Test: each test function runs once per row, combined
    // with the rows of its own data table if it has one.
    void initTestCase_data() { TestEngine::AddRows(); }
    void init();
    void cleanup();
    void rowIsScrambledWithItsOwnKey();
    void descriptionsLoseAmpersandsAndAreCutTo50_data();
    void descriptionsLoseAmpersandsAndAreCutTo50();
    void rangeCoversWholeDays();
    void moreThan5000RowsKeepsTheLast5001();
    void deletingARangeThatIncludesTodayLeavesTheDeletionsOwnRow();
    void failedAppendAndDeleteAreReported();
    void deleteCountsTheRangeRows();

private:
    TestEngine m_engine;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DatabaseConnection> m_db;
    std::unique_ptr<ClsUsers> m_users;
};

void TestClsAuditoria::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_db = std::make_unique<DatabaseConnection>();
    QUENTO_TEST_ENGINE(m_engine);
    m_engine.Open(*m_db, m_dir->filePath("quento.qdf"));
    DatabaseSchema::Create(*m_db);
    m_users = std::make_unique<ClsUsers>(*m_db);
    m_users->auName = ClsUsers::PadName("ana");
}

// Takes things down in the reverse order of init: the users object, built on the connection, goes
// first, and the connection is gone before the directory holding its file is removed.
void TestClsAuditoria::cleanup()
{
    m_users.reset();
    m_db.reset();
    m_engine.Reset();
    m_dir.reset();
}

void TestClsAuditoria::rowIsScrambledWithItsOwnKey()
{
    TestSupport::FixedNow now(QDateTime(QDate(2024, 3, 15), QTime(8, 5, 9)));
    ClsAuditoria aud(*m_db, *m_users);
    QCOMPARE(aud.AddRecord("&Leer Estado"), qint16(1));
    auto st = m_db->Query("select * from aud");
    QCOMPARE(st->Step(), qint16(0));
    QCOMPARE(st->ColumnText("audfyh"), QByteArray("202403150805"));
    // The row's key is not stored as such: it is the exclusive or of two columns, so both are
    // needed to read the row.
    const qint16 k = qint16(st->ColumnInt("audva1") ^ st->ColumnInt("audva2"));
    QVERIFY(k >= 1 && k <= 254);
    // The scrambled columns are hex, two characters per byte: 20 bytes of date give 40, 50 of
    // description give 100 and 20 of user name give 40.
    QCOMPARE(st->ColumnText("audfec").size(), 40);
    QCOMPARE(st->ColumnText("auddes").size(), 100);
    QCOMPARE(st->ColumnText("audusr").size(), 40);
    // Date and time take 19 characters, and a trailing space fills them to 20. This text has the
    // month first and includes seconds, while audfyh above is year first, unscrambled and stops at
    // the minute.
    QCOMPARE(ClsAuditoria::Unscramble(st->ColumnText("audfec"), k), QByteArray("03-15-2024 08:05:09 "));
    // Not the plain text in hex (a short piece of it may come out of the random key by chance).
    QVERIFY(!st->ColumnText("auddes").startsWith(QByteArray("Leer Estado").toHex().toUpper()));
    st->Close();
    const AuditRecords got = aud.GetRecords(QDate(2024, 3, 15), QDate(2024, 3, 15));
    QCOMPARE(got.Rows.size(), 1);
    QCOMPARE(got.Rows[0].Descripcion.trimmed(), QByteArray("Leer Estado"));
    QCOMPARE(got.Rows[0].Usuario, QByteArray("ana                 "));
}

void TestClsAuditoria::descriptionsLoseAmpersandsAndAreCutTo50_data()
{
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("ampersand") << QByteArray("Configuraci\xf3n:&Aceptar") << QByteArray("Configuraci\xf3n:Aceptar");
    // Shorter texts are padded and longer ones cut, so what is read back has exactly 50
    // characters.
    QTest::newRow("60 characters") << QByteArray(60, 'x') << QByteArray(50, 'x');
    QTest::newRow("session start") << QByteArray("--->> Inicio de sesi\xf3n") << QByteArray("--->> Inicio de sesi\xf3n");
}

void TestClsAuditoria::descriptionsLoseAmpersandsAndAreCutTo50()
{
    QFETCH(QByteArray, description);
    QFETCH(QByteArray, stored);
    ClsAuditoria aud(*m_db, *m_users);
    aud.AddRecord(description);
    const AuditRecords got = aud.GetRecords(QDate::currentDate(), QDate::currentDate());
    QCOMPARE(got.Rows.size(), 1);
    QCOMPARE(got.Rows[0].Descripcion, stored.leftJustified(50, ' '));
}

void TestClsAuditoria::rangeCoversWholeDays()
{
    ClsAuditoria aud(*m_db, *m_users);
    // Two moments just outside the range and two on its edges: for the 15th to the 16th, 00:00 on
    // the 15th and 23:59:59 on the 16th count, 23:59 on the 14th and 00:00 on the 17th do not.
    const QDateTime moments[] = {QDateTime(QDate(2024, 3, 14), QTime(23, 59)), QDateTime(QDate(2024, 3, 15), QTime(0, 0)),
                                 QDateTime(QDate(2024, 3, 16), QTime(23, 59, 59)),
                                 QDateTime(QDate(2024, 3, 17), QTime(0, 0))};
    for (const QDateTime& m : moments) {
        // Lives for one pass of the loop, so each record is written at its own moment.
        TestSupport::FixedNow now(m);
        aud.AddRecord(m.toString("yyyyMMddHHmm").toLatin1());
    }
    QCOMPARE(aud.GetRecords(QDate(2024, 3, 15), QDate(2024, 3, 16)).Rows.size(), 2);
    // A range whose end comes before its start is empty, not swapped and not an error.
    QCOMPARE(aud.GetRecords(QDate(2024, 3, 16), QDate(2024, 3, 15)).Rows.size(), 0);
}

void TestClsAuditoria::moreThan5000RowsKeepsTheLast5001()
{
    TestSupport::FixedNow now(QDateTime(QDate(2024, 3, 15), QTime(9, 0)));
    ClsAuditoria aud(*m_db, *m_users);
    // One transaction around the 5002 additions, because a commit for each row would make the test
    // very slow.
    m_db->Execute("BEGIN");
    for (int i = 1; i <= 5002; ++i) aud.AddRecord(QByteArray::number(i));
    m_db->Execute("COMMIT");
    // The rows share one minute, so their order has to follow insertion and cannot rest on the
    // time alone. Of 5002 rows the oldest, "1", is dropped, and 2 to 5002 remain.
    const AuditRecords got = aud.GetRecords(QDate(2024, 3, 15), QDate(2024, 3, 15));
    QVERIFY(got.TooMany);
    QCOMPARE(got.Rows.size(), 5001);
    QCOMPARE(got.Rows.first().Descripcion.trimmed(), QByteArray("2"));
    QCOMPARE(got.Rows.last().Descripcion.trimmed(), QByteArray("5002"));

    // Removes the last two rows. Exactly 5000 is still within the limit, so the flag is off and
    // nothing is dropped.
    m_db->Execute("DELETE FROM aud WHERE rowid > 5000");
    const AuditRecords exact = aud.GetRecords(QDate(2024, 3, 15), QDate(2024, 3, 15));
    QVERIFY(!exact.TooMany);
    QCOMPARE(exact.Rows.size(), 5000);
}

void TestClsAuditoria::deletingARangeThatIncludesTodayLeavesTheDeletionsOwnRow()
{
    ClsAuditoria aud(*m_db, *m_users);
    for (int i = 0; i < 3; ++i) aud.AddRecord("algo");
    const QDate today = QDate::currentDate();
    aud.Borrar(today.addDays(-1), today);
    // Recorded after the deletion on purpose: written before it, this row would fall within
    // today's range and be deleted with the others. The literal is split because the letter a is a
    // hex digit and would be read as part of the escape.
    aud.AddRecord("Auditor\xed" "a:&Borrar");
    const AuditRecords got = aud.GetRecords(today, today);
    QCOMPARE(got.Rows.size(), 1);
    QCOMPARE(got.Rows[0].Descripcion.trimmed(), QByteArray("Auditor\xed" "a:Borrar"));
}

// Without the table, the three calls fail in different ways: AddRecord returns 0, Borrar returns
// -1 and fills the error text, and Count throws. The -1 keeps a failure apart from the 0 that
// means no row matched.
void TestClsAuditoria::failedAppendAndDeleteAreReported()
{
    m_db->Execute("drop table aud");
    ClsAuditoria aud(*m_db, *m_users);
    QCOMPARE(aud.AddRecord("x"), qint16(0));
    QString error;
    QCOMPARE(aud.Borrar(QDate(2024, 1, 1), QDate(2024, 1, 2), &error), qint32(-1));
    QVERIFY(!error.isEmpty());
    QVERIFY_THROWS_EXCEPTION(DatabaseError, aud.Count(QDate(2024, 1, 1), QDate(2024, 1, 2)));
}

void TestClsAuditoria::deleteCountsTheRangeRows()
{
    ClsAuditoria aud(*m_db, *m_users);
    // Adds n rows at one pinned moment. The 2 rows in the first minute of the range and the 3 in
    // its last make the 5 that are counted and deleted; the 1 before and the 4 after are the 5
    // left at the end.
    const auto at = [&](const QDateTime& moment, int n) {
        TestSupport::FixedNow now(moment);
        for (int i = 0; i < n; ++i) aud.AddRecord("algo");
    };
    at(QDateTime(QDate(2024, 3, 9), QTime(23, 59)), 1);
    at(QDateTime(QDate(2024, 3, 10), QTime(0, 0)), 2);
    at(QDateTime(QDate(2024, 3, 11), QTime(23, 59)), 3);
    at(QDateTime(QDate(2024, 3, 12), QTime(0, 0)), 4);
    QCOMPARE(aud.Count(QDate(2024, 3, 10), QDate(2024, 3, 11)), 5);
    QCOMPARE(aud.Borrar(QDate(2024, 3, 10), QDate(2024, 3, 11)), qint32(5));
    QCOMPARE(aud.Count(QDate(2024, 3, 10), QDate(2024, 3, 11)), 0);
    QCOMPARE(aud.Borrar(QDate(2024, 3, 10), QDate(2024, 3, 11)), qint32(0));
    QCOMPARE(aud.Count(QDate(2024, 1, 1), QDate(2024, 12, 31)), 5);
}

QTEST_GUILESS_MAIN(TestClsAuditoria)
#include "tst_clsauditoria.moc"
