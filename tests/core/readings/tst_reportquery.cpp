/*
 * Runs the report's query against readings stored for each test and compares the rows it yields,
 * their order and the file made from them. Tests insert rows with store(), fill a ReportFilter and
 * read the result in one of two ways: streamed one by one with Start() and Next(), or as a list
 * capped to the latest rows. Both ways must agree on content and order. init() gives each run a
 * new folder, connection, settings and tag base, so a test has to store whatever it expects to
 * find.
 */
#include "readings/ClsReader.h"
#include "readings/ReportQuery.h"

#include "config/ClsCfgFile.h"
#include "db/DatabaseConnection.h"
#include "db/DatabaseSchema.h"
#include "protocol/ClsKairon.h"
#include "reports/ReportExport.h"
#include "tags/ClsTarjetas.h"

#include "StoredReading.h"
#include "TestEngine.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The report's query: filters, order by moment, and every row streamed past the list's limit,
// on quento.qdf and on a database on the test server.
class TestReportQuery : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Rows of this global table multiply the tests: Qt Test runs each test, with each of its own
    // data rows, once per engine row.
    void initTestCase_data() { TestEngine::AddRows(); }
    // Called before each data row as well as each test, so rows stored for one case are not left
    // in these objects for the next.
    void init();
    void cleanup();
    void tagText_data();
    void tagText();
    void filters_data();
    void filters();
    void orderByMomentAcrossAMonth();
    void sortedAsTheListSorts_data();
    void sortedAsTheListSorts();
    void everyRowPastTheListLimit();
    void legajoFromTheTagBase();
    void savedBytesOnAFixture();

private:
    void store(const QList<StoredReading>& rows);
    QStringList streamed(const ReportFilter& f);

    TestEngine m_engine;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DatabaseConnection> m_db;
    std::unique_ptr<ClsCfgFile> m_cfg;
    std::unique_ptr<ClsTarjetas> m_tags;
};

void TestReportQuery::init()
{
    // Has to come before Open(), which goes through m_engine.
    QUENTO_TEST_ENGINE(m_engine);
    m_dir = std::make_unique<QTemporaryDir>();
    m_db = std::make_unique<DatabaseConnection>();
    m_engine.Open(*m_db, m_dir->filePath("quento.qdf"));
    // The tables must exist before store() inserts into them.
    DatabaseSchema::Create(*m_db);
    m_cfg = std::make_unique<ClsCfgFile>();
    m_tags = std::make_unique<ClsTarjetas>();
}

// Runs after each data row, also when a check failed. The connection goes before the engine is
// reset, and the folder goes last because the database and tag files are created inside it.
void TestReportQuery::cleanup()
{
    m_tags.reset();
    m_db.reset();
    m_engine.Reset();
    m_dir.reset();
}

// One transaction for the whole batch; with the 12000 rows of the limit test, a commit per insert
// would be far slower. Rows go in as listed, which matters where equal moments are settled by
// storing order.
void TestReportQuery::store(const QList<StoredReading>& rows)
{
    m_db->Execute("BEGIN");
    for (const StoredReading& r : rows) m_db->Execute(r.Sql());
    m_db->Execute("COMMIT");
}

// "dd/mm/yyyy HH:MM tag collector" of every streamed row, in order.
QStringList TestReportQuery::streamed(const ReportFilter& f)
{
    // A new query for each call, so nothing carries over from an earlier filter. Next() refills
    // the same row each time, so its text is copied into the list before the next call.
    ReportQuery q(*m_db, *m_cfg, *m_tags);
    q.Start(f);
    QStringList out;
    ReportRow row;
    while (q.Next(&row)) out << QString::fromLatin1(row.Fecha + ' ' + row.Hora + ' ' + row.Tag + ' ' + row.Reloj);
    return out;
}

void TestReportQuery::tagText_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("digits");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("all the digits") << "1A2B" << 4 << true << QByteArray("1A2B");
    QTest::newRow("fewer digits: zeros in front") << "A2B" << 4 << true << QByteArray("0A2B");
    // Spaces are trimmed, letters become upper case and zeros fill the front up to the configured
    // digits, because tags are stored in that form.
    QTest::newRow("lower case, spaces round") << " 0f " << 6 << true << QByteArray("00000F");
    QTest::newRow("not hexadecimal") << "12XZ" << 4 << false << QByteArray();
    QTest::newRow("more digits than a tag has") << "12345" << 4 << false << QByteArray();
    // A general number parser would accept the sign; here only hexadecimal digits count.
    QTest::newRow("a sign is no digit") << "-1" << 4 << false << QByteArray();
}

void TestReportQuery::tagText()
{
    QFETCH(QString, typed);
    QFETCH(int, digits);
    QFETCH(bool, ok);
    QFETCH(QByteArray, text);
    QByteArray out;
    QCOMPARE(ReportFilter::TagText(typed, digits, &out), ok);
    // The output text is checked on success alone; on failure callers should go by the returned
    // bool.
    if (ok) QCOMPARE(out, text);
}

void TestReportQuery::filters_data()
{
    QTest::addColumn<QDate>("desde");
    QTest::addColumn<QTime>("hi");
    QTest::addColumn<QDate>("hasta");
    QTest::addColumn<QTime>("hf");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<bool>("novedad");
    QTest::addColumn<bool>("resaltar");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QStringList>("rows");
    const QDate d14(2024, 3, 14), d15(2024, 3, 15), d16(2024, 3, 16);
    // The expected rows in order of moment. The test stores them shuffled, so an answer in storing
    // order would fail.
    const QString a = "14/03/2024 07:59 0A2B 1", b = "14/03/2024 08:00 1A2B 1", c = "15/03/2024 12:00 000F A",
                  e = "16/03/2024 17:00 0A2B 2", g = "16/03/2024 17:01 1A2B 1";
    QTest::newRow("every row") << d14 << QTime(0, 0) << d16 << QTime(23, 59) << "" << false << false << "Todos"
                               << QStringList{a, b, c, e, g};
    // Both limits are inclusive: 08:00 on the 14th and 17:00 on the 16th stay, while 07:59 and
    // 17:01, a minute outside, go.
    QTest::newRow("the times cut only the first and the last day")
        << d14 << QTime(8, 0) << d16 << QTime(17, 0) << "" << false << false << "Todos" << QStringList{b, c, e};
    QTest::newRow("a tag typed without its leading zero") << d14 << QTime(0, 0) << d16 << QTime(23, 59) << "A2B"
                                                          << false << false << "Todos" << QStringList{a, e};
    // The fourth value of a stored reading carries the marks: 1 is novelty, 20 highlight and 21
    // both. So novelty finds the rows with 1 and 21, and highlight those with 20 and 21.
    QTest::newRow("novelty") << d14 << QTime(0, 0) << d16 << QTime(23, 59) << "" << true << false << "Todos"
                             << QStringList{b, g};
    QTest::newRow("highlight") << d14 << QTime(0, 0) << d16 << QTime(23, 59) << "" << false << true << "Todos"
                               << QStringList{c, g};
    // The two marks combine as "and": the rows holding just one of them, b and c, drop out.
    QTest::newRow("both marks") << d14 << QTime(0, 0) << d16 << QTime(23, 59) << "" << true << true << "Todos"
                                << QStringList{g};
    QTest::newRow("one collector") << d14 << QTime(0, 0) << d16 << QTime(23, 59) << "" << false << false << "A"
                                   << QStringList{c};
    // A reversed range yields no rows; it is neither an error nor swapped round.
    QTest::newRow("first day after the last") << d16 << QTime(0, 0) << d14 << QTime(23, 59) << "" << false << false
                                              << "Todos" << QStringList{};
    QTest::newRow("a single day") << d15 << QTime(0, 0) << d15 << QTime(23, 59) << "" << false << false << "Todos"
                                  << QStringList{c};
}

void TestReportQuery::filters()
{
    QFETCH(QDate, desde);
    QFETCH(QTime, hi);
    QFETCH(QDate, hasta);
    QFETCH(QTime, hf);
    QFETCH(QString, tag);
    QFETCH(bool, novedad);
    QFETCH(bool, resaltar);
    QFETCH(QString, id);
    QFETCH(QStringList, rows);
    store({{"202403161701", "1A2B", "1", 21}, {"202403140759", "0A2B", "1", 0}, {"202403151200", "000F", "A", 20},
           {"202403140800", "1A2B", "1", 1}, {"202403161700", "0A2B", "2", 0}});
    ReportFilter f;
    f.Desde = desde;
    f.Hasta = hasta;
    f.HoraInicial = hi;
    f.HoraFinal = hf;
    f.Novedad = novedad;
    f.Resaltar = resaltar;
    f.Identificacion = id.toLatin1();
    if (!tag.isEmpty()) QVERIFY(ReportFilter::TagText(tag, 4, &f.Tag));
    QCOMPARE(streamed(f), rows);
    // The list gets the same rows, in the same order.
    ClsKairon engine;
    ClsReader reader(*m_db, engine, *m_cfg, m_dir->path() + '/');
    const ReportRows listed = reader.GetRecords(f, *m_tags);
    QStringList seen;
    for (const ReportRow& r : listed.Rows)
        seen << QString::fromLatin1(r.Fecha + ' ' + r.Hora + ' ' + r.Tag + ' ' + r.Reloj);
    QCOMPARE(seen, rows);
    QCOMPARE(listed.Total, qint64(rows.size()));
    // Total counts the matches and TooMany tells that the list was cut; with five rows at most it
    // must not be.
    QVERIFY(!listed.TooMany);
}

void TestReportQuery::orderByMomentAcrossAMonth()
{
    // As date texts, 01/02 would come before 15/01 and 31/01.
    store({{"202402010800", "0003"}, {"202401311700", "0002"}, {"202401151200", "0001"}, {"202402010759", "0004"}});
    ReportFilter f;
    f.Desde = QDate(2024, 1, 1);
    f.Hasta = QDate(2024, 2, 29);
    const QStringList expected{"15/01/2024 12:00 0001 1", "31/01/2024 17:00 0002 1", "01/02/2024 07:59 0004 1",
                               "01/02/2024 08:00 0003 1"};
    QCOMPARE(streamed(f), expected);
    const ReportRows listed = ReportQuery(*m_db, *m_cfg, *m_tags).Latest(f, 5001);
    // Checked before indexing below: QCOMPARE leaves the test on failure, so Rows[2] exists when
    // it is read.
    QCOMPARE(listed.Rows.size(), expected.size());
    QCOMPARE(listed.Rows[2].Momento, QByteArray("202402010759"));
}

void TestReportQuery::sortedAsTheListSorts_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("descending");
    QTest::addColumn<QString>("tags"); // in the order given
    // Texts compare as the list compares them: by character, upper case before lower case,
    // "Á" after "z" and the euro sign after both. Same text: by moment, then as stored.
    QTest::newRow("unsorted") << -1 << false << "0002 0001 0005 0003 0004";
    QTest::newRow("Fecha") << 0 << false << "0002 0001 0005 0003 0004";
    // Descending reverses the moment within equal dates too: 0004 at 09:00 comes before 0003 at
    // 08:00. Readings of the same moment keep their storing order both ways, so 0001 stays ahead
    // of 0005.
    QTest::newRow("Fecha descending") << 0 << true << "0004 0003 0001 0005 0002";
    QTest::newRow("Hora") << 1 << false << "0003 0002 0004 0001 0005";
    QTest::newRow("Hora descending") << 1 << true << "0001 0005 0004 0002 0003";
    QTest::newRow("Adquisidor") << 2 << false << "0003 0001 0004 0002 0005";
    QTest::newRow("Adquisidor descending") << 2 << true << "0005 0002 0004 0001 0003";
    QTest::newRow("Tag") << 3 << false << "0001 0002 0003 0004 0005";
    QTest::newRow("Tag descending") << 3 << true << "0005 0004 0003 0002 0001";
    // The stored bytes would give another order: the euro sign is 0x80 and "Á" is 0xC1, yet "Á"
    // (U+00C1) must sort before the euro sign (U+20AC). The comparison therefore has to be made on
    // decoded characters. The empty text comes first.
    QTest::newRow("Descripcion") << 4 << false << "0005 0002 0001 0004 0003";
    QTest::newRow("Descripcion descending") << 4 << true << "0003 0004 0001 0002 0005";
}

void TestReportQuery::sortedAsTheListSorts()
{
    QFETCH(int, column);
    QFETCH(bool, descending);
    QFETCH(QString, tags);
    // 0001 and 0005 share a moment to exercise the last tie-break, and 0006 lies a day past the
    // filter, so it must not appear under any sort.
    store({{"202403011000", "0001", "B", 0, "beto"},
           {"202403010900", "0002", "a", 0, "ANA"},
           {"202403020800", "0003", "1", 0, "\x80 CAJA"},
           {"202403020900", "0004", "B", 0, "\xc1NGEL"},
           {"202403011000", "0005", "a", 0, ""},
           {"202403030900", "0006", "B", 0, "fuera del filtro"}});
    ReportFilter f;
    f.Desde = QDate(2024, 3, 1);
    f.Hasta = QDate(2024, 3, 2);
    f.SortColumn = column;
    f.SortDescending = descending;
    QStringList order;
    // Date, time and tag are separated by single spaces, so section 2 is the tag.
    for (const QString& row : streamed(f)) order << row.section(QLatin1Char(' '), 2, 2);
    QCOMPARE(order.join(QLatin1Char(' ')), tags);
}

void TestReportQuery::everyRowPastTheListLimit()
{
    QList<StoredReading> rows;
    // 12000 readings three minutes apart cover 25 days, inside the March filter. The tag is the
    // counter modulo 4096 in hexadecimal, so tags repeat while the moments advance.
    const QDateTime first(QDate(2024, 3, 1), QTime(0, 0));
    for (int i = 0; i < 12000; ++i)
        rows.append(StoredReading(first.addSecs(i * 180).toString("yyyyMMddHHmm").toLatin1(),
                     QByteArray::number(i % 4096, 16).toUpper().rightJustified(4, '0')));
    store(rows);
    ReportFilter f;
    f.Desde = QDate(2024, 3, 1);
    f.Hasta = QDate(2024, 3, 31);
    ReportQuery q(*m_db, *m_cfg, *m_tags);
    // Counting comes before streaming on the same object, so it must not disturb the Start() that
    // follows.
    QCOMPARE(q.Count(f), qint64(12000));
    q.Start(f);
    ReportRow row;
    qint64 n = 0;
    QByteArray last;
    bool ordered = true;
    while (q.Next(&row)) {
        // Moments are yyyyMMddHHmm texts of equal length, so comparing bytes compares times. The
        // strict > also catches a row delivered twice, and the first row passes because anything
        // is greater than the empty text.
        ordered = ordered && row.Momento > last;
        last = row.Momento;
        ++n;
    }
    QCOMPARE(n, qint64(12000));
    QVERIFY(ordered);
    QCOMPARE(last, rows.last().Moment);

    const ReportRows listed = q.Latest(f, 5001);
    QCOMPARE(listed.Rows.size(), 5001);
    QCOMPARE(listed.Total, qint64(12000));
    QVERIFY(listed.TooMany);
    // The cap drops the oldest rows, not the newest: the list starts at index 6999 and still runs
    // in ascending order up to the last reading.
    QCOMPARE(listed.Rows.first().Momento, rows[12000 - 5001].Moment);
    QCOMPARE(listed.Rows.last().Momento, rows.last().Moment);
}

void TestReportQuery::legajoFromTheTagBase()
{
    // The tag base is given its file, saved and then loaded, in that order, before the query looks
    // anything up in it.
    m_tags->Iniciar(m_dir->filePath("quento.tar"));
    QCOMPARE(m_tags->GrabarTarjetas({TagRow{"1A2B", "ANA", "1", "", "", "1045"}}, 2), qint16(1));
    m_tags->CargarTarjetas();
    // A stored reading has no legajo of its own, so the 1045 expected below can only come from
    // looking up tag 1A2B in the tag base.
    store({{"202403150800", "1A2B", "1", 0, "ANA"}, {"202403150900", "0042", "1", 0, ""}});
    ReportFilter f;
    f.Desde = f.Hasta = QDate(2024, 3, 15);
    ReportQuery q(*m_db, *m_cfg, *m_tags);
    q.Start(f);
    ReportRow row;
    QVERIFY(q.Next(&row));
    QCOMPARE(row.Legajo, QByteArray("1045"));
    QCOMPARE(row.Descripcion, QByteArray("ANA"));
    QVERIFY(q.Next(&row));
    QCOMPARE(row.Legajo, QByteArray()); // not in the tag base
    QVERIFY(!q.Next(&row));
}

// Every kind of row the report tells apart, saved as text: the bytes match the file kept beside
// the tests, on both engines. Each row's fields are compared too, from which the other formats
// are made.
void TestReportQuery::savedBytesOnAFixture()
{
    m_tags->Iniciar(m_dir->filePath("quento.tar"));
    QCOMPARE(m_tags->GrabarTarjetas({TagRow{"1A2B", "ANA", "1", "", "", "1045"}}, 2), qint16(1));
    m_tags->CargarTarjetas();
    // The descriptions hold what a text export could alter: bytes above 0x7F, spaces at both ends,
    // an empty text, and the delimiter itself next to quotes and a tab.
    store({{"202403150800", "1A2B", "1", 0, "ANA"},
           {"202403150900", "0042", "7", 1, "Pe\xf1" "a \xc1lvarez \x80\xff"},
           {"202403151200", "00FF", "12", 20, "  con espacios  "},
           {"202403151201", "00FF", "12", 21, ""},
           {"202403160000", "FFFF", "A", 0, "ADQUISIDOR ABIERTO!"},
           {"202403162359", "0001", "1", 0, "a,b;\"c\"\t"}});
    ReportFilter f;
    f.Desde = QDate(2024, 3, 15);
    f.Hasta = QDate(2024, 3, 16);
    ReportQuery q(*m_db, *m_cfg, *m_tags);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    const ReportExport::Result saved = ReportExport::WriteRows(out, q, f, ReportExport::Format::Text, ";");
    QVERIFY2(saved.Ok, qPrintable(saved.Error));
    QCOMPARE(saved.Rows, qint64(6));
    // QUENTO_TEST_DATA must be a string literal set by the build, since it is joined to the file
    // name at compile time. The file is opened without text mode, so line endings are compared as
    // they are.
    QFile golden(QStringLiteral(QUENTO_TEST_DATA "/report_fixture.txt"));
    QVERIFY(golden.open(QIODevice::ReadOnly));
    QCOMPARE(out.data(), golden.readAll());

    struct Expected
    {
        QByteArray Fecha, Hora, Reloj, Tag, Descripcion, Legajo, Momento;
        bool Bold, Red;
    };
    // Bold follows any mark other than 0, and Red follows the novelty mark: 20 is bold only, 1 and
    // 21 are both. The FFFF row has mark 0 and is still red, so the mark alone does not decide the
    // colour.
    const QList<Expected> expected{
        {"15/03/2024", "08:00", "1", "1A2B", "ANA", "1045", "202403150800", false, false},
        {"15/03/2024", "09:00", "7", "0042", "Pe\xf1" "a \xc1lvarez \x80\xff", "", "202403150900", true, true},
        {"15/03/2024", "12:00", "12", "00FF", "  con espacios  ", "", "202403151200", true, false},
        {"15/03/2024", "12:01", "12", "00FF", "", "", "202403151201", true, true},
        {"16/03/2024", "00:00", "A", "FFFF", "ADQUISIDOR ABIERTO!", "", "202403160000", false, true},
        {"16/03/2024", "23:59", "1", "0001", "a,b;\"c\"\t", "", "202403162359", false, false}};
    // The export has already read this query to its end; Start() runs it again from the first row.
    q.Start(f);
    ReportRow row;
    for (const Expected& e : expected) {
        QVERIFY(q.Next(&row));
        QCOMPARE(row.Fecha, e.Fecha);
        QCOMPARE(row.Hora, e.Hora);
        QCOMPARE(row.Reloj, e.Reloj);
        QCOMPARE(row.Tag, e.Tag);
        QCOMPARE(row.Descripcion, e.Descripcion);
        QCOMPARE(row.Legajo, e.Legajo);
        QCOMPARE(row.Momento, e.Momento);
        QCOMPARE(row.Bold, e.Bold);
        QCOMPARE(row.Red, e.Red);
    }
    // One more call after the six expected rows, so that a surplus row would be noticed.
    QVERIFY(!q.Next(&row));
}

// Supplies a main() with no GUI application. The class is declared in this source file, so its moc
// output has to be included after it.
QTEST_GUILESS_MAIN(TestReportQuery)
#include "tst_reportquery.moc"
