/*
 * Runs the tool's worked-hours command against a prepared data folder and compares exit code,
 * standard output, standard error and written files. initTestCase() fills one folder with tags and
 * readings, and the tests share it through m_cli, so the expected texts all follow from that one
 * set of marks. The report and audit commands are run as well where they must agree with the hours
 * on empty periods and extreme dates. The damaged-reading test builds a folder of its own, because
 * its broken row would alter the other results.
 */
#include "CliRunner.h"
#include "StoredReading.h"
#include "TestSupport.h"

#include "tags/ClsTarjetas.h"

#include <QFileInfo>
#include <QTest>

#include <memory>

using TestSupport::ReadFile;

// "quento-cli horas": the exact JSON, each format on standard output and in a file, one
// person by tag or legajo, the command line it refuses, and its audit line.
class TestCliHours : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this slot once before the others, so m_cli is ready when they run.
    void initTestCase();
    void json();
    void formats_data();
    void formats();
    void onePerson_data();
    void onePerson();
    void refused_data();
    void refused();
    void nothingToSave_data();
    void nothingToSave();
    void farBounds_data();
    void farBounds();
    void damagedReading();

private:
    // Shared by the tests and never reset between them: the files they write and the audit lines
    // of their runs pile up in the same folder.
    std::unique_ptr<CliRunner> m_cli;
};

namespace {

// Complete command line up to the period; tests append the format, the person or the output file
// to it.
const QStringList kMarch{"--usuario", "quento", "horas", "--desde", "2024-03-01", "--hasta", "2024-03-31"};

// Ana ("Peña", legajo 1045) punches with a card and a button; tag 0042 is in no tag base and
// forgot its exit; the opened-collector mark is nobody's.
const QByteArray kJson =
    R"({"personas":[{"persona":"0042","descripcion":"","minutos":0,"dias":[{"dia":"2024-03-15","pares":[["09:00",null]],"minutos":0,"observacion":"falta salida"}]},)"
    R"({"persona":"1045","descripcion":"Peña","minutos":960,"dias":[{"dia":"2024-03-15","pares":[["08:00","12:00"],["13:00","17:00"]],"minutos":480,"observacion":""},)"
    R"({"dia":"2024-03-18","pares":[["22:00","06:00"]],"minutos":480,"observacion":""}]}],"invalidas":1})";

// Ana's part of kJson with the count of invalid marks at 0: the mark of tag 0000 is counted for
// the whole listing, not when one person is asked for.
const QByteArray kAna =
    R"({"personas":[{"persona":"1045","descripcion":"Peña","minutos":960,"dias":[{"dia":"2024-03-15","pares":[["08:00","12:00"],["13:00","17:00"]],"minutos":480,"observacion":""},)"
    R"({"dia":"2024-03-18","pares":[["22:00","06:00"]],"minutos":480,"observacion":""}]}],"invalidas":0})";

} // namespace

void TestCliHours::initTestCase()
{
    // The work day changes at 07:00: Ana's night shift of the 18th is one pair, her day shift
    // of the 15th another day.
    m_cli = std::make_unique<CliRunner>("[HORAS]\r\nCAMBIODIA=07:00\r\n");
    // A folder that could not be prepared stops here; when initTestCase() fails, Qt Test skips the
    // test functions.
    QVERIFY(m_cli->Ready());
    ClsTarjetas tags;
    tags.Iniciar(m_cli->Path("quento.tar"));
    // Two tags share legajo 1045, which is what makes their marks one person's. The name is split
    // after \xf1 because the following "a" is a hexadecimal digit and would be read as part of the
    // escape. The expected result is cast since QCOMPARE wants the same type on both sides.
    QCOMPARE(tags.GrabarTarjetas({TagRow{"1A2B", "Pe\xf1" "a", "1", "", "", "1045"},
                                  TagRow{"00C3", "Pe\xf1" "a", "1", "", "", "1045"}},
                                 2),
             qint16(1));
    // The marks go in out of time order, so the pairs come out right only if the tool sorts them:
    // 08:00, 12:00, 13:00 and 17:00 give 4 h + 4 h = 480 minutes, with entry and exit on different
    // tags. The mark of 29 February lies outside March and must leave no day in the March
    // listings.
    for (const StoredReading& r : {StoredReading{"202403151300", "1A2B"}, StoredReading{"202403151200", "00C3"},
                                   StoredReading{"202403151700", "00C3"}, StoredReading{"202403151400", "0000"},
                                   StoredReading{"202403150900", "0042"}, StoredReading{"202403150800", "1A2B"},
                                   StoredReading{"202403182200", "00C3"}, StoredReading{"202403190600", "1A2B"},
                                   StoredReading{"202402291000", "0042"}})
        QVERIFY(m_cli->ExecuteOutside(r.Sql()));
}

// The JSON on standard output and in a file, byte for byte; the command is audited as the
// menu entry.
void TestCliHours::json()
{
    // Without --salida the document goes to standard output, closed by one line feed.
    const CliResult out = m_cli->Run(kMarch + QStringList{"--formato", "json"});
    QCOMPARE(out.Code, 0);
    QCOMPARE(out.Out, kJson + "\n");
    const CliResult file = m_cli->Run(kMarch + QStringList{"--formato", "json", "--salida", "marzo.json"});
    QCOMPARE(file.Code, 0);
    // With --salida standard output stays empty; the relative name ends up in the runner's folder.
    QCOMPARE(file.Out, QByteArray());
    QCOMPARE(ReadFile(m_cli->Path("marzo.json")), kJson + "\n");
    // Read after the runs, since it is their own line that is looked for.
    QVERIFY(m_cli->AuditToday().contains("Horas Trabajadas"));
}

void TestCliHours::formats_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("file"); // empty: standard output
    QTest::addColumn<QByteArray>("expected");
    // Written as the file's Windows-1252 bytes. \xe1 needs no split, unlike \xf1, because the "l"
    // after it is no hexadecimal digit.
    const QByteArray text = "Persona 0042\r\n"
                            "  15/03/2024     0:00  09:00-  (falta salida)\r\n"
                            "  Total 0:00\r\n"
                            "Persona 1045 - Pe\xf1" "a\r\n"
                            "  15/03/2024     8:00  08:00-12:00 13:00-17:00\r\n"
                            "  18/03/2024     8:00  22:00-06:00\r\n"
                            "  Total 16:00\r\n"
                            "Lecturas inv\xe1lidas: 1\r\n";
    // One line for a person's day: Entrada is the first entry and Salida the last exit, while the
    // minutes add up the pairs. On the 15th, 08:00 to 17:00 spans 540 minutes but 480 are counted,
    // as 12:00 to 13:00 is no pair. A missing exit leaves Salida empty.
    const QByteArray csv = "Persona;Descripción;Día;Entrada;Salida;Pares;Minutos;Horas;Observación\r\n"
                           "0042;;2024-03-15;09:00;;09:00-;0;0:00;falta salida\r\n"
                           "1045;Peña;2024-03-15;08:00;17:00;08:00-12:00 13:00-17:00;480;8:00;\r\n"
                           "1045;Peña;2024-03-18;22:00;06:00;22:00-06:00;480;8:00;\r\n";
    // No --formato means txt. Standard output carries UTF-8 with plain line feeds, so the file's
    // text is converted; reading it as Latin-1 works because its two accented letters have the
    // same codes there as in Windows-1252.
    QTest::newRow("txt on standard output")
        << QStringList() << QString()
        << QString::fromLatin1(text).toUtf8().replace("\r\n", "\n");
    QTest::newRow("txt in a file: Windows-1252, CR LF") << QStringList{"--formato", "txt", "--salida", "marzo.txt"}
                                                       << "marzo.txt" << text;
    // On standard output the same rows come without the byte-order mark and with plain line feeds.
    QTest::newRow("csv on standard output") << QStringList{"--formato", "csv"} << QString()
                                            << QByteArray(csv).replace("\r\n", "\n");
    QTest::newRow("csv in a file: byte-order mark") << QStringList{"--formato", "csv", "--salida", "marzo.csv"}
                                                    << "marzo.csv" << "\xef\xbb\xbf" + csv;
    // Swapping the separator over the whole text is valid because no cell here contains a
    // semicolon or a comma.
    QTest::newRow("csv with commas")
        << QStringList{"--formato", "csv", "--separador", "coma", "--salida", "marzo-coma.csv"} << "marzo-coma.csv"
        << "\xef\xbb\xbf" + QByteArray(csv).replace(';', ',');
    // "%PDF" is a marker that formats() recognises, not the whole expected content.
    QTest::newRow("pdf") << QStringList{"--formato", "pdf", "--salida", "marzo.pdf"} << "marzo.pdf" << QByteArray("%PDF");
}

void TestCliHours::formats()
{
    QFETCH(QStringList, args);
    QFETCH(QString, file);
    QFETCH(QByteArray, expected);
    const CliResult r = m_cli->Run(kMarch + args);
    QVERIFY2(r.Code == 0, r.Err.constData());
    if (file.isEmpty()) {
        QCOMPARE(r.Out, expected);
    } else if (expected == "%PDF") {
        // A PDF is checked by its opening and its end marker, not byte for byte.
        const QByteArray pdf = ReadFile(m_cli->Path(file));
        QVERIFY(pdf.startsWith("%PDF"));
        QVERIFY(pdf.contains("%%EOF"));
    } else {
        QCOMPARE(ReadFile(m_cli->Path(file)), expected);
    }
}

void TestCliHours::onePerson_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("--legajo") << QStringList{"--legajo", "1045"} << kAna;
    // One tag stands for its owner: 1a2b brings the marks of 00C3 too, otherwise the pairs would
    // lack their exits. Lower case is accepted.
    QTest::newRow("--tag of one of the person's tags") << QStringList{"--tag", "1a2b"} << kAna;
    // 42 is completed to 0042; with no owner in the tag base, the tag itself is the person.
    QTest::newRow("--tag outside the tag base, fewer digits")
        << QStringList{"--tag", "42"}
        << QByteArray(R"({"personas":[{"persona":"0042","descripcion":"","minutos":0,"dias":[{"dia":"2024-03-15","pares":[["09:00",null]],"minutos":0,"observacion":"falta salida"}]}],"invalidas":0})");
}

void TestCliHours::onePerson()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, json);
    const CliResult r = m_cli->Run(kMarch + args + QStringList{"--formato", "json"});
    QCOMPARE(r.Code, 0);
    QCOMPARE(r.Out, json + "\n");
}

void TestCliHours::refused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    // A piece of the message, kept to plain ASCII so that the byte search does not depend on
    // accented letters.
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("the days backwards") << QStringList{"--desde", "2024-03-31", "--hasta", "2024-03-01"} << 2
                                        << QByteArray("posterior");
    QTest::newRow("a day that is not one") << QStringList{"--desde", "2024-02-30", "--hasta", "2024-03-01"} << 2
                                           << QByteArray("Fecha inv");
    QTest::newRow("without --hasta") << QStringList{"--desde", "2024-03-01"} << 2 << QByteArray("Faltan");
    // Only the period, without user and command, because refused() puts those in front.
    const QStringList march{"--desde", "2024-03-01", "--hasta", "2024-03-31"};
    QTest::newRow("--tag and --legajo") << march + QStringList{"--tag", "1A2B", "--legajo", "1045"} << 2
                                        << QByteArray("no van juntas");
    QTest::newRow("pdf without a file") << march + QStringList{"--formato", "pdf"} << 2 << QByteArray("necesita --salida");
    QTest::newRow("unknown format") << march + QStringList{"--formato", "xml"} << 2 << QByteArray("txt, csv, pdf o json");
    QTest::newRow("separator without csv") << march + QStringList{"--separador", "coma"} << 2 << QByteArray("con --formato csv");
    QTest::newRow("a tag that is no number") << march + QStringList{"--tag", "XYZ"} << 2 << QByteArray("tag es err");
    QTest::newRow("a tag longer than the tags") << march + QStringList{"--tag", "12345"} << 2 << QByteArray("4 d");
    // The command line itself is well formed here, so the code is 1 and not the 2 of the rows
    // above.
    QTest::newRow("one of the program's own files")
        << march + QStringList{"--formato", "json", "--salida", "quento.ini"} << 1 << QByteArray("quento.ini");
}

void TestCliHours::refused()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QByteArray, message);
    // Taken before the run and compared after it: the last row names this very file as output, and
    // a refusal must leave it untouched.
    const QByteArray ini = ReadFile(m_cli->Path("quento.ini"));
    const CliResult r = m_cli->Run(QStringList{"--usuario", "quento", "horas"} + args);
    QCOMPARE(r.Code, code);
    QVERIFY2(r.Err.contains(message), r.Err.constData());
    QCOMPARE(r.Out, QByteArray());
    QCOMPARE(ReadFile(m_cli->Path("quento.ini")), ini);
}

// A period without readings: the same refusal from the hours and from the report, for
// every format, and no file.
void TestCliHours::nothingToSave_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("format");
    // The row name carries command and format, so a failure tells which combination broke.
    for (const char* f : {"txt", "csv", "pdf", "json"}) QTest::addRow("horas %s", f) << "horas" << f;
    for (const char* f : {"txt", "csv", "pdf"}) QTest::addRow("informe %s", f) << "informe" << f;
}

void TestCliHours::nothingToSave()
{
    QFETCH(QString, command);
    QFETCH(QString, format);
    // A name for each row, such as vacio-horas-csv, so a file left by one row cannot be taken for
    // another's.
    const QString file = QStringLiteral("vacio-%1-%2").arg(command, format);
    const CliResult r = m_cli->Run({"--usuario", "quento", command, "--desde", "2023-01-01", "--hasta", "2023-01-31",
                                    "--formato", format, "--salida", file});
    // An empty period has its own code, apart from the 2 of a wrong command line and the 1 of a
    // refused output file.
    QCOMPARE(r.Code, 4);
    // (A PDF needs the pages' application, which may say things of its own first.)
    QVERIFY2(QString::fromUtf8(r.Err).endsWith(QStringLiteral("\nNo existen datos para guardar\n")) ||
                 r.Err == QStringLiteral("No existen datos para guardar\n").toUtf8(),
             r.Err.constData());
    QVERIFY(!QFileInfo::exists(m_cli->Path(file)));
}

// The farthest days the tool takes give what the nearest days around the readings give.
void TestCliHours::farBounds_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("desde");
    QTest::addColumn<QString>("hasta");
    const QStringList hours{"horas", "--formato", "json"};
    const QStringList report{"informe"};
    const QStringList audit{"auditoria"};
    // Three commands by three periods give nine rows; the first word of args is the command, the
    // rest its options.
    for (const auto& [name, args] : {std::pair{"horas", hours}, std::pair{"informe", report}, std::pair{"auditoria", audit}}) {
        QTest::addRow("%s to 9999-12-31", name) << args << "2024-01-01" << "9999-12-31";
        QTest::addRow("%s from 1900-01-01", name) << args << "1900-01-01" << "2024-12-31";
        QTest::addRow("%s 1900 to 9999", name) << args << "1900-01-01" << "9999-12-31";
    }
}

void TestCliHours::farBounds()
{
    QFETCH(QStringList, args);
    QFETCH(QString, desde);
    QFETCH(QString, hasta);
    // Audit lines carry the day of the run, so for that command the near period is today alone.
    const QString today = CliDates::Iso(QDate::currentDate());
    const bool audit = args.first() == QLatin1String("auditoria");
    // The trail is of today; the readings of 2024.
    const QString nearFirst = audit ? today : QStringLiteral("2024-01-01");
    const QString nearLast = audit ? today : QStringLiteral("2024-12-31");
    const QStringList head{"--usuario", "quento", args.first()};
    const CliResult near = m_cli->Run(head + QStringList{"--desde", nearFirst, "--hasta", nearLast} + args.mid(1));
    QCOMPARE(near.Code, 0);
    // Needed for the comparison below to mean something: any text starts with an empty one.
    QVERIFY(!near.Out.isEmpty());
    // For the audit, a bound that is not one of the two extremes is replaced by today. "to
    // 9999-12-31" thus runs from today to 9999, not from 2024-01-01.
    const CliResult far = m_cli->Run(head + QStringList{"--desde", audit && desde != "1900-01-01" ? today : desde,
                                                         "--hasta", audit && hasta != "9999-12-31" ? today : hasta} +
                                     args.mid(1));
    QCOMPARE(far.Code, 0);
    if (audit) {
        // The far run's own line comes after: every line of the near run is there, in order.
        QVERIFY2(far.Out.startsWith(near.Out), far.Out.constData());
    } else {
        QCOMPARE(far.Out, near.Out);
    }
}

// A stored reading whose date no longer reads: its day is marked, the listing is written,
// and the run does not end as a success; the report refuses the period.
void TestCliHours::damagedReading()
{
    // Started without the [HORAS] setting of the shared folder; the three marks fall within one
    // day.
    CliRunner cli;
    QVERIFY(cli.Ready());
    for (const StoredReading& r : {StoredReading{"202403150800", "0042"}, StoredReading{"202403151200", "0042"},
                                   StoredReading{"202403151700", "0042"}})
        QVERIFY(cli.ExecuteOutside(r.Sql()));
    // Only regfec is spoiled; regfyh keeps 202403151200, the value the report later quotes in its
    // refusal.
    QVERIFY(cli.ExecuteOutside("UPDATE reg SET regfec='ZZ' WHERE regfyh='202403151200'"));
    const QStringList day{"--usuario", "quento", "horas", "--desde", "2024-03-15", "--hasta", "2024-03-15"};
    const CliResult json = cli.Run(day + QStringList{"--formato", "json"});
    // The 12:00 mark drops out, so 08:00 pairs with 17:00 and gives 540 minutes. The document is
    // still complete on standard output, and code 1 with the message on standard error tells that
    // it may not be the whole truth.
    QCOMPARE(json.Code, 1);
    QCOMPARE(json.Out, QByteArray(R"({"personas":[{"persona":"0042","descripcion":"","minutos":540,"dias":[{"dia":"2024-03-15","pares":[["08:00","17:00"]],"minutos":540,"observacion":"lectura dañada"}]}],"invalidas":1})"
                                  "\n"));
    QCOMPARE(QString::fromUtf8(json.Err),
             QStringLiteral("Lecturas dañadas: 1; los días marcados «lectura dañada» pueden estar incompletos\n"));
    const CliResult file = cli.Run(day + QStringList{"--formato", "csv", "--salida", "dia.csv"});
    QCOMPARE(file.Code, 1);
    // Observación is the last column, hence the separator before the text and the line end after
    // it.
    QVERIFY(ReadFile(cli.Path("dia.csv")).contains(QStringLiteral(";lectura dañada\r\n").toUtf8()));
    const CliResult report = cli.Run({"--usuario", "quento", "informe", "--desde", "2024-03-15", "--hasta", "2024-03-15"});
    QCOMPARE(report.Code, 1);
    QCOMPARE(QString::fromUtf8(report.Err),
             QStringLiteral("Una lectura guardada está dañada: la fecha no se puede leer (guardada como 202403151200)\n"));
}

QTEST_GUILESS_MAIN(TestCliHours)
#include "tst_clihours.moc"
