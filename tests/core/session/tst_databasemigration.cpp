/*
 * Runs DatabaseMigration against a real test server and checks both ends of the move: the rows on
 * the server and the bytes of quento.ini and quento.qdf. Most tests build a folder with
 * makeFolder, run the migration on it, then read back through connections of their own rather than
 * trusting what the migration reports. The settings file serves as the witness of the switch:
 * MOTOR turns to postgresql on success and the file stays byte-identical on refusal or failure.
 * The checksum tests need no server and compare two TableChecksum objects directly. Qt Test calls
 * init and cleanup around each data row, so a row starts with a scratch database object of its
 * own.
 */
#include "session/ProcessState.h"
#include "db/DatabaseConnection.h"
#include "db/DatabaseError.h"
#include "session/DatabaseMigration.h"
#include "db/DatabaseSchema.h"
#include "db/DatabaseStatement.h"
#include "db/TableChecksum.h"
#include "readings/DownloadJournal.h"
#include "users/LoginGuard.h"

#include "ScratchServerDatabase.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

// A folder on quento.qdf moved to a database of its own on the test server: every table and
// row, byte for byte, checked, and the folder switched only when all of it matches.
class TestDatabaseMigration : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void checksumTellsValuesApart_data();
    void checksumTellsValuesApart();
    void init();
    void cleanup();
    void copiesEveryTableByteExactAndSwitchesTheFolder();
    void destinationWithDataIsRefusedUnlessReplaced();
    void copyLeftBeforeTheSwitchIsRecognised_data();
    void copyLeftBeforeTheSwitchIsRecognised();
    void failureLeavesServerAndFolderAsTheyWere_data();
    void failureLeavesServerAndFolderAsTheyWere();
    void fileTakesNoWritesWhileCopying();

private:
    // A folder on the file, its [BASE] pointing at the scratch database (MOTOR=sqlite).
    struct Folder
    {
        // The directory is deleted together with the struct, so a Folder has to outlive the
        // connections and migrations that use its paths. Being a member that cannot be copied, it
        // is also why makeFolder fills a Folder by reference instead of returning one.
        QTemporaryDir Dir;
        // Ends in a slash, unlike Dir.path(); this is the form handed to DatabaseMigration and
        // ProcessState.
        QString Start() const { return Dir.path() + QLatin1Char('/'); }
        QString Qdf() const { return Dir.filePath(QStringLiteral("quento.qdf")); }
        QString Ini() const { return Dir.filePath(QStringLiteral("quento.ini")); }
    };
    void makeFolder(Folder& folder, const QByteArray& tag);
    QByteArray iniText() const;

    // Set by init only for tests that use the server and null during the checksum tests, so
    // iniText and makeFolder, which read it, cannot be called from those.
    std::unique_ptr<ScratchServerDatabase> m_scratch;
};

namespace {

const QByteArray kHash = "$argon2id$v=19$m=65536,t=2,p=1$c2FsdA$aGFzaA"; // stands for a stored hash

// Runs one statement with a single Step, which suits the inserts, updates and deletes used here
// but would drop the rows of a SELECT. Values are bound as raw bytes, so Windows-1252 text reaches
// the file unconverted; a NULL has to be written in the SQL itself.
void exec(DatabaseConnection& db, const QString& sql, const QList<QByteArray>& texts = {})
{
    DatabaseStatement st;
    st.Attach(db);
    st.Prepare(sql);
    // Parameters count from 1 while the list counts from 0: texts[0] fills the first question
    // mark.
    for (int i = 0; i < texts.size(); ++i) st.Bind(qint16(i + 1), texts[i], DatabaseStatement::Text);
    st.Step();
    st.Close();
}

// Collects one column over all rows, in the order the query gives, so callers need an ORDER BY on
// rowid when they compare two databases. The name must match the alias in the SQL, "v" throughout
// these tests.
QList<QByteArray> column(DatabaseConnection& db, const QString& sql, const QString& name)
{
    QList<QByteArray> values;
    auto st = db.Query(sql);
    while (st->Step() == 0) values << st->ColumnText(name);
    st->Close();
    return values;
}

// Reads the single value aliased "n" from the first row. A query without rows gives -1, which no
// count can return, so a missing row is not mistaken for zero.
qint64 number(DatabaseConnection& db, const QString& sql)
{
    auto st = db.Query(sql);
    const qint64 n = st->Step() == 0 ? st->ColumnInt(QStringLiteral("n")) : -1;
    st->Close();
    return n;
}

QByteArray fileDigest(const QString& path)
{
    return QCryptographicHash::hash(TestSupport::ReadFile(path), QCryptographicHash::Sha256).toHex();
}

} // namespace

// Each row holds two lists of values and whether their checksums must agree. The pairs that must
// differ are those a careless conversion between the two databases would merge: NULL with empty, a
// number with its digits, or neighbouring values joined together.
void TestDatabaseMigration::checksumTellsValuesApart_data()
{
    QTest::addColumn<QVariantList>("a");
    QTest::addColumn<QVariantList>("b");
    QTest::addColumn<bool>("same");
    // A typed but null QVariant, as opposed to one holding a string; the row about null numbers
    // checks that the type attached to a null plays no part in the sum.
    const QVariant null = QVariant(QMetaType::fromType<QString>());
    QTest::newRow("same values") << QVariantList{qlonglong(5), QStringLiteral("a")}
                                 << QVariantList{qlonglong(5), QStringLiteral("a")} << true;
    QTest::newRow("int width does not matter") << QVariantList{int(7)} << QVariantList{qlonglong(7)} << true;
    QTest::newRow("null is not empty") << QVariantList{null} << QVariantList{QString(QLatin1String(""))} << false;
    QTest::newRow("null text is null number")
        << QVariantList{null} << QVariantList{QVariant(QMetaType::fromType<qlonglong>())} << true;
    QTest::newRow("number is not its text") << QVariantList{qlonglong(5)} << QVariantList{QStringLiteral("5")} << false;
    // Both lists join to "abc", so a sum over the bare bytes would be equal; only something that
    // marks where each value ends can tell them apart.
    QTest::newRow("boundary between values") << QVariantList{QStringLiteral("ab"), QStringLiteral("c")}
                                             << QVariantList{QStringLiteral("a"), QStringLiteral("bc")} << false;
    // fromLatin1 maps each byte to one character, so the left side is one character (U+00E9) and
    // the right side two (U+00C3, U+00A9). A sum that encoded only one of them as UTF-8 would
    // confuse them.
    QTest::newRow("byte e9 is not its UTF-8")
        << QVariantList{QString::fromLatin1("\xe9")} << QVariantList{QString::fromLatin1("\xc3\xa9")} << false;
    // 0.1f widened to a double is about 0.10000000149, so the two differ from the ninth decimal
    // on. Rounding to a few digits before summing would hide that.
    QTest::newRow("real keeps its digits") << QVariantList{0.1} << QVariantList{0.1f} << false;
}

void TestDatabaseMigration::checksumTellsValuesApart()
{
    QFETCH(QVariantList, a);
    QFETCH(QVariantList, b);
    QFETCH(bool, same);
    TableChecksum x;
    TableChecksum y;
    x.AddRow(a);
    y.AddRow(b);
    // Compares the two sums with each other rather than with fixed digests, so the test does not
    // depend on how the sum is computed.
    QCOMPARE(x.Hex() == y.Hex(), same);
    // Rows do not run into each other either: one row of two values is not two rows of one.
    if (a.size() == 2) {
        TableChecksum split;
        split.AddRow({a[0]});
        split.AddRow({a[1]});
        QVERIFY(split.Hex() != x.Hex());
    }
}

// Runs before each test function and each data row. The name prefix decides: a new test whose name
// starts with "checksum" gets no server, and any other is given one.
void TestDatabaseMigration::init()
{
    if (QByteArray(QTest::currentTestFunction()).startsWith("checksum")) return;
    QUENTO_SCRATCH_SERVER_OR_SKIP(m_scratch);
}

void TestDatabaseMigration::cleanup() { m_scratch.reset(); }

// Settings of a folder still on the file, with the server's connection data already in [BASE].
// Tests call it again later to rebuild the expected text, which works only while m_scratch is the
// same object.
QByteArray TestDatabaseMigration::iniText() const
{
    QByteArray base = m_scratch->BaseSettings();
    // Only the engine is turned back, so switching the folder comes down to changing this one
    // value. The line endings become CRLF afterwards, to match the other sections added below.
    base.replace("MOTOR=postgresql", "MOTOR=sqlite");
    base.replace("\n", "\r\n");
    // Other sections and a Windows-1252 comment must come through the switch unchanged.
    return "[COMMON]\r\nVERSION=2\r\nFFECHA=dd\\/mm\\/YYYY\r\n; sucursal Pe\xf1" "a\r\n\r\n" + base +
           "\r\n[PUERTOS]\r\nCOM3=/dev/ttyUSB0\r\n";
}

// Every table a folder's file holds, the program's own and one more, with Windows-1252 bytes,
// NULLs and a gap in the row ids.
void TestDatabaseMigration::makeFolder(Folder& folder, const QByteArray& tag)
{
    // tag goes into texts of aud, usu, reg and dsc, so data from two folders can be told apart on
    // the same server.
    QVERIFY(folder.Dir.isValid());
    TestSupport::WriteFile(folder.Ini(), iniText());
    DatabaseConnection db;
    db.Open(folder.Qdf());
    DatabaseSchema::Create(db);
    LoginGuard::EnsureTable(db);
    DownloadJournal::EnsureTable(db);
    exec(db, QStringLiteral("INSERT INTO aud VALUES(?,1,?,?,?,NULL)"),
         {"17/12/2026 10:00", "Configuraci\xf3n:&Aceptar " + tag, "Mu\xf1oz", "202612171000"});
    // These high bytes do not form valid UTF-8, so a copy that treated the text as UTF-8 would
    // fail or alter them.
    exec(db, QStringLiteral("INSERT INTO aud VALUES(?,NULL,?,?,?,2)"),
         {"17/12/2026 10:01", "\x80\x8a\x9f\xa0\xff bytes altos", "quento", "202612171001"});
    exec(db, QStringLiteral("INSERT INTO usu VALUES(1,2,?,?,?)"), {"quento", "hash-" + tag, "x"});
    exec(db, QStringLiteral("INSERT INTO usu VALUES(NULL,0,?,?,?)"), {"P\xe9rez", "hash2", ""});
    // i is stored in regfl3, which gives each row a known handle: the tests pick a reading with
    // conditions such as regfl3=20.
    for (int i = 0; i < 30; ++i)
        exec(db, QStringLiteral("INSERT INTO reg VALUES(?,?,?,?,?,?,?,?,1,NULL,%1,?,?)").arg(i),
             {"2026121708" + QByteArray::number(10 + i), "17/12/2026", "08:" + QByteArray::number(10 + i), "7",
              "01", "1A2B", "0006699", "202612171200", "01", "Juan P\xe9rez " + tag});
    // Removes the fourteenth row inserted, leaving 29 rows with ids 1 to 13 and 15 to 30. A copy
    // that numbered rows afresh would end at 29 instead of 30.
    exec(db, QStringLiteral("DELETE FROM reg WHERE regfl3=13"));
    exec(db, QStringLiteral("INSERT INTO usuint VALUES(?,1766000000)"), {"Mu\xf1oz"});
    exec(db, QStringLiteral("INSERT INTO dsc VALUES(?,?,?,4)"), {"d-" + tag, "202612171200", "7"});
    // A table that DatabaseSchema, LoginGuard and DownloadJournal are not asked to create, with an
    // index of its own: the migration has to find it in the file rather than in a fixed list.
    exec(db, QStringLiteral("CREATE TABLE notas(texto VARCHAR(20), cuenta INT)"));
    exec(db, QStringLiteral("CREATE INDEX notasIcuenta ON notas(cuenta)"));
    exec(db, QStringLiteral("INSERT INTO notas VALUES(?,NULL)"), {""});
    // SQLite stores up to 64 bits whatever the declared type, while PostgreSQL's INT stops at
    // -2147483648, so the server's column has to be wider than the declaration suggests.
    exec(db, QStringLiteral("INSERT INTO notas VALUES(NULL,-9000000000)"));
    db.Close();
}

void TestDatabaseMigration::copiesEveryTableByteExactAndSwitchesTheFolder()
{
    Folder folder;
    makeFolder(folder, "A");
    // Taken before the run and compared after it, to show that the migration only reads
    // quento.qdf.
    const QByteArray qdfBefore = fileDigest(folder.Qdf());
    QList<QString> copied;
    QList<QString> verified;
    DatabaseMigration migration(folder.Start());
    migration.SetInitialPasswordHash(kHash);
    // The 29 rows of reg make four batches of 7 and one of 1.
    migration.SetBatchRows(7); // several full statements and a last, shorter one
    // Any stage other than Copied is counted as verified, so a further Stage value would end up in
    // that list and break the comparison below.
    migration.SetProgress([&](const DatabaseMigration::TableResult& t, DatabaseMigration::Stage stage) {
        (stage == DatabaseMigration::Stage::Copied ? copied : verified) << t.Name;
    });
    QCOMPARE(migration.Run(), DatabaseMigration::Outcome::Migrated);
    QVERIFY2(migration.Error().isEmpty(), qPrintable(migration.Error()));

    // Order matters as well as content, and the same order is expected from Tables() and from both
    // progress stages. With an initial password hash set, ins comes last.
    const QStringList tables{"ver", "aud", "usu", "reg", "usuint", "dsc", "notas", "ins"};
    QStringList reported;
    for (const auto& t : migration.Tables()) reported << t.Name;
    QCOMPARE(reported, tables);
    QCOMPARE(copied, tables);
    QCOMPARE(verified, tables);
    // Index 3 is reg: 30 rows written, one deleted.
    QCOMPARE(migration.Tables().at(3).Rows, qint64(29));

    // The folder now points at the server; every other byte of its settings is as it was.
    QByteArray expected = iniText();
    expected.replace("MOTOR=sqlite", "MOTOR=postgresql");
    QCOMPARE(TestSupport::ReadFile(folder.Ini()), expected);
    QCOMPARE(fileDigest(folder.Qdf()), qdfBefore);

    // Read back independently: bytes, NULLs, row ids (with their gap) and the indexes.
    DatabaseConnection file;
    file.Open(folder.Qdf());
    DatabaseConnection server;
    server.Open(m_scratch->Server());
    for (const QString& sql : {QStringLiteral("SELECT auddes AS v FROM aud ORDER BY rowid"),
                               QStringLiteral("SELECT audusr AS v FROM aud ORDER BY rowid"),
                               QStringLiteral("SELECT usuf03 AS v FROM usu ORDER BY rowid"),
                               QStringLiteral("SELECT regdes AS v FROM reg ORDER BY rowid"),
                               QStringLiteral("SELECT CAST(rowid AS TEXT) AS v FROM reg ORDER BY rowid"),
                               QStringLiteral("SELECT intusr AS v FROM usuint ORDER BY rowid"),
                               QStringLiteral("SELECT dscid AS v FROM dsc ORDER BY rowid")})
        QCOMPARE(column(server, sql, "v"), column(file, sql, "v"));
    // Checked against a literal as well, since the comparison above reads both sides through the
    // same helper and would not notice bytes changed alike in both. value(1) gives an empty array
    // if the row is missing, so the test fails instead of asserting.
    QCOMPARE(column(server, QStringLiteral("SELECT auddes AS v FROM aud ORDER BY rowid"), "v").value(1),
             QByteArray("\x80\x8a\x9f\xa0\xff bytes altos"));
    // QByteArray treats null and empty as equal, so the column comparisons above cannot tell a
    // NULL from an empty text; these counts do.
    for (const QString& sql : {QStringLiteral("SELECT count(*) AS n FROM aud WHERE audva2 IS NULL"),
                               QStringLiteral("SELECT count(*) AS n FROM usu WHERE usuf01 IS NULL"),
                               QStringLiteral("SELECT count(*) AS n FROM reg WHERE regfl2 IS NULL"),
                               QStringLiteral("SELECT count(*) AS n FROM notas WHERE texto IS NULL"),
                               QStringLiteral("SELECT count(*) AS n FROM notas WHERE texto = ''"),
                               QStringLiteral("SELECT count(*) AS n FROM notas WHERE cuenta = -9000000000"),
                               QStringLiteral("SELECT max(rowid) AS n FROM reg")})
        QCOMPARE(number(server, sql), number(file, sql));
    // PostgreSQL folds unquoted names to lower case, so notasIcuenta appears as notasicuenta.
    QCOMPARE(number(server, QStringLiteral("SELECT count(*) AS n FROM pg_indexes WHERE indexname IN "
                                           "('audiaudfyh','regifyh','regidow','regico1','notasicuenta')")),
             qint64(5));
    // A row written afterwards takes the next row id, and the file's order is kept.
    exec(server, QStringLiteral("INSERT INTO reg VALUES('x','x','x','7','01','x','x','x',0,0,0,'01','nueva')"));
    // The file's highest id is 30, so the new row must get 31. Copying explicit ids does not by
    // itself move a server-side counter, which could otherwise hand out an id already taken.
    QCOMPARE(number(server, QStringLiteral("SELECT rowid AS n FROM reg WHERE regdes='nueva'")),
             number(file, QStringLiteral("SELECT max(rowid) AS n FROM reg")) + 1);
    file.Close();
    server.Close();

    // The folder opens on the server, with the initial administrator password it had.
    ProcessState state(folder.Start());
    QString error;
    QCOMPARE(state.OpenDatabase(false, &error), ProcessState::DatabaseResult::Opened);
    QVERIFY(state.UsesServer());
    QCOMPARE(state.InitialPasswordHash(), kHash);

    // Once on the server, there is nothing to migrate.
    DatabaseMigration again(folder.Start());
    QCOMPARE(again.Run(), DatabaseMigration::Outcome::Failed);
    QVERIFY2(again.Error().contains(QStringLiteral("ya usa la base de datos del servidor")), qPrintable(again.Error()));
}

// One server and two folders: "A" fills it, then "B" is refused, then fails while replacing, then
// replaces. After each step serverTags shows whose data the server holds.
void TestDatabaseMigration::destinationWithDataIsRefusedUnlessReplaced()
{
    Folder first;
    makeFolder(first, "A");
    QCOMPARE(DatabaseMigration(first.Start()).Run(), DatabaseMigration::Outcome::Migrated);

    Folder second;
    makeFolder(second, "B");
    {
        DatabaseConnection db;
        db.Open(second.Qdf());
        // Keeps regfl3 0 to 20 without 13, that is 20 rows against the first folder's 29, so the
        // count also tells the folders apart.
        exec(db, QStringLiteral("DELETE FROM reg WHERE regfl3 > 20"));
    }
    const QByteArray iniBefore = TestSupport::ReadFile(second.Ini());
    // Opens a new connection on each call, so it sees only what has been committed. The result is
    // the dscid values followed by the number of rows in reg.
    const auto serverTags = [&] {
        DatabaseConnection server;
        server.Open(m_scratch->Server());
        return column(server, QStringLiteral("SELECT dscid AS v FROM dsc"), "v") +
               column(server, QStringLiteral("SELECT CAST(count(*) AS TEXT) AS v FROM reg"), "v");
    };
    const QList<QByteArray> firstOnServer{"d-A", "29"};
    QCOMPARE(serverTags(), firstOnServer);

    DatabaseMigration refused(second.Start());
    QCOMPARE(refused.Run(), DatabaseMigration::Outcome::DestinationHasData);
    // No password hash was set for the first folder, and ins is not among the tables named here.
    QVERIFY2(refused.Error().contains(QStringLiteral("ya tiene datos de Quento (tablas ver, aud, usu, reg, dsc, usuint, notas)")),
             qPrintable(refused.Error()));
    QCOMPARE(TestSupport::ReadFile(second.Ini()), iniBefore);
    QCOMPARE(serverTags(), firstOnServer);

    // Replacing, but a row the server cannot take: the first folder's data stays whole.
    {
        DatabaseConnection db;
        db.Open(second.Qdf());
        // The zero byte is built by SQLite's char(0) within the SQL. The row is in reg, which
        // comes after ver, aud and usu in the copy, so the failure arrives with the replacement
        // under way and the old data must come back.
        db.Execute(QStringLiteral("INSERT INTO reg VALUES('x','x','x','7','01','x','x','x',0,0,0,'01',"
                                  "'corta' || char(0) || 'da')"));
    }
    DatabaseMigration failed(second.Start());
    failed.SetReplace(true);
    QCOMPARE(failed.Run(), DatabaseMigration::Outcome::Failed);
    QVERIFY2(failed.Error().contains(QStringLiteral("byte 0")), qPrintable(failed.Error()));
    QCOMPARE(serverTags(), firstOnServer);
    QCOMPARE(TestSupport::ReadFile(second.Ini()), iniBefore);

    {
        DatabaseConnection db;
        db.Open(second.Qdf());
        // Matches on the text before the zero byte and brings reg back to 20 rows.
        db.Execute(QStringLiteral("DELETE FROM reg WHERE regdes LIKE 'corta%'"));
    }
    DatabaseMigration replaced(second.Start());
    replaced.SetReplace(true);
    QCOMPARE(replaced.Run(), DatabaseMigration::Outcome::Migrated);
    // The extra parentheses keep the comma inside the braces from being taken as a macro argument
    // separator.
    QCOMPARE(serverTags(), (QList<QByteArray>{"d-B", "20"}));
    QVERIFY(TestSupport::ReadFile(second.Ini()).contains("MOTOR=postgresql"));
}

// A run ended between the server's commit and the switch of quento.ini leaves the server with
// the whole copy and the folder on the file (here: the switch undone by hand). The next run
// recognises its own copy and only switches, adding the trail's lines written meanwhile; data
// that differ in any other way are still refused.
void TestDatabaseMigration::copyLeftBeforeTheSwitchIsRecognised_data()
{
    QTest::addColumn<QString>("meanwhile"); // written to the file after the copy
    QTest::addColumn<QString>("difference"); // empty: recognised
    QTest::addColumn<int>("trailAdded");
    QTest::newRow("nothing") << QString() << QString() << 0;
    QTest::newRow("two trail lines") << QStringLiteral("INSERT INTO aud SELECT * FROM aud LIMIT 2") << QString() << 2;
    QTest::newRow("a reading more") << QStringLiteral("INSERT INTO reg SELECT * FROM reg LIMIT 1")
                                    << QStringLiteral("la tabla reg tiene 30 filas en quento.qdf y 29 en el servidor")
                                    << 0;
    // The count stays at 29 on both sides, so only the checksum can reveal this change.
    QTest::newRow("a reading changed") << QStringLiteral("UPDATE reg SET regdes='otra' WHERE regfl3=5")
                                       << QStringLiteral("la tabla reg tiene otros valores en el servidor") << 0;
    QTest::newRow("a trail line changed") << QStringLiteral("UPDATE aud SET auddes='otra' WHERE rowid=1")
                                          << QStringLiteral("la tabla aud tiene otros valores en el servidor") << 0;
    QTest::newRow("a table more") << QStringLiteral("CREATE TABLE otra(x INT)")
                                  << QStringLiteral("falta la tabla otra en el servidor") << 0;
}

void TestDatabaseMigration::copyLeftBeforeTheSwitchIsRecognised()
{
    QFETCH(QString, meanwhile);
    QFETCH(QString, difference);
    QFETCH(int, trailAdded);
    Folder folder;
    makeFolder(folder, "A");
    const QByteArray iniBefore = TestSupport::ReadFile(folder.Ini());
    {
        // The first migration ends with this block, before the settings are put back and the file
        // is written to again.
        DatabaseMigration first(folder.Start());
        first.SetInitialPasswordHash(kHash);
        QCOMPARE(first.Run(), DatabaseMigration::Outcome::Migrated);
        QVERIFY(!first.Resumed());
    }
    // Restores MOTOR=sqlite while the server keeps the committed copy, which is the state an
    // interrupted run leaves.
    TestSupport::WriteFile(folder.Ini(), iniBefore);
    if (!meanwhile.isEmpty()) {
        DatabaseConnection db;
        db.Open(folder.Qdf());
        exec(db, meanwhile);
    }
    const auto onServer = [&](const QString& sql) {
        DatabaseConnection server;
        server.Open(m_scratch->Server());
        return number(server, sql);
    };
    // Counted after the first migration and before the second, so the later checks measure only
    // what the second run adds.
    const qint64 trailBefore = onServer(QStringLiteral("SELECT count(*) AS n FROM aud"));

    DatabaseMigration again(folder.Start());
    again.SetInitialPasswordHash(kHash);
    QList<QString> copied;
    again.SetProgress([&](const DatabaseMigration::TableResult& t, DatabaseMigration::Stage stage) {
        if (stage == DatabaseMigration::Stage::Copied) copied << t.Name;
    });
    // A refusal has to leave no trace: settings as they were and no trail lines added, even though
    // aud is the one table allowed to grow.
    if (!difference.isEmpty()) {
        QCOMPARE(again.Run(), DatabaseMigration::Outcome::DestinationHasData);
        QVERIFY2(again.Error().contains(QStringLiteral("que no son la copia de quento.qdf (") + difference + ")"),
                 qPrintable(again.Error()));
        QVERIFY(!again.Resumed());
        QCOMPARE(TestSupport::ReadFile(folder.Ini()), iniBefore);
        QCOMPARE(onServer(QStringLiteral("SELECT count(*) AS n FROM aud")), trailBefore);
        return;
    }
    QCOMPARE(again.Run(), DatabaseMigration::Outcome::Migrated);
    QVERIFY(again.Resumed());
    QVERIFY2(again.Found().contains(QStringLiteral("ya tenía la copia completa de quento.qdf")) &&
                 again.Found().contains(QStringLiteral("8 tablas con las mismas filas y sumas")),
             qPrintable(again.Found()));
    // Compares two booleans, so the sentence must also be absent when no lines were added.
    QCOMPARE(again.Found().contains(QStringLiteral("las 2 líneas de auditoría escritas después")), trailAdded == 2);
    QVERIFY(copied.isEmpty()); // nothing copied again
    QCOMPARE(again.Tables().size(), 8);
    QVERIFY(TestSupport::ReadFile(folder.Ini()).contains("MOTOR=postgresql"));
    QCOMPARE(onServer(QStringLiteral("SELECT count(*) AS n FROM aud")), trailBefore + trailAdded);
    // The trail's new lines took the file's row ids, and later ones follow them.
    DatabaseConnection file;
    file.Open(folder.Qdf());
    // With two lines added the file's ids in aud run from 1 to 4, and the server must end at 4 as
    // well.
    QCOMPARE(onServer(QStringLiteral("SELECT max(rowid) AS n FROM aud")),
             number(file, QStringLiteral("SELECT max(rowid) AS n FROM aud")));
}

// damage is a keyword that the test body turns into one concrete fault; cause is a fragment the
// error text must contain. A new row needs a matching branch below, or the migration would simply
// succeed.
void TestDatabaseMigration::failureLeavesServerAndFolderAsTheyWere_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("cause");
    // SQLite accepts text in a column declared as a number; PostgreSQL rejects it when the row
    // arrives.
    QTest::newRow("text in a number column") << "text in int" << "(en la tabla reg)";
    QTest::newRow("zero byte in a text") << "zero byte" << "byte 0, que el servidor de base de datos no guarda";
    // The server's REAL keeps fewer digits than the file's: the copy goes, the comparison stops it.
    QTest::newRow("real narrowed by the server") << "real" << "no quedó igual en el servidor: 1 filas";
    QTest::newRow("server index of that name") << "index taken" << "(en la tabla reg)";
    QTest::newRow("no server there") << "closed port" << "el servidor de base de datos no responde";
    QTest::newRow("no database name") << "no name" << "falta el nombre de la base de datos";
    QTest::newRow("no file") << "no file" << "No existe el archivo";
    QTest::newRow("unknown engine") << "mysql" << "MOTOR=mysql en [BASE] de quento.ini no es sqlite ni postgresql";
}

void TestDatabaseMigration::failureLeavesServerAndFolderAsTheyWere()
{
    QFETCH(QString, damage);
    QFETCH(QString, cause);
    Folder folder;
    makeFolder(folder, "A");
    {
        DatabaseConnection db;
        db.Open(folder.Qdf());
        if (damage == "text in int")
            db.Execute(QStringLiteral("UPDATE reg SET regfl1='uno' WHERE regfl3=20"));
        else if (damage == "zero byte")
            db.Execute(QStringLiteral("UPDATE reg SET regdes='a' || char(0) || 'b' WHERE regfl3=20"));
        else if (damage == "real") {
            db.Execute(QStringLiteral("CREATE TABLE medidas(valor REAL)"));
            // A 64-bit REAL holds these twelve digits, but PostgreSQL's 32-bit REAL does not, so
            // the value read back differs.
            db.Execute(QStringLiteral("INSERT INTO medidas VALUES(0.123456789012)"));
        }
    }
    if (damage == "index taken") {
        DatabaseConnection server;
        server.Open(m_scratch->Server());
        server.Execute(QStringLiteral("CREATE TABLE ajena(x INT)"));
        // Index names are unique within a schema in PostgreSQL, so this one on an unrelated table
        // blocks the creation of reg's index. ajena is not a Quento table, which is why the
        // outcome is Failed and not DestinationHasData.
        server.Execute(QStringLiteral("CREATE INDEX regIdow ON ajena(x)"));
    }
    QByteArray ini = TestSupport::ReadFile(folder.Ini());
    if (damage == "closed port") {
        QTcpServer probe; // a port nobody listens on once the probe is gone
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        // The replacement needs the exact PUERTO text in the settings. If it did not match, the
        // file would stay valid and the Failed check below would expose it.
        ini.replace("PUERTO=" + QByteArray::number(m_scratch->Server().Port), "PUERTO=" + QByteArray::number(port));
    } else if (damage == "no name") {
        ini.replace("NOMBRE=" + m_scratch->Server().Name.toUtf8(), "NOMBRE=");
    } else if (damage == "no file") {
        QVERIFY(QFile::remove(folder.Qdf()));
    } else if (damage == "mysql") {
        ini.replace("MOTOR=sqlite", "MOTOR=mysql");
    }
    // Written for every row, changed or not; ini then serves as the baseline, so what must survive
    // is the damaged text and not the original settings.
    TestSupport::WriteFile(folder.Ini(), ini);

    DatabaseMigration migration(folder.Start());
    QCOMPARE(migration.Run(), DatabaseMigration::Outcome::Failed);
    QVERIFY2(migration.Error().contains(cause), qPrintable(migration.Error()));
    // Empty even when some tables had already been copied, as when reg fails after ver, aud and
    // usu.
    QVERIFY(migration.Tables().isEmpty());
    QCOMPARE(TestSupport::ReadFile(folder.Ini()), ini);
    QVERIFY(damage == "no file" || QFile::exists(folder.Qdf()));
    // The tables copied before the failure went with it.
    DatabaseConnection server;
    // Connects with the scratch database's own data and not the folder's settings, so it also
    // works for the rows that spoiled the port or the name.
    server.Open(m_scratch->Server());
    for (const QString& table : DatabaseMigration::OwnTables()) QVERIFY2(!server.TableExists(table), qPrintable(table));
}

void TestDatabaseMigration::fileTakesNoWritesWhileCopying()
{
    Folder folder;
    makeFolder(folder, "A");
    // Starts as false, so the test also fails if progress is never reported for reg.
    bool refusedMeanwhile = false;
    // Tries to add a trail line from a second connection and tells whether it went in.
    const auto tryWrite = [&] {
        bool written = false;
        {
            // The inner block destroys the query and the connection object before removeDatabase,
            // which requires that nothing still uses the connection.
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other-writer"));
            other.setDatabaseName(folder.Qdf());
            // With no waiting time a locked file is refused at once. The attempt runs inside the
            // migration's own callback, so waiting could not free the lock.
            other.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
            if (other.open()) {
                QSqlQuery q(other);
                written = q.exec(QStringLiteral("INSERT INTO aud VALUES('x',0,'tarde','y','202612171300',0)"));
                other.close();
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("other-writer"));
        return written;
    };
    DatabaseMigration migration(folder.Start());
    migration.SetProgress([&](const DatabaseMigration::TableResult& t, DatabaseMigration::Stage) {
        // aud comes before reg in the copy, so a line accepted at this point would be in the file
        // but missing from the server.
        if (t.Name == QLatin1String("reg")) refusedMeanwhile = !tryWrite();
    });
    QCOMPARE(migration.Run(), DatabaseMigration::Outcome::Migrated);
    QVERIFY(refusedMeanwhile);
    // Also shows that the INSERT itself is valid, so the earlier refusal came from the lock and
    // not from a bad statement.
    QVERIFY(tryWrite()); // the lock ends with the migration
}

QTEST_GUILESS_MAIN(TestDatabaseMigration)
#include "tst_databasemigration.moc"
