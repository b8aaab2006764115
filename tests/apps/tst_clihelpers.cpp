/*
 * Qt Test cases for the helpers of a command-line tool, run without a GUI. A slot ending in _data
 * fills a table, and its partner is called once per row and reads the columns by name with QFETCH.
 * The helpers are called directly with literal input, so no tool is started and no row depends on
 * another. The password case builds a real pipe and therefore exists on Unix alone.
 */
#include "CliArgs.h"
#include "CliConsole.h"
#include "readings/DownloadTarget.h"
#include "registry/ClsListaRelojes.h"
#include "tags/SuspensionFile.h"

#include <QTest>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

// The pieces under the command-line tool: its option parser, the download file proposal
// and the reading of suspension lists.
class TestCliHelpers : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with its table by name, so X and X_data have to be renamed together.
    void fileNameFromPattern_data();
    void fileNameFromPattern();
    void proposal();
    void suspensionList_data();
    void suspensionList();
    void typedTag_data();
    void typedTag();
    void options_data();
    void options();
#ifdef Q_OS_UNIX
    void passwordLineFromAPipe_data();
    void passwordLineFromAPipe();
#endif
};

void TestCliHelpers::fileNameFromPattern_data()
{
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QByteArray>("name");
    // The test fixes the day at 5 March 2021; month and day are below ten, so the expected names
    // also show the zero padding.
    QTest::newRow("as the edit dialog stores it") << QByteArray("YYYYMMDD") << QByteArray("20210305");
    QTest::newRow("as the check box proposes it") << QByteArray("YYYYmmdd") << QByteArray("20210305");
    QTest::newRow("two-digit year, other order") << QByteArray("ddMMyy") << QByteArray("050321");
    QTest::newRow("other characters stay") << QByteArray("Q-yyyy.mm") << QByteArray("Q-2021.03");
    // Four Ys are taken as the year and the fifth stays, as do a single M and a single D.
    QTest::newRow("odd letters stay") << QByteArray("YYYYY-M-D") << QByteArray("2021Y-M-D");
    QTest::newRow("no pattern at all") << QByteArray("lecturas") << QByteArray("lecturas");
}

void TestCliHelpers::fileNameFromPattern()
{
    QFETCH(QByteArray, pattern);
    QFETCH(QByteArray, name);
    QCOMPARE(DownloadTarget::FileNameFromPattern(pattern, QDate(2021, 3, 5)), name);
}

void TestCliHelpers::proposal()
{
    ClsListaRelojes reg;
    // The blanks around the path are deliberate: the proposal drops them and keeps the final
    // slash.
    reg.m_Path = "  /datos/reloj/ ";
    reg.M_Archivo = "YYYYMMDD";
    // With 1, M_Archivo is a date pattern and .txt is appended: YYYYMMDD on 15 March gives
    // 20210315.txt. With 0, further down, the name is proposed as it stands.
    reg.m_ArchivoFecha = 1;
    const QDateTime now(QDate(2021, 3, 15), QTime(8, 0));
    DownloadTarget t = DownloadTarget::Propose(reg, now);
    QCOMPARE(t.Folder, QStringLiteral("/datos/reloj/"));
    QCOMPARE(t.Name, QByteArray("20210315.txt"));
    reg.m_ArchivoFecha = 0;
    reg.M_Archivo = "DEVDAT.TXT";
    t = DownloadTarget::Propose(reg, now);
    QCOMPARE(t.Name, QByteArray("DEVDAT.TXT"));
}

void TestCliHelpers::suspensionList_data()
{
    QTest::addColumn<QByteArray>("file");
    // The column is int and QFETCH has to name that same type; the narrowing to qint16 is left to
    // the call.
    QTest::addColumn<int>("tipoNumero");
    QTest::addColumn<QList<QByteArray>>("wire");
    // 1A2B is 6699 in decimal and is padded to five digits, 06699. FF, with two characters, is
    // dropped, while the three of 00F in the next row are enough.
    QTest::newRow("hexadecimal, short and blank items skipped")
        << QByteArray("1A2B\r\nFF\r\n\r\n0C35\r\n") << 2 << QList<QByteArray>{"06699", "03125"};
    QTest::newRow("commas, quotes and spaces") << QByteArray("\"1a2b\",  0C35 ,\" 00F \"") << 2
                                               << QList<QByteArray>{"06699", "03125", "00015"};
    // Type 1 takes decimal digits, so 12A4 is passed over without ending the list. Five digits is
    // a minimum width: 099 becomes 00099, 123456 keeps its six.
    QTest::newRow("decimal collector skips hexadecimal items") << QByteArray("123456\n12A4\n099\n") << 1
                                                               << QList<QByteArray>{"123456", "00099"};
    // Hexadecimal 80000000 is 2147483648, one past the largest signed 32-bit value; 7FFFFFFF is
    // that largest value and stays.
    QTest::newRow("beyond 2147483647 is no tag number") << QByteArray("80000000\n7FFFFFFF") << 2
                                                        << QList<QByteArray>{"2147483647"};
    QTest::newRow("last item without line end") << QByteArray("1A2B") << 2 << QList<QByteArray>{"06699"};
    QTest::newRow("empty file") << QByteArray() << 2 << QList<QByteArray>{};
}

void TestCliHelpers::suspensionList()
{
    QFETCH(QByteArray, file);
    QFETCH(int, tipoNumero);
    QFETCH(QList<QByteArray>, wire);
    QCOMPARE(SuspensionFile::Parse(file, qint16(tipoNumero)), wire);
}

void TestCliHelpers::typedTag_data()
{
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<int>("tipoNumero");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("lower-case hexadecimal") << QByteArray("1a2b") << 2 << true << QByteArray("06699");
    QTest::newRow("decimal") << QByteArray("6699") << 0 << true << QByteArray("06699");
    QTest::newRow("six digits keep six") << QByteArray("123456") << 0 << true << QByteArray("123456");
    QTest::newRow("letters on a decimal collector") << QByteArray("1A") << 0 << false << QByteArray();
    QTest::newRow("not a digit") << QByteArray("1G") << 2 << false << QByteArray();
    QTest::newRow("sign") << QByteArray("-5") << 0 << false << QByteArray();
}

void TestCliHelpers::typedTag()
{
    QFETCH(QByteArray, typed);
    QFETCH(int, tipoNumero);
    QFETCH(bool, ok);
    QFETCH(QByteArray, wire);
    // The number is turned into its wire form only when ParseNumber accepted the text, which is
    // why the refused rows leave wire empty.
    quint32 value = 0;
    QCOMPARE(SuspensionFile::ParseNumber(typed, qint16(tipoNumero), &value), ok);
    if (ok) QCOMPARE(SuspensionFile::WireForm(value), wire);
}

void TestCliHelpers::options_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("result"); // the error, or "name=value;..." then "|" and the positional words

    QTest::newRow("value after the option") << QStringList{"--desde", "2024-01-01", "x"} << true
                                            << "desde=2024-01-01|x";
    QTest::newRow("value joined with =") << QStringList{"--desde=2024-01-01"} << true << "desde=2024-01-01|";
    QTest::newRow("a value may start with a dash") << QStringList{"--desde", "-x"} << true << "desde=-x|";
    // A flag has an empty value, so it shows as "novedad="; the words on both sides of it stay
    // positional, in their order.
    QTest::newRow("flag") << QStringList{"a", "--novedad", "b"} << true << "novedad=|a b";
    QTest::newRow("after -- everything is positional") << QStringList{"--", "--novedad"} << true << "|--novedad";
    QTest::newRow("unknown") << QStringList{"--nada"} << false << "Opción desconocida: --nada";
    QTest::newRow("unknown with value") << QStringList{"--nada=1"} << false << "Opción desconocida: --nada";
    QTest::newRow("single dash") << QStringList{"-n"} << false << "Opción desconocida: -n";
    QTest::newRow("twice") << QStringList{"--novedad", "--novedad"} << false << "La opción --novedad está repetida";
    QTest::newRow("missing value") << QStringList{"--desde"} << false << "Falta el valor de la opción --desde";
    QTest::newRow("value on a flag") << QStringList{"--novedad=1"} << false << "La opción --novedad no lleva valor";
}

void TestCliHelpers::options()
{
    QFETCH(QStringList, words);
    QFETCH(bool, ok);
    QFETCH(QString, result);
    CliArgs args;
    QString error;
    // The braces declare the known options: desde takes a value, novedad does not.
    QCOMPARE(args.Parse(words, {{"desde", true}, {"novedad", false}}, &error), ok);
    if (!ok) {
        QCOMPARE(error, result);
        return;
    }
    QStringList values;
    // This fixed list sets the order of the names in the compared text, whatever order the words
    // came in.
    for (const char* name : {"desde", "novedad"})
        if (args.Has(name)) values << QStringLiteral("%1=%2").arg(name, args.Value(name));
    QCOMPARE(values.join(';') + '|' + args.Positional().join(' '), result);
}

#ifdef Q_OS_UNIX
// A password read from a pipe: a line, the end of input, or a writer that never writes.
void TestCliHelpers::passwordLineFromAPipe_data()
{
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<bool>("closed"); // the writer closes its end after writing
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("line");
    using R = CliConsole::LineRead;
    // The pipe stays open in this row, so the read has to stop at the line feed instead of waiting
    // for the end of input; "mas" must not show up in the line.
    QTest::newRow("a line") << QByteArray("clave-1\nmas") << false << int(R::Line) << QByteArray("clave-1");
    QTest::newRow("a Windows line") << QByteArray("clave-1\r\n") << false << int(R::Line) << QByteArray("clave-1");
    QTest::newRow("an empty line is a line") << QByteArray("\n") << false << int(R::Line) << QByteArray();
    QTest::newRow("a last line without its end") << QByteArray("clave-1") << true << int(R::Line) << QByteArray("clave-1");
    QTest::newRow("end of input") << QByteArray() << true << int(R::End) << QByteArray();
    QTest::newRow("open and idle") << QByteArray() << false << int(R::TimedOut) << QByteArray();
    // What arrived before the wait ran out is still handed over, together with TimedOut.
    QTest::newRow("half a line, then idle") << QByteArray("clav") << false << int(R::TimedOut) << QByteArray("clav");
}

void TestCliHelpers::passwordLineFromAPipe()
{
    QFETCH(QByteArray, written);
    QFETCH(bool, closed);
    QFETCH(int, result);
    QFETCH(QByteArray, line);
    int fds[2];
    QCOMPARE(::pipe(fds), 0);
    // Writing before anyone reads works in a single thread because these few bytes fit in the
    // pipe's buffer.
    if (!written.isEmpty()) QCOMPARE(::write(fds[1], written.constData(), size_t(written.size())), ssize_t(written.size()));
    // A pipe reports its end only once the write end is closed, so this has to come before
    // ReadLine; left open, it looks like a silent writer.
    if (closed) ::close(fds[1]);
    QByteArray got;
    QCOMPARE(int(CliConsole::ReadLine(fds[0], 200, &got)), result);
    QCOMPARE(got, line);
    ::close(fds[0]);
    // A descriptor already closed above must not be closed again, since its number may have been
    // reused by then.
    if (!closed) ::close(fds[1]);
}
#endif

QTEST_GUILESS_MAIN(TestCliHelpers)
#include "tst_clihelpers.moc"
