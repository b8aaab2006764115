/*
 * Tests three text conversions: dates written by a stored pattern, text cells for a CSV file, and
 * text to and from Windows-1252 bytes. The CSV and the byte tests go both ways, since what is
 * written must be read back unchanged. Each test stands alone and needs no set-up.
 */
#include "app/Ansi.h"
#include "app/CsvCells.h"
#include "app/DateFormat.h"

#include <QTest>

class TestTextFormats : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void storedDatePatterns_data();
    void storedDatePatterns();
    void ansiRoundTripsEveryByte();
    void ansiMapsTheSpanishLettersAndEuro();
    void csvTextCells_data();
    void csvTextCells();
};

void TestTextFormats::storedDatePatterns_data()
{
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QByteArray>("text");
    // The pattern holds a backslash before each slash, which must not show in the result.
    QTest::newRow("dd/mm/YY") << QByteArray("dd\\/mm\\/YY") << QByteArray("25/03/21");
    QTest::newRow("dd/mm/YYYY") << QByteArray("dd\\/mm\\/YYYY") << QByteArray("25/03/2021");
    QTest::newRow("mm/dd/YY") << QByteArray("mm\\/dd\\/YY") << QByteArray("03/25/21");
    QTest::newRow("mm/dd/YYYY") << QByteArray("mm\\/dd\\/YYYY") << QByteArray("03/25/2021");
    QTest::newRow("YY/mm/dd") << QByteArray("YY\\/mm\\/dd") << QByteArray("21/03/25");
    QTest::newRow("YYYY/mm/dd") << QByteArray("YYYY\\/mm\\/dd") << QByteArray("2021/03/25");
    QTest::newRow("YYmmdd") << QByteArray("YYmmdd") << QByteArray("210325");
    QTest::newRow("YYYYmmdd") << QByteArray("YYYYmmdd") << QByteArray("20210325");
    QTest::newRow("lower-case and plain slash") << QByteArray("yyyy-mm/dd") << QByteArray("2021-03/25");
}

void TestTextFormats::storedDatePatterns()
{
    QFETCH(QByteArray, pattern);
    QFETCH(QByteArray, text);
    // Day 25 cannot be a month, so swapped fields would show.
    QCOMPARE(DateFormat::Format(QDate(2021, 3, 25), pattern), text);
}

void TestTextFormats::csvTextCells_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("cell"); // with ';' between cells
    QTest::newRow("plain") << "Ana" << "Ana";
    QTest::newRow("empty") << "" << "";
    // A spreadsheet would take the text as a formula, so the cell gets an apostrophe in front and
    // is put in quotes.
    QTest::newRow("equals") << "=1+1" << "\"'=1+1\"";
    QTest::newRow("plus") << "+34" << "\"'+34\"";
    QTest::newRow("minus") << "-1" << "\"'-1\"";
    QTest::newRow("at") << "@A1" << "\"'@A1\"";
    QTest::newRow("tab") << "\t=1" << "\"'\t=1\"";
    QTest::newRow("carriage return") << "\r=1" << "\"'\r=1\"";
    QTest::newRow("quotes in a formula") << "=\"a\"" << "\"'=\"\"a\"\"\"";
    // An apostrophe before a formula character is one more to drop on the way back.
    QTest::newRow("apostrophe, then equals") << "'=1" << "\"''=1\"";
    // With no formula character after it, an apostrophe needs no second one and the cell stays as
    // it is.
    QTest::newRow("apostrophe alone") << "'" << "'";
    QTest::newRow("apostrophe, then text") << "'abc" << "'abc";
    QTest::newRow("two apostrophes") << "''" << "''";
    QTest::newRow("a formula character inside") << "a=b-c" << "a=b-c";
    QTest::newRow("the separator") << "a;b" << "\"a;b\"";
    QTest::newRow("a comma is no separator here") << "a,b" << "a,b";
    QTest::newRow("space in front") << " =1" << "\" =1\"";
}

void TestTextFormats::csvTextCells()
{
    QFETCH(QString, text);
    QFETCH(QString, cell);
    QCOMPARE(CsvCells::Text(text, ';'), cell);
    // What the reader gets from the cell's quotes, turned back into the text.
    QString unquoted = cell;
    // The cell "'=""a""" becomes '="a" here, and Plain then drops the apostrophe to give ="a". In
    // 'abc the apostrophe belongs to the text, so Plain must leave it.
    if (unquoted.startsWith(QLatin1Char('"'))) unquoted = unquoted.mid(1).chopped(1).replace("\"\"", "\"");
    QCOMPARE(CsvCells::Plain(unquoted), text);
}

void TestTextFormats::ansiRoundTripsEveryByte()
{
    QByteArray all;
    for (int b = 0; b < 256; ++b) all.append(char(b));
    // Windows-1252 leaves a few bytes, such as 0x81, without a character; they too must come back
    // unchanged.
    QCOMPARE(Ansi::FromUnicode(Ansi::ToUnicode(all)), all);
}

void TestTextFormats::ansiMapsTheSpanishLettersAndEuro()
{
    QCOMPARE(Ansi::ToUnicode("Configuraci\xf3n"), QStringLiteral("Configuración"));
    QCOMPARE(Ansi::FromUnicode(QStringLiteral("Ñandú €")), QByteArray("\xd1" "and\xfa \x80"));
    // A character without a Windows-1252 code becomes a question mark and is lost, where
    // InputRules::StorableText refuses such a text.
    QCOMPARE(Ansi::FromUnicode(QStringLiteral("中")), QByteArray("?"));
}

QTEST_GUILESS_MAIN(TestTextFormats)
#include "tst_textformats.moc"
