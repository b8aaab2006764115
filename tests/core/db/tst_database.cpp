#include "db/DatabaseConnection.h"
#include "db/DatabaseError.h"
#include "db/DatabaseSchema.h"
#include "db/DatabaseStatement.h"

#include "TestSupport.h"

#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

class TestDatabase : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void createsTheSchemaInWal();
    void queryStepsOverRowsThenReportsTheEnd();
    void emptyResultEndsAtTheFirstStep();
    void preparedWritesReuseOneStatement();
    void textsComeBackWholeAndByteExact();
    void changesCountsTheLastDelete();
    void failuresRaise_data();
    void failuresRaise();
    void notADatabaseRaisesAtOpen_data();
    void notADatabaseRaisesAtOpen();
    void fileWithoutTablesOpensAndFailsAtFirstQuery();
    void writeWaitsForAnotherWritersLock();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

void TestDatabase::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_path = m_dir->filePath("quento.qdf");
}

void TestDatabase::createsTheSchemaInWal()
{
    QVERIFY(!DatabaseSchema::FileExists(m_path));
    DatabaseConnection db;
    db.Open(m_path);
    DatabaseSchema::Create(db);
    QVERIFY(DatabaseSchema::FileExists(m_path));

    auto st = db.Query("SELECT name FROM sqlite_master WHERE type='index' ORDER BY name");
    QStringList indexes;
    while (st->Step() == 0) indexes << QString::fromLatin1(st->ColumnText("name"));
    QCOMPARE(indexes, QStringList({"audIaudfyh", "regIco1", "regIdow", "regIfyh"}));

    st = db.Query("SELECT verver FROM ver");
    QCOMPARE(st->Step(), qint16(0));
    QCOMPARE(st->ColumnInt("verver"), 1);
    QVERIFY(st->Step() != 0);

    st = db.Query("PRAGMA journal_mode");
    QCOMPARE(st->Step(), qint16(0));
    QCOMPARE(st->ColumnText("journal_mode"), QByteArray("wal"));
}

void TestDatabase::queryStepsOverRowsThenReportsTheEnd()
{
    DatabaseConnection db;
    db.Open(m_path);
    DatabaseSchema::Create(db);
    db.Execute("insert into ver values(2)");
    db.Execute("insert into ver values(3)");
    auto st = db.Query("select verver from ver order by verver");
    QList<qint64> seen;
    while (st->Step() == 0) seen << st->ColumnInt("verver");
    QCOMPARE(seen, QList<qint64>({1, 2, 3}));
    QVERIFY(st->Step() != 0); // stays at the end
    QVERIFY_THROWS_EXCEPTION(DatabaseError, st->Column("verver", 1));
    st->Close();
}

void TestDatabase::emptyResultEndsAtTheFirstStep()
{
    DatabaseConnection db;
    db.Open(m_path);
    DatabaseSchema::Create(db);
    auto st = db.Query("select * from reg where regfyh >= '202101010000'");
    QVERIFY(st->Step() != 0);
}

void TestDatabase::preparedWritesReuseOneStatement()
{
    DatabaseConnection db;
    db.Open(m_path);
    DatabaseSchema::Create(db);
    DatabaseStatement st;
    st.Attach(db);
    st.Prepare("insert into usu values(?,?,?,?,?)");
    for (int i = 1; i <= 3; ++i) {
        st.Reset();
        st.Bind(1, 1, DatabaseStatement::Integer);
        st.Bind(2, i, DatabaseStatement::Integer);
        st.Bind(3, QByteArray("U") + QByteArray::number(i), DatabaseStatement::Text);
        st.Bind(4, QByteArray("hash"), DatabaseStatement::Text);
        st.Bind(5, QByteArray("0"), DatabaseStatement::Text);
        st.Step();
    }
    st.Close();

    DatabaseStatement rd;
    rd.Attach(db);
    rd.Prepare("select usuf03 from usu where usuf02 >= ? order by usuf02");
    rd.Bind(1, 2, DatabaseStatement::Integer);
    QCOMPARE(rd.Step(), qint16(0));
    QCOMPARE(rd.ColumnText("usuf03"), QByteArray("U2"));
    QCOMPARE(rd.Step(), qint16(0));
    QCOMPARE(rd.ColumnText("usuf03"), QByteArray("U3"));
    QVERIFY(rd.Step() != 0);
}

void TestDatabase::textsComeBackWholeAndByteExact()
{
    DatabaseConnection db;
    db.Open(m_path);
    DatabaseSchema::Create(db);
    QByteArray all;
    for (int b = 1; b < 256; ++b) all.append(char(b));
    const QByteArray longText = all + all; // far over the declared VARCHAR(12)
    DatabaseStatement st;
    st.Attach(db);
    st.Prepare("insert into aud values(?,?,?,?,?,?)");
    st.Bind(1, QByteArray("F"), 4);
    st.Bind(2, 7, 1);
    st.Bind(3, QByteArray(), 4); // empty, into a NOT NULL column
    st.Bind(4, QByteArray("U"), 4);
    st.Bind(5, longText, 4);
    st.Bind(6, 9, 1);
    st.Step();
    st.Close();
    auto rd = db.Query("select audfyh, audva1, auddes from aud");
    QCOMPARE(rd->Step(), qint16(0));
    QCOMPARE(rd->ColumnText("auddes"), QByteArray(""));
    QCOMPARE(rd->ColumnText("audfyh"), longText);
    QCOMPARE(rd->ColumnInt("audva1"), 7);
}

void TestDatabase::changesCountsTheLastDelete()
{
    DatabaseConnection db;
    db.Open(m_path);
    DatabaseSchema::Create(db);
    db.Execute("insert into ver values(5)");
    db.Execute("insert into ver values(5)");
    db.Execute("delete from ver where verver = 5");
    QCOMPARE(db.Changes(), 2);
    db.Execute("delete from ver where verver = 99");
    QCOMPARE(db.Changes(), 0);
}

void TestDatabase::failuresRaise_data()
{
    QTest::addColumn<int>("what");
    QTest::newRow("bad SQL in Execute") << 0;
    QTest::newRow("missing table in Query") << 1;
    QTest::newRow("unknown column") << 2;
    QTest::newRow("unknown type code") << 3;
    QTest::newRow("NOT NULL violated") << 4;
    QTest::newRow("statement without connection") << 5;
    QTest::newRow("connection closed") << 6;
}

void TestDatabase::failuresRaise()
{
    QFETCH(int, what);
    DatabaseConnection db;
    db.Open(m_path);
    DatabaseSchema::Create(db);
    auto act = [&] {
        switch (what) {
        case 0: db.Execute("creat tabel x"); break;
        case 1: db.Query("select * from nada")->Step(); break;
        case 2: {
            auto st = db.Query("select verver from ver");
            st->Step();
            st->Column("nada", 1);
            break;
        }
        case 3: {
            DatabaseStatement st;
            st.Attach(db);
            st.Prepare("select * from ver where verver = ?");
            st.Bind(1, 1, 2);
            break;
        }
        case 4: db.Execute("insert into usu(usuf01) values(1)"); break;
        case 5: {
            DatabaseStatement st;
            st.Prepare("select 1");
            break;
        }
        case 6: db.Close(); db.Execute("select 1"); break;
        }
    };
    QVERIFY_THROWS_EXCEPTION(DatabaseError, act());
}

void TestDatabase::notADatabaseRaisesAtOpen_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("text") << QByteArray("esto no es una base de datos, es un archivo de texto cualquiera\n")
                                 .repeated(20);
    QByteArray header("SQLite format 3\0", 16);
    QTest::newRow("broken header") << header + QByteArray(2000, '\xff');
}

void TestDatabase::notADatabaseRaisesAtOpen()
{
    QFETCH(QByteArray, content);
    TestSupport::WriteFile(m_path, content);
    DatabaseConnection db;
    QVERIFY_THROWS_EXCEPTION(DatabaseError, db.Open(m_path));
    QVERIFY(!db.IsOpen());
    QCOMPARE(TestSupport::ReadFile(m_path), content); // the file is left as it was
}

void TestDatabase::fileWithoutTablesOpensAndFailsAtFirstQuery()
{
    {
        DatabaseConnection db;
        db.Open(m_path); // a new empty database
    }
    DatabaseConnection db;
    db.Open(m_path);
    QVERIFY_THROWS_EXCEPTION(DatabaseError, db.Query("select * from usu")->Step());
}

void TestDatabase::writeWaitsForAnotherWritersLock()
{
    DatabaseConnection db;
    db.Open(m_path);
    DatabaseSchema::Create(db);
    // Another writer (as another process would) holds the write lock for a moment; our
    // write must wait for it rather than fail at once.
    std::atomic<bool> locked{false};
    std::atomic<bool> ok{true};
    const QString path = m_path;
    std::thread other([&] {
        {
            QSqlDatabase o = QSqlDatabase::addDatabase("QSQLITE", "other");
            o.setDatabaseName(path);
            ok = o.open();
            QSqlQuery q(o);
            ok = ok && q.exec("BEGIN IMMEDIATE") && q.exec("insert into ver values(9)");
            locked = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            ok = ok && q.exec("COMMIT");
        }
        QSqlDatabase::removeDatabase("other");
    });
    while (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    try {
        db.Execute("insert into ver values(10)");
    } catch (const DatabaseError& e) {
        other.join();
        QFAIL(qPrintable(e.Message()));
    }
    other.join();
    QVERIFY(ok);
    auto st = db.Query("select count(*) as n from ver");
    QCOMPARE(st->Step(), qint16(0));
    QCOMPARE(st->ColumnInt("n"), 3);
}

QTEST_GUILESS_MAIN(TestDatabase)
#include "tst_database.moc"
