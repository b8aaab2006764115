/*
 * Drives the worked-hours window through its widgets and compares the rows, messages, files and
 * settings that come out with fixed values. Before every test row a new fixture is built under a
 * clock held at one moment, and the windows work on that fixture's state. Tests that need readings
 * store one shared small set first, then click the window's own buttons and read the table back as
 * text. A TestPrompter records the dialogs and messages shown and hands out queued file names, so
 * it is created before the clicks that may need it. The expected totals, sort orders and filter
 * results all follow from that one set, so changing a reading means reworking them together.
 */
#include "CollectorFixture.h"

#include "StoredReading.h"
#include "TestPrompter.h"
#include "UiTestSupport.h"

#include "config/IniFile.h"
#include "tags/ClsTarjetas.h"
#include "ui/DateBox.h"
#include "ui/FEConfig.h"
#include "ui/FHoras.h"
#include "ui/FormP.h"
#include "ui/HoursRulesBox.h"
#include "ui/TimeBox.h"

#include "hours/HoursExport.h"
#include "reports/PainterCanvas.h"
#include "reports/coLST_clsPrinter.h"

#include <QAction>
#include <QBuffer>
#include <QHeaderView>
#include <QPageLayout>
#include <QPdfWriter>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeWidget>

// The "Horas Trabajadas" window: the table per person and day with its totals, the filters,
// the exports, the menu entry at every level; and the rules in the configuration dialog.
class TestFHoras : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void tablePerPersonAndDay();
    void filters_data();
    void filters();
    void exports_data();
    void exports();
    void nothingListedNothingSaved();
    void fromMainWindow_data();
    void fromMainWindow();
    void rulesInTheConfigurationDialog();
    void headingsSortTheList_data();
    void headingsSortTheList();
    void printedHeadingsInsideTheRule();

private:
    // Ana (legajo 1045, two tags) works the 19th with a lunch break and forgets her exit on
    // the 20th; tag 0042, outside the tag base, works the 19th.
    void storeWeek();
    QStringList listed(const FHoras& d) const;
    // The name is the object name given to the button inside the window. findChild gives null when
    // no child has it, and callers click the result at once, so a button renamed in the window
    // must be renamed here too.
    QPushButton* button(const QWidget& d, const char* name) const
    {
        return d.findChild<QPushButton*>(QString::fromLatin1(name));
    }
    // click() runs the connected slots before it returns, so callers can read the table and the
    // messages on the next line.
    void refresh(FHoras& d, const QDate& desde, const QDate& hasta)
    {
        d.Desde()->setDate(desde);
        d.Hasta()->setDate(hasta);
        button(d, "mnuRefrescar")->click();
    }

    std::unique_ptr<TestSupport::FixedNow> m_now;
    std::unique_ptr<CollectorFixture> m_fx;
};

namespace {
// Fixes "today" as 20 March 2024, which is why a newly opened window is expected to span 1 to 20
// March.
const QDateTime kNow(QDate(2024, 3, 20), QTime(18, 0));
const QDate k19(2024, 3, 19), k20(2024, 3, 20);
} // namespace

void TestFHoras::init()
{
    // The clock comes first so that the fixture, and all it sets up, already sees the fixed time.
    m_now = std::make_unique<TestSupport::FixedNow>(kNow);
    m_fx = std::make_unique<CollectorFixture>();
    QVERIFY(m_fx->Ready());
}

void TestFHoras::cleanup()
{
    // The reverse of init: the fixture goes while the clock is still held, so nothing it does on
    // closing sees the real time.
    m_fx.reset();
    m_now.reset();
}

void TestFHoras::storeWeek()
{
    ClsTarjetas tags;
    tags.Iniciar(m_fx->Path("quento.tar"));
    // The shared legajo 1045 makes the two tags one person. Ana comes in with 1A2B at 08:00 and
    // leaves with 00C3 at 12:00, and the table must still pair the two readings.
    QCOMPARE(tags.GrabarTarjetas({TagRow{"1A2B", "ANA", "1", "", "", "1045"}, TagRow{"00C3", "ANA", "1", "", "", "1045"}}, 2),
             qint16(1));
    m_fx->St().Db.Execute("BEGIN");
    // The readings are deliberately out of time order: tag 0042 on the 19th comes after Ana's
    // 20th. Tag 0000 gets no row in the table and is the one reading counted as invalid.
    for (const StoredReading& r : {StoredReading{"202403190800", "1A2B"}, StoredReading{"202403191200", "00C3"},
                                   StoredReading{"202403191300", "1A2B"}, StoredReading{"202403191700", "1A2B"},
                                   StoredReading{"202403200800", "00C3"}, StoredReading{"202403190900", "0042"},
                                   StoredReading{"202403191800", "0042"}, StoredReading{"202403191000", "0000"}})
        m_fx->St().Db.Execute(r.Sql());
    m_fx->St().Db.Execute("COMMIT");
}

QStringList TestFHoras::listed(const FHoras& d) const
{
    QStringList out;
    // One string per row, with cells in the model's column order. There are six columns, so a row
    // without an observation ends in a bar, as in "0042||Total|1 día|9:00|".
    for (int i = 0; i < d.Lv()->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* it = d.Lv()->topLevelItem(i);
        QStringList cells;
        for (int c = 0; c < d.Lv()->columnCount(); ++c) cells << it->text(c);
        out << cells.join('|');
    }
    return out;
}

void TestFHoras::tablePerPersonAndDay()
{
    storeWeek();
    TestPrompter prompter;
    FHoras d(m_fx->St());
    QCOMPARE(d.windowTitle(), QStringLiteral("Horas Trabajadas"));
    // The month so far.
    QCOMPARE(d.Desde()->date(), QDate(2024, 3, 1));
    QCOMPARE(d.Hasta()->date(), k20);
    button(d, "mnuRefrescar")->click();
    QVERIFY(prompter.shown.isEmpty());
    // Ana's 19th is 08:00-12:00 plus 13:00-17:00, so 8:00. Her lone entry on the 20th adds 0:00
    // and is marked, yet still counts as a day in "2 días". Tag 0042 has no tag record, so it
    // stands under its own number with an empty description.
    QCOMPARE(listed(d), (QStringList{"0042||19/03/2024|09:00-18:00|9:00|",
                                     "0042||Total|1 día|9:00|",
                                     "1045|ANA|19/03/2024|08:00-12:00 13:00-17:00|8:00|",
                                     "1045|ANA|20/03/2024|08:00-|0:00|falta salida",
                                     "1045|ANA|Total|2 días|8:00|"}));
    // Row 1 is the total of 0042 and row 2 is Ana's first day: totals are bold, day rows are not.
    QVERIFY(d.Lv()->topLevelItem(1)->font(0).bold());
    QVERIFY(!d.Lv()->topLevelItem(2)->font(0).bold());
    QCOMPARE(d.Lv()->topLevelItem(3)->foreground(5).color(), QColor(Qt::red));
    // 8:00 for Ana and 9:00 for 0042 make 17:00.
    QCOMPARE(d.Totales()->text(), QStringLiteral("2 personas, 17:00 h; lecturas inválidas: 1"));
}

void TestFHoras::headingsSortTheList_data()
{
    // A click on a heading orders the list by it; by a person's column a person's rows stay
    // together, the total under the days; by a day's column the totals go last.
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("descending");
    QTest::addColumn<QStringList>("rows"); // person, day
    QTest::newRow("Persona, descending") << 0 << true
        << QStringList{"1045 19/03/2024", "1045 20/03/2024", "1045 Total", "0042 19/03/2024", "0042 Total"};
    // People are ranked by their totals, 8:00 before 9:00, but the days inside a person stay by
    // date: Ana's 8:00 on the 19th remains above her 0:00 on the 20th.
    QTest::newRow("Horas: people by their total") << 4 << false
        << QStringList{"1045 19/03/2024", "1045 20/03/2024", "1045 Total", "0042 19/03/2024", "0042 Total"};
    QTest::newRow("Horas, descending") << 4 << true
        << QStringList{"0042 19/03/2024", "0042 Total", "1045 19/03/2024", "1045 20/03/2024", "1045 Total"};
    QTest::newRow("Día") << 2 << false
        << QStringList{"0042 19/03/2024", "1045 19/03/2024", "1045 20/03/2024", "0042 Total", "1045 Total"};
    // Descending turns the day rows round, including the tie on the 19th, where 1045 now precedes
    // 0042. The totals keep the order 0042, 1045 in both directions.
    QTest::newRow("Día, descending") << 2 << true
        << QStringList{"1045 20/03/2024", "1045 19/03/2024", "0042 19/03/2024", "0042 Total", "1045 Total"};
    // The only observation, on Ana's 20th, comes first. The two days without one follow, with 1045
    // before 0042.
    QTest::newRow("Observación, descending") << 5 << true
        << QStringList{"1045 20/03/2024", "1045 19/03/2024", "0042 19/03/2024", "0042 Total", "1045 Total"};
}

void TestFHoras::headingsSortTheList()
{
    QFETCH(int, column);
    QFETCH(bool, descending);
    QFETCH(QStringList, rows);
    storeWeek();
    TestPrompter prompter;
    FHoras d(m_fx->St());
    // The header needs a real layout before section positions and mouse clicks mean anything, so
    // the window is shown here.
    d.show();
    button(d, "mnuRefrescar")->click();
    QHeaderView* header = d.Lv()->header();
    QVERIFY(header->sectionsClickable());
    // The click lands five pixels inside the section, away from its left border, where a press
    // could start a resize instead of a sort.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
    // A further click on the same heading reverses the order, so it is sent only if the first one
    // left the list ascending. The checks below confirm the state reached in either case.
    if (descending && header->sortIndicatorOrder() == Qt::AscendingOrder)
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
    QCOMPARE(header->sortIndicatorSection(), column);
    QCOMPARE(header->sortIndicatorOrder(), descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    // Person and day are enough to identify a row, a total reading as "1045 Total".
    QStringList shown;
    for (int i = 0; i < d.Lv()->topLevelItemCount(); ++i)
        shown << d.Lv()->topLevelItem(i)->text(0) + ' ' + d.Lv()->topLevelItem(i)->text(2);
    QCOMPARE(shown, rows);
    // A new calculation keeps the order chosen.
    button(d, "mnuRefrescar")->click();
    QStringList again;
    for (int i = 0; i < d.Lv()->topLevelItemCount(); ++i)
        again << d.Lv()->topLevelItem(i)->text(0) + ' ' + d.Lv()->topLevelItem(i)->text(2);
    QCOMPARE(again, rows);
}

void TestFHoras::printedHeadingsInsideTheRule()
{
    // On a real page, with the program's fonts: each heading, in bold capitals as printed,
    // ends before the next column, and the last before the rule's end.
    QBuffer pdfBytes;
    QVERIFY(pdfBytes.open(QIODevice::WriteOnly));
    QPdfWriter pdf(&pdfBytes);
    pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(6, 6, 6, 6),
                                  QPageLayout::Millimeter));
    PainterCanvas canvas(pdf);
    QVERIFY(canvas.BeginPage());
    const QStringList headings = HoursExport::Columns();
    const QList<int> at = HoursExport::ColumnPositions();
    // The loop indexes both lists with the same i, so their lengths must agree first.
    QCOMPARE(at.size(), headings.size());
    for (int i = 0; i < headings.size(); ++i) {
        const int end = at[i] + canvas.TextWidth(headings[i].toUpper(), true);
        // A heading's limit is the start of the next column; the last has no neighbour and is held
        // to the right end of the rule. Touching the limit already fails.
        const int limit = i + 1 < at.size() ? at[i + 1] : coLST_clsPrinter::kRight;
        QVERIFY2(end < limit, qPrintable(QStringLiteral("%1 ends at %2, past %3").arg(headings[i]).arg(end).arg(limit)));
    }
    // The day's observation fits as well.
    QVERIFY(at.last() + canvas.TextWidth(QStringLiteral("falta salida"), false) < coLST_clsPrinter::kRight);
    canvas.End();
}

void TestFHoras::filters_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("legajo");
    QTest::addColumn<QDate>("desde");
    QTest::addColumn<QStringList>("persons"); // the first cell of each row
    // Empty means that no message may appear. In the rows with a message the list stays empty,
    // since the refused refresh is the first one in that window.
    QTest::addColumn<QString>("message");
    QTest::newRow("by legajo") << "" << "1045" << k19 << QStringList{"1045", "1045", "1045"} << "";
    // Typed in lower case and without leading zeros, c3 must find 00C3. It then brings in the
    // whole person, readings of 1A2B included: two days and a total.
    QTest::newRow("by a tag of a person with a legajo") << "c3" << "" << k19 << QStringList{"1045", "1045", "1045"} << "";
    // Tag 0042 has no reading on the 20th, so neither a day nor a total appears for it.
    QTest::newRow("one day") << "" << "" << k20 << QStringList{"1045", "1045"} << "";
    QTest::newRow("tag and legajo") << "1A2B" << "1045" << k19 << QStringList() << "Indique un tag o un legajo, no los dos";
    QTest::newRow("a tag that is no number") << "XZ" << "" << k19 << QStringList() << "El número de tag es erróneo";
    QTest::newRow("the days backwards") << "" << "" << QDate(2024, 3, 21) << QStringList()
                                        << "La fecha Desde es posterior a la fecha Hasta";
}

void TestFHoras::filters()
{
    QFETCH(QString, tag);
    QFETCH(QString, legajo);
    QFETCH(QDate, desde);
    QFETCH(QStringList, persons);
    QFETCH(QString, message);
    storeWeek();
    TestPrompter prompter;
    FHoras d(m_fx->St());
    d.TxtTag()->setText(tag);
    d.TxtLegajo()->setText(legajo);
    refresh(d, desde, k20);
    QCOMPARE(prompter.LastText(), message);
    QStringList first;
    for (int i = 0; i < d.Lv()->topLevelItemCount(); ++i) first << d.Lv()->topLevelItem(i)->text(0);
    QCOMPARE(first, persons);
}

void TestFHoras::exports_data()
{
    QTest::addColumn<QString>("buttonName");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("starts");
    QTest::newRow("pdf") << "mnuPdf" << "horas.pdf" << QByteArray("%PDF");
    // The file opens with the UTF-8 byte order mark. Days are written year first, unlike in the
    // table, and 09:00-18:00 gives 540 minutes. A hex escape takes every hex digit after it, so a
    // first heading beginning with A to F would need the literal split after the mark.
    QTest::newRow("csv") << "mnuCsv" << "horas.csv"
                         << QByteArray("\xef\xbb\xbfPersona;Descripción;Día;Entrada;Salida;Pares;Minutos;Horas;Observación\r\n"
                                       "0042;;2024-03-19;09:00;18:00;09:00-18:00;540;9:00;\r\n");
}

void TestFHoras::exports()
{
    QFETCH(QString, buttonName);
    QFETCH(QString, file);
    QFETCH(QByteArray, starts);
    storeWeek();
    TestPrompter prompter;
    FHoras d(m_fx->St());
    refresh(d, k19, k20);
    // The name is queued before the click, because the save dialog asks for it while the click is
    // still running.
    prompter.files.enqueue(m_fx->Path(file));
    button(d, buttonName.toLatin1())->click();
    QCOMPARE(prompter.shown.size(), 1); // the save dialog, no message
    QVERIFY(TestSupport::ReadFile(m_fx->Path(file)).startsWith(starts));
    QCOMPARE(d.Mensaje()->text(), QStringLiteral("Horas guardadas en %1.").arg(m_fx->Path(file)));
    // Never over one of the program's own files.
    const QByteArray ini = TestSupport::ReadFile(m_fx->Path("quento.ini"));
    prompter.files.enqueue(m_fx->Path("quento.ini"));
    button(d, buttonName.toLatin1())->click();
    QCOMPARE(prompter.shown.last().kind, QStringLiteral("show"));
    QCOMPARE(TestSupport::ReadFile(m_fx->Path("quento.ini")), ini);
}

void TestFHoras::nothingListedNothingSaved()
{
    TestPrompter prompter;
    FHoras d(m_fx->St());
    refresh(d, k19, k20);
    QCOMPARE(d.Lv()->topLevelItemCount(), 0);
    QCOMPARE(d.Totales()->text(), QStringLiteral("0 personas, 0:00 h; lecturas inválidas: 0"));
    button(d, "mnuCsv")->click();
    QCOMPARE(prompter.LastText(), QStringLiteral("No existen datos para guardar"));
    button(d, "mnuImprimir")->click(); // nothing to print: no dialog
    // The single entry is still the message from the CSV attempt, so printing added neither a
    // dialog nor a message.
    QCOMPARE(prompter.shown.size(), 1);
}

void TestFHoras::fromMainWindow_data()
{
    QTest::addColumn<int>("level");
    QTest::newRow("Básico") << 0;
    QTest::newRow("Avanzado") << 1;
    QTest::newRow("Administrador") << 2;
}

void TestFHoras::fromMainWindow()
{
    QFETCH(int, level);
    // The level is set before the main window is built, so its menu is made for that user.
    m_fx->St().Users.auLevel = qint16(level);
    FormP w(m_fx->St());
    QAction* a = w.Action(Command::HorasTrabajadas);
    QVERIFY(a->isEnabled());
    QCOMPARE(a->text(), QStringLiteral("&Horas Trabajadas"));
    bool seen = false;
    // trigger() does not return while the modal window is open. The timer is therefore armed first
    // and fires inside that window's event loop, where it finds the window and closes it.
    QTimer::singleShot(0, &w, [&] {
        auto* d = qobject_cast<FHoras*>(QApplication::activeModalWidget());
        if (!d) return;
        seen = true;
        button(*d, "mnuSalir")->click();
    });
    a->trigger();
    QVERIFY(seen);
    QCOMPARE(m_fx->AuditLines().last(), QByteArray("Horas Trabajadas"));
}

// The configuration dialog shows the rules, refuses a wrong window and writes a change to
// [HORAS], which the window then says it uses.
void TestFHoras::rulesInTheConfigurationDialog()
{
    TestPrompter prompter;
    {
        FEConfig d(m_fx->St());
        HoursRulesBox* box = d.Horas();
        QCOMPARE(box->CambioDia()->time(), QTime(0, 0));
        QCOMPARE(box->Ventana()->text(), QStringLiteral("2"));
        QCOMPARE(box->Redondeo()->currentText(), QStringLiteral("Ninguno"));
        box->Ventana()->setText("61");
        button(d, "mnuOK")->click();
        QCOMPARE(prompter.LastText(), QStringLiteral("La ventana de marcas repetidas va de 0 a 60 minutos"));
        // 61 is one past the limit. The refusal must leave all the rules at their defaults, not
        // only the window, and the dialog goes on to be corrected and accepted below.
        QCOMPARE(m_fx->St().Cfg.Horas, HoursRules{});
        box->Ventana()->setText("5");
        box->CambioDia()->setTime(QTime(6, 0));
        // Entry 3 of the list is the 15-minute rounding, as the value read back from the file
        // shows.
        box->Redondeo()->setCurrentIndex(3);
        button(d, "mnuOK")->click();
        // Still only the earlier refusal: the corrected values are accepted without a message.
        QCOMPARE(prompter.shown.size(), 1);
    }
    QCOMPARE(m_fx->St().Cfg.Horas.Ventana, 5);
    // A separate reader loads the file from disk, which shows that the change was saved and not
    // merely held in the running configuration.
    IniFile ini;
    ini.Load(m_fx->St().Cfg.FilePath());
    QCOMPARE(ini.ReadValue("HORAS", "CAMBIODIA", {}), QByteArray("06:00"));
    QCOMPARE(ini.ReadValue("HORAS", "VENTANA", {}), QByteArray("5"));
    QCOMPARE(ini.ReadValue("HORAS", "REDONDEO", {}), QByteArray("15"));
    FHoras h(m_fx->St());
    QCOMPARE(h.findChild<QLabel*>("LblReglas")->text(),
             QStringLiteral("El día cambia a las 06:00; marcas repetidas dentro de 5 min cuentan una vez; cada par se "
                            "redondea a 15 min."));
}

// Supplies main() with a QApplication, which the widgets need. The moc include after it is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestFHoras)
#include "tst_fhoras.moc"
