/*
 * Drives the readings report window as a user would: a test stores readings, sets the filters,
 * clicks buttons found by object name, then checks the list, the messages and the files written.
 * Every test row gets a new fixture and a clock held at 20/03/2024 10:00, on which the window's
 * default dates depend. The save dialog takes its path from the queue of a TestPrompter, so the
 * prompter must exist and its answers be queued before the click. The list stops at 5001 rows,
 * while saving and exporting take all matching readings in the order the list is sorted.
 */
#include "CollectorFixture.h"

#include "app/Ansi.h"
#include "StoredReading.h"
#include "TestPrompter.h"
#include "UiTestSupport.h"
#include "app/Ansi.h"

#include "reports/MailLauncher.h"
#include "ui/FVerArch.h"
#include "ui/FormP.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QTimeEdit>
#include <QTreeWidget>

// The readings report window: its filters, the list and its limit, and saving, printing,
// exporting and mailing every matching reading.
class TestFVerArch : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void texts();
    void filters_data();
    void filters();
    void marksShowAsBoldAndRed();
    void sortsByMomentAcrossAMonth();
    void moreRowsThanTheListHolds();
    void savedInTheListsOrder_data();
    void savedInTheListsOrder();
    void savingOntoAnExistingFile_data();
    void savingOntoAnExistingFile();
    void saveThatFailsKeepsTheFile();
    void ownFilesAreNeverWritten_data();
    void ownFilesAreNeverWritten();
    void emptyListCommands();
    void printCancelledPrintsNothing();
    void printsToThePrinter();
    void previewShowsEveryPage();
    void exports_data();
    void exports();
    void mail_data();
    void mail();
    void fromMainWindow_data();
    void fromMainWindow();

private:
    void store(const QList<StoredReading>& rows);
    QStringList listed(const FVerArch& d) const;
    // Looks a button up by its object name, so a button renamed in the window has to be renamed in
    // the tests too. findChild gives null for a name it does not know.
    QPushButton* button(const FVerArch& d, const char* name) const
    {
        return d.findChild<QPushButton*>(QString::fromLatin1(name));
    }

    // Declared before the fixture, so that the held clock is still there when the fixture is
    // destroyed.
    std::unique_ptr<TestSupport::FixedNow> m_now;
    std::unique_ptr<CollectorFixture> m_fx;
};

namespace {
// The expected default dates hang on this moment: the window opens on yesterday 00:00 to today
// 23:59, here 19/03/2024 to 20/03/2024.
const QDateTime kNow(QDate(2024, 3, 20), QTime(10, 0));

// 19/03 and 20/03 readings, with the marks and collectors the filters pick from.
const QList<StoredReading> kDays{{"202403190000", "1A2B", "1", 0, "ANA"},
                                 {"202403191230", "0A2B", "A", 1, "LUIS"},
                                 {"202403200001", "1A2B", "1", 20, "ANA"},
                                 {"202403202359", "000F", "2", 21, ""},
                                 {"202403180800", "1A2B", "1", 0, "ANA"}};
} // namespace

// Qt Test runs this before every row of every test, so no stored reading is carried over from one
// row to the next.
void TestFVerArch::init()
{
    // The clock comes first, so that the fixture and the windows built later see the same date.
    m_now = std::make_unique<TestSupport::FixedNow>(kNow);
    m_fx = std::make_unique<CollectorFixture>();
    QVERIFY(m_fx->Ready());
}

void TestFVerArch::cleanup()
{
    // The launcher is set for the whole program, not for a window. Without this reset the script
    // of one mail row would still be set in the next test.
    MailLauncher::SetProgram({});
    // Undone in the reverse of init: the fixture goes while the clock is still held.
    m_fx.reset();
    m_now.reset();
}

void TestFVerArch::store(const QList<StoredReading>& rows)
{
    // One transaction holds all the inserts, so the database commits once per call and not once
    // per reading; the largest test stores 12000 of them.
    m_fx->St().Db.Execute("BEGIN");
    for (const StoredReading& r : rows) m_fx->St().Db.Execute(r.Sql());
    m_fx->St().Db.Execute("COMMIT");
}

// "date time collector tag description" of each list row, top to bottom.
QStringList TestFVerArch::listed(const FVerArch& d) const
{
    QStringList out;
    for (int i = 0; i < d.Lv()->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* it = d.Lv()->topLevelItem(i);
        QStringList cells;
        // Columns 0 to 4 are joined with spaces. A row without a description would end in a space,
        // which trimmed takes off: "20/03/2024 23:59 2 000F".
        for (int c = 0; c < 5; ++c) cells << it->text(c);
        out << cells.join(' ').trimmed();
    }
    return out;
}

void TestFVerArch::texts()
{
    // Nothing is stored or refreshed in this test: it checks the window as built, so the list is
    // empty and the total still reads 0/0.
    FVerArch d(m_fx->St());
    QCOMPARE(d.windowTitle(), QStringLiteral("Informe de Lecturas"));
    QCOMPARE(d.findChild<QLabel*>("lblTitle")->text(), QStringLiteral("Informe de Lecturas"));
    const std::pair<const char*, const char*> labels[] = {{"LblI", "Desde"}, {"LblF", "Hasta"},
                                                          {"LblIdentificacion", "Identificación"},
                                                          {"LblTouch", "Tag"}, {"Label2", "Total"}, {"TTotal", "0/0"}};
    for (const auto& [name, text] : labels) QCOMPARE(d.findChild<QLabel*>(name)->text(), QString::fromUtf8(text));
    const std::pair<const char*, const char*> buttons[] = {
        {"mnuRefrescar", "&Refrescar"}, {"mnuGuardar", "&Guardar"}, {"mnuImprimir", "&Imprimir"},
        {"mnuMail", "&Enviar"}, {"mnuSalir", "&Salir"}, {"mnuVistaPrevia", "&Vista previa"},
        {"mnuPdf", "Guardar como P&DF"}, {"mnuCsv", "E&xportar CSV"}};
    for (const auto& [name, text] : buttons) QCOMPARE(button(d, name)->text(), QString::fromUtf8(text));
    QCOMPARE(d.ChkNovedad()->text(), QStringLiteral("Novedad"));
    QCOMPARE(d.ChkResaltar()->text(), QStringLiteral("Resaltar"));
    QCOMPARE(d.Lv()->headerItem()->text(4), QStringLiteral("Descripción"));
    QCOMPARE(d.Lv()->toolTip(), QStringLiteral("Haga Click en una columna para Ordenar"));
    QCOMPARE(d.CmbNumero()->count(), 62);
    QCOMPARE(d.CmbNumero()->currentText(), QStringLiteral("Todos"));
    QCOMPARE(d.CmbNumero()->itemText(1), QStringLiteral("1"));
    QCOMPARE(d.CmbNumero()->itemText(10), QStringLiteral("A"));
    QCOMPARE(d.CmbNumero()->itemText(61), QStringLiteral("z"));
    QCOMPARE(d.TxtTouch()->maxLength(), 4);
    // The default range comes from the held clock: the day before 20/03/2024 at 00:00 up to that
    // same day at 23:59.
    QCOMPARE(d.DTI()->date(), QDate(2024, 3, 19));
    QCOMPARE(d.DTF()->date(), QDate(2024, 3, 20));
    QCOMPARE(d.HI()->time(), QTime(0, 0));
    QCOMPARE(d.HF()->time(), QTime(23, 59));
    QCOMPARE(d.Lv()->topLevelItemCount(), 0);
}

void TestFVerArch::filters_data()
{
    // The first five columns but for "rows" are filter settings; "rows" is the whole list
    // expected, top to bottom, and an empty "message" means that no message may appear.
    QTest::addColumn<QTime>("hf");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<bool>("novedad");
    QTest::addColumn<bool>("resaltar");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("message");
    // Four of the five kDays readings as listed() writes them. The fifth, of 18/03, lies before
    // the default start date, so it must not turn up in any row.
    const QString a = "19/03/2024 00:00 1 1A2B ANA", b = "19/03/2024 12:30 A 0A2B LUIS",
                  c = "20/03/2024 00:01 1 1A2B ANA", e = "20/03/2024 23:59 2 000F";
    QTest::newRow("defaults: yesterday and all of today") << QTime(23, 59) << "" << false << false << "Todos"
                                                          << QStringList{a, b, c, e} << "";
    // The end time belongs to the end date, so the range closes at 20/03 00:00 and already the
    // reading of 00:01 falls outside.
    QTest::newRow("ending at 00:00 leaves out the rest of today")
        << QTime(0, 0) << "" << false << false << "Todos" << QStringList{a, b} << "";
    // The tag is filled with zeros on the left to four digits and compared without regard to case:
    // "a2b" finds 0A2B.
    QTest::newRow("tag typed short and in lower case") << QTime(23, 59) << "a2b" << false << false << "Todos"
                                                       << QStringList{b} << "";
    // Marks 1 and 21 pass this filter, and marks 20 and 21 pass the next one, so the reading
    // marked 21 is listed by both.
    QTest::newRow("novelty") << QTime(23, 59) << "" << true << false << "Todos" << QStringList{b, e} << "";
    QTest::newRow("highlight") << QTime(23, 59) << "" << false << true << "Todos" << QStringList{c, e} << "";
    QTest::newRow("collector A") << QTime(23, 59) << "" << false << false << "A" << QStringList{b} << "";
    // G is not a hexadecimal digit, so the search is refused with a message and the list stays
    // empty.
    QTest::newRow("a tag that is not hexadecimal") << QTime(23, 59) << "1G" << false << false << "Todos"
                                                   << QStringList{} << QString::fromUtf8("El número de tag es erróneo");
}

void TestFVerArch::filters()
{
    QFETCH(QTime, hf);
    QFETCH(QString, tag);
    QFETCH(bool, novedad);
    QFETCH(bool, resaltar);
    QFETCH(QString, id);
    QFETCH(QStringList, rows);
    QFETCH(QString, message);
    store(kDays);
    TestPrompter prompter;
    FVerArch d(m_fx->St());
    d.HF()->setTime(hf);
    d.TxtTouch()->setText(tag);
    d.ChkNovedad()->setChecked(novedad);
    d.ChkResaltar()->setChecked(resaltar);
    // The entries "A" and "a" are different collectors; setCurrentText picks the one with the same
    // case.
    d.CmbNumero()->setCurrentText(id);
    button(d, "mnuRefrescar")->click();
    QCOMPARE(listed(d), rows);
    // The whole list of texts is compared, so a message that nobody expects fails the row too.
    QCOMPARE(prompter.Texts(), message.isEmpty() ? QStringList{} : QStringList{message});
    // Without the limit in play the total is the bare number of rows, such as "4". It is left
    // unchecked after a refused search.
    if (message.isEmpty()) QCOMPARE(d.TTotal()->text(), QString::number(rows.size()));
}

void TestFVerArch::marksShowAsBoldAndRed()
{
    store(kDays);
    // A fifth row with mark 0: it has to be red because of what the reading is, without being
    // bold.
    store({{"202403201000", "0000", "1", 0, "ADQUISIDOR ABIERTO!"}});
    FVerArch d(m_fx->St());
    button(d, "mnuRefrescar")->click();
    QCOMPARE(d.Lv()->topLevelItemCount(), 5);
    struct Look
    {
        bool bold, red;
    };
    // In the order of the moments: mark 0 plain, mark 1 bold and red, mark 20 only bold, the
    // ADQUISIDOR ABIERTO! reading only red, mark 21 bold and red.
    const Look expected[] = {{false, false}, {true, true}, {true, false}, {false, true}, {true, true}};
    for (int i = 0; i < 5; ++i) {
        const QTreeWidgetItem* it = d.Lv()->topLevelItem(i);
        QCOMPARE(it->font(4).bold(), expected[i].bold);
        QCOMPARE(it->foreground(0).color() == Qt::red, expected[i].red);
    }
}

void TestFVerArch::sortsByMomentAcrossAMonth()
{
    // Stored out of order on both sides of a month's end. Compared as text, "01/02/2024" would
    // come before "15/01/2024"; by moment the order is 0001, 0002, 0004, 0003.
    store({{"202402010800", "0003"}, {"202401311700", "0002"}, {"202401151200", "0001"}, {"202402010759", "0004"}});
    FVerArch d(m_fx->St());
    d.DTI()->setDate(QDate(2024, 1, 1));
    button(d, "mnuRefrescar")->click();
    auto tags = [&] {
        QStringList out;
        for (int i = 0; i < d.Lv()->topLevelItemCount(); ++i) out << d.Lv()->topLevelItem(i)->text(3);
        return out;
    };
    QCOMPARE(tags(), (QStringList{"0001", "0002", "0004", "0003"}));
    QHeaderView* header = d.Lv()->header();
    // Five pixels inside the left edge of the date column, measured in the header's viewport,
    // which is also where the clicks are sent.
    const int fechaX = header->sectionViewportPosition(0) + 5;
    d.show();
    // The first click on the date column sorts upwards, which is the order the list already had;
    // the second click turns it round.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(fechaX, header->height() / 2));
    QCOMPARE(tags(), (QStringList{"0001", "0002", "0004", "0003"}));
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(fechaX, header->height() / 2));
    QCOMPARE(tags(), (QStringList{"0003", "0004", "0002", "0001"}));
    const int tagX = header->sectionViewportPosition(3) + 5;
    // A click on another column starts upwards again, although the date column was left sorted
    // downwards.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(tagX, header->height() / 2));
    QCOMPARE(tags(), (QStringList{"0001", "0002", "0003", "0004"}));
}

void TestFVerArch::moreRowsThanTheListHolds()
{
    QList<StoredReading> rows;
    // One reading every three minutes: 12000 of them fill 25 days, from 25/02 00:00 to 20/03
    // 23:57, since February 2024 has 29 days. All lie inside the range searched.
    const QDateTime first(QDate(2024, 2, 25), QTime(0, 0));
    for (int i = 0; i < 12000; ++i)
        rows.append(StoredReading(first.addSecs(i * 180).toString("yyyyMMddHHmm").toLatin1(),
                     QByteArray::number(i % 4096, 16).toUpper().rightJustified(4, '0')));
    store(rows);
    TestPrompter prompter;
    FVerArch d(m_fx->St());
    d.DTI()->setDate(QDate(2024, 2, 1));
    button(d, "mnuRefrescar")->click();
    // The list keeps 5001 rows, one more than the number named in the message.
    QCOMPARE(d.Lv()->topLevelItemCount(), 5001);
    QCOMPARE(d.TTotal()->text(), QStringLiteral("5001 de 12000"));
    QCOMPARE(prompter.Texts(), QStringList{QString::fromUtf8("Existen mas de 5000 elementos, se mostrarán solo los últimos.")});
    QCOMPARE(prompter.shown[0].title, QStringLiteral("Error"));
    // The rows kept are the latest ones, so the first row shown is reading 12000 - 5001 = 6999 of
    // those stored.
    QCOMPARE(d.Lv()->topLevelItem(0)->text(3), QString::fromLatin1(rows[12000 - 5001].Tag));

    const QString path = m_fx->Path("todo.txt");
    prompter.files.enqueue(path);
    button(d, "mnuGuardar")->click();
    // Saving is not bound by the list's limit: all 12000 readings are written. Splitting at the
    // line feed leaves a carriage return on each line and an empty piece after the last one.
    const QList<QByteArray> lines = TestSupport::ReadFile(path).split('\n');
    QCOMPARE(lines.size(), 12001); // every line ends with CR LF
    QCOMPARE(lines.first(), QByteArray("0000,25/02/2024,00:00,1\r"));
    // The last reading has i = 11999, and 11999 % 4096 = 3807, which is EDF in hexadecimal. With
    // no description the line ends after the collector, without a comma.
    QCOMPARE(lines[12000 - 1], QByteArray("0EDF,20/03/2024,23:57,1\r"));
}

void TestFVerArch::savedInTheListsOrder_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("descending");
    const char* names[] = {"Fecha", "Hora", "Adquisidor", "Tag", "Descripcion"};
    // Every column in both directions, ten rows in all, named like "Hora descending".
    for (int c = 0; c < 5; ++c)
        for (const bool down : {false, true})
            QTest::addRow("%s %s", names[c], down ? "descending" : "ascending") << c << down;
}

void TestFVerArch::savedInTheListsOrder()
{
    QFETCH(int, column);
    QFETCH(bool, descending);
    // More rows than the list holds, each tag once; moments, times of day, collectors and
    // descriptions repeat. The descriptions' bytes are Windows-1252 ("\x80" is the euro sign,
    // after every letter on screen).
    const QByteArray relojes[] = {"1", "2", "A", "a"};
    // In Unicode these sort as empty, ANA, ZOE, beto, ÁNGEL, € CAJA. Sorted by their bytes the
    // euro sign (80) would come before Á (C1), so a file sorted by bytes would fail here.
    const QByteArray descripciones[] = {"ANA", "", "\xc1NGEL", "beto", "\x80 CAJA", "ZOE"};
    const int total = 5400;
    QList<StoredReading> rows;
    for (int i = 0; i < total; ++i) {
        // The moments fall in the 2880 minutes of 1 and 2 March. As 7 and 2880 share no factor,
        // the first 2880 readings take each minute once and the other 2520 repeat some, which
        // gives ties to sort.
        const QDateTime at = QDateTime(QDate(2024, 3, 1), QTime(0, 0)).addSecs(60 * qint64(i * 7 % 2880));
        // 7919 and 5400 share no factor, so i * 7919 % 5400 gives each number below 5400 once.
        // Tags are therefore unique and can stand for their readings in the comparisons below.
        rows.append(StoredReading(at.toString("yyyyMMddHHmm").toLatin1(),
                                  QByteArray::number(i * 7919 % total, 16).toUpper().rightJustified(4, '0'),
                                  relojes[i % 4], 0, descripciones[i / 3 % 6]));
    }
    store(rows);
    TestPrompter prompter;
    FVerArch d(m_fx->St());
    d.DTI()->setDate(QDate(2024, 3, 1));
    d.DTF()->setDate(QDate(2024, 3, 2));
    button(d, "mnuRefrescar")->click();
    QCOMPARE(d.Lv()->topLevelItemCount(), 5001);
    d.show();
    QHeaderView* header = d.Lv()->header();
    const QPoint at(header->sectionViewportPosition(column) + 5, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    // The first click on a column sorts it upwards, so a second one at the same place is needed
    // for downwards.
    if (descending) QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(header->sortIndicatorSection(), column);

    const QString path = m_fx->Path("ordenado.txt");
    prompter.files.enqueue(path);
    button(d, "mnuGuardar")->click();
    QList<QByteArray> lines = TestSupport::ReadFile(path).split('\n');
    // The file ends with a line feed, so the split leaves one empty piece that is not a reading.
    QCOMPARE(lines.takeLast(), QByteArray());
    QCOMPARE(lines.size(), total);
    // Tag, date, time, collector, description of each line; what the list compares.
    struct Line
    {
        QString Tag, Text;
        QByteArray Moment;
    };
    QList<Line> file;
    for (const QByteArray& l : std::as_const(lines)) {
        // chopped drops the carriage return before the split. A line without a description has
        // only four fields, which is why the fifth is read with value, giving an empty text.
        const QList<QByteArray> f = l.chopped(1).split(',');
        // The file puts the tag first; here the fields go into the list's column order, so that
        // the column number under test can be used as the index.
        const QString cells[] = {Ansi::ToUnicode(f[1]), Ansi::ToUnicode(f[2]), Ansi::ToUnicode(f[3]), Ansi::ToUnicode(f[0]),
                                 Ansi::ToUnicode(f.value(4))};
        // The moment is rebuilt as yyyyMMddHHmm, whose bytes sort in time order: 01/03/2024 and
        // 07:59 become 202403010759.
        file.append({cells[3], cells[column],
                     f[1].mid(6, 4) + f[1].mid(3, 2) + f[1].left(2) + f[2].left(2) + f[2].mid(3, 2)});
    }
    // Sorted as the list sorts: by the column's text (the date column by moment), then by moment.
    for (qsizetype i = 1; i < file.size(); ++i) {
        // For a downward sort the neighbours change places, so one condition serves both
        // directions. It also means that readings with equal text must run backwards in time.
        const Line& a = descending ? file[i] : file[i - 1];
        const Line& b = descending ? file[i - 1] : file[i];
        // The date column is not compared as text: zero passes the decision on to the moment.
        const int c = column == 0 ? 0 : a.Text.compare(b.Text);
        QVERIFY2(c < 0 || (c == 0 && a.Moment <= b.Moment),
                 qPrintable(QStringLiteral("line %1: %2 %3 after %4 %5").arg(i + 1).arg(file[i].Text, file[i].Moment,
                                                                                        file[i - 1].Text, file[i - 1].Moment)));
    }
    // The rows the list holds stand in the file as in the list.
    QStringList listedTags;
    for (int i = 0; i < d.Lv()->topLevelItemCount(); ++i) listedTags << d.Lv()->topLevelItem(i)->text(3);
    // The file has 399 readings more than the list. Leaving those out, the remaining tags must
    // follow each other exactly as on screen, ties included.
    const QSet<QString> inList(listedTags.cbegin(), listedTags.cend());
    QStringList fileTags;
    for (const Line& l : std::as_const(file))
        if (inList.contains(l.Tag)) fileTags << l.Tag;
    QCOMPARE(fileTags, listedTags);
    // With a header sort in force the closing message also names the column and the direction.
    const QString order = QStringLiteral(", ordenadas por %1 (%2).")
                              .arg(d.Lv()->headerItem()->text(column),
                                   descending ? QStringLiteral("descendente") : QStringLiteral("ascendente"));
    // The count is written in the Spanish way, with a point between the thousands.
    QCOMPARE(d.Mensaje()->text(), QStringLiteral("5.400 lecturas guardadas en ") + QDir::toNativeSeparators(path) + order);

    // The spreadsheet in the same order.
    const QString csv = m_fx->Path("ordenado.csv");
    prompter.files.enqueue(csv);
    button(d, "mnuCsv")->click();
    QList<QByteArray> csvLines = TestSupport::ReadFile(csv).split('\n');
    QCOMPARE(csvLines.takeLast(), QByteArray());
    // The spreadsheet starts with the column names, which hold no reading.
    csvLines.removeFirst(); // the header row
    QStringList csvTags;
    // The separator depends on the settings, so it is taken from the line itself. Field 3 is the
    // tag, and quotes round it are dropped before comparing.
    for (const QByteArray& l : std::as_const(csvLines))
        csvTags << QString::fromUtf8(l.split(l.contains(';') ? ';' : ',').value(3)).remove(QLatin1Char('"'));
    QStringList allTags;
    for (const Line& l : std::as_const(file)) allTags << l.Tag;
    QCOMPARE(csvTags, allTags);
    QCOMPARE(d.Mensaje()->text(), QStringLiteral("5.400 lecturas guardadas en ") + QDir::toNativeSeparators(csv) + order);
}

void TestFVerArch::savingOntoAnExistingFile_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QByteArray>("after");
    // What the four default readings look like in the file; the last has no description and so no
    // fifth field.
    const QByteArray lines = "1A2B,19/03/2024,00:00,1,ANA\r\n0A2B,19/03/2024,12:30,A,LUIS\r\n"
                             "1A2B,20/03/2024,00:01,1,ANA\r\n000F,20/03/2024,23:59,2\r\n";
    // The answers to the question about the existing file: 1 adds the lines after the old ones, 2
    // puts them in place of the old content, 3 leaves the file as it was.
    QTest::newRow("Agregar") << "1" << "old\r\n" + lines;
    QTest::newRow("Reemplazar") << "2" << lines;
    QTest::newRow("Cancelar") << "3" << QByteArray("old\r\n");
}

void TestFVerArch::savingOntoAnExistingFile()
{
    QFETCH(QString, answer);
    QFETCH(QByteArray, after);
    store(kDays);
    const QString path = m_fx->Path("EX20240320.txt");
    TestSupport::WriteFile(path, "old\r\n");
    TestPrompter prompter;
    prompter.files.enqueue(path);
    prompter.msgAnswers.enqueue(answer);
    FVerArch d(m_fx->St());
    button(d, "mnuRefrescar")->click();
    d.Lv()->sortItems(3, Qt::DescendingOrder); // not the header's sort: the file keeps the order of the moments
    button(d, "mnuGuardar")->click();
    QCOMPARE(TestSupport::ReadFile(path), after);
    // The save dialog is recorded under its title, then the question. Nothing more may be shown,
    // whatever the answer.
    QCOMPARE(prompter.Texts(), (QStringList{"&Guardar", "El archivo " + path + " ya Existe."}));
    // The message tells adding from replacing, and after a cancelled save it stays empty.
    const QString said = answer == "1"   ? QStringLiteral("4 lecturas agregadas a %1.").arg(QDir::toNativeSeparators(path))
                         : answer == "2" ? QStringLiteral("4 lecturas guardadas en %1.").arg(QDir::toNativeSeparators(path))
                                         : QString();
    QCOMPARE(d.Mensaje()->text(), said);

    // One reading: the words agree with it.
    store({{"202403201000", "0ABC", "1", 0, "SOLA"}});
    // The tag filter leaves only the reading just stored. The path is new, so no question comes up
    // and no answer is queued.
    d.TxtTouch()->setText(QStringLiteral("0ABC"));
    button(d, "mnuRefrescar")->click();
    const QString one = m_fx->Path("una.txt");
    prompter.files.enqueue(one);
    button(d, "mnuGuardar")->click();
    QCOMPARE(d.Mensaje()->text(), QStringLiteral("1 lectura guardada en %1.").arg(QDir::toNativeSeparators(one)));
}

void TestFVerArch::saveThatFailsKeepsTheFile()
{
    store(kDays);
    TestPrompter prompter;
    FVerArch d(m_fx->St());
    button(d, "mnuRefrescar")->click();
    // The folder does not exist, so the file cannot be created, and the reason has to reach the
    // user as a critical message.
    prompter.files.enqueue(m_fx->Path("no-such-folder/EX.txt"));
    button(d, "mnuGuardar")->click();
    QCOMPARE(prompter.shown.last().icon, Prompter::Icon::Critical);
    QVERIFY2(prompter.LastText().startsWith("No se pudo grabar"), qPrintable(prompter.LastText()));
    // The bare pattern back from the dialog writes nothing.
    prompter.shown.clear();
    prompter.files.enqueue("*.txt");
    button(d, "mnuGuardar")->click();
    // Only the dialog itself is recorded: neither a question nor an error follows.
    QCOMPARE(prompter.Texts(), QStringList{"&Guardar"});
}

void TestFVerArch::ownFilesAreNeverWritten_data()
{
    QTest::addColumn<QString>("buttonName");
    QTest::addColumn<QString>("target"); // chosen in the save dialog, or what mailfile.txt links to
    QTest::newRow("Guardar onto the database") << "mnuGuardar" << "quento.qdf";
    QTest::newRow("CSV onto the settings") << "mnuCsv" << "quento.ini";
    QTest::newRow("PDF onto the tag base, in other case") << "mnuPdf" << "QUENTO.TAR";
    QTest::newRow("mailfile.txt linked to the registry") << "mnuMail" << "quedev.dat";
}

void TestFVerArch::ownFilesAreNeverWritten()
{
    QFETCH(QString, buttonName);
    QFETCH(QString, target);
    store(kDays);
    // The file on disk has the lower-case name, while the dialog may give it in capitals, as with
    // QUENTO.TAR. The refusal must hold for both spellings.
    const QString own = m_fx->Path(target.toLower());
    // A file the fixture did not create is made here, so that there is content to compare
    // afterwards.
    if (!QFile::exists(own)) TestSupport::WriteFile(own, "own\r\n");
    const QByteArray before = TestSupport::ReadFile(own);
    TestPrompter prompter;
    if (buttonName == "mnuMail") {
        // The mail report goes to a fixed file name, so no dialog can point it elsewhere; a link
        // under that name would lead the writing to the program's own file.
        QVERIFY(QFile::link(own, m_fx->Path("mailfile.txt")));
        MailLauncher::SetProgram(m_fx->Path("no-launcher"));
    } else {
        prompter.files.enqueue(m_fx->Path(target));
        // The answer to replace is ready, so the file is not kept merely because somebody
        // cancelled.
        prompter.msgAnswers.enqueue("2");
    }
    FVerArch d(m_fx->St());
    button(d, "mnuRefrescar")->click();
    button(d, buttonName.toLatin1())->click();
    QVERIFY2(prompter.LastText().contains("es un archivo propio del programa"), qPrintable(prompter.LastText()));
    QCOMPARE(TestSupport::ReadFile(own), before);
}

void TestFVerArch::emptyListCommands()
{
    TestPrompter prompter;
    FVerArch d(m_fx->St());
    button(d, "mnuRefrescar")->click();
    QCOMPARE(d.TTotal()->text(), QStringLiteral("0"));
    button(d, "mnuGuardar")->click();
    button(d, "mnuMail")->click();
    button(d, "mnuCsv")->click();
    button(d, "mnuImprimir")->click(); // nothing at all
    // Three messages for four clicks: printing an empty list says nothing and opens no dialog.
    QCOMPARE(prompter.Texts(), (QStringList{"No existen datos para guardar", "No existen datos para Enviar",
                                            "No existen datos para guardar"}));
    for (const auto& s : prompter.shown) QCOMPARE(s.icon, Prompter::Icon::Critical);
    // The check for an empty list comes before the report is written, so no empty mailfile.txt is
    // left behind.
    QVERIFY(!QFile::exists(m_fx->Path("mailfile.txt")));
}

void TestFVerArch::printCancelledPrintsNothing()
{
    store(kDays);
    TestPrompter prompter;
    FVerArch d(m_fx->St());
    button(d, "mnuRefrescar")->click();
    const QString pdf = m_fx->Path("impreso.pdf");
    // Printing into a PDF file gives a result on disk that the test can look for.
    d.Printer().setOutputFormat(QPrinter::PdfFormat);
    d.Printer().setOutputFileName(pdf);
    bool seen = false;
    // Armed before the click, because the click does not return while the print dialog is open.
    // The flag proves that the dialog did appear; otherwise a missing file would prove nothing.
    UiTest::WhenModal<QPrintDialog>([&](QPrintDialog* dialog) {
        seen = true;
        dialog->reject();
    });
    button(d, "mnuImprimir")->click();
    QVERIFY(seen);
    QVERIFY(!QFile::exists(pdf));
    QVERIFY(prompter.shown.isEmpty());
}

void TestFVerArch::printsToThePrinter()
{
    QList<StoredReading> rows;
    // One row more than 52. A page with room for 53 rows would bring the document down to a single
    // page.
    for (int i = 0; i < 53; ++i)
        rows.append(StoredReading(QDateTime(QDate(2024, 3, 19), QTime(8, 0)).addSecs(60 * i).toString("yyyyMMddHHmm").toLatin1()));
    store(rows);
    TestPrompter prompter;
    FVerArch d(m_fx->St());
    button(d, "mnuRefrescar")->click();
    const QString pdf = m_fx->Path("impreso.pdf");
    d.Printer().setOutputFormat(QPrinter::PdfFormat);
    d.Printer().setOutputFileName(pdf);
    UiTest::WhenModal<QPrintDialog>([&](QPrintDialog* dialog) { dialog->accept(); });
    button(d, "mnuImprimir")->click();
    QVERIFY2(prompter.shown.isEmpty(), qPrintable(prompter.LastText()));
    QTRY_VERIFY(QFile::exists(pdf));
    const QByteArray bytes = TestSupport::ReadFile(pdf);
    // The page count is read from the PDF objects. The character after "/Type /Page" is part of
    // each search, so that the page tree, "/Type /Pages", is not counted.
    QCOMPARE(int(bytes.count("/Type /Page\n")) + int(bytes.count("/Type /Page ")) + int(bytes.count("/Type /Page>")), 2);
    QCOMPARE(d.Mensaje()->text(), QStringLiteral("53 lecturas impresas en %1.").arg(QDir::toNativeSeparators(pdf)));
}

void TestFVerArch::previewShowsEveryPage()
{
    QList<StoredReading> rows;
    // Again one row over full pages: 105 = 2 x 52 + 1, so the last reading needs a third page.
    for (int i = 0; i < 105; ++i)
        rows.append(StoredReading(QDateTime(QDate(2024, 3, 19), QTime(8, 0)).addSecs(60 * i).toString("yyyyMMddHHmm").toLatin1()));
    store(rows);
    TestPrompter prompter;
    FVerArch d(m_fx->St());
    button(d, "mnuRefrescar")->click();
    // Stays at -1 if the preview never opens, which the comparison with 3 then shows.
    int pages = -1;
    UiTest::WhenModal<QPrintPreviewDialog>([&](QPrintPreviewDialog* preview) {
        auto* widget = preview->findChild<QPrintPreviewWidget*>();
        // The preview lays out its pages after it opens, so the count is waited for and read
        // before the dialog is closed.
        QTRY_VERIFY(widget && widget->pageCount() > 0);
        pages = widget->pageCount();
        preview->reject();
    });
    button(d, "mnuVistaPrevia")->click();
    QCOMPARE(pages, 3);
    QVERIFY2(prompter.shown.isEmpty(), qPrintable(prompter.LastText()));
}

void TestFVerArch::exports_data()
{
    QTest::addColumn<QString>("buttonName");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("starts");
    QTest::addColumn<char>("separator"); // the folder's spreadsheet separator
    // The file starts with the UTF-8 byte order mark. Dates are written year first, unlike in the
    // list, and a reading with mark 1 gets "Novedad" in the last column.
    QTest::newRow("CSV") << "mnuCsv" << "EX.csv"
                         << QByteArray("\xef\xbb\xbf"
                                       "Fecha;Hora;Adquisidor;Tag;Legajo;Descripci\xc3\xb3n;Marca\r\n"
                                       "2024-03-19;00:00;1;1A2B;;ANA;\r\n"
                                       "2024-03-19;12:30;A;0A2B;;LUIS;Novedad\r\n")
                         << ';';
    QTest::newRow("CSV with commas") << "mnuCsv" << "EX.csv"
                                     << QByteArray("\xef\xbb\xbf"
                                                   "Fecha,Hora,Adquisidor,Tag,Legajo,Descripci\xc3\xb3n,Marca\r\n"
                                                   "2024-03-19,00:00,1,1A2B,,ANA,\r\n")
                                     << ',';
    // Only the signature is compared, as the rest of a PDF is not plain text to match.
    QTest::newRow("PDF") << "mnuPdf" << "EX.pdf" << QByteArray("%PDF-") << ';';
}

void TestFVerArch::exports()
{
    QFETCH(QString, buttonName);
    QFETCH(QString, file);
    QFETCH(QByteArray, starts);
    QFETCH(char, separator);
    // Set before the export, which takes the separator from the settings and not from the window.
    m_fx->St().Cfg.SeparadorPlanilla = separator;
    store(kDays);
    TestPrompter prompter;
    FVerArch d(m_fx->St());
    button(d, "mnuRefrescar")->click();
    prompter.files.enqueue(m_fx->Path(file));
    button(d, buttonName.toLatin1())->click();
    QCOMPARE(prompter.shown.size(), 1); // the save dialog, no message
    QVERIFY(TestSupport::ReadFile(m_fx->Path(file)).startsWith(starts));
}

void TestFVerArch::mail_data()
{
    // The script column is the tail of a shell script, whose exit code decides the message. In the
    // message %1 is the launcher's path and %2 the report's.
    QTest::addColumn<QByteArray>("script"); // empty: a launcher that does not exist
    QTest::addColumn<QString>("message");
    QTest::newRow("the mail program takes it") << QByteArray("exit 0") << "";
    // Two lines go to the error output, and only the last of them is quoted to the user.
    QTest::newRow("the launcher fails, its last line said")
        << QByteArray("echo 'www-browser: not found' >&2; echo 'no method available' >&2; exit 3")
        << QString::fromUtf8("El programa de correo (%1) terminó con error 3 (no hay un programa de correo instalado "
                             "o configurado): no method available\nEl informe quedó en %2");
    QTest::newRow("the mail program refuses") << QByteArray("exit 4")
                                              << QString::fromUtf8("El programa de correo (%1) terminó con error 4 (el "
                                                                   "programa de correo no pudo abrir el mensaje)\nEl "
                                                                   "informe quedó en %2");
    QTest::newRow("no launcher") << QByteArray() << "No se pudo iniciar el programa de correo (%1)";
}

void TestFVerArch::mail()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, message);
    store(kDays);
    const QString launcher = m_fx->Path("lanzador.sh");
    if (!script.isEmpty()) {
        // The script works in its own folder: it writes its arguments to args.txt, one per line,
        // and copies the fourth, the path after --attach, to adjunto.txt. The row's own commands
        // run after that.
        TestSupport::WriteFile(launcher, "#!/bin/sh\nd=$(dirname \"$0\")\nprintf '%s\\n' \"$@\" > \"$d/args.txt\"\n"
                                         "cat \"$4\" > \"$d/adjunto.txt\"\n" +
                                             script + "\n");
        // Without the right to execute, the launcher could not be started and each row would end
        // like "no launcher".
        QFile::setPermissions(launcher, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    MailLauncher::SetProgram(launcher);
    // The old report must be gone afterwards: this file is replaced without asking, unlike one
    // chosen in the save dialog.
    TestSupport::WriteFile(m_fx->Path("mailfile.txt"), "an older report that is replaced\r\n");
    TestPrompter prompter;
    FVerArch d(m_fx->St());
    // Collector 1 leaves two of the four default readings, so the report also proves that the
    // filter is applied to what is mailed.
    d.CmbNumero()->setCurrentText("1");
    button(d, "mnuRefrescar")->click();
    button(d, "mnuMail")->click();
    const QByteArray report = "1A2B,19/03/2024,00:00,1,ANA\r\n1A2B,20/03/2024,00:01,1,ANA\r\n";
    QCOMPARE(TestSupport::ReadFile(m_fx->Path("mailfile.txt")), report);
    if (message.isEmpty()) {
        QVERIFY2(prompter.shown.isEmpty(), qPrintable(prompter.LastText()));
    } else {
        QCOMPARE(prompter.shown.size(), 1);
        QCOMPARE(prompter.shown[0].icon, Prompter::Icon::Critical);
        const QString expected = QString(message)
                                     .replace("%1", launcher)
                                     .replace("%2", QDir::toNativeSeparators(m_fx->Path("mailfile.txt")));
        // Only the beginning is compared, as more text may follow, but the path of the report must
        // be in the message in every failing case.
        QVERIFY2(prompter.LastText().startsWith(expected), qPrintable(prompter.LastText()));
        QVERIFY(prompter.LastText().contains(m_fx->Path("mailfile.txt")));
    }
    if (!script.isEmpty()) {
        // Read straight after the click, without waiting: the click must not return before the
        // launcher has ended.
        QCOMPARE(TestSupport::ReadFile(m_fx->Path("args.txt")),
                 "--subject\nquento\n--attach\n" + m_fx->Path("mailfile.txt").toUtf8() + "\n");
        QCOMPARE(TestSupport::ReadFile(m_fx->Path("adjunto.txt")), report);
    }
}

void TestFVerArch::fromMainWindow_data()
{
    QTest::addColumn<int>("level");
    QTest::newRow("Básico") << 0;
    QTest::newRow("Avanzado") << 1;
    QTest::newRow("Administrador") << 2;
}

void TestFVerArch::fromMainWindow()
{
    QFETCH(int, level);
    // The level is set before the main window is built, and the command must be enabled for all
    // three levels.
    m_fx->St().Users.auLevel = qint16(level);
    FormP w(m_fx->St());
    QAction* a = w.Action(Command::InformeDeLecturas);
    QVERIFY(a->isEnabled());
    bool seen = false;
    // The trigger below does not return while the report window is open, so this runs from the
    // window's own event loop and closes it.
    QTimer::singleShot(0, &w, [&] {
        auto* d = qobject_cast<FVerArch*>(QApplication::activeModalWidget());
        if (!d) return;
        seen = true;
        button(*d, "mnuSalir")->click();
    });
    a->trigger();
    QVERIFY(seen);
    // Opening the report from the menu leaves its title as the latest line of the audit file.
    QCOMPARE(m_fx->AuditLines().last(), QByteArray("Informe de Lecturas"));
}

// Builds the QApplication and runs the private slots. The moc file is included after it because
// the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestFVerArch)
#include "tst_fverarch.moc"
