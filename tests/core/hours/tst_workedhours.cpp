/*
 * Stores readings in a new database, computes the worked hours from them and compares the result,
 * mostly as JSON text written by hand. init() builds the directory, connection, configuration and
 * tag base again for each data row, so no rule or reading passes from one row to the next. A test
 * first reads its [HORAS] rules into the configuration if it has them, then calls store(), and
 * only then WorkedHours::Compute with a period and, if wanted, one person. HoursExport::Json turns
 * the result into the compared text, so a change in that form breaks these tests too.
 */
#include "hours/HoursExport.h"
#include "hours/WorkedHours.h"

#include "config/ClsCfgFile.h"
#include "config/IniFile.h"
#include "db/DatabaseConnection.h"
#include "db/DatabaseSchema.h"
#include "tags/ClsTarjetas.h"

#include "StoredReading.h"
#include "TestEngine.h"

#include <QTemporaryDir>
#include <QTest>

// The worked hours of hand-computed days, from readings stored as a download stores them, on
// quento.qdf and on a database on the test server.
class TestWorkedHours : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Global data: each test below runs once for every engine row, multiplied by its own data
    // rows.
    void initTestCase_data() { TestEngine::AddRows(); }
    void init();
    void cleanup();
    void days_data();
    void days();
    void onePerson_data();
    void onePerson();
    void farBounds_data();
    void farBounds();

private:
    // Readings as "yyyyMMddHHmm TAG", one with " dañada" after it stored with a damaged
    // time, with " movida" filed under the next minute; tag base rows as "TAG LEGAJO DESCRIPCION".
    void store(const QStringList& readings, const QStringList& tagBase);

    TestEngine m_engine;
    std::unique_ptr<QTemporaryDir> m_dir;
    // Members are destroyed in reverse order, so the connection goes before the directory that its
    // database path points into, even if cleanup() has not run.
    std::unique_ptr<DatabaseConnection> m_db;
    std::unique_ptr<ClsCfgFile> m_cfg;
    std::unique_ptr<ClsTarjetas> m_tags;
};

// Runs before every data row, not once per test. The schema must exist before store() inserts
// readings, and the tag base needs its file path before it is written or loaded.
void TestWorkedHours::init()
{
    QUENTO_TEST_ENGINE(m_engine);
    m_dir = std::make_unique<QTemporaryDir>();
    m_db = std::make_unique<DatabaseConnection>();
    m_engine.Open(*m_db, m_dir->filePath("quento.qdf"));
    DatabaseSchema::Create(*m_db);
    m_cfg = std::make_unique<ClsCfgFile>();
    m_tags = std::make_unique<ClsTarjetas>();
    m_tags->Iniciar(m_dir->filePath("quento.tar"));
}

// The connection is dropped before the engine is reset and the directory removed, since a database
// file still open could not be deleted on Windows. The configuration can stay, as init() replaces
// it.
void TestWorkedHours::cleanup()
{
    m_tags.reset();
    m_db.reset();
    m_engine.Reset();
    m_dir.reset();
}

// Fields are split at single spaces, so a description cannot hold one. The tag base is written
// only when there are rows, but it is loaded in either case.
void TestWorkedHours::store(const QStringList& readings, const QStringList& tagBase)
{
    QList<TagRow> rows;
    for (const QString& line : tagBase) {
        const QStringList f = line.split(' ');
        // The legajo sits last in the row although it comes second in the text; a missing
        // description becomes empty through value(), while tag and legajo must be there.
        rows << TagRow{f[0].toLatin1(), f.value(2).toLatin1(), "1", "", "", f[1].toLatin1()};
    }
    if (!rows.isEmpty()) QCOMPARE(m_tags->GrabarTarjetas(rows, 2), qint16(1));
    m_tags->CargarTarjetas();
    m_db->Execute("BEGIN");
    for (const QString& line : readings) {
        const QStringList f = line.split(' ');
        // The reading carries its own description, "EMPLEADO " and the tag, which is what the
        // expected JSON shows for people outside the tag base.
        const StoredReading r(f[0].toLatin1(), f[1].toLatin1(), "1", 0, "EMPLEADO " + f[1].toLatin1());
        m_db->Execute(r.Sql());
        // value(2) is empty for a plain reading, so neither update runs. Both updates find the row
        // by minute and tag, so two equal readings would be changed together.
        if (f.value(2) == QStringLiteral("dañada"))
            m_db->Execute(QStringLiteral("UPDATE reg SET reghor='ZZ' WHERE regfyh='%1' AND regnun='%2';").arg(f[0], f[1]));
        if (f.value(2) == QStringLiteral("movida")) // filed under another minute than it holds
            m_db->Execute(QStringLiteral("UPDATE reg SET regfyh='%1' WHERE regfyh='%2' AND regnun='%3';")
                              .arg(QString::number(f[0].toLongLong() + 1), f[0], f[1]));
    }
    m_db->Execute("COMMIT");
}

void TestWorkedHours::days_data()
{
    QTest::addColumn<QByteArray>("rules"); // [HORAS] lines of quento.ini
    QTest::addColumn<QStringList>("tagBase");
    QTest::addColumn<QStringList>("readings");
    QTest::addColumn<QDate>("desde");
    QTest::addColumn<QDate>("hasta");
    QTest::addColumn<QByteArray>("json");
    const QDate d15(2024, 3, 15), d16(2024, 3, 16);
    // Expected JSON for one person outside the tag base, whose tag is both the name and the end of
    // the description. The days come as ready objects joined by commas, and the minutes are the
    // person's total over them.
    auto one = [](const QByteArray& person, const QByteArray& days, int minutes, int invalid = 0) {
        return "{\"personas\":[{\"persona\":\"" + person + "\",\"descripcion\":\"EMPLEADO " + person +
               "\",\"minutos\":" + QByteArray::number(minutes) + ",\"dias\":[" + days + "]}],\"invalidas\":" +
               QByteArray::number(invalid) + "}";
    };

    QTest::newRow("ordinary day") << QByteArray() << QStringList() << QStringList{"202403150800 0001", "202403151700 0001"}
                                  << d15 << d15
                                  << one("0001", R"({"dia":"2024-03-15","pares":[["08:00","17:00"]],"minutos":540,"observacion":""})", 540);
    QTest::newRow("lunch break: four punches")
        << QByteArray() << QStringList()
        << QStringList{"202403150800 0001", "202403151200 0001", "202403151300 0001", "202403151730 0001"} << d15 << d15
        << one("0001", R"({"dia":"2024-03-15","pares":[["08:00","12:00"],["13:00","17:30"]],"minutos":510,"observacion":""})", 510);
    QTest::newRow("odd count: the last punch has no exit")
        << QByteArray() << QStringList()
        << QStringList{"202403150800 0001", "202403151200 0001", "202403151300 0001"} << d15 << d15
        << one("0001", R"({"dia":"2024-03-15","pares":[["08:00","12:00"],["13:00",null]],"minutos":240,"observacion":"falta salida"})", 240);
    // No VENTANA is given, so the default window must take in 08:01 and 08:03. If just one of them
    // counted, it would become the exit of 08:00 and leave 17:00 open.
    QTest::newRow("repeated punches inside the window count once")
        << QByteArray() << QStringList()
        << QStringList{"202403150800 0001", "202403150801 0001", "202403150803 0001", "202403151700 0001"} << d15 << d15
        << one("0001", R"({"dia":"2024-03-15","pares":[["08:00","17:00"]],"minutos":540,"observacion":""})", 540);
    // 08:03 is three minutes after 08:00 and the window is two, so it counts as the exit, and
    // 17:00 opens a pair that nothing closes.
    QTest::newRow("a punch just past the window counts")
        << QByteArray("VENTANA=2\n") << QStringList()
        << QStringList{"202403150800 0001", "202403150803 0001", "202403151700 0001"} << d15 << d15
        << one("0001", R"({"dia":"2024-03-15","pares":[["08:00","08:03"],["17:00",null]],"minutos":3,"observacion":"falta salida"})", 3);
    // Of the two punches at 08:00 one remains even with a window of zero, and 08:01 is its exit.
    QTest::newRow("no window: only the same minute repeats")
        << QByteArray("VENTANA=0\n") << QStringList()
        << QStringList{"202403150800 0001", "202403150800 0001", "202403150801 0001"} << d15 << d15
        << one("0001", R"({"dia":"2024-03-15","pares":[["08:00","08:01"]],"minutos":1,"observacion":""})", 1);
    QTest::newRow("night shift, day changing at 00:00: two days without exit")
        << QByteArray() << QStringList() << QStringList{"202403152200 0001", "202403160600 0001"} << d15 << d16
        << one("0001", R"({"dia":"2024-03-15","pares":[["22:00",null]],"minutos":0,"observacion":"falta salida"},)"
                       R"({"dia":"2024-03-16","pares":[["06:00",null]],"minutos":0,"observacion":"falta salida"})", 0);
    // With the change at 12:00 the work day of the 15th runs to 12:00 on the 16th, so 06:00 closes
    // the pair opened at 22:00: 480 minutes, all on the 15th.
    QTest::newRow("night shift, day changing at 12:00: the day it began")
        << QByteArray("CAMBIODIA=12:00\n") << QStringList() << QStringList{"202403152200 0001", "202403160600 0001"}
        << d15 << d16
        << one("0001", R"({"dia":"2024-03-15","pares":[["22:00","06:00"]],"minutos":480,"observacion":""})", 480);
    // The punches of both tags are merged by time before pairing: the exit at 12:00 comes from
    // another tag than the entry at 08:00. The tag 0042 has no legajo and stands as a person of
    // its own.
    QTest::newRow("a person with two tags")
        << QByteArray() << QStringList{"1A2B 1045 ANA", "00C3 1045 ANA"}
        << QStringList{"202403150800 1A2B", "202403151200 00C3", "202403151300 00C3", "202403151700 1A2B", "202403150900 0042"}
        << d15 << d15
        << QByteArray(R"({"personas":[{"persona":"0042","descripcion":"EMPLEADO 0042","minutos":0,"dias":[{"dia":"2024-03-15","pares":[["09:00",null]],"minutos":0,"observacion":"falta salida"}]},)"
                      R"({"persona":"1045","descripcion":"ANA","minutos":480,"dias":[{"dia":"2024-03-15","pares":[["08:00","12:00"],["13:00","17:00"]],"minutos":480,"observacion":""}]}],"invalidas":0})");
    // Compared as text, 10 would come before 9; by value the order is 0004, 9, 10, and A1 follows
    // because it is no number.
    QTest::newRow("persons in order: numbers by value, then texts")
        << QByteArray() << QStringList{"0001 10 DIEZ", "0002 9 NUEVE", "0003 A1 LETRAS"}
        << QStringList{"202403150800 0001", "202403150800 0002", "202403150800 0003", "202403150800 0004"} << d15 << d15
        << QByteArray(R"({"personas":[)"
                      R"({"persona":"0004","descripcion":"EMPLEADO 0004","minutos":0,"dias":[{"dia":"2024-03-15","pares":[["08:00",null]],"minutos":0,"observacion":"falta salida"}]},)"
                      R"({"persona":"9","descripcion":"NUEVE","minutos":0,"dias":[{"dia":"2024-03-15","pares":[["08:00",null]],"minutos":0,"observacion":"falta salida"}]},)"
                      R"({"persona":"10","descripcion":"DIEZ","minutos":0,"dias":[{"dia":"2024-03-15","pares":[["08:00",null]],"minutos":0,"observacion":"falta salida"}]},)"
                      R"({"persona":"A1","descripcion":"LETRAS","minutos":0,"dias":[{"dia":"2024-03-15","pares":[["08:00",null]],"minutos":0,"observacion":"falta salida"}]}],"invalidas":0})");
    // 233 minutes: 15.53 quarters, 240; 248: 16.53 quarters, 255.
    QTest::newRow("rounding to 15 minutes, each pair to the nearest")
        << QByteArray("REDONDEO=15\n") << QStringList()
        << QStringList{"202403150807 0001", "202403151200 0001", "202403151300 0001", "202403151708 0001"} << d15 << d15
        << one("0001", R"({"dia":"2024-03-15","pares":[["08:07","12:00"],["13:00","17:08"]],"minutos":495,"observacion":""})", 495);
    // 08:00 to 12:05 is 245 minutes, 24.5 tens, which becomes 250.
    QTest::newRow("rounding to 10 minutes, a half goes up")
        << QByteArray("REDONDEO=10\n") << QStringList() << QStringList{"202403150800 0001", "202403151205 0001"} << d15
        << d15 << one("0001", R"({"dia":"2024-03-15","pares":[["08:00","12:05"]],"minutos":250,"observacion":""})", 250);
    // Only the 15th is asked for, yet its exit is at 06:00 on the 16th, so readings past the last
    // calendar day are needed. The 06:00 of the 15th belongs to the shift of the 14th and must not
    // appear.
    QTest::newRow("period starting and ending inside night shifts, day changing at 12:00")
        << QByteArray("CAMBIODIA=12:00\n") << QStringList()
        << QStringList{"202403142200 0001", "202403150600 0001", "202403152200 0001", "202403160600 0001"} << d15 << d15
        << one("0001", R"({"dia":"2024-03-15","pares":[["22:00","06:00"]],"minutos":480,"observacion":""})", 480);
    // The 22:00 of the 14th lies outside the period and must not take 06:00 as its exit; 06:00
    // opens the pair that 14:00 closes.
    QTest::newRow("period starting inside a night shift, day changing at 00:00")
        << QByteArray() << QStringList() << QStringList{"202403142200 0001", "202403150600 0001", "202403151400 0001"}
        << d15 << d15
        << one("0001", R"({"dia":"2024-03-15","pares":[["06:00","14:00"]],"minutos":480,"observacion":""})", 480);
    // 00:01 is two minutes after 23:59 and is dropped as its repeat, although it falls on the next
    // day. Kept, it would pair with 07:00 and leave 15:00 without exit.
    QTest::newRow("a repeat across the change of day stays with the first punch")
        << QByteArray() << QStringList()
        << QStringList{"202403151559 0001", "202403152359 0001", "202403160001 0001", "202403160700 0001", "202403161500 0001"}
        << d15 << d16
        << one("0001", R"({"dia":"2024-03-15","pares":[["15:59","23:59"]],"minutos":480,"observacion":""},)"
                       R"({"dia":"2024-03-16","pares":[["07:00","15:00"]],"minutos":480,"observacion":""})", 960);
    // The punch that makes 00:01 a repeat is from the day before the period, so it has to be known
    // here although that day is not listed.
    QTest::newRow("the same repeat when the period starts on the later day")
        << QByteArray() << QStringList()
        << QStringList{"202403151559 0001", "202403152359 0001", "202403160001 0001", "202403160700 0001", "202403161500 0001"}
        << d16 << d16 << one("0001", R"({"dia":"2024-03-16","pares":[["07:00","15:00"]],"minutos":480,"observacion":""})", 480);
    // Three readings are left out and counted: the damaged one, the one with tag 0000 and the
    // moved one. The two that remain, 08:00 and 17:00, still make a full pair.
    QTest::newRow("damaged or moved readings and the opened-collector mark are left out and counted; the day is marked")
        << QByteArray() << QStringList()
        << QStringList{"202403150800 0001", "202403150900 0001 dañada", "202403151000 0000", "202403151100 0001 movida",
                       "202403151700 0001"}
        << d15 << d15
        << one("0001", R"({"dia":"2024-03-15","pares":[["08:00","17:00"]],"minutos":540,"observacion":"lectura dañada"})", 540, 3);
    // The 16th has no pair at all but is listed with an empty array, so the damaged reading is not
    // lost from sight.
    QTest::newRow("a day whose only reading is damaged is shown, marked")
        << QByteArray() << QStringList()
        << QStringList{"202403150800 0001", "202403151700 0001", "202403160800 0001 dañada"} << d15 << d16
        << one("0001", R"({"dia":"2024-03-15","pares":[["08:00","17:00"]],"minutos":540,"observacion":""},)"
                       R"({"dia":"2024-03-16","pares":[],"minutos":0,"observacion":"lectura dañada"})", 540, 1);
    QTest::newRow("a damaged exit with no exit left: both told")
        << QByteArray() << QStringList() << QStringList{"202403150800 0001", "202403151700 0001 dañada"} << d15 << d15
        << one("0001", R"({"dia":"2024-03-15","pares":[["08:00",null]],"minutos":0,"observacion":"falta salida, lectura dañada"})", 0, 1);
    QTest::newRow("quotes and backslashes escaped in the JSON")
        << QByteArray() << QStringList{"0001 7 Ana\"B\\C"} << QStringList{"202403150800 0001", "202403151700 0001"} << d15
        << d15
        << QByteArray(R"({"personas":[{"persona":"7","descripcion":"Ana\"B\\C","minutos":540,"dias":[{"dia":"2024-03-15","pares":[["08:00","17:00"]],"minutos":540,"observacion":""}]}],"invalidas":0})");
    QTest::newRow("nothing in the period") << QByteArray() << QStringList() << QStringList{"202403140800 0001"} << d15 << d15
                                           << QByteArray(R"({"personas":[],"invalidas":0})");
}

void TestWorkedHours::days()
{
    QFETCH(QByteArray, rules);
    QFETCH(QStringList, tagBase);
    QFETCH(QStringList, readings);
    QFETCH(QDate, desde);
    QFETCH(QDate, hasta);
    QFETCH(QByteArray, json);
    // With empty rules the section has no keys, and the rows that expect default behaviour rely on
    // that. The rules must be read before Compute is called.
    IniFile ini;
    ini.SetText("[HORAS]\n" + rules);
    m_cfg->Horas.Read(ini);
    store(readings, tagBase);
    HoursFilter f;
    f.Desde = desde;
    f.Hasta = hasta;
    const HoursResult r = WorkedHours::Compute(*m_db, *m_cfg, *m_tags, f);
    // Checked before the JSON, so that a failed computation shows its own message instead of a
    // difference in the listing.
    QCOMPARE(r.Error, QString());
    QCOMPARE(HoursExport::Json(r), json);
}

void TestWorkedHours::onePerson_data()
{
    QTest::addColumn<QByteArray>("legajo");
    QTest::addColumn<QByteArray>("tag");
    QTest::addColumn<QByteArray>("json");
    const QByteArray ana =
        R"({"personas":[{"persona":"1045","descripcion":"ANA","minutos":480,"dias":[{"dia":"2024-03-15","pares":[["08:00","12:00"],["13:00","17:00"]],"minutos":480,"observacion":""}]}],"invalidas":0})";
    QTest::newRow("by legajo: both tags") << QByteArray("1045") << QByteArray() << ana;
    QTest::newRow("by one of the tags: the whole person") << QByteArray() << QByteArray("00C3") << ana;
    QTest::newRow("by a tag outside the tag base")
        << QByteArray() << QByteArray("0042")
        << QByteArray(R"({"personas":[{"persona":"0042","descripcion":"EMPLEADO 0042","minutos":0,"dias":[{"dia":"2024-03-15","pares":[["09:00",null]],"minutos":0,"observacion":"falta salida"}]}],"invalidas":0})");
    // A legajo without readings is no error: the test expects an empty Error and an empty list.
    QTest::newRow("a legajo nobody has") << QByteArray("77") << QByteArray() << QByteArray(R"({"personas":[],"invalidas":0})");
}

// One person's hours: read tag by tag, the same as in the listing of everyone.
void TestWorkedHours::onePerson()
{
    QFETCH(QByteArray, legajo);
    QFETCH(QByteArray, tag);
    QFETCH(QByteArray, json);
    // The reading with tag 0000 would count as invalid in a listing of everyone, but the expected
    // JSON has 0 here: it belongs to none of the people asked for.
    store({"202403150800 1A2B", "202403151200 00C3", "202403151300 00C3", "202403151700 1A2B", "202403150900 0042",
           "202403151000 0000"},
          {"1A2B 1045 ANA", "00C3 1045 ANA"});
    HoursFilter f;
    f.Desde = f.Hasta = QDate(2024, 3, 15);
    // Each row fills only one of these two and leaves the other empty. A tag found in the tag base
    // leads to its legajo, so 00C3 also brings the punches of 1A2B.
    f.Legajo = legajo;
    f.Tag = tag;
    const HoursResult r = WorkedHours::Compute(*m_db, *m_cfg, *m_tags, f);
    QCOMPARE(r.Error, QString());
    QCOMPARE(HoursExport::Json(r), json);
}

// The farthest days a period may name give the same people as the nearest ones, whatever
// the hour at which the work day changes.
void TestWorkedHours::farBounds_data()
{
    QTest::addColumn<QByteArray>("change");
    for (const char* change : {"00:00", "06:00", "12:00", "23:59"}) QTest::newRow(change) << QByteArray(change);
}

void TestWorkedHours::farBounds()
{
    QFETCH(QByteArray, change);
    IniFile ini;
    ini.SetText("[HORAS]\nCAMBIODIA=" + change + "\n");
    m_cfg->Horas.Read(ini);
    store({"202403150800 0001", "202403151700 0001", "202612171300 0002", "202612171400 0002"}, {});
    HoursFilter nearest;
    // A day of margin is needed before the first reading: with the change at 12:00, the 08:00 of
    // the 15th belongs to the work day of the 14th.
    nearest.Desde = QDate(2024, 3, 14);
    nearest.Hasta = QDate(2026, 12, 18);
    // Computed rather than written out, because the pairs depend on the hour of change: at 00:00
    // the two punches of 0001 are one pair, at 12:00 they fall on two work days.
    const QByteArray expected = HoursExport::Json(WorkedHours::Compute(*m_db, *m_cfg, *m_tags, nearest));
    // Both people must be in the reference; otherwise two empty listings would be equal and the
    // loop would prove nothing.
    QVERIFY(expected.contains("\"0001\"") && expected.contains("\"0002\""));
    // With a change after 00:00 the work day of 9999-12-31 ends in the year 10000, which four
    // digits cannot hold, and nothing before 0001-01-01 has a positive year. 9999-12-30 tries the
    // last day whose end still fits.
    for (const QDate& desde : {QDate(1900, 1, 1), QDate(1, 1, 1), nearest.Desde})
        for (const QDate& hasta : {QDate(9999, 12, 31), QDate(9999, 12, 30), nearest.Hasta}) {
            HoursFilter f;
            f.Desde = desde;
            f.Hasta = hasta;
            const HoursResult r = WorkedHours::Compute(*m_db, *m_cfg, *m_tags, f);
            QCOMPARE(r.Error, QString());
            QCOMPARE(HoursExport::Json(r), expected);
        }
}

QTEST_GUILESS_MAIN(TestWorkedHours)
#include "tst_workedhours.moc"
