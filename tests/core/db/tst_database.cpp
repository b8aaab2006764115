/*
 * Runs the database layer on two engines, an SQLite file and a scratch PostgreSQL database. The
 * global table has a row for each, init() prepares a fresh folder and, on the server row, a
 * database, and open() connects to whichever applies. Cases then build the tables with
 * DatabaseSchema::Create and work through Execute, Query, DatabaseStatement or DatabaseBulkInsert.
 * Step() gives 0 while there is a row and something else at the end, and failures arrive as a
 * thrown DatabaseError. Cases about one engine skip themselves on the other. The certificate
 * failures use a small SSL server in a second thread.
 */
#include "db/DatabaseBulkInsert.h"
#include "db/DatabaseConnection.h"
#include "db/DatabaseError.h"
#include "db/DatabaseSchema.h"
#include "db/DatabaseStatement.h"

#include "ScratchServerDatabase.h"
#include "TestSupport.h"

#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QDir>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <thread>

#include <sys/stat.h>

namespace {

// File is the certificate's path on disk, which is what PGSSLROOTCERT needs; Certificate and Key
// are the loaded forms with which a QSslSocket acts as a server. A default-made value has a null
// Certificate: the caller reads that as a failure to make one, and agreeToSsl as an order not to
// go on to TLS.
struct SslCertificate
{
    QString File;
    QSslCertificate Certificate;
    QSslKey Key;
};

// A self-signed certificate for `name`, made by openssl in `folder`; null when it cannot.
SslCertificate makeCertificate(const QString& folder, const QString& name)
{
    SslCertificate made;
    made.File = QDir(folder).filePath(name + QStringLiteral(".crt"));
    const QString key = QDir(folder).filePath(name + QStringLiteral(".key"));
    QProcess openssl;
    // The name becomes the certificate's common name, the one libpq sets against the host under
    // verify-full. -nodes leaves the key without a passphrase, so QSslKey can read it with none,
    // and the key type asked for here must agree with the QSsl::Ec used below.
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                   "-subj", "/CN=" + name, "-keyout", key, "-out", made.File});
    // waitForFinished is also false when the program could not be started, so a computer without
    // openssl leaves here with a null certificate.
    if (!openssl.waitForFinished(20000) || openssl.exitCode() != 0) return {};
    QFile c(made.File), k(key);
    if (!c.open(QIODevice::ReadOnly) || !k.open(QIODevice::ReadOnly)) return {};
    made.Certificate = QSslCertificate(&c);
    made.Key = QSslKey(&k, QSsl::Ec);
    return made;
}

// Takes each connection as an SSL socket, which speaks plainly until told otherwise.
class SslListener : public QTcpServer
{
protected:
    void incomingConnection(qintptr descriptor) override
    {
        // This is what makes nextPendingConnection() hand out a QSslSocket, on which the cast in
        // agreeToSsl relies. The listener is its parent and deletes it at the latest with itself.
        auto* socket = new QSslSocket(this);
        if (socket->setSocketDescriptor(descriptor))
            addPendingConnection(socket);
        else
            delete socket;
    }
};

// A server's side of one connection: it answers the request for SSL with "S" and, with a
// certificate, goes on in TLS. Runs in a thread of its own, as libpq waits in the caller's.
void agreeToSsl(std::atomic<int>& port, const SslCertificate& certificate)
{
    SslListener listener;
    if (!listener.listen(QHostAddress::LocalHost)) {
        // `port` is the only word back to the waiting caller: 0 while nothing is known, -1 when
        // listening failed, otherwise the port number.
        port = -1;
        return;
    }
    // Set only once the listener is listening, so the caller may connect as soon as it sees the
    // number.
    port = listener.serverPort();
    if (!listener.waitForNewConnection(20000)) return;
    auto* peer = static_cast<QSslSocket*>(listener.nextPendingConnection());
    // The request is 8 bytes long, a 32-bit length and a 32-bit code, and may arrive in pieces.
    // The loop goes on until all 8 are there or a wait brings nothing.
    while (peer->bytesAvailable() < 8 && peer->waitForReadyRead(10000)) {
    }
    peer->read(8); // the request for SSL
    // This answer goes out in plain text and must be sent before the handshake starts, because the
    // client begins TLS only after it has seen the S.
    peer->write("S");
    peer->waitForBytesWritten(5000);
    // Without a certificate there is no handshake. That serves the row with no root certificate,
    // where libpq gives up by itself once the server has agreed to SSL.
    if (!certificate.Certificate.isNull()) {
        peer->setLocalCertificate(certificate.Certificate);
        peer->setPrivateKey(certificate.Key);
        peer->startServerEncryption();
        peer->waitForEncrypted(10000);
    }
    // Returning at once would destroy the listener and cut the connection while libpq is still
    // judging the certificate. The state is looked at first because Qt does not allow this wait on
    // a socket that is already unconnected.
    if (peer->state() != QAbstractSocket::UnconnectedState) peer->waitForDisconnected(10000);
}

} // namespace

// Every case runs on both engines (the global rows); the PostgreSQL row gets a database of its
// own on the test server.
class TestDatabase : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase_data();
    void init();
    void cleanup();
    void createsTheSchemaInWal();
    void serverSchemaKeepsTablesIndexesAndSoundTypes();
    void readingRowRoundTripsWindows1252Bytes();
    void textsCompareByteByByte();
    void rowIdsAndTableLookups();
    void describesServerErrorsInSpanish_data();
    void describesServerErrorsInSpanish();
    void serverFailuresAreToldInSpanish_data();
    void serverFailuresAreToldInSpanish();
    void serverTextMapsTypesAndAddsTheRowId();
    void queryStepsOverRowsThenReportsTheEnd();
    void emptyResultEndsAtTheFirstStep();
    void preparedWritesReuseOneStatement();
    void textsComeBackWholeAndByteExact();
    void streamedRowsComeInChunksBesideOtherStatements();
    void statementOutlivingItsConnectionRaises();
    void changesCountsTheLastDelete();
    void bulkInsertKeepsEveryByteAndTheRowOrder();
    void bulkInsertRefusesMisplacedValues();
    void failuresRaise_data();
    void failuresRaise();
    void notADatabaseRaisesAtOpen_data();
    void notADatabaseRaisesAtOpen();
    void fileWithoutTablesOpensAndFailsAtFirstQuery();
    void writeWaitsForAnotherWritersLock();
    void newFileTakesTheUmasksMode_data();
    void newFileTakesTheUmasksMode();

private:
    bool onServer() const;
    void open(DatabaseConnection& db);
    QStringList indexNames(DatabaseConnection& db);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
    // Null on the SQLite rows, which is how open() tells the engines apart.
    std::unique_ptr<ScratchServerDatabase> m_server;
    bool m_onServer = false;
};

// A global table: QtTest runs each case once for each of these rows, and a case with a table of
// its own once for each pair of rows.
void TestDatabase::initTestCase_data()
{
    QTest::addColumn<bool>("server");
    QTest::newRow("sqlite") << false;
    QTest::newRow("postgresql") << true;
}

bool TestDatabase::onServer() const { return m_onServer; }

void TestDatabase::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_path = m_dir->filePath("quento.qdf");
    // Reads the column of the global table, not one of the case's own table.
    QFETCH_GLOBAL(bool, server);
    m_onServer = server;
    // Done last, so that m_path and m_onServer already fit the row if the macro leaves init()
    // early.
    if (onServer()) QUENTO_SCRATCH_SERVER_OR_SKIP(m_server);
}

// Runs after each case. The connections that a case opened are locals of its function and are
// already destroyed when the server's database is let go.
void TestDatabase::cleanup() { m_server.reset(); }

void TestDatabase::open(DatabaseConnection& db)
{
    if (m_server)
        db.Open(m_server->Server());
    else
        db.Open(m_path);
}

// Both queries call their column `name`, so one loop can read either. The server's query leaves
// out the indexes behind primary keys and the added rowid, which have no counterpart in SQLite's
// list. Lower case evens out the names, because PostgreSQL folds an unquoted name such as regIco1
// and SQLite keeps it as written.
QStringList TestDatabase::indexNames(DatabaseConnection& db)
{
    auto st = db.IsServer() ? db.Query("SELECT indexname AS name FROM pg_indexes WHERE schemaname='public' AND "
                                       "indexname NOT LIKE '%pkey' AND indexname NOT LIKE '%rowid%' ORDER BY indexname")
                            : db.Query("SELECT name FROM sqlite_master WHERE type='index' ORDER BY name");
    QStringList indexes;
    while (st->Step() == 0) indexes << QString::fromLatin1(st->ColumnText("name")).toLower();
    return indexes;
}

// Follows the state around Create: no file at first, no tables after opening, then the tables,
// four indexes and a single row in ver holding 1. FileExists has to be asked before open(),
// because opening an SQLite database makes the file.
void TestDatabase::createsTheSchemaInWal()
{
    QVERIFY(!DatabaseSchema::FileExists(m_path));
    DatabaseConnection db;
    open(db);
    QVERIFY(!DatabaseSchema::HasOwnTables(db));
    DatabaseSchema::Create(db);
    QVERIFY(DatabaseSchema::HasOwnTables(db));
    // A server's database never needs the file.
    QCOMPARE(DatabaseSchema::FileExists(m_path), !onServer());

    QCOMPARE(indexNames(db), QStringList({"audiaudfyh", "regico1", "regidow", "regifyh"}));

    auto st = db.Query("SELECT verver FROM ver");
    QCOMPARE(st->Step(), qint16(0));
    QCOMPARE(st->ColumnInt("verver"), 1);
    QVERIFY(st->Step() != 0);

    if (onServer()) return; // the rest is SQLite's journal
    st = db.Query("PRAGMA journal_mode");
    QCOMPARE(st->Step(), qint16(0));
    QCOMPARE(st->ColumnText("journal_mode"), QByteArray("wal"));
}

// Create already leaves a 1 in ver, so with the 2 and 3 added here the ordered result is 1, 2, 3.
void TestDatabase::queryStepsOverRowsThenReportsTheEnd()
{
    DatabaseConnection db;
    open(db);
    DatabaseSchema::Create(db);
    db.Execute("insert into ver values(2)");
    db.Execute("insert into ver values(3)");
    auto st = db.Query("select verver from ver order by verver");
    QList<qint64> seen;
    while (st->Step() == 0) seen << st->ColumnInt("verver");
    QCOMPARE(seen, QList<qint64>({1, 2, 3}));
    // SQLite's own step function would start a finished statement over at this point, so the end
    // has to be remembered above it.
    QVERIFY(st->Step() != 0); // stays at the end
    // There is no current row any more, and reading a column must raise instead of giving an old
    // or empty value.
    QVERIFY_THROWS_EXCEPTION(DatabaseError, st->Column("verver", 1));
    st->Close();
}

// A query without rows is no failure: nothing has been written to reg, so the first Step already
// reports the end and does not raise.
void TestDatabase::emptyResultEndsAtTheFirstStep()
{
    DatabaseConnection db;
    open(db);
    DatabaseSchema::Create(db);
    auto st = db.Query("select * from reg where regfyh >= '202101010000'");
    QVERIFY(st->Step() != 0);
}

void TestDatabase::preparedWritesReuseOneStatement()
{
    DatabaseConnection db;
    open(db);
    DatabaseSchema::Create(db);
    DatabaseStatement st;
    st.Attach(db);
    st.Prepare("insert into usu values(?,?,?,?,?)");
    for (int i = 1; i <= 3; ++i) {
        // Reset comes before the binds because SQLite refuses to bind to a statement that was
        // stepped and not reset. On the first turn there is nothing to undo yet, and the call must
        // simply pass.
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
    // The bound 2 shuts out U1, so the rows are U2, U3 and then the end.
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
    open(db);
    DatabaseSchema::Create(db);
    QByteArray all;
    // Begins at 1 because a PostgreSQL text cannot hold a zero byte.
    for (int b = 1; b < 256; ++b) all.append(char(b));
    const QByteArray longText = all + all; // far over the declared VARCHAR(12)
    DatabaseStatement st;
    st.Attach(db);
    st.Prepare("insert into aud values(?,?,?,?,?,?)");
    // The last argument of Bind is the type code, given as a number in this case: 4 goes with the
    // texts and 1 with the integers.
    st.Bind(1, QByteArray("F"), 4);
    st.Bind(2, 7, 1);
    // A null QByteArray has to be stored as an empty text. Passed on as an SQL NULL it would break
    // the column's rule, and Step would raise.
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

// A query of many rows read as they come (on a server: a cursor, a chunk at a time), its values
// written into the query's text there: every row once, in order, while other statements run
// between its rows; a quote, a backslash and 8-bit bytes in a value match only themselves.
void TestDatabase::streamedRowsComeInChunksBesideOtherStatements()
{
    DatabaseConnection db;
    open(db);
    DatabaseSchema::Create(db);
    // Apart from the quote, the backslash and the 8-bit byte, the value ends in a question mark.
    // Where values are written into the query's text, that mark must not be taken for one more
    // placeholder.
    const QByteArray odd = "O'Bri\\en \xf1?";
    // Rows with an odd i carry the text that is searched for. With a chunk of 100 there would be
    // 201 rows, i from 0 to 200, of which 100 match: exactly one full chunk, so the end has to be
    // found after a chunk that was filled to its last row.
    const int rows = 2 * DatabaseStatement::kCursorChunk + 1;
    db.Execute("BEGIN");
    {
        // The inner block ends the insert statement before the COMMIT.
        DatabaseStatement ins;
        ins.Attach(db);
        ins.Prepare("insert into aud values(?,?,?,?,?,?)");
        for (int i = 0; i < rows; ++i) {
            ins.Reset();
            ins.Bind(1, QByteArray::number(100000 + i), 4);
            ins.Bind(2, i, 1);
            ins.Bind(3, i % 2 ? odd : QByteArray("plain"), 4);
            ins.Bind(4, QByteArray("U"), 4);
            ins.Bind(5, QByteArray("D"), 4);
            ins.Bind(6, 0, 1);
            ins.Step();
        }
    }
    db.Execute("COMMIT");
    DatabaseStatement st;
    st.Attach(db);
    // The query's closing semicolon has to be accepted, although on a server the text becomes part
    // of a cursor's declaration.
    st.PrepareStreamed("select audva1, auddes from aud where auddes=? and audva1>=? order by audva1;");
    st.Bind(1, odd, 4);
    st.Bind(2, 0, 1);
    qint64 seen = 0;
    // audva1 holds i, and only odd values match, so the rows must read 1, 3, 5 and so on. A row
    // that is lost, repeated or out of order breaks the sequence.
    qint64 expected = 1;
    while (st.Step() == 0) {
        QCOMPARE(st.ColumnInt(st.ColumnIndex("audva1")), expected);
        QCOMPARE(st.ColumnText("auddes"), odd);
        expected += 2;
        ++seen;
        // This write uses the same connection while the stream is still open. It touches only the
        // row with audva1=0, which holds the plain text and so is not in the result, and thus
        // cannot alter the rows still to come.
        if (seen % 1000 == 0) db.Execute(QStringLiteral("update aud set audva2=%1 where audva1=0").arg(seen));
    }
    QCOMPARE(seen, qint64(rows / 2));
    QVERIFY(st.Step() != 0);
    // Reset runs it again from the first row; closing mid-way leaves the connection usable.
    st.Reset();
    QCOMPARE(st.Step(), qint16(0));
    QCOMPARE(st.ColumnInt(0), qint64(1));
    // Closed after a single row, with the rest of the result unread.
    st.Close();
    auto n = db.Query("select count(*) as n from aud");
    QCOMPARE(n->Step(), qint16(0));
    QCOMPARE(n->ColumnInt("n"), qint64(rows));
}

// Closing the connection ends its statements: one used afterwards raises, and letting it go
// touches nothing that is gone.
void TestDatabase::statementOutlivingItsConnectionRaises()
{
    // Both objects are held by pointer so that the case can set the order: the connection is
    // closed first, the statement is released next and the connection object goes last.
    auto db = std::make_unique<DatabaseConnection>();
    open(*db);
    DatabaseSchema::Create(*db);
    auto st = db->Query("select verver from ver where verver>=?");
    st->Bind(1, 0, DatabaseStatement::Integer);
    QCOMPARE(st->Step(), qint16(0));
    db->Close();
    // Each call on its own: a statement found live before the close is looked at again after
    // it, and one left on a row neither reads nor steps its finalised handle.
    QVERIFY_THROWS_EXCEPTION(DatabaseError, st->ColumnInt(0));
    QVERIFY_THROWS_EXCEPTION(DatabaseError, st->ColumnText(0));
    QVERIFY_THROWS_EXCEPTION(DatabaseError, st->Step());
    QVERIFY_THROWS_EXCEPTION(DatabaseError, st->Bind(1, 0, DatabaseStatement::Integer));
    QVERIFY_THROWS_EXCEPTION(DatabaseError, st->Bind(1, QByteArray("1"), DatabaseStatement::Text));
    QVERIFY_THROWS_EXCEPTION(DatabaseError, st->Reset());
    QVERIFY_THROWS_EXCEPTION(DatabaseError, st->Step());
    st.reset();
    db.reset();
}

// The count belongs to the latest statement: a delete that finds nothing must bring it to 0, not
// leave the 2 of the delete before.
void TestDatabase::changesCountsTheLastDelete()
{
    DatabaseConnection db;
    open(db);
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
    open(db);
    DatabaseSchema::Create(db);
    // Each number picks one wrong act, wrapped in a lambda so that the check at the end is the
    // same for all. The tables exist and the connection is open before it runs, so the act itself
    // is all that can raise.
    auto act = [&] {
        switch (what) {
        case 0: db.Execute("creat tabel x"); break;
        // Step is called as well, so it does not matter which of the two calls reports the absent
        // table.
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
            // The first 1 is the position and the second the value; the 2 is the type code, which
            // must be refused.
            st.Bind(1, 1, 2);
            break;
        }
        case 4: db.Execute("insert into usu(usuf01) values(1)"); break;
        case 5: {
            DatabaseStatement st;
            // Attach was left out, so the statement has no connection to prepare on.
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
    // Twenty copies make 1280 bytes, more than SQLite's 100-byte header, so the file is refused
    // for its content and not for being short.
    QTest::newRow("text") << QByteArray("esto no es una base de datos, es un archivo de texto cualquiera\n")
                                 .repeated(20);
    // The length is given so that the zero byte is kept: it is the last of the 16 bytes that open
    // every SQLite file. What follows is no valid header, so the right beginning alone must not be
    // enough.
    QByteArray header("SQLite format 3\0", 16);
    QTest::newRow("broken header") << header + QByteArray(2000, '\xff');
}

// SQLite puts off reading a file until it is first needed, so Open has to look into it for the
// error to appear here and not at some later query. After the failure the connection must not
// count as open.
void TestDatabase::notADatabaseRaisesAtOpen()
{
    if (onServer()) QSKIP("a file that is not a database: SQLite only");
    QFETCH(QByteArray, content);
    TestSupport::WriteFile(m_path, content);
    DatabaseConnection db;
    QVERIFY_THROWS_EXCEPTION(DatabaseError, db.Open(m_path));
    QVERIFY(!db.IsOpen());
    QCOMPARE(TestSupport::ReadFile(m_path), content); // the file is left as it was
}

// An empty database opens without complaint on both engines, and the lack of tables shows when a
// query names one. The SQLite part opens twice: the inner block makes the file and closes it, and
// the second connection finds it already there.
void TestDatabase::fileWithoutTablesOpensAndFailsAtFirstQuery()
{
    if (onServer()) {
        // A server's empty database: it opens, and the first query names what is missing.
        DatabaseConnection db;
        open(db);
        QVERIFY_THROWS_EXCEPTION(DatabaseError, db.Query("select * from usu")->Step());
        return;
    }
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
    if (onServer()) QSKIP("the busy time-out of SQLite's file lock: SQLite only");
    DatabaseConnection db;
    open(db);
    DatabaseSchema::Create(db);
    // Another writer (as another process would) holds the write lock for a moment; our
    // write must wait for it rather than fail at once.
    std::atomic<bool> locked{false};
    std::atomic<bool> ok{true};
    const QString path = m_path;
    std::thread other([&] {
        {
            // A QSqlDatabase may be used only in the thread that made it, so this one is added and
            // removed within the thread, under its own name. The inner block ends `o` and `q`
            // before removeDatabase, which would otherwise find the connection still in use.
            QSqlDatabase o = QSqlDatabase::addDatabase("QSQLITE", "other");
            o.setDatabaseName(path);
            ok = o.open();
            QSqlQuery q(o);
            ok = ok && q.exec("BEGIN IMMEDIATE") && q.exec("insert into ver values(9)");
            // Set even when a statement above failed, or the loop in the main thread would never
            // end; `ok` carries the failure to the check after the join.
            locked = true;
            // While the lock is held the main thread starts its insert, which therefore has to
            // wait for the COMMIT below.
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            ok = ok && q.exec("COMMIT");
        }
        QSqlDatabase::removeDatabase("other");
    });
    while (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The exception is caught here because leaving the function with a thread that was not joined
    // would end the whole program. For the same reason the join comes before QFAIL, which returns.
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
    // The 1 from Create, the 9 of the other writer and the 10 written here.
    QCOMPARE(st->ColumnInt("n"), 3);
}

void TestDatabase::serverSchemaKeepsTablesIndexesAndSoundTypes()
{
    if (!onServer()) QSKIP("the column types of a server's tables");
    DatabaseConnection db;
    open(db);
    DatabaseSchema::Create(db);
    // Texts hold any length (quento.qdf keeps a declared VARCHAR(n) whole, and password hashes
    // are longer than their column says); integers are 64-bit as in SQLite.
    auto st = db.Query("SELECT table_name AS t, column_name AS c, data_type AS d, collation_name AS k "
                       "FROM information_schema.columns WHERE table_schema='public' ORDER BY table_name, ordinal_position");
    QMap<QString, QString> types;
    while (st->Step() == 0) {
        const QString column = QString::fromLatin1(st->ColumnText("t") + '.' + st->ColumnText("c"));
        QString type = QString::fromLatin1(st->ColumnText("d"));
        // The collation is added for texts alone, so "text/C" means a text ordered by its bytes,
        // on which textsCompareByteByByte depends. Other types are compared by their plain names.
        if (type == "text") type += '/' + QString::fromLatin1(st->ColumnText("k"));
        types.insert(column, type);
    }
    QCOMPARE(types.value("reg.regfyh"), QString("text/C"));
    QCOMPARE(types.value("reg.regdes"), QString("text/C"));
    QCOMPARE(types.value("usu.usuf04"), QString("text/C"));
    QCOMPARE(types.value("aud.audva1"), QString("bigint"));
    QCOMPARE(types.value("reg.regfl2"), QString("bigint"));
    for (const char* table : {"ver", "aud", "usu", "reg"})
        QCOMPARE(types.value(QString(table) + ".rowid"), QString("bigint"));
    // ver has 1 column, aud 6, usu 5 and reg 13, and each of the 4 tables has its rowid: 29 in
    // all. A column added to the schema changes this sum.
    QCOMPARE(types.size(), 1 + 6 + 5 + 13 + 4);

    // Created in one transaction: a second creation fails whole and leaves the first intact.
    QVERIFY_THROWS_EXCEPTION(DatabaseError, DatabaseSchema::Create(db));
    st = db.Query("SELECT count(*) AS n FROM ver");
    QCOMPARE(st->Step(), qint16(0));
    // Create puts one row into ver, so a 2 here would mean that part of the failed creation had
    // stayed.
    QCOMPARE(st->ColumnInt("n"), 1);
}

void TestDatabase::readingRowRoundTripsWindows1252Bytes()
{
    DatabaseConnection db;
    open(db);
    DatabaseSchema::Create(db);
    // 80 and 9f are characters in Windows-1252 but control codes in Latin-1, and 01 is a control
    // code in both; a conversion on the way could change them. The literal is split after \xf1
    // because the a or e that follows would be read as another hex digit.
    const QByteArray description("Pe\xf1" "a N\xfa\xf1" "ez \x80 \x9f \xa9 \xff \x01");
    DatabaseStatement st;
    st.Attach(db);
    st.Prepare("INSERT INTO reg(regfyh,regfec,reghor,regrel,reglec,regnum,regnun,regdow,regfl1,regfl2,regfl3,regnre,"
               "regdes) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?);");
    const QList<QByteArray> texts = {"202403011005", "A1B2C3", "1005", "01", "1", "00AB", "00AB", "202403011005"};
    for (int i = 0; i < texts.size(); ++i) st.Bind(qint16(i + 1), texts[i], DatabaseStatement::Text);
    st.Bind(9, 21, DatabaseStatement::Integer);
    st.Bind(10, -32768, DatabaseStatement::Integer);
    // 2 to the 40th does not fit in 32 bits, so a narrower column or conversion anywhere on the
    // way would spoil it.
    st.Bind(11, qint64(1) << 40, DatabaseStatement::Integer);
    st.Bind(12, QByteArray("01"), DatabaseStatement::Text);
    st.Bind(13, description, DatabaseStatement::Text);
    st.Step();
    QCOMPARE(st.Changes(), 1);
    st.Close();

    DatabaseStatement rd;
    rd.Attach(db);
    // regfyh holds the time as text, from the year down to the minute, so comparing texts compares
    // times: 202403011005 lies between 202403010000 and 202403012359. The row passes the last
    // condition through regfl1, bound above as 21.
    rd.Prepare("SELECT * FROM reg WHERE regfyh>=? AND regfyh<=? AND regnun=? AND (regfl1=1 OR regfl1=21)");
    rd.Bind(1, QByteArray("202403010000"), DatabaseStatement::Text);
    rd.Bind(2, QByteArray("202403012359"), DatabaseStatement::Text);
    rd.Bind(3, QByteArray("00AB"), DatabaseStatement::Text);
    QCOMPARE(rd.Step(), qint16(0));
    QCOMPARE(rd.ColumnText("regdes"), description);
    QCOMPARE(rd.ColumnText("regfec"), QByteArray("A1B2C3"));
    QCOMPARE(rd.ColumnInt("regfl2"), -32768);
    QCOMPARE(rd.ColumnInt("regfl3"), qint64(1) << 40);
    QVERIFY(rd.Step() != 0);

    // The same row found by its bytes, as the duplicate check of a download does.
    DatabaseStatement find;
    find.Attach(db);
    find.Prepare("SELECT regfyh FROM reg WHERE regdes=?");
    find.Bind(1, description, DatabaseStatement::Text);
    QCOMPARE(find.Step(), qint16(0));
}

void TestDatabase::textsCompareByteByByte()
{
    // Reports sort and filter by texts; both engines order them by their bytes, whatever the
    // language the server was set up in.
    DatabaseConnection db;
    open(db);
    DatabaseSchema::Create(db);
    // In byte order these are " z", "1 2", "12", "Z", "a", "b", then the bytes 80 and d1. The
    // collation of a language might pass over the blanks or place Z after b, and these values
    // would show it.
    const QList<QByteArray> values = {"b", "Z", "\xd1", "a", " z", "1 2", "12", "\x80"};
    DatabaseStatement st;
    st.Attach(db);
    st.Prepare("INSERT INTO aud(audfec,audva1,auddes,audusr,audfyh,audva2) VALUES('f',0,?,'u','202401010000',0)");
    for (const QByteArray& v : values) {
        st.Reset();
        st.Bind(1, v, DatabaseStatement::Text);
        st.Step();
    }
    st.Close();
    QList<QByteArray> sorted = values;
    // char is signed on many platforms, where the bytes 80 and d1 would be negative and sort ahead
    // of the letters. The cast to quint8 gives the order that the databases must show.
    std::sort(sorted.begin(), sorted.end(), [](const QByteArray& a, const QByteArray& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](char x, char y) { return quint8(x) < quint8(y); });
    });
    auto rd = db.Query("SELECT auddes FROM aud ORDER BY auddes");
    QList<QByteArray> seen;
    while (rd->Step() == 0) seen << rd->ColumnText("auddes");
    QCOMPARE(seen, sorted);
    rd = db.Query("SELECT count(*) AS n FROM aud WHERE auddes>='a' AND auddes<='z'");
    QCOMPARE(rd->Step(), qint16(0));
    // Only "a" and "b" lie in the range: "Z" and the texts that begin with a blank or a digit are
    // below "a", and the two 8-bit values are above "z".
    QCOMPARE(rd->ColumnInt("n"), 2);
}

void TestDatabase::rowIdsAndTableLookups()
{
    DatabaseConnection db;
    open(db);
    QVERIFY(!db.TableExists("usu"));
    DatabaseSchema::Create(db);
    QVERIFY(db.TableExists("usu"));
    QVERIFY(db.TableExists("reg"));
    QVERIFY(!db.TableExists("dsc"));
    db.Execute("CREATE TABLE IF NOT EXISTS usuint(intusr VARCHAR(80) NOT NULL,intfyh INT NOT NULL);");
    // The same statement a second time must do nothing, so IF NOT EXISTS has to survive the
    // translation into the server's text.
    db.Execute("CREATE TABLE IF NOT EXISTS usuint(intusr VARCHAR(80) NOT NULL,intfyh INT NOT NULL);");
    db.Execute("INSERT INTO usuint(intusr,intfyh) VALUES('a',1)");
    const qint64 first = db.LastInsertRowId();
    db.Execute("INSERT INTO usuint(intusr,intfyh) VALUES('b',2)");
    const qint64 second = db.LastInsertRowId();
    // Ids have to grow with each insert, because sorting by rowid is what gives the order of
    // writing.
    QVERIFY(second > first);
    // Rows come back in the order they were written, and go by their id.
    auto st = db.Query("SELECT intusr FROM usuint ORDER BY rowid DESC");
    QCOMPARE(st->Step(), qint16(0));
    QCOMPARE(st->ColumnText("intusr"), QByteArray("b"));
    st->Close();
    DatabaseStatement del;
    del.Attach(db);
    // rowid is built into SQLite's tables and is a column added to the server's ones, so this one
    // text must work on both.
    del.Prepare("DELETE FROM usuint WHERE rowid=?");
    del.Bind(1, first, DatabaseStatement::Integer);
    del.Step();
    QCOMPARE(del.Changes(), 1);
    // An index hint is a hint where the engine takes one, and nothing where it does not.
    st = db.Query("SELECT count(*) AS n FROM reg" + db.IndexHint("regIco1") + " WHERE regfyh>='2' AND regnun='1'");
    QCOMPARE(st->Step(), qint16(0));
    QCOMPARE(st->ColumnInt("n"), 0);
    // Engine-only statements answer on both.
    db.SetDurableCommits(true);
    db.BeginImmediate();
    // PostgreSQL allows a table lock only inside a transaction and holds it to the end of that, so
    // this call belongs between BeginImmediate and Commit.
    db.LockTable("usuint");
    db.Execute("INSERT INTO usuint(intusr,intfyh) VALUES('c',3)");
    db.Commit();
    db.SetDurableCommits(false);
    if (db.IsServer()) QVERIFY(db.Checkpoint());
}

void TestDatabase::describesServerErrorsInSpanish_data()
{
    // `state` is the five-character SQLSTATE where there is one. With an empty state the cause has
    // to be found from the words, in English or Spanish, since libpq and the server speak the
    // language they are set to. `cause` is a fragment that the description must hold; an empty one
    // means that the server's own words stand alone.
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("cause");
    const QString notRunning = "no responde";
    const QString refused = "rechazó el usuario o la clave";
    const QString noDatabase = "la base de datos no existe en el servidor";
    const QString lost = "se cortó la conexión";
    QTest::newRow("refused") << "" << "connection to server at \"127.0.0.1\", port 5 failed: Connection refused\n\tIs the "
                                      "server running on that host and accepting TCP/IP connections?" << notRunning;
    QTest::newRow("refused, es") << "" << "falló la conexión al servidor en «127.0.0.1», puerto 5: Conexión rehusada"
                                 << notRunning;
    QTest::newRow("time-out") << "" << "timeout expired" << notRunning;
    QTest::newRow("password") << "" << "FATAL:  password authentication failed for user \"quento\"" << refused;
    QTest::newRow("no password") << "" << "fe_sendauth: no password supplied" << refused;
    QTest::newRow("no role") << "" << "FATAL:  role \"nadie\" does not exist" << refused;
    // This text and the one for the absent role end in the same words, so the ending is not enough
    // to choose the cause.
    QTest::newRow("no database") << "" << "FATAL:  database \"otra\" does not exist" << noDatabase;
    QTest::newRow("closed") << "" << "server closed the connection unexpectedly\n\tThis probably means the server "
                                     "terminated abnormally" << lost;
    QTest::newRow("closed, es") << "" << "el servidor ha cerrado la conexión inesperadamente" << lost;
    QTest::newRow("no connection") << "" << "no connection to the server" << lost;
    QTest::newRow("unknown host") << "" << "could not translate host name \"nohay\" to address" << "no se encuentra el servidor";
    // What SSL= in [BASE] asks for and the server or this computer cannot give.
    const QString noSsl = "no ofrece conexiones cifradas (SSL)";
    const QString noRoot = "falta el certificado raíz";
    const QString otherName = "es para otro nombre que el de SERVIDOR";
    QTest::newRow("ssl required, server without") << "" << "server does not support SSL, but SSL was required" << noSsl;
    QTest::newRow("ssl required, server without, es") << "" << "el servidor no soporta SSL, pero SSL es requerida"
                                                      << noSsl;
    QTest::newRow("root certificate missing")
        << "" << "connection to server at \"127.0.0.1\", port 5432 failed: root certificate file "
                 "\"/home/q/.postgresql/root.crt\" does not exist\nEither provide the file, use the system's trusted "
                 "roots with sslrootcert=system, or change sslmode to disable server certificate verification."
        << noRoot;
    QTest::newRow("root certificate missing, es")
        << "" << "el archivo de certificado raíz «/home/q/.postgresql/root.crt» no existe" << noRoot;
    QTest::newRow("name mismatch") << "" << "server certificate for \"db.example\" does not match host name \"127.0.0.1\""
                                   << otherName;
    QTest::newRow("name mismatch, other names")
        << "" << "server certificate for \"db.example\" (and 2 other names) does not match host name \"otro\""
        << otherName;
    QTest::newRow("name mismatch, es")
        << "" << "el certificado de servidor para «db.example» no coincide con el nombre de servidor «otro»" << otherName;
    QTest::newRow("untrusted certificate") << "" << "SSL error: certificate verify failed" << "no está firmado";
    // A connection lost inside SSL is still a lost connection.
    QTest::newRow("lost inside ssl") << "" << "SSL SYSCALL error: EOF detected" << lost;
    // The text of this row says nothing of use, so the code alone must lead to the cause.
    QTest::newRow("state: password") << "28P01" << "x" << refused;
    QTest::newRow("state: database") << "3D000" << "x" << noDatabase;
    QTest::newRow("state: ended") << "57P01" << "terminating connection due to administrator command" << lost;
    QTest::newRow("state: starting") << "57P03" << "the database system is starting up" << "deteniendo o arrancando";
    QTest::newRow("state: link") << "08006" << "x" << lost;
    QTest::newRow("state: disk full") << "53100" << "x" << "disco del servidor";
    QTest::newRow("state: deadlock") << "40P01" << "x" << "ocupada por otro proceso";
    // A statement's own error keeps the server's words only: "does not exist" there is a table.
    QTest::newRow("state: no table") << "42P01" << "relation \"database \"x\" does not exist" << "";
}

void TestDatabase::describesServerErrorsInSpanish()
{
    if (onServer()) QSKIP("the words alone: once is enough");
    QFETCH(QString, state);
    QFETCH(QString, text);
    QFETCH(QString, cause);
    const QString described =
        DatabaseError::Describe(QSqlError("QPSQL: x", text, QSqlError::ConnectionError, state), DatabaseEngine::PostgreSQL);
    // simplified() turns the line ends and tabs of libpq's longer texts into single blanks, so the
    // description must hold the message as one line.
    QVERIFY2(described.contains(text.simplified()), qPrintable(described));
    if (cause.isEmpty()) {
        QCOMPARE(described, text.simplified());
    } else {
        // The cause first, then what the server or libpq said.
        QVERIFY2(described.contains(cause), qPrintable(described));
        QVERIFY2(described.indexOf(cause) < described.indexOf(text.simplified()), qPrintable(described));
    }
    // A SQLite code that happens to look like a number is not read as a server's state.
    QVERIFY(!DatabaseError::Describe(QSqlError("", "x", QSqlError::StatementError, "13")).isEmpty());
}

void TestDatabase::serverFailuresAreToldInSpanish_data()
{
    // `what` picks the failure in the test's switch. These failures really happen between libpq
    // and a server, whereas describesServerErrorsInSpanish works on errors made by hand.
    QTest::addColumn<int>("what");
    QTest::addColumn<QString>("cause");
    QTest::newRow("no server on the port") << 0 << "no responde";
    QTest::newRow("wrong password") << 1 << "rechazó el usuario o la clave";
    QTest::newRow("database missing") << 2 << "la base de datos no existe en el servidor";
    QTest::newRow("server closed the connection") << 3 << "se cortó la conexión";
    QTest::newRow("bad sslmode") << 4 << "SSL=";
    // The scratch server offers no SSL.
    QTest::newRow("SSL=require, server without SSL") << 5 << "no ofrece conexiones cifradas (SSL)";
    QTest::newRow("SSL=verify-full, server without SSL") << 6 << "no ofrece conexiones cifradas (SSL)";
    QTest::newRow("SSL=verify-full, no root certificate") << 7 << "falta el certificado raíz";
    QTest::newRow("SSL=verify-full, certificate for another name") << 8 << "es para otro nombre que el de SERVIDOR";
    QTest::newRow("SSL=verify-full, certificate not signed by the root") << 9 << "no está firmado por el certificado raíz";
}

// Each row provokes one failure and keeps the message of the DatabaseError. The checks wait until
// the thread is joined and the environment is put back, as a failing check returns at once. Where
// nothing is raised, `message` stays empty and the check for the cause fails.
void TestDatabase::serverFailuresAreToldInSpanish()
{
    if (!onServer()) QSKIP("a server's failures");
    QFETCH(int, what);
    QFETCH(QString, cause);
    // A copy, so the wrong port, name or SSL mode of a row does not reach the scratch database's
    // own settings.
    DatabaseServer server = m_server->Server();
    // A null result means that the variable was not set at all; the restoring code below relies on
    // this to remove it again instead of leaving it set to nothing.
    const QByteArray savedPassFile = qgetenv("PGPASSFILE");
    const QByteArray savedRootCert = qgetenv("PGSSLROOTCERT");
    std::thread agreesToSsl;
    QTemporaryDir passDir;
    DatabaseConnection db;
    QString message;
    try {
        switch (what) {
        case 0: {
            QTcpServer probe; // a port nobody listens on once the probe is gone
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            server.Port = probe.serverPort();
            probe.close();
            db.Open(server);
            break;
        }
        case 1: {
            const QString file = passDir.filePath("pgpass");
            // The four stars match any host, port, database and user, so this line supplies the
            // password for the connection. libpq ignores a password file that the group or others
            // may read, which is why the permissions are narrowed before the connection is opened.
            TestSupport::WriteFile(file, "*:*:*:*:no-es-la-clave\n");
            QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
            qputenv("PGPASSFILE", file.toLocal8Bit());
            db.Open(server);
            break;
        }
        case 2:
            server.Name += "_nada";
            db.Open(server);
            break;
        case 3: {
            open(db);
            DatabaseSchema::Create(db);
            DatabaseConnection admin;
            admin.Open(m_server->Server());
            // Ends all other sessions on this database and spares the one that asks. `db` hears
            // nothing of it until its next statement, the insert below, which is the one that must
            // fail.
            admin.Execute("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname=current_database() "
                          "AND pid<>pg_backend_pid()");
            db.Execute("insert into ver values(2)");
            break;
        }
        case 4:
            server.SslMode = "siempre";
            db.Open(server);
            break;
        case 5:
        case 6:
            // Both modes insist on SSL, so the connection must fail, not go on in plain text as
            // "prefer" would.
            server.SslMode = what == 5 ? "require" : "verify-full";
            db.Open(server);
            break;
        case 7:
        case 8:
        case 9: {
            // A server that agrees to SSL: this computer needs the root certificate first, and
            // then the server's certificate must be signed by it and name the server.
            QString rootCertificate = QDir(passDir.path()).filePath("no-existe.crt");
            SslCertificate serverCertificate;
            // Case 7 keeps the certificate null and names a root file that does not exist. Case 8
            // takes the server's own certificate as the root, so the signature holds and only the
            // name db.example fails to match 127.0.0.1. Case 9 takes a certificate made for
            // another name as the root, so the signature is what fails.
            if (what != 7) {
                serverCertificate = makeCertificate(passDir.path(), "db.example");
                // At this point the thread has not been started and the environment has not been
                // changed, so there is nothing to undo on the way out.
                if (serverCertificate.Certificate.isNull()) QSKIP("openssl cannot make a certificate here");
                rootCertificate = what == 8 ? serverCertificate.File
                                            : makeCertificate(passDir.path(), "otra.example").File;
            }
            std::atomic<int> port{0};
            // The certificate is captured by copy because the thread goes on after this block has
            // ended. `port` is taken by reference; the thread writes it once, before the loop
            // below can finish, and does not use it again.
            agreesToSsl = std::thread([&port, serverCertificate] { agreeToSsl(port, serverCertificate); });
            while (port == 0) std::this_thread::yield();
            if (port < 0) {
                // The thread has already given up listening, but it must still be joined before
                // QFAIL returns, as destroying a joinable std::thread ends the program.
                agreesToSsl.join();
                QFAIL("no port to listen on");
            }
            server.Host = QStringLiteral("127.0.0.1");
            server.Port = port;
            server.SslMode = "verify-full";
            // Set after the thread was started and before Open, as libpq looks for the root
            // certificate while it is connecting.
            qputenv("PGSSLROOTCERT", rootCertificate.toLocal8Bit());
            db.Open(server);
            break;
        }
        }
    } catch (const DatabaseError& e) {
        message = e.Message();
    }
    // Only the certificate rows start the thread. It is joined after Open has returned or raised,
    // because the server's side has to answer until then.
    if (agreesToSsl.joinable()) agreesToSsl.join();
    if (savedRootCert.isNull())
        qunsetenv("PGSSLROOTCERT");
    else
        qputenv("PGSSLROOTCERT", savedRootCert);
    if (savedPassFile.isNull())
        qunsetenv("PGPASSFILE");
    else
        qputenv("PGPASSFILE", savedPassFile);
    QVERIFY2(message.contains(cause), qPrintable(message));
    if (what == 3) {
        // The write is told, not repeated; the next statement finds the connection made again.
        QVERIFY2(message.contains(QStringLiteral("no se repitió")), qPrintable(message));
        auto st = db.Query("select count(*) as n from ver");
        QCOMPARE(st->Step(), qint16(0));
        // The insert of 2 was lost with the connection and not tried again, so ver holds only the
        // row from Create. The insert of 3 below shows that the renewed connection also takes
        // writes.
        QCOMPARE(st->ColumnInt("n"), qint64(1));
        st->Close();
        db.Execute("insert into ver values(3)");
    }
}

// In a CREATE TABLE the declared lengths go, INT becomes BIGINT, texts get the byte-order
// collation, and the closing semicolon is dropped. A rowid is added as the last column, since only
// SQLite has one by itself. It is the primary key unless the table already names one, as dsc does;
// there it is merely UNIQUE. Other statements must come through unchanged, semicolon included.
void TestDatabase::serverTextMapsTypesAndAddsTheRowId()
{
    if (onServer()) QSKIP("the text alone: once is enough");
    QCOMPARE(DatabaseSchema::ServerText("create table t(a VARCHAR(12) NOT NULL,b INT,c text);"),
             QString("create table t(a TEXT COLLATE \"C\" NOT NULL,b BIGINT,c TEXT COLLATE \"C\","
                     "rowid BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY)"));
    QCOMPARE(DatabaseSchema::ServerText("CREATE TABLE IF NOT EXISTS usuint(intusr VARCHAR(80) NOT NULL,intfyh INT NOT NULL);"),
             QString("CREATE TABLE IF NOT EXISTS usuint(intusr TEXT COLLATE \"C\" NOT NULL,intfyh BIGINT NOT NULL,"
                     "rowid BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY)"));
    QVERIFY(DatabaseSchema::ServerText("CREATE TABLE dsc(dscid VARCHAR(32) NOT NULL PRIMARY KEY,dsccnt INT)")
                .endsWith(",rowid BIGINT GENERATED BY DEFAULT AS IDENTITY UNIQUE)"));
    for (const char* other : {"insert into ver values(1);", "CREATE INDEX regIfyh ON reg(regfyh);", "select 1"})
        QCOMPARE(DatabaseSchema::ServerText(other), QString(other));
}

void TestDatabase::bulkInsertKeepsEveryByteAndTheRowOrder()
{
    DatabaseConnection db;
    open(db);
    DatabaseSchema::Create(db);
    // Texts that mean something inside a server's array: quotes, backslashes, braces, commas,
    // the word NULL, spaces at either end, nothing at all; and every byte from 1 to 255.
    QByteArray all;
    for (int b = 1; b < 256; ++b) all.append(char(b));
    const QList<QByteArray> texts{"a\"b", "c\\d", "{e,f}", "NULL", " g ", "", "'; DROP TABLE aud; --", all};
    // The two lists go together: the first type belongs to the first column, and the values of
    // each row have to be added in this same order.
    DatabaseBulkInsert bulk(db, "aud", {"audfec", "audva1", "auddes", "audusr", "audfyh", "audva2"},
                            {DatabaseStatement::Text, DatabaseStatement::Integer, DatabaseStatement::Text,
                             DatabaseStatement::Text, DatabaseStatement::Text, DatabaseStatement::Integer});
    db.Begin();
    // The same object serves twice. Run writes the gathered rows and empties it, so the second
    // round must add its own eight rows, numbered from 100 to 107, without repeating the first
    // eight.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < texts.size(); ++i) {
            bulk.AddText(texts[i]);
            bulk.AddInteger(round * 100 + i);
            // Takes the list from its end. With eight texts, i and 7 - i are never equal, so each
            // row has different texts in audfec and auddes, and an exchange of the two columns
            // would show.
            bulk.AddText(texts[texts.size() - 1 - i]);
            bulk.AddText("u");
            bulk.AddText("f");
            // Below the range of 32 bits, so a narrowed integer would not come back the same.
            bulk.AddInteger(-9000000000LL);
            bulk.EndRow();
        }
        QCOMPARE(bulk.Rows(), int(texts.size()));
        bulk.Run();
        QCOMPARE(bulk.Rows(), 0);
    }
    bulk.Run(); // nothing gathered: nothing to do
    db.Commit();
    // rowid gives the order of writing: 0 to 7 from the first round, then 100 to 107.
    auto st = db.Query("select audfec, audva1, auddes, audva2 from aud order by rowid");
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < texts.size(); ++i) {
            QCOMPARE(st->Step(), qint16(0));
            QCOMPARE(st->ColumnText("audfec"), texts[i]);
            QCOMPARE(st->ColumnInt("audva1"), round * 100 + i);
            QCOMPARE(st->ColumnText("auddes"), texts[texts.size() - 1 - i]);
            QCOMPARE(st->ColumnInt("audva2"), -9000000000LL);
        }
    }
    QVERIFY(st->Step() != 0);
}

// A refused value must leave no trace: after AddText has raised, the 1 still goes into the first
// column, and after the surplus 2 has raised, EndRow still closes a good row. Run refuses while a
// row is begun and not ended, and the constructor refuses a column without a type.
void TestDatabase::bulkInsertRefusesMisplacedValues()
{
    DatabaseConnection db;
    open(db);
    DatabaseSchema::Create(db);
    DatabaseBulkInsert bulk(db, "ver", {"verver"}, {DatabaseStatement::Integer});
    QVERIFY_THROWS_EXCEPTION(DatabaseError, bulk.AddText("1"));
    bulk.AddInteger(1);
    QVERIFY_THROWS_EXCEPTION(DatabaseError, bulk.AddInteger(2)); // past the last column
    bulk.EndRow();
    bulk.AddInteger(3);
    QVERIFY_THROWS_EXCEPTION(DatabaseError, bulk.Run()); // a row left open
    QVERIFY_THROWS_EXCEPTION(DatabaseError, DatabaseBulkInsert(db, "ver", {"verver"}, {}));
}

// A new quento.qdf is made as every other file of the folder: with the mode the user's umask
// leaves, so a folder a group shares (umask 0007 or 0002) shares its database too. SQLite by
// itself would make it 0644 whatever the umask: readable by all, writable by its owner only.
void TestDatabase::newFileTakesTheUmasksMode_data()
{
    // The expected mode is 0666, the usual start for a new file, less the bits of the mask: with
    // 0007 that leaves 0660, with 0002 it leaves 0664 and with 0077 it leaves 0600.
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("mode");
    QTest::newRow("group") << 0007 << 0660;
    QTest::newRow("group, others read") << 0002 << 0664;
    QTest::newRow("owner only") << 0077 << 0600;
}

void TestDatabase::newFileTakesTheUmasksMode()
{
    if (onServer()) QSKIP("the database file's mode: SQLite only");
#ifdef Q_OS_WIN
    QSKIP("no umask or mode bits on Windows");
#endif
    QFETCH(int, mask);
    QFETCH(int, mode);
    // The umask belongs to the whole process, so the old one is kept and set again before the
    // checks, which may leave the function early.
    const mode_t before = ::umask(mode_t(mask));
    {
        DatabaseConnection db;
        db.Open(m_path);
        DatabaseSchema::Create(db);
        db.Close();
    }
    ::umask(before);
    // The word struct is needed because the function stat has the same name and hides the type.
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(m_path).constData(), &st), 0);
    // The mask 07777 keeps the permission and special bits and drops the file type, which st_mode
    // holds as well.
    QCOMPARE(int(st.st_mode & 07777), mode);
}

QTEST_GUILESS_MAIN(TestDatabase)
#include "tst_database.moc"
