/*
 * Runs the list printer against a canvas that records its drawing calls, then against a real PDF
 * writer. The printer pulls its title, headings and lines through signals, so each test connects
 * the same kind of owner, starts printing and then examines the recorded pages or the PDF bytes.
 * Vertical positions are rows of 250 twips, with the body on rows 7 to 58 of a page. The line
 * source must outlive the print run, because the connected slot holds it by reference.
 */
#include "reports/PageCanvas.h"
#include "reports/PainterCanvas.h"
#include "reports/ReportPrinting.h"
#include "reports/coLST_clsPrinter.h"

#include "TestSupport.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTest>

namespace {

// Keeps what was drawn, page by page; text is 100 twips a character wide.
class RecordingCanvas : public PageCanvas
{
public:
    struct Item
    {
        int x, y;
        QString text;
        bool bold;
    };
    struct Page
    {
        QList<Item> texts;
        QList<int> rules; // y of each rule
    };
    QList<Page> pages;
    bool ended = false;
    // The default 0 refuses nothing, since the page number it is compared with starts at 1.
    int failAtPage = 0; // the page whose start the printer refuses (1 is the first)

    bool BeginPage() override
    {
        if (int(pages.size()) + 1 == failAtPage) return false;
        pages.append(Page{});
        return true;
    }
    // Needs a page already begun, because last() must not be called on an empty list.
    void Text(int x, int y, const QString& text, bool bold) override { pages.last().texts.append({x, y, text, bold}); }
    int TextWidth(const QString& text, bool) override { return int(text.size()) * 100; }
    int Width() const override { return 11200; }
    void Rule(int x1, int x2, int y) override
    {
        // On a mismatch QCOMPARE records the failure and returns at once, so a rule with wrong
        // ends is not added to the page either.
        QCOMPARE(x1, 200);
        QCOMPARE(x2, 11000);
        pages.last().rules.append(y);
    }
    bool End() override
    {
        ended = true;
        return true;
    }
    QString LastError() const override { return "sin papel"; }

    // The body lines of a page: their first cells, below the head.
    QList<Item> Body(int page) const
    {
        // Row 7, at y 1750, is the first body row. The test on x drops the second cells, and the
        // letter L drops other text in the first column.
        QList<Item> out;
        for (const Item& i : pages[page].texts)
            if (i.y >= 7 * 250 && i.x == 600 && i.text.startsWith(QLatin1Char('L'))) out << i;
        return out;
    }
    // Gives the first item with exactly this text, or null. The pointer leads into the page's own
    // list, so it holds only while nothing more is recorded.
    const Item* Find(int page, const QString& text) const
    {
        for (const Item& i : pages[page].texts)
            if (i.text == text) return &i;
        return nullptr;
    }
};

// Lines "L1", "L2", … for a printer, numbered from 1.
struct NumberedLines
{
    int count;
    int next = 1;
    // Once past the end it sets cancel and leaves line and next alone. After a run, next is
    // therefore one more than the number of lines handed out, which the refusal test uses to see
    // how far the printer got.
    void Give(PrintLine& line, bool& cancel)
    {
        if (next > count) {
            cancel = true;
            return;
        }
        line.Cells = {QStringLiteral("L%1").arg(next), QStringLiteral("c2")};
        // Even lines are bold, so L104 is and L105 is not.
        line.Bold = next % 2 == 0;
        ++next;
    }
};

void connectOwner(coLST_clsPrinter& printer, NumberedLines& lines)
{
    // The slots answer by writing through references, which works because a lambda connected
    // without a context object runs directly inside the emit. Title and headings are given in
    // mixed case; the placement test expects them drawn in capitals.
    QObject::connect(&printer, &coLST_clsPrinter::GetTitle, [](QString& t, QStringList& h, bool&) {
        t = "Informe de Lecturas";
        h = QStringList{"Fecha", "Hora"};
    });
    QObject::connect(&printer, &coLST_clsPrinter::GetLine, [&lines](PrintLine& l, bool& c) { lines.Give(l, c); });
}

// The character after the name tells a page object from the page tree, whose "/Type /Pages" goes
// on with an s and is not counted.
int pageCount(const QByteArray& pdf) { return int(pdf.count("/Type /Page\n")) + int(pdf.count("/Type /Page ")) + int(pdf.count("/Type /Page>")); }

} // namespace

// The list printer: pages of 52 lines under their head, placed in twips.
class TestListPrinter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void pages_data();
    void pages();
    void headAndLinePlacement();
    void printerRefusesAPage_data();
    void printerRefusesAPage();
    void pdfPages_data();
    void pdfPages();
};

// The counts lie on both sides of a full page: 53 lines split as 52 + 1, and 105 as 52 + 52 + 1.
void TestListPrinter::pages_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<QList<int>>("perPage");
    QTest::newRow("51 lines") << 51 << QList<int>{51};
    QTest::newRow("52 lines: no page holding only a head") << 52 << QList<int>{52};
    QTest::newRow("53 lines") << 53 << QList<int>{52, 1};
    QTest::newRow("105 lines") << 105 << QList<int>{52, 52, 1};
    QTest::newRow("nothing: one page with its head") << 0 << QList<int>{0};
}

void TestListPrinter::pages()
{
    QFETCH(int, lines);
    QFETCH(QList<int>, perPage);
    RecordingCanvas canvas;
    coLST_clsPrinter printer(canvas);
    NumberedLines source{lines};
    connectOwner(printer, source);
    bool finished = false;
    connect(&printer, &coLST_clsPrinter::PrintFinished, [&] { finished = true; });
    QVERIFY(printer.StartPrinting());
    QVERIFY(finished);
    QVERIFY(canvas.ended);
    QCOMPARE(printer.Pages(), int(perPage.size()));
    QList<int> seen;
    for (int p = 0; p < canvas.pages.size(); ++p) {
        seen << int(canvas.Body(p).size());
        QVERIFY(canvas.Find(p, QStringLiteral("Pág.: %1").arg(p + 1)));
    }
    QCOMPARE(seen, perPage);
    // The closing rule once, on the last page, 750 below its last line.
    const int lastRow = 6 + perPage.last();
    // With 51 lines the last row is 57 and the rule lies at 57 * 250 + 750 = 15000. With no lines
    // the row is 6, just above the body, which gives 2250.
    QCOMPARE(canvas.pages.last().rules.last(), lastRow * 250 + 750);
    // Pages before the last carry the two rules of the head and no closing one.
    for (int p = 0; p + 1 < canvas.pages.size(); ++p) QCOMPARE(canvas.pages[p].rules, (QList<int>{1200, 1520}));
}

void TestListPrinter::headAndLinePlacement()
{
    TestSupport::FixedNow now(QDateTime(QDate(2024, 3, 20), QTime(9, 5)));
    RecordingCanvas canvas;
    coLST_clsPrinter printer(canvas);
    printer.SetColumns({600, 2100});
    printer.SetBanner("quento v1.0.0");
    // 110 lines fill two pages and leave 6 for the third, so the checks there show that the head
    // is repeated in full.
    NumberedLines source{110};
    connectOwner(printer, source);
    QVERIFY(printer.StartPrinting());
    QCOMPARE(canvas.pages.size(), 3);
    const RecordingCanvas::Page& third = canvas.pages[2];
    const auto* banner = canvas.Find(2, "quento v1.0.0");
    QVERIFY(banner);
    QCOMPARE(QPoint(banner->x, banner->y), QPoint(200, 50));
    const auto* page = canvas.Find(2, QString::fromUtf8("Pág.: 3"));
    QVERIFY(page);
    QCOMPARE(QPoint(page->x, page->y), QPoint(9540, 350));
    const auto* title = canvas.Find(2, "INFORME DE LECTURAS");
    QVERIFY(title);
    QVERIFY(title->bold);
    // The 19 characters are 1900 twips wide, so x is 9300 / 2 = 4650.
    QCOMPARE(QPoint(title->x, title->y), QPoint((11200 - 19 * 100) / 2, 750)); // centred
    QVERIFY(canvas.Find(2, "FECHA") && canvas.Find(2, "HORA"));
    QCOMPARE(canvas.Find(2, "HORA")->x, 2100);
    QCOMPARE(canvas.Find(2, "FECHA")->y, 1250);
    bool dated = false;
    for (const auto& i : third.texts) dated = dated || (i.x == 9500 && i.y == 50 && i.text.endsWith(" 09:05"));
    QVERIFY(dated);
    // Line 105 is the first of the third page, at row 7; its second cell at its own column.
    const auto* first = canvas.Find(2, "L105");
    QVERIFY(first);
    QCOMPARE(QPoint(first->x, first->y), QPoint(600, 7 * 250));
    QVERIFY(!first->bold);
    const auto* last = canvas.Find(1, "L104");
    QCOMPARE(QPoint(last->x, last->y), QPoint(600, 58 * 250));
    QVERIFY(last->bold);
    int secondCells = 0;
    for (const auto& i : third.texts) secondCells += i.text == "c2" && i.x == 2100 ? 1 : 0;
    QCOMPARE(secondCells, 6);
}

void TestListPrinter::printerRefusesAPage_data()
{
    QTest::addColumn<int>("failAtPage");
    QTest::newRow("the document does not start") << 1;
    QTest::newRow("the second page") << 2;
}

void TestListPrinter::printerRefusesAPage()
{
    QFETCH(int, failAtPage);
    RecordingCanvas canvas;
    canvas.failAtPage = failAtPage;
    coLST_clsPrinter printer(canvas);
    // More than 52 lines, so that a second page is asked for at all.
    NumberedLines source{80};
    connectOwner(printer, source);
    bool finished = false;
    connect(&printer, &coLST_clsPrinter::PrintFinished, [&] { finished = true; });
    QVERIFY(!printer.StartPrinting());
    QCOMPARE(printer.LastError(), QString("sin papel"));
    QVERIFY(!finished);
    QCOMPARE(int(canvas.pages.size()), failAtPage - 1);
    // The printer takes a line before it begins the page for it. Refused at page 1 it holds L1 and
    // next is 2; refused at page 2 it holds L53 and next is 54.
    QCOMPARE(source.next, 52 * (failAtPage - 1) + 2); // stopped at the line that needed the page
}

void TestListPrinter::pdfPages_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("pages");
    QTest::newRow("51") << 51 << 1;
    QTest::newRow("52") << 52 << 1;
    QTest::newRow("53") << 53 << 2;
}

void TestListPrinter::pdfPages()
{
    QFETCH(int, lines);
    QFETCH(int, pages);
    // Declared outside the block so that it outlives the writer, which is destroyed at the block's
    // end, before the bytes are counted.
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    {
        QPdfWriter pdf(&out);
        pdf.setPageSize(QPageSize(QPageSize::Letter));
        // Margins of 15 mm leave about 9.8 of Letter's 11 inches, some 14140 twips at 1440 to the
        // inch, while row 58 alone lies at 14500.
        pdf.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
        PainterCanvas canvas(pdf);
        coLST_clsPrinter printer(canvas);
        NumberedLines source{lines};
        connectOwner(printer, source);
        QVERIFY(printer.StartPrinting());
        QCOMPARE(printer.Pages(), pages);
        // Letter with its margins is shorter than the laid-out page: the drawing shrinks to fit.
        QVERIFY(canvas.Scale() < pdf.logicalDpiX() / 1440.0);
        QVERIFY(canvas.Scale() * PainterCanvas::kLayoutHeight <= pdf.height());
        QVERIFY(canvas.Scale() * PainterCanvas::kLayoutWidth <= pdf.width());
    }
    QCOMPARE(pageCount(out.data()), pages);
}

// Drawing text on a QPdfWriter needs fonts, and so a GUI application object rather than the
// guiless main.
QTEST_MAIN(TestListPrinter)
#include "tst_listprinter.moc"
