/*
 * Checks how a clsRegistro takes its fields out of the raw text of one reading and how it puts
 * them together again as a line of text. The tests build the settings first, construct the record
 * on them, pass raw text to the parse calls and then compare fields or finished lines. raw() and
 * settings() carry defaults, so a test names just the parts it varies. The description and the
 * legajo are not in the raw text and are given to the record by calls of their own.
 */
#include "readings/clsRegistro.h"

#include "config/ClsCfgFile.h"

#include <QTest>

namespace {
// A raw reading: flag, year, month, day, hour, minute, "0", collector, reader, tag digits.
QByteArray raw(const QByteArray& tagDigits, const QByteArray& date = "20210315", const QByteArray& time = "0830")
{
    // The parts before the tag have fixed widths: date at offset 1, hour at 9, minute at 11,
    // collector at 14, reader at 15 and tag digits from 17 to the end. raw("6699") gives
    // "020210315083001016699". A date or time of another length would shift everything after it.
    return "0" + date + time + "0" + "1" + "01" + tagDigits;
}

// Longtag is the number of hexadecimal digits in the tag text, and ModoLegajo 1 puts the legajo
// first in the record. The backslashes in the pattern do not reach the output: the default prints
// 15/03/2021.
ClsCfgFile settings(qint16 digits = 4, const QByteArray& delimiter = ",", qint16 legajo = 0,
                    const QByteArray& pattern = "dd\\/mm\\/YYYY")
{
    ClsCfgFile cfg;
    cfg.Longtag = digits;
    cfg.Delimitador = delimiter;
    cfg.ModoLegajo = legajo;
    cfg.FormatoFecha = pattern;
    return cfg;
}

// Each call gets the whole raw text and cuts out its own part, so the caller does no slicing.
void parseAll(clsRegistro& r, const QByteArray& text)
{
    r.parseFecha(text);
    r.parseHora(text);
    r.parseReloj(text);
    r.parseLector(text);
    r.parseTarjeta(text);
}
} // namespace

class TestClsRegistro : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cutsTheRawText();
    // Qt Test pairs a slot ending in _data with the slot of the same name and runs that test once
    // for each row.
    void tagText_data();
    void tagText();
    void badTagDigitsRaiseAndKeepTheOldTag_data();
    void badTagDigitsRaiseAndKeepTheOldTag();
    void dateCarriesOver_data();
    void dateCarriesOver();
    void fileRecord_data();
    void fileRecord();
    void errorRecordIgnoresSettings();
    void shortRawTextGivesShortFields();
};

void TestClsRegistro::cutsTheRawText()
{
    const ClsCfgFile cfg = settings();
    clsRegistro r(cfg);
    // Splits as 0 | 20240315 | 0805 | 0 | 1 | 02 | 4711. Hour, minute, collector and reader differ
    // from one another, so a cut at the wrong offset shows up.
    parseAll(r, "020240315080501024711");
    QCOMPARE(r.Hora, QByteArray("08"));
    QCOMPARE(r.Minutos, QByteArray("05"));
    QCOMPARE(r.Reloj, QByteArray("1"));
    QCOMPARE(r.Lector, QByteArray("02"));
    QCOMPARE(r.getTarjetaAsDouble(), 4711.0);
    QCOMPARE(r.getFecha(), QDate(2024, 3, 15));
}

void TestClsRegistro::tagText_data()
{
    QTest::addColumn<QByteArray>("digits");
    QTest::addColumn<int>("longtouch");
    QTest::addColumn<QByteArray>("tag");
    QTest::addColumn<double>("number");
    // The digits are decimal and the tag text is their hexadecimal form: 6699 is 0x1A2B.
    QTest::newRow("6699 in 4") << QByteArray("6699") << 4 << QByteArray("1A2B") << 6699.0;
    QTest::newRow("15 padded") << QByteArray("15") << 4 << QByteArray("000F") << 15.0;
    // 7654321 is 0x74CBB1. Four digits keep the right-hand CBB1, while the number stays whole, so
    // two different numbers can share one tag text.
    QTest::newRow("cut to the right") << QByteArray("7654321") << 4 << QByteArray("CBB1") << 7654321.0;
    QTest::newRow("6699 in 6") << QByteArray("6699") << 6 << QByteArray("001A2B") << 6699.0;
    // 65536 is 0x10000, so its last four digits equal those of tag 0; just the number tells them
    // apart.
    QTest::newRow("65536 looks opened") << QByteArray("65536") << 4 << QByteArray("0000") << 65536.0;
    QTest::newRow("no digits configured") << QByteArray("6699") << 0 << QByteArray("") << 6699.0;
    QTest::newRow("leading zeros") << QByteArray("0000042") << 4 << QByteArray("002A") << 42.0;
    // The top of the signed 32-bit range; one more is refused in the bad digits test below.
    QTest::newRow("largest") << QByteArray("2147483647") << 8 << QByteArray("7FFFFFFF") << 2147483647.0;
    QTest::newRow("zero") << QByteArray("0") << 4 << QByteArray("0000") << 0.0;
}

void TestClsRegistro::tagText()
{
    QFETCH(QByteArray, digits);
    QFETCH(int, longtouch);
    QFETCH(QByteArray, tag);
    QFETCH(double, number);
    const ClsCfgFile cfg = settings(qint16(longtouch));
    clsRegistro r(cfg);
    r.parseTarjeta(raw(digits));
    QCOMPARE(r.getTarjeta(), tag);
    QCOMPARE(r.getTarjetaAsDouble(), number);
}

void TestClsRegistro::badTagDigitsRaiseAndKeepTheOldTag_data()
{
    QTest::addColumn<QByteArray>("digits");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("letters") << QByteArray("12AB");
    // One past 2147483647, the largest value accepted.
    QTest::newRow("too large") << QByteArray("2147483648");
    QTest::newRow("huge") << QByteArray("999999999999999999999999");
    QTest::newRow("negative") << QByteArray("-5");
    QTest::newRow("decimal") << QByteArray("4.0");
}

void TestClsRegistro::badTagDigitsRaiseAndKeepTheOldTag()
{
    QFETCH(QByteArray, digits);
    const ClsCfgFile cfg = settings();
    clsRegistro r(cfg);
    // A good tag goes in first, so that the checks after the failure can tell an untouched record
    // from a cleared or half-written one.
    r.parseTarjeta(raw("6699"));
    QVERIFY_THROWS_EXCEPTION(ReadingError, r.parseTarjeta(raw(digits)));
    QCOMPARE(r.getTarjeta(), QByteArray("1A2B"));
    QCOMPARE(r.getTarjetaAsDouble(), 6699.0);
}

void TestClsRegistro::dateCarriesOver_data()
{
    QTest::addColumn<QByteArray>("date");
    QTest::addColumn<QDate>("expected");
    // Excess days and months roll forward: 31 April is one day past the 30th, hence 1 May, and
    // month 13 is January of the next year.
    QTest::newRow("31 April") << QByteArray("20210431") << QDate(2021, 5, 1);
    QTest::newRow("month 13") << QByteArray("20211305") << QDate(2022, 1, 5);
    QTest::newRow("29 Feb common year") << QByteArray("20230229") << QDate(2023, 3, 1);
    QTest::newRow("29 Feb leap year") << QByteArray("20240229") << QDate(2024, 2, 29);
    // Zero counts backwards: day 0 of March is the last day of February, and in the next row month
    // 0 of 2021 is December 2020.
    QTest::newRow("day 0") << QByteArray("20210300") << QDate(2021, 2, 28);
    QTest::newRow("letters count as 0") << QByteArray("2021xx15") << QDate(2020, 12, 15);
}

void TestClsRegistro::dateCarriesOver()
{
    QFETCH(QByteArray, date);
    QFETCH(QDate, expected);
    const ClsCfgFile cfg = settings();
    clsRegistro r(cfg);
    r.parseFecha(raw("1", date));
    QCOMPARE(r.getFecha(), expected);
}

void TestClsRegistro::fileRecord_data()
{
    QTest::addColumn<QByteArray>("delimiter");
    QTest::addColumn<int>("legajoMode");
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<QByteArray>("legajo");
    QTest::addColumn<QByteArray>("line");
    const QByteArray std = "dd\\/mm\\/YYYY";
    // The fifth field is the tag in employee form and empty in tag form, but its delimiter is
    // written either way, hence the trailing comma. A description adds one more delimiter and
    // itself, and a blank one adds neither.
    QTest::newRow("tag form") << QByteArray(",") << 0 << std << QByteArray() << QByteArray()
                              << QByteArray("1A2B,15/03/2021,08:30,1,");
    QTest::newRow("tag form, description") << QByteArray(",") << 0 << std << QByteArray("ANA GOMEZ") << QByteArray()
                                           << QByteArray("1A2B,15/03/2021,08:30,1,,ANA GOMEZ");
    QTest::newRow("employee form") << QByteArray(",") << 1 << std << QByteArray("ANA GOMEZ") << QByteArray("1045")
                                   << QByteArray("1045,15/03/2021,08:30,1,1A2B,ANA GOMEZ");
    QTest::newRow("employee form, unknown tag") << QByteArray(",") << 1 << std << QByteArray()
                                                << QByteArray("XXXXXXXXXX")
                                                << QByteArray("XXXXXXXXXX,15/03/2021,08:30,1,1A2B");
    QTest::newRow("no delimiter") << QByteArray() << 0 << std << QByteArray() << QByteArray()
                                  << QByteArray("1A2B15/03/202108:301");
    QTest::newRow("tab") << QByteArray("\t") << 0 << std << QByteArray() << QByteArray()
                         << QByteArray("1A2B\t15/03/2021\t08:30\t1\t");
    QTest::newRow("blank description") << QByteArray(",") << 0 << std << QByteArray("   ") << QByteArray()
                                       << QByteArray("1A2B,15/03/2021,08:30,1,");
    QTest::newRow("YYYYmmdd") << QByteArray(",") << 0 << QByteArray("YYYYmmdd") << QByteArray() << QByteArray()
                              << QByteArray("1A2B,20210315,08:30,1,");
    // The byte must come out unchanged. The literal is split because "A" is a hexadecimal digit
    // and would otherwise be read as part of the \xd1 escape.
    QTest::newRow("8-bit description") << QByteArray(";") << 0 << std << QByteArray("PE\xd1" "A") << QByteArray()
                                       << QByteArray("1A2B;15/03/2021;08:30;1;;PE\xd1" "A");
}

void TestClsRegistro::fileRecord()
{
    QFETCH(QByteArray, delimiter);
    QFETCH(int, legajoMode);
    QFETCH(QByteArray, pattern);
    QFETCH(QByteArray, description);
    QFETCH(QByteArray, legajo);
    QFETCH(QByteArray, line);
    const ClsCfgFile cfg = settings(4, delimiter, qint16(legajoMode), pattern);
    clsRegistro r(cfg);
    parseAll(r, raw("6699"));
    r.parseDescripcion(description);
    r.parseLegajo(legajo);
    QCOMPARE(r.getFileRecord(), line);
}

void TestClsRegistro::errorRecordIgnoresSettings()
{
    // Tab, employee form and a short date pattern would each change the line if the error record
    // used them.
    const ClsCfgFile cfg = settings(4, "\t", 1, "YYmmdd");
    clsRegistro r(cfg);
    parseAll(r, raw("6699", "20210431"));
    // The date is printed as received, 2021/04/31, where getFecha() would carry it over to 1 May;
    // the error line thus shows what the collector really sent.
    QCOMPARE(r.getFileRecordWithError(), QByteArray("1A2B 2021/04/31 08:30 1"));
}

void TestClsRegistro::shortRawTextGivesShortFields()
{
    const ClsCfgFile cfg = settings();
    clsRegistro r(cfg);
    r.parseFecha("02024");
    // Ten characters end just after the first hour digit at offset 9, so the hour is "0" and the
    // minutes are empty.
    r.parseHora("0202403150");
    r.parseReloj("short");
    r.parseLector("");
    QCOMPARE(r.Hora, QByteArray("0"));
    QCOMPARE(r.Minutos, QByteArray());
    QCOMPARE(r.Reloj, QByteArray());
    QCOMPARE(r.Lector, QByteArray());
    // Thirteen characters stop before the tag's offset 17. The other parts come out short or empty
    // without complaint, but missing tag digits raise, as the empty row above does.
    QVERIFY_THROWS_EXCEPTION(ReadingError, r.parseTarjeta("0202403150805"));
}

QTEST_GUILESS_MAIN(TestClsRegistro)
#include "tst_clsregistro.moc"
