/*
 * Checks the monitor window through the file it reads: a test writes a CaptureHealth into the
 * temporary directory, as the capture service would, and compares the cells and summary of
 * FMonitor. The window reads the file when built, on Refresh() and again by itself at intervals,
 * so the file has to be written first. Most tests start from running(), three collectors in
 * different states, and change single fields. The clock stands at kNow, since the age of the last
 * cycle decides whether the service counts as stopped. main() sets the screen size before the
 * application exists, for the tests that measure the window.
 */
#include "TestPrompter.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include "session/CaptureHealth.h"
#include "ui/FMonitor.h"
#include "ui/FormP.h"
#include "registry/ClsListaRelojes.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>

// The monitor of the capture service: it shows the health the service left, a line a
// collector with its state in words and colour, sorts by any column (numbers as numbers),
// follows a new health on its own, and tells a stopped service or a missing one.
class TestFMonitor : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void showsEveryCollectorWithItsState();
    void sortsNumbersAsNumbersAndKeepsTheOrder();
    void followsTheServiceAndTellsWhenItStopped();
    void withoutAServiceSaysSo();
    void fromMainWindowOneWindow();
    void opensInsideTheScreen();
    void showsTheDeliveryQueue();
    void reasonInSightOnASmallScreen();
    void keepsTheChosenRowAcrossRefreshes();
    void namesCollectorsAsTheRegistryDoesNow();

private:
    void write(const CaptureHealth& h) const;
    QStringList column(const FMonitor& w, int c) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ProcessState> m_state;
    // Holds the program's clock at kNow while it exists.
    std::unique_ptr<TestSupport::FixedNow> m_now;
};

namespace {

const QDateTime kNow(QDate(2026, 3, 1), QTime(9, 30));

// Derives the fields from the position, so that a mixed-up row shows: position 2 has number "20",
// the name "Puerta 2", a contact 2 seconds before kNow and a drift of 2.
CollectorHealth collector(int position, const QString& state, int storedToday, int failures = 0)
{
    CollectorHealth c;
    c.Posicion = position;
    c.Identificacion = QString::number(position * 10);
    c.Descripcion = QStringLiteral("Puerta %1").arg(position);
    c.Estado = state;
    c.GrabadasHoy = storedToday;
    c.Fallos = failures;
    c.UltimoContacto = kNow.addSecs(-position);
    c.Desvio = position;
    return c;
}

CaptureHealth running()
{
    CaptureHealth h;
    h.Servicio = QStringLiteral("equipo:/srv/quento/");
    h.Iniciado = kNow.addSecs(-3600);
    // The last cycle is 20 seconds old with an interval of 30, so the service counts as running.
    h.UltimoCiclo = kNow.addSecs(-20);
    h.Intervalo = 30;
    // The counts 100, 2 and 10 tell the two ways of sorting apart: as text they would come out as
    // 10, 100, 2.
    h.Adquisidores << collector(1, CaptureHealth::kOk, 100) << collector(2, CaptureHealth::kAlarma, 2, 4)
                   << collector(3, CaptureHealth::kSinRespuesta, 10, 1);
    return h;
}

} // namespace

void TestFMonitor::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_state = UiTest::LoggedIn(*m_dir);
    m_now = std::make_unique<TestSupport::FixedNow>(kNow);
}

void TestFMonitor::cleanup()
{
    // Undoes init() backwards: the clock is released first, and the directory goes once the state
    // no longer uses it.
    m_now.reset();
    m_state.reset();
    m_dir.reset();
}

// Puts h at the path where the window looks for it. Writing again replaces the earlier health,
// which is how a test lets the service move on.
void TestFMonitor::write(const CaptureHealth& h) const
{
    QString error;
    QVERIFY2(h.WriteFile(m_state->FilePath(CaptureHealth::FileName()), &error), qPrintable(error));
}

// Reads the cells from top to bottom as shown, so the result also tells the sort order. Every row
// needs an item in column c, since item() gives null for a cell without one.
QStringList TestFMonitor::column(const FMonitor& w, int c) const
{
    QStringList texts;
    for (int r = 0; r < w.Table()->rowCount(); ++r)
        texts << w.Table()->item(r, c)->text();
    return texts;
}

void TestFMonitor::showsEveryCollectorWithItsState()
{
    write(running());
    FMonitor w(*m_state);
    QCOMPARE(column(w, FMonitor::Posicion), (QStringList{"1", "2", "3"}));
    QCOMPARE(column(w, FMonitor::Estado), (QStringList{"ok", "alarma", "sin respuesta"}));
    QCOMPARE(column(w, FMonitor::Fallos), (QStringList{"0", "4", "1"}));
    QCOMPARE(column(w, FMonitor::Desvio).first(), QStringLiteral("+1 s"));
    for (int r = 0; r < 3; ++r) {
        const QTableWidgetItem* state = w.Table()->item(r, FMonitor::Estado);
        QCOMPARE(state->background().color(), FMonitor::StateColor(state->text()));
    }
    // The loop above would also pass if every state had the same colour, so the colours are
    // compared with one another too.
    QVERIFY(FMonitor::StateColor(CaptureHealth::kOk) != FMonitor::StateColor(CaptureHealth::kAlarma));
    QVERIFY(FMonitor::StateColor(CaptureHealth::kSinRespuesta) !=
            FMonitor::StateColor(CaptureHealth::kAlarma));
    QVERIFY(w.Table()->isColumnHidden(FMonitor::Servicio)); // one service
    QVERIFY2(w.Summary()->text().contains("en marcha desde"), qPrintable(w.Summary()->text()));
}

void TestFMonitor::sortsNumbersAsNumbersAndKeepsTheOrder()
{
    write(running());
    FMonitor w(*m_state);
    w.Table()->sortByColumn(FMonitor::GrabadasHoy, Qt::AscendingOrder);
    QCOMPARE(column(w, FMonitor::GrabadasHoy), (QStringList{"2", "10", "100"}));
    // Moving the sort indicator is what a click on the header does; the table sorts again by it.
    w.Table()->horizontalHeader()->setSortIndicator(FMonitor::GrabadasHoy, Qt::DescendingOrder);
    QCOMPARE(column(w, FMonitor::GrabadasHoy), (QStringList{"100", "10", "2"}));
    // A new reading of the health keeps the operator's order.
    CaptureHealth h = running();
    // Position 2 goes from 2 to 1000 and so from the last row to the first, which shows that the
    // new values are sorted and not just put in the old rows.
    h.Adquisidores[1].GrabadasHoy = 1000;
    write(h);
    w.Refresh();
    QCOMPARE(column(w, FMonitor::GrabadasHoy), (QStringList{"1000", "100", "10"}));
}

void TestFMonitor::followsTheServiceAndTellsWhenItStopped()
{
    write(running());
    FMonitor w(*m_state);
    CaptureHealth h = running();
    h.Adquisidores[1].Estado = CaptureHealth::kOk;
    h.Adquisidores[1].Fallos = 0;
    write(h);
    // Read again by itself, every few seconds.
    QTRY_COMPARE_WITH_TIMEOUT(column(w, FMonitor::Estado).at(1), QStringLiteral("ok"),
                              FMonitor::kRefreshMs * 3);

    // An hour without a cycle, against an interval of 30 seconds, is taken as a stopped service.
    h.UltimoCiclo = kNow.addSecs(-3600);
    write(h);
    w.Refresh();
    QVERIFY2(w.Summary()->text().contains("el servicio parece detenido"), qPrintable(w.Summary()->text()));
    QCOMPARE(column(w, FMonitor::Estado).first(), QStringLiteral("ok (sin datos recientes)"));
    // An outdated state loses its colour: the cell gets the one for an empty state, so an old "ok"
    // does not look current.
    QCOMPARE(w.Table()->item(0, FMonitor::Estado)->background().color(), FMonitor::StateColor(QString()));
}

void TestFMonitor::withoutAServiceSaysSo()
{
    // No health was written, so the new directory holds no file to read.
    FMonitor w(*m_state);
    QCOMPARE(w.Table()->rowCount(), 0);
    QVERIFY2(w.Summary()->text().contains("No hay un servicio de captura"), qPrintable(w.Summary()->text()));
}

void TestFMonitor::fromMainWindowOneWindow()
{
    TestPrompter prompter;
    write(running());
    FormP main(*m_state);
    QAction* a = main.NamedAction("mnuMonitor");
    QVERIFY(a && a->isEnabled());
    QCOMPARE(a->text(), QStringLiteral("&Monitor"));
    a->trigger();
    // The second trigger must come back to the window already open instead of adding another.
    a->trigger();
    const QList<FMonitor*> windows = main.findChildren<FMonitor*>();
    QCOMPARE(windows.size(), 1);
    QVERIFY(windows.first()->isVisible());
    QCOMPARE(windows.first()->Table()->rowCount(), 3);
    windows.first()->close();
}

void TestFMonitor::opensInsideTheScreen()
{
    // Every column filled, the reason a long one: the window still opens whole on the screen,
    // even from a main window near the screen's right edge.
    CaptureHealth h = running();
    h.Adquisidores[1].Motivo = QStringLiteral("el adquisidor no respondió a tiempo; ").repeated(6);
    h.Adquisidores[0].UltimaDescarga = kNow.addSecs(-60);
    write(h);
    TestPrompter prompter;
    FormP main(*m_state);
    const QRect room = main.screen()->availableGeometry();
    // Leaves about 200 pixels to the right of the main window's corner, so a monitor placed beside
    // or over it would run off the screen unless moved back.
    main.move(room.right() - 200, room.top() + 40);
    main.show();
    main.NamedAction("mnuMonitor")->trigger();
    FMonitor* w = main.findChild<FMonitor*>();
    QVERIFY(w && w->isVisible());
    // frameGeometry() includes the title bar and borders, which must be on the screen as well.
    QVERIFY2(room.contains(w->frameGeometry()),
             qPrintable(QStringLiteral("%1,%2 %3x%4 outside %5x%6")
                            .arg(w->frameGeometry().x())
                            .arg(w->frameGeometry().y())
                            .arg(w->frameGeometry().width())
                            .arg(w->frameGeometry().height())
                            .arg(room.width())
                            .arg(room.height())));
    // Short columns as wide as their texts, long ones within reason; the whole reason in its tooltip.
    const QHeaderView* header = w->Table()->horizontalHeader();
    QVERIFY(header->sectionSize(FMonitor::Posicion) < 120);
    QVERIFY(header->sectionSize(FMonitor::Fallos) < 120);
    QVERIFY(header->sectionSize(FMonitor::Descripcion) <= 220);
    QVERIFY(header->sectionSize(FMonitor::Motivo) > 0);
    const QTableWidgetItem* reason = w->Table()->item(1, FMonitor::Motivo);
    QCOMPARE(reason->toolTip(), reason->text());
    w->close();
}

void TestFMonitor::showsTheDeliveryQueue()
{
    CaptureHealth h = running();
    write(h);
    {
        // The block ends this window before the health with a queue is written.
        FMonitor w(*m_state);
        QVERIFY2(!w.Summary()->text().contains("Cola de envíos"), qPrintable(w.Summary()->text())); // no queue
    }
    h.EnCola = 12;
    h.Apartadas = 1;
    write(h);
    FMonitor w(*m_state);
    // The wording follows the number: "pendientes" for 12, "apartada" for 1.
    QVERIFY2(w.Summary()->text().contains("Cola de envíos: 12 pendientes, 1 apartada."),
             qPrintable(w.Summary()->text()));
}

void TestFMonitor::reasonInSightOnASmallScreen()
{
    // This test runs on a 1024x768 screen (see main): every column and the reason are in
    // sight, the long ones cut, with no sideways scrolling.
    CaptureHealth h = running();
    h.Adquisidores[0].Descripcion = QStringLiteral("Portería del depósito central, entrada de camiones");
    h.Adquisidores[1].Motivo = QStringLiteral("el adquisidor 2 no responde: no llegó ninguna respuesta por "
                                              "192.168.10.200:7001 (UDP)");
    h.Adquisidores[0].UltimaDescarga = kNow.addSecs(-60);
    h.Adquisidores[0].EnAdquisidor = 12345;
    write(h);
    TestPrompter prompter;
    FormP main(*m_state);
    main.show();
    main.NamedAction("mnuMonitor")->trigger();
    FMonitor* w = main.findChild<FMonitor*>();
    // The column widths are measured only once the window is exposed, when its layout has its real
    // size.
    QVERIFY(w && QTest::qWaitForWindowExposed(w));
    const QRect room = w->screen()->availableGeometry();
    // Makes sure that the screen set up by main() is in use, as the widths checked below are meant
    // for it.
    QCOMPARE(room.width(), 1024);
    QVERIFY(room.contains(w->frameGeometry()));
    QTableWidget* t = w->Table();
    // A maximum of 0 means there is nothing to scroll to: all the columns fit in the view.
    QCOMPARE(t->horizontalScrollBar()->maximum(), 0);
    const QHeaderView* header = t->horizontalHeader();
    QVERIFY2(header->sectionSize(FMonitor::Motivo) >= 140, qPrintable(QString::number(header->sectionSize(FMonitor::Motivo))));
    // Wide enough is not sufficient: the first 140 pixels of the reason must also lie inside the
    // visible area.
    QVERIFY(header->sectionViewportPosition(FMonitor::Motivo) + 140 <= t->viewport()->width());
    // Cut where it does not fit, whole in its tooltip.
    const QTableWidgetItem* reason = t->item(1, FMonitor::Motivo);
    QCOMPARE(reason->toolTip(), h.Adquisidores[1].Motivo);
    // The cell stops at the minute to save width; the tooltip has the full year and the seconds.
    QCOMPARE(t->item(0, FMonitor::UltimaDescarga)->text(), kNow.addSecs(-60).toString("dd/MM/yy HH:mm"));
    QCOMPARE(t->item(0, FMonitor::UltimaDescarga)->toolTip(), kNow.addSecs(-60).toString("dd/MM/yyyy HH:mm:ss"));
    w->close();
}

void TestFMonitor::keepsTheChosenRowAcrossRefreshes()
{
    write(running());
    FMonitor w(*m_state);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.Table()->sortByColumn(FMonitor::GrabadasHoy, Qt::AscendingOrder); // 2, 10, 100: positions 2, 3, 1
    w.Table()->setFocus();
    // Row 1 is position 3; the Down key then goes to row 2, position 1, by the same path as an
    // operator's choice.
    w.Table()->setCurrentCell(1, FMonitor::Estado);
    QTest::keyClick(w.Table(), Qt::Key_Down);
    QCOMPARE(w.Table()->item(w.Table()->currentRow(), FMonitor::Posicion)->text(), QString("1"));
    // The service moves on: position 1 stores less than the others now, so its row moves up.
    CaptureHealth h = running();
    // With 0 stored, position 1 becomes the smallest and goes from row 2 to row 0.
    h.Adquisidores[0].GrabadasHoy = 0;
    write(h);
    w.Refresh();
    QCOMPARE(w.Table()->currentRow(), 0);
    QCOMPARE(w.Table()->item(w.Table()->currentRow(), FMonitor::Posicion)->text(), QString("1"));
    // The selection must move with the row: exactly one row selected, and not the one now at the
    // old place.
    QCOMPARE(w.Table()->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(w.Table()->selectionModel()->selectedRows().first().row(), 0);
}

void TestFMonitor::namesCollectorsAsTheRegistryDoesNow()
{
    // The service read the registry when it started; renamed since, the monitor shows the new
    // name, as the main window's list does.
    ClsListaRelojes& r = m_state->Registry;
    for (int p = 1; p <= 3; ++p) {
        // GetCurData() loads entry p into the current fields and SetCurData() puts them back; the
        // registry is stored by GrabarRelojes() after the loop.
        r.GetCurData(p);
        r.m_Version = 7;
        r.m_Prg = qint16(p); // in use
        // The numbers 10, 20 and 30 match the Identificacion that running() gives the same
        // positions.
        r.M_Numero = QByteArray::number(p * 10);
        r.m_Descrip = "Puerta " + QByteArray::number(p);
        r.SetCurData(p);
    }
    QCOMPARE(r.GrabarRelojes(), qint16(1));
    write(running());
    FMonitor w(*m_state);
    QCOMPARE(column(w, FMonitor::Descripcion), (QStringList{"Puerta 1", "Puerta 2", "Puerta 3"}));
    r.GetCurData(2);
    // The health file still says "Puerta 2", so "Comedor" can only come from the registry.
    r.m_Descrip = "Comedor";
    r.SetCurData(2);
    // Two saves too close together could bear the same file time, and the new name could then go
    // unnoticed.
    QTest::qWait(20); // another stamp for the file
    QCOMPARE(r.GrabarRelojes(), qint16(1));
    w.Refresh();
    QCOMPARE(column(w, FMonitor::Descripcion), (QStringList{"Puerta 1", "Comedor", "Puerta 3"}));
}

// On the offscreen platform the test runs on a screen of 1024x768, the smallest the program is
// used on.
int main(int argc, char** argv)
{
    // Declared before the application, so the directory with the screen description outlives it.
    QTemporaryDir config;
    // Applies only when the platform is exactly "offscreen"; any other setting is left as it is.
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && config.isValid()) {
        const QString path = config.filePath(QStringLiteral("pantalla.json"));
        // Equal logical and base DPI with a ratio of 1 mean no scaling, so the pixel widths in the
        // tests hold as written.
        TestSupport::WriteFile(path, R"({"screens":[{"name":"pantalla","x":0,"y":0,"width":1024,"height":768,)"
                                     R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})");
        // Must come before QApplication is built, because its constructor reads the variable and
        // creates the screens.
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + path.toLocal8Bit());
    }
    QApplication app(argc, argv);
    TestFMonitor test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_fmonitor.moc"
