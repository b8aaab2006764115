/*
 * Checks how one report row becomes a delimited text line, a CSV line or a list of print cells,
 * and how a report file is replaced or appended to. Rows come from one fixture that varies only
 * the description, the file number and two flags, so the remaining fields are the same in each
 * expected line. CSV output is read back by a small parser here and by Python's, and text output
 * is converted with iconv, so the formats are judged by independent readers as well as by their
 * bytes. The last test makes the writing callback fail after it has already put bytes out.
 */
#include "readings/ReportQuery.h"
#include "reports/ReportFile.h"
#include "reports/ReportFormat.h"

#include "TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using TestSupport::ReadFile;
using TestSupport::WriteFile;

namespace {

// Text is given as Windows-1252 bytes, the form the formatters take. Fecha and Momento name the
// same moment, 15 March 2024 at 08:30, so a test that changes one has to change the other.
ReportRow row(const QByteArray& descripcion, const QByteArray& legajo = "1045", bool bold = false, bool red = false)
{
    ReportRow r;
    r.Fecha = "15/03/2024";
    r.Hora = "08:30";
    r.Reloj = "1";
    r.Tag = "1A2B";
    r.Descripcion = descripcion;
    r.Legajo = legajo;
    r.Momento = "202403150830";
    r.Bold = bold;
    r.Red = red;
    return r;
}

// An RFC 4180 reader, written apart from the writer: fields split at the separator outside
// quotes, "" inside quotes is one quote, records end at CR LF outside quotes.
QList<QStringList> parseCsv(const QString& text, QChar separator)
{
    // A record is stored only when its CR LF is met, so a last line without one is missing from
    // the result. That makes the record count in the quoting test also a check on the line ending.
    QList<QStringList> records;
    QStringList fields;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // The doubled quote has to be tested before the single one, or the first of the pair
            // would close the field. The bounds check lets a quote that is the very last character
            // count as a closing one. For example, "A ""B""" yields A "B".
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                // Separators and line breaks inside quotes arrive here and stay part of the field.
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == separator) {
            fields << field;
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            // The last field has no separator after it, so the line end stores it. The extra step
            // then passes over the LF; a CR without an LF is kept as ordinary text.
            fields << field;
            records << fields;
            fields.clear();
            field.clear();
            ++i;
        } else {
            field += c;
        }
    }
    return records;
}

} // namespace

// The report's line formats and its whole-or-nothing file.
class TestReportFormat : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void textLine_data();
    void textLine();
    void csvQuoting_data();
    void csvQuoting();
    void csvThroughPython();
    void textFileThroughIconv();
    void printCells();
    void fileIsWrittenWholeOrNotAtAll_data();
    void fileIsWrittenWholeOrNotAtAll();
};

// The expected order is tag, date, time, Reloj, description. Without a description its delimiter
// goes too, so the line has four fields and no trailing comma. An empty delimiter simply runs the
// fields together.
void TestReportFormat::textLine_data()
{
    QTest::addColumn<QByteArray>("delimiter");
    QTest::addColumn<QByteArray>("descripcion");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("with description") << QByteArray(",") << QByteArray("ANA") << QByteArray("1A2B,15/03/2024,08:30,1,ANA");
    QTest::newRow("without description: four fields") << QByteArray(",") << QByteArray() << QByteArray("1A2B,15/03/2024,08:30,1");
    QTest::newRow("a description of spaces is none") << QByteArray(",") << QByteArray("   ")
                                                     << QByteArray("1A2B,15/03/2024,08:30,1");
    QTest::newRow("empty delimiter") << QByteArray() << QByteArray("ANA") << QByteArray("1A2B15/03/202408:301ANA");
    QTest::newRow("tab, Windows-1252 kept") << QByteArray("\t") << QByteArray("P\xe9rez")
                                            << QByteArray("1A2B\t15/03/2024\t08:30\t1\tP\xe9rez");
}

void TestReportFormat::textLine()
{
    QFETCH(QByteArray, delimiter);
    QFETCH(QByteArray, descripcion);
    QFETCH(QByteArray, line);
    QCOMPARE(ReportFormat::TextLine(row(descripcion), delimiter), line);
}

// Each row gives both the cell as a reader sees it and the bytes as written. The reader's view
// alone would not show needless quotes: A;B has to stay bare between commas but be quoted between
// semicolons.
void TestReportFormat::csvQuoting_data()
{
    QTest::addColumn<char>("separator");
    QTest::addColumn<QByteArray>("descripcion"); // Windows-1252, as stored
    QTest::addColumn<QByteArray>("legajo");
    QTest::addColumn<QString>("read");       // the description's cell as a CSV reader gives it
    QTest::addColumn<QString>("readLegajo");
    QTest::addColumn<QByteArray>("field"); // the description as written, UTF-8
    QTest::newRow("plain") << ',' << QByteArray("ANA GOMEZ") << QByteArray("1045") << "ANA GOMEZ" << "1045"
                           << QByteArray("ANA GOMEZ");
    QTest::newRow("a comma inside") << ',' << QByteArray("GOMEZ, ANA") << QByteArray("1045") << "GOMEZ, ANA" << "1045"
                                    << QByteArray("\"GOMEZ, ANA\"");
    QTest::newRow("quotes inside") << ',' << QByteArray("ANA \"LA JEFA\"") << QByteArray("1045") << "ANA \"LA JEFA\""
                                   << "1045" << QByteArray("\"ANA \"\"LA JEFA\"\"\"");
    QTest::newRow("a line break inside") << ',' << QByteArray("ANA\r\nGOMEZ") << QByteArray("1045") << "ANA\r\nGOMEZ"
                                         << "1045" << QByteArray("\"ANA\r\nGOMEZ\"");
    QTest::newRow("accents become UTF-8") << ',' << QByteArray("JOS\xc9 P\xc9REZ") << QByteArray("1045")
                                          << QString::fromUtf8("JOSÉ PÉREZ") << "1045"
                                          << QByteArray("JOS\xc3\x89 P\xc3\x89REZ");
    QTest::newRow("a semicolon needs no quotes with commas") << ',' << QByteArray("A;B") << QByteArray("1045") << "A;B"
                                                             << "1045" << QByteArray("A;B");
    QTest::newRow("semicolons: a comma needs none") << ';' << QByteArray("GOMEZ, ANA") << QByteArray("1045")
                                                    << "GOMEZ, ANA" << "1045" << QByteArray("GOMEZ, ANA");
    QTest::newRow("semicolons: a semicolon is quoted") << ';' << QByteArray("A;B") << QByteArray("1045") << "A;B"
                                                       << "1045" << QByteArray("\"A;B\"");
    QTest::newRow("tabs") << '\t' << QByteArray("A\tB") << QByteArray("1045") << "A\tB" << "1045"
                          << QByteArray("\"A\tB\"");
    // Cells a spreadsheet would run as formulas: an apostrophe in front, and quoted.
    QTest::newRow("a formula") << ';' << QByteArray("=HYPERLINK(\"http://x\";\"y\")") << QByteArray("1045")
                               << "'=HYPERLINK(\"http://x\";\"y\")" << "1045"
                               << QByteArray("\"'=HYPERLINK(\"\"http://x\"\";\"\"y\"\")\"");
    // The file number is guarded in the same way as the description: -12 is read back as '-12.
    QTest::newRow("plus, at, minus") << ',' << QByteArray("+1+1") << QByteArray("-12") << "'+1+1" << "'-12"
                                     << QByteArray("\"'+1+1\"");
    QTest::newRow("at") << ',' << QByteArray("@SUM(A1)") << QByteArray("@x") << "'@SUM(A1)" << "'@x"
                        << QByteArray("\"'@SUM(A1)\"");
    // The leading spaces are gone from the result and the apostrophe stands directly before the
    // equals sign, so padding does not hide a formula.
    QTest::newRow("spaces before a formula") << ',' << QByteArray("  =1") << QByteArray("1045") << "'=1" << "1045"
                                             << QByteArray("\"'=1\"");
    // Only the first character of a cell counts, so hyphens further in bring neither apostrophe
    // nor quotes.
    QTest::newRow("a minus inside is no formula") << ',' << QByteArray("ANA-MARIA") << QByteArray("10-45")
                                                  << "ANA-MARIA" << "10-45" << QByteArray("ANA-MARIA");
}

void TestReportFormat::csvQuoting()
{
    QFETCH(char, separator);
    QFETCH(QByteArray, descripcion);
    QFETCH(QByteArray, legajo);
    QFETCH(QString, read);
    QFETCH(QString, readLegajo);
    QFETCH(QByteArray, field);
    ReportRow r = row(descripcion, legajo);
    const QByteArray line = ReportFormat::CsvLine(r, separator);
    QVERIFY(line.endsWith("\r\n"));
    // The description is the sixth of seven columns, so it has a separator on both sides.
    // Including them in the search shows that the cell is exactly these bytes, with no extra
    // quotes around it.
    QVERIFY2(line.contains(separator + field + separator), line.constData());
    const QList<QStringList> records =
        parseCsv(QString::fromUtf8(ReportFormat::CsvHeader(separator) + line), QLatin1Char(separator));
    // Header and row make two records even when the description holds a CR LF, because that break
    // lies inside quotes.
    QCOMPARE(records.size(), 2);
    QCOMPARE(records[0], (QStringList{"Fecha", "Hora", "Adquisidor", "Tag", "Legajo", QString::fromUtf8("Descripción"),
                                      "Marca"}));
    // The date is turned round to year-month-day, unlike in the text line and the print cells. The
    // last column is empty because the row is neither bold nor red.
    QCOMPARE(records[1], (QStringList{"2024-03-15", "08:30", "1", "1A2B", readLegajo, read, ""}));
}

// Reads the output with a parser that shares no code with this program. The first row combines the
// separator, quotes, a line break and an accent in one cell, and has both flags set; the second
// has a guarded value in both free-text columns.
void TestReportFormat::csvThroughPython()
{
    const QString python = QStandardPaths::findExecutable("python3");
    if (python.isEmpty()) QSKIP("python3 is not installed");
    QTemporaryDir dir;
    const QString path = dir.filePath("informe.csv");
    // The byte order mark is put in front here, as CsvHeader gives only the heading line. Python's
    // utf-8-sig takes it off again; otherwise it would stick to the first heading.
    WriteFile(path, "\xef\xbb\xbf" + ReportFormat::CsvHeader(';') +
                        ReportFormat::CsvLine(row("GOMEZ; \"ANA\"\r\nJOS\xc9", "", true, true), ';') +
                        ReportFormat::CsvLine(row("=1+2", "-7"), ';'));
    QProcess p;
    p.start(python, {"-c", "import csv,json,sys\n"
                           "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
                           "    print(json.dumps(list(csv.reader(f, delimiter=';'))))\n",
                     path});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    const QByteArray json = p.readAllStandardOutput().trimmed();
    // Marca reads "Novedad" for the row with both flags set and is empty for the other.
    const QByteArray expected =
        "[[\"Fecha\", \"Hora\", \"Adquisidor\", \"Tag\", \"Legajo\", \"Descripci\\u00f3n\", \"Marca\"], "
        "[\"2024-03-15\", \"08:30\", \"1\", \"1A2B\", \"\", \"GOMEZ; \\\"ANA\\\"\\r\\nJOS\\u00c9\", \"Novedad\"], "
        "[\"2024-03-15\", \"08:30\", \"1\", \"1A2B\", \"'-7\", \"'=1+2\", \"\"]]";
    QCOMPARE(json, expected);
}

void TestReportFormat::textFileThroughIconv()
{
    // The integrator's guide's way to read a Windows-1252 readings file where UTF-8 is expected.
    const QString bash = QStandardPaths::findExecutable("bash");
    const QString iconv = QStandardPaths::findExecutable("iconv");
    if (bash.isEmpty() || iconv.isEmpty()) QSKIP("bash or iconv is not installed");
    QTemporaryDir dir;
    // TextLine gives no line ending, unlike CsvLine, so it is added here. The literal is split
    // after \xd1 because the E that follows is a hex digit and would be read as part of the
    // escape. Byte 0x80 is the euro sign in Windows-1252 but a control character in Latin-1, so it
    // tells the two encodings apart.
    WriteFile(dir.filePath("lecturas.txt"), ReportFormat::TextLine(row("P\xc9REZ NU\xd1" "EZ \x80"), ",") + "\r\n");
    QProcess p;
    p.setWorkingDirectory(dir.path());
    // The redirection needs a shell, and the bare file names need the working directory set above.
    p.start(bash, {"-c", "iconv -f WINDOWS-1252 -t UTF-8 lecturas.txt > lecturas-utf8.txt"});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(ReadFile(dir.filePath("lecturas-utf8.txt")),
             QByteArray("1A2B,15/03/2024,08:30,1,P\xc3\x89REZ NU\xc3\x91" "EZ \xe2\x82\xac\r\n"));
}

// Print cells leave out the file number and mark a bold row with an asterisk before the
// description. There have to be as many cells as headings in Columns(), in the same order.
void TestReportFormat::printCells()
{
    QCOMPARE(ReportFormat::PrintCells(row("ANA", "", true)),
             (QStringList{"15/03/2024", "08:30", "1", "1A2B", "*ANA"}));
    QCOMPARE(ReportFormat::PrintCells(row("ANA")), (QStringList{"15/03/2024", "08:30", "1", "1A2B", "ANA"}));
    QCOMPARE(ReportFormat::Columns(),
             (QStringList{"Fecha", "Hora", "Adquisidor", "Tag", QString::fromUtf8("Descripción")}));
}

// The file starts out holding "old", and any failure must leave exactly that. The successful rows
// differ in whether "new" takes its place or follows it.
void TestReportFormat::fileIsWrittenWholeOrNotAtAll_data()
{
    QTest::addColumn<bool>("append");
    QTest::addColumn<int>("failure"); // 0 none, 1 the writer says no, 2 the writer raises
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("replace") << false << 0 << QByteArray("new\r\n");
    QTest::newRow("append") << true << 0 << QByteArray("old\r\nnew\r\n");
    QTest::newRow("replace that fails") << false << 1 << QByteArray("old\r\n");
    QTest::newRow("append that fails") << true << 1 << QByteArray("old\r\n");
    QTest::newRow("append broken off by an error") << true << 2 << QByteArray("old\r\n");
}

void TestReportFormat::fileIsWrittenWholeOrNotAtAll()
{
    QFETCH(bool, append);
    QFETCH(int, failure);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    const QString path = dir.filePath("EX.txt");
    WriteFile(path, "old\r\n");
    QString error;
    bool ok = false;
    try {
        ok = ReportFile::Write(
            path, append ? ReportFile::Mode::Append : ReportFile::Mode::Replace,
            [&](QIODevice& out, QString* why) {
                // The bytes go out before either failure, so the test covers output that was begun
                // and has to be dropped, not just a refusal at the start.
                out.write("new\r\n");
                if (failure == 2) throw std::runtime_error("query broke off");
                if (failure == 1) *why = "disk full";
                return failure == 0;
            },
            &error);
    } catch (const std::runtime_error&) {
        // An exception from the callback passes through Write to its caller, and only that case
        // may end here. The assignment never happens, so ok is still false for the check below.
        QCOMPARE(failure, 2);
    }
    QCOMPARE(ok, failure == 0);
    // The callback's own reason reaches the caller unchanged through the error argument.
    if (failure == 1) QCOMPARE(error, QString("disk full"));
    QCOMPARE(ReadFile(path), after);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"EX.txt"}); // no temporary file left
}

// Nothing here draws, so a core application object is enough.
QTEST_GUILESS_MAIN(TestReportFormat)
#include "tst_reportformat.moc"
