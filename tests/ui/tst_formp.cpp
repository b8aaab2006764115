/*
 * Drives the main window, its collector list and its commands through Qt Test, with message boxes
 * recorded by a TestPrompter instead of being answered by a person. Apart from the FrmMsg test, a
 * test gets a logged-in ProcessState on a temporary folder, writes what it needs into the registry
 * and Cfg, and only then builds the FormP, which takes its selection from that state. Tests that
 * talk to a collector run a Simulador in the same process and reach it over loopback. Commands
 * block inside Run, so whatever must happen during one is queued on a timer beforehand.
 */
#include "ui/FormP.h"

#include "session/ProcessState.h"
#include "ui/FrmMsg.h"
#include "ui/Pictures.h"

#include "Simulador.h"
#include "TestPrompter.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollBar>
#include <QProgressDialog>
#include <QElapsedTimer>
#include <QTest>
#include <QTreeWidget>

namespace {
// Puts a collector reached over TCP on loopback into slot `pos` of the registry and saves it.
void addCollector(ProcessState& s, int pos, const QByteArray& id, const QByteArray& description, quint16 port = 7001)
{
    // The registry is edited through one current record: GetCurData brings the slot in, the fields
    // are changed, SetCurData puts it back and GrabarRelojes saves. Fields left alone keep what
    // the slot had, which is what lets setLink and the long folder test change a collector made
    // here.
    s.Registry.GetCurData(pos);
    s.Registry.m_Version = 7;
    s.Registry.m_Prg = qint16(pos);
    s.Registry.M_Numero = id;
    s.Registry.m_Modelo = 0;
    s.Registry.m_Link.Port = "COM1";
    s.Registry.m_Link.Speed = "9600";
    // Path and file name are joined by the window with .txt added: id 2 gives /datos/ADQ2.txt in
    // TxtPath.
    s.Registry.M_Archivo = "ADQ" + id;
    s.Registry.m_ArchivoFecha = 1;
    s.Registry.m_Path = "/datos/";
    s.Registry.m_Descrip = description;
    s.Registry.m_Link.Address = "127.0.0.1";
    s.Registry.m_Link.Kind = LinkKind::Tcp;
    s.Registry.m_Link.LocalPort = 0;
    s.Registry.m_Link.RemotePort = port;
    s.Registry.SetCurData(pos);
    // A check that fails in a helper marks the running test as failed but by default returns only
    // from the helper, so the caller still carries on.
    QCOMPARE(s.Registry.GrabarRelojes(), qint16(1));
}

// Makes slot `pos` a collector reached over `link` (0 serial, 1 UDP, 2 TCP).
void setLink(ProcessState& s, int pos, qint16 link, const QByteArray& ip, qint32 remotePort)
{
    s.Registry.GetCurData(pos);
    s.Registry.m_Link.Kind = LinkKind(link);
    s.Registry.m_Link.Address = ip;
    s.Registry.m_Link.RemotePort = remotePort;
    // Port and speed are written for network links too, so the UDP and TCP rows show that the
    // panel chooses by link kind and not by which fields are filled. Both values differ from the
    // COM1 and 9600 of slot 1, so a panel left on the wrong collector is noticed.
    s.Registry.m_Link.Port = "COM4";
    s.Registry.m_Link.Speed = "19200";
    s.Registry.SetCurData(pos);
    QCOMPARE(s.Registry.GrabarRelojes(), qint16(1));
}

// Where every control of the window sits, by name.
QMap<QString, QRect> geometries(const QWidget& w)
{
    // Positions are mapped to the window's own coordinates, so a control that moves because its
    // parent moved counts as a change. Hidden controls are left out, so one that appears or
    // vanishes changes the set of keys. The window must be shown before the call, or the map is
    // empty.
    QMap<QString, QRect> out;
    for (const QWidget* child : w.findChildren<QWidget*>())
        if (!child->objectName().isEmpty() && child->isVisible())
            out.insert(child->objectName(), QRect(child->mapTo(&w, QPoint(0, 0)), child->size()));
    return out;
}

// Stands in for a mouse click without sending one: the row is made current, then the signal is
// emitted by hand. The row counts from 0 in display order, so it is not the slot number.
void clickItem(FormP& w, int row)
{
    QTreeWidgetItem* item = w.List()->topLevelItem(row);
    w.List()->setCurrentItem(item);
    Q_EMIT w.List()->itemClicked(item, 1);
}

// Expected dates are written with the default locale, so the comparisons do not depend on the date
// format of the machine running them.
QString shortDate(const QDate& d) { return QLocale().toString(d, QLocale::ShortFormat); }
} // namespace

class TestFormP : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void levelsDisableAndHideCommands_data();
    void levelsDisableAndHideCommands();
    void selectionSurvivesARestart();
    void failedSettingsSaveIsTold();
    void outOfRangeSelectionFallsBack();
    void panelShowsTheLink_data();
    void panelShowsTheLink();
    void longFolderKeepsTheLayout();
    void busyShowsCommandsDisabled_data();
    void busyShowsCommandsDisabled();
    void columnClicksSortAndReverse();
    void keyboardSelectsTheCollector();
    void readStatus_data();
    void readStatus();
    void readStatusFailure();
    void readStatusCancelled_data();
    void readStatusCancelled();
    void eraseReadings_data();
    void eraseReadings();
    void frmMsgAnswers_data();
    void frmMsgAnswers();

private:
    // Made anew for every test function and every data row, so settings, registry and audit lines
    // of one run cannot reach the next.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TestSupport::FixedNow> m_now;
};

void TestFormP::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // Expected clock texts and the audit queries of the tests rest on this moment: 20 March 2024,
    // 10:00. Changing it means changing them too.
    m_now = std::make_unique<TestSupport::FixedNow>(QDateTime(QDate(2024, 3, 20), QTime(10, 0)));
}

void TestFormP::cleanup()
{
    // Runs after the test function has returned, when its window and state are already gone, so
    // nothing of theirs still uses the folder being removed.
    m_now.reset();
    m_dir.reset();
}

void TestFormP::levelsDisableAndHideCommands_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QStringList>("disabled");
    QTest::addColumn<QStringList>("hiddenButtons");
    QTest::addColumn<QStringList>("enabled");
    const QStringList advanced{"mnuConfiguracion", "ve1", "mnu_usu", "mnuDevices", "mnuBorrarBaseDeDatos"};
    // Listed apart because they part ways at the lowest level: mnuBaseTouchs becomes disabled
    // there, while mnuSuspender stays enabled for all.
    const QStringList tagCommands{"mnuSuspender", "mnuBaseTouchs"};
    QTest::newRow("Administrador") << 2 << QStringList{} << QStringList{} << tagCommands;
    QTest::newRow("Avanzado") << 1 << advanced << QStringList{} << tagCommands;
    // The lowest level loses everything the middle one loses and four commands more. Two of the
    // tool buttons are also hidden there, not just disabled.
    const QStringList basic = advanced + QStringList{"mnuBorrarLecturas", "mnuFechayHora", "mnuBaseTouchs", "mnuCambiarID"};
    QTest::newRow("B\xc3\xa1sico") << 0 << basic << QStringList{"mnuBtnFechaYHora", "mnuBtnBorrarLecturas"}
                                  << QStringList{"mnuSuspender"};
    // A level outside 0 to 2 must fall to the fewest rights, never to more: 7 expects exactly what
    // 0 expects.
    QTest::newRow("unknown level acts as B\xc3\xa1sico") << 7 << basic
                                                     << QStringList{"mnuBtnFechaYHora", "mnuBtnBorrarLecturas"}
                                                     << QStringList{"mnuSuspender"};
}

void TestFormP::levelsDisableAndHideCommands()
{
    QFETCH(int, level);
    QFETCH(QStringList, disabled);
    QFETCH(QStringList, hiddenButtons);
    QFETCH(QStringList, enabled);
    auto state = UiTest::LoggedIn(*m_dir, qint16(level));
    FormP w(*state);
    for (const QString& name : enabled) QVERIFY2(w.NamedAction(name)->isEnabled(), qPrintable(name));
    for (const QString& name : disabled) {
        QAction* a = w.NamedAction(name);
        QVERIFY2(a, qPrintable(name));
        QVERIFY2(!a->isEnabled(), qPrintable(name));
    }
    // Commands every level has stay usable.
    QVERIFY(w.NamedAction("mnuLeerEstado")->isEnabled());
    QVERIFY(w.NamedAction("mnuSalir")->isEnabled());
    for (const char* name : {"mnuBtnLeerEstado", "mnuBtnDescargadedatos", "mnuBtnFechaYHora", "mnuBtnBorrarLecturas"}) {
        auto* b = w.findChild<QPushButton*>(name);
        QVERIFY(b);
        // The window is never shown here, so isVisible would be false for every button.
        // isVisibleTo tells whether the button would appear if the window did.
        QCOMPARE(b->isVisibleTo(&w), !hiddenButtons.contains(QString::fromLatin1(name)));
    }
    // A disabled command does nothing, not even an audit line.
    const int before = state->Audit.GetRecords(QDate(2024, 3, 20), QDate(2024, 3, 20)).Rows.size();
    // With nothing disabled, as for Administrador, the command is not run and the count is simply
    // compared with itself. In the other rows Run is called directly, past the disabled menu
    // entry, so Run itself has to refuse.
    if (!disabled.isEmpty()) w.Run(Command::Usuarios);
    QCOMPARE(state->Audit.GetRecords(QDate(2024, 3, 20), QDate(2024, 3, 20)).Rows.size(), before);
}

void TestFormP::selectionSurvivesARestart()
{
    {
        auto state = UiTest::LoggedIn(*m_dir);
        // The id is the last digit of the slot, so 3, 12 and 40 get ids 3, 2 and 0. Slot and id
        // then differ for 12, and a mix-up of the two shows.
        for (int pos : {3, 12, 40}) addCollector(*state, pos, QByteArray::number(pos % 10), "Planta " + QByteArray::number(pos));
        FormP w(*state);
        QCOMPARE(w.List()->topLevelItemCount(), 4); // with the default collector of slot 1
        // Rows follow the slots 1, 3, 12 and 40, so slot 12 is row 2. Column 0 keeps a key made of
        // K and the slot in three digits, here K012.
        QTreeWidgetItem* item12 = w.List()->topLevelItem(2);
        QCOMPARE(item12->data(0, Qt::UserRole).toString(), QStringLiteral("K012"));
        w.List()->setCurrentItem(item12);
        Q_EMIT w.List()->itemClicked(item12, 1);
        QCOMPARE(state->Cfg.RelojActivo, qint16(12));
        QCOMPARE(w.PanelText("TxtReloj"), QStringLiteral("2"));
        QCOMPARE(w.PanelText("TxtPath"), QStringLiteral("/datos/ADQ2.txt"));
        w.close(); // saves the settings
    }
    // A second state on the same folder plays the restart. The block above has ended, so nothing
    // of the first state or window is left in memory and the selection can only come from disk.
    auto state = std::make_unique<ProcessState>(UiTest::Folder(*m_dir));
    state->OpenDatabase(false, nullptr);
    state->LoadStores();
    // Checked before a window exists, which separates a setting that was not stored from a window
    // that does not apply it. The checks after it cover the window: the right row is current and
    // the engine has been given collector 2.
    QCOMPARE(state->Cfg.RelojActivo, qint16(12));
    FormP w(*state);
    QTreeWidgetItem* current = w.List()->currentItem();
    QVERIFY(current);
    QCOMPARE(current->data(0, Qt::UserRole).toString(), QStringLiteral("K012"));
    QCOMPARE(state->Engine.DeviceId(), QByteArray("2"));
}

void TestFormP::failedSettingsSaveIsTold()
{
    auto state = UiTest::LoggedIn(*m_dir);
    FormP w(*state);
    TestPrompter prompter;
    // Something that is not a file now stands where quento.ini was: it cannot be replaced.
    const QString ini = state->Cfg.FilePath();
    QFile::remove(ini);
    // Making a folder below the path turns the path itself into a folder that is not empty, so a
    // file can neither be written over it nor be renamed onto it.
    QVERIFY(QDir().mkpath(ini + QStringLiteral("/x")));
    w.close();
    QCOMPARE(prompter.shown.size(), 1);
    QCOMPARE(prompter.shown[0].icon, Prompter::Icon::Warning);
    QVERIFY2(prompter.LastText().startsWith(QStringLiteral("No se pudo guardar la configuración")),
             qPrintable(prompter.LastText()));
}

void TestFormP::outOfRangeSelectionFallsBack()
{
    auto state = UiTest::LoggedIn(*m_dir);
    addCollector(*state, 1, "1", "Uno");
    // Slot numbers start at 1, so 0 points at no collector.
    state->Cfg.RelojActivo = 0;
    FormP w(*state);
    QCOMPARE(w.PanelText("TxtReloj"), QStringLiteral("1"));
    // The fallback is a set of default values, not the record of slot 1. That record is a TCP
    // link, which would show TCP here, and its file would be /datos/ADQ1.txt. Its model is 0 as
    // well, while the engine ends with 2, and no row of the list is selected.
    QCOMPARE(w.PanelText("TxtPuerto"), QStringLiteral("COM1"));
    QCOMPARE(w.PanelText("TxtVelocidad"), QStringLiteral("9600"));
    QCOMPARE(w.PanelText("TxtPath"), UiTest::Folder(*m_dir) + "devdat.txt");
    QVERIFY(w.List()->selectedItems().isEmpty());
    QCOMPARE(state->Engine.Model(), qint16(2));
}

void TestFormP::panelShowsTheLink_data()
{
    QTest::addColumn<int>("link");
    QTest::addColumn<QByteArray>("ip");
    QTest::addColumn<int>("remotePort");
    QTest::addColumn<QStringList>("panel"); // the two captions and values of the link rows
    QTest::newRow("serial") << 0 << QByteArray() << 7001 << QStringList{"Puerto:", "COM4", "Velocidad:", "19200"};
    // An address left in the record does not turn a serial collector into a network one.
    QTest::newRow("serial line to a gateway")
        << 0 << QByteArray("10.0.0.9") << 7001 << QStringList{"Puerto:", "COM4", "Velocidad:", "19200"};
    QTest::newRow("UDP converter") << 1 << QByteArray("192.168.10.25") << 7002
                                   << QStringList{"Enlace:", "UDP", "Dirección:", "192.168.10.25:7002"};
    QTest::newRow("TCP") << 2 << QByteArray("10.0.0.5") << 7001
                         << QStringList{"Enlace:", "TCP", "Dirección:", "10.0.0.5:7001"};
    // The port is still shown when the address is empty, with a placeholder standing where the
    // address would be.
    QTest::newRow("TCP without an address") << 2 << QByteArray() << 7001
                                            << QStringList{"Enlace:", "TCP", "Dirección:", "(sin dirección):7001"};
}

void TestFormP::panelShowsTheLink()
{
    QFETCH(int, link);
    QFETCH(QByteArray, ip);
    QFETCH(int, remotePort);
    QFETCH(QStringList, panel);
    auto state = UiTest::LoggedIn(*m_dir);
    addCollector(*state, 2, "2", "Dos");
    setLink(*state, 2, qint16(link), ip, remotePort);
    state->Cfg.RelojActivo = 2;
    FormP w(*state);
    // Reads the four labels anew at each call, captions included, because the captions change with
    // the link kind just as the values do.
    const auto shown = [&w] {
        return QStringList{w.PanelText("LblPuerto"), w.PanelText("TxtPuerto"), w.PanelText("lblvelocidad"),
                           w.PanelText("TxtVelocidad")};
    };
    QCOMPARE(shown(), panel);
    w.LoadText(); // as after the configuration dialog
    QCOMPARE(shown(), panel);
    // The serial collector of slot 1 shows its port and speed again.
    clickItem(w, 0);
    QCOMPARE(shown(), (QStringList{"Puerto:", "COM1", "Velocidad:", "9600"}));
}

void TestFormP::longFolderKeepsTheLayout()
{
    auto state = UiTest::LoggedIn(*m_dir);
    addCollector(*state, 1, "1", "Entrada");
    QByteArray folder = "/datos/";
    while (folder.size() < 249) folder += "sucursal_norte/";
    // The folder starts with 7 characters and grows by 15 a turn. Sixteen turns give 247, still
    // short of 249, so a seventeenth makes 262. Cutting to 249 and adding the slash gives exactly
    // 250, with the closing separator a folder needs before the file name.
    folder = folder.left(249) + "/";
    QCOMPARE(folder.size(), 250);
    addCollector(*state, 2, "2", "Depósito central de materiales de la planta Norte");
    state->Registry.GetCurData(2);
    state->Registry.m_Path = folder;
    state->Registry.SetCurData(2);
    QCOMPARE(state->Registry.GrabarRelojes(), qint16(1));
    // Starting on the collector with the short path gives a layout to measure against before the
    // long one is shown.
    state->Cfg.RelojActivo = 1;
    FormP w(*state);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QMap<QString, QRect> before = geometries(w);
    // Guards the comparisons below: two empty maps would be equal and prove nothing.
    QVERIFY(before.contains("Lv"));

    clickItem(w, 1);
    // Layout changes are posted as events. Without handling them here the positions would be read
    // before a shift had taken place, and the check would pass for the wrong reason.
    QCoreApplication::processEvents();
    QCOMPARE(geometries(w), before);
    clickItem(w, 0);
    QCoreApplication::processEvents();
    QCOMPARE(geometries(w), before);
    clickItem(w, 1);
    QCoreApplication::processEvents();

    // The path is cut where it is shown, and whole in the panel's value and its tool tip.
    const QString path = QString::fromLatin1(folder) + "ADQ2.txt";
    QCOMPARE(w.PanelText("TxtPath"), path);
    const auto* shown = w.findChild<QLabel*>("TxtPath");
    // The shortened text carries the ellipsis character U+2026 and keeps the file name at its end,
    // so the part left out is in the folder.
    QVERIFY(shown->text().contains(QChar(0x2026)));
    QVERIFY(shown->text().endsWith("ADQ2.txt"));
    // The tool tip may hold zero-width spaces, which let a long path wrap. They are taken out of a
    // copy before the path is looked for.
    QVERIFY(shown->toolTip().remove(QChar(0x200B)).contains(path));

    // The columns fit the list: no horizontal scroll bar, the description column ends at its edge.
    const QTreeWidget* list = w.List();
    QVERIFY(!list->horizontalScrollBar()->isVisible());
    QCOMPARE(list->header()->length(), list->viewport()->width());
    QVERIFY(list->header()->sectionSize(2) > list->header()->sectionSize(1));
    // A description wider than its column carries its whole text in a tool tip.
    QTreeWidgetItem* item = list->topLevelItem(1);
    QVERIFY(list->fontMetrics().horizontalAdvance(item->text(2)) > list->header()->sectionSize(2));
    QCOMPARE(item->toolTip(2), item->text(2));
    QVERIFY(list->topLevelItem(0)->toolTip(2).isEmpty());
}

void TestFormP::busyShowsCommandsDisabled_data()
{
    QTest::addColumn<int>("level");
    QTest::newRow("Administrador") << 2;
    QTest::newRow("B\xc3\xa1sico") << 0;
}

void TestFormP::busyShowsCommandsDisabled()
{
    QFETCH(int, level);
    OpcionesSim opts;
    opts.silencioso = true;
    Simulador sim(opts);
    // Port 0 lets the system choose a free port. Puerto then tells which one, and the collector's
    // record must be given that number.
    QVERIFY(sim.EscucharTcp(0));
    auto state = UiTest::LoggedIn(*m_dir, qint16(level));
    state->Engine.SetTimeOut(1);
    addCollector(*state, 1, "1", "Mudo", sim.Puerto());
    state->Cfg.RelojActivo = 1;
    TestPrompter prompter;
    FormP w(*state);
    const QList<QAction*> actions = w.findChildren<QAction*>();
    const QList<QPushButton*> buttons = w.findChildren<QPushButton*>();
    // Gives the names of what is enabled, sorted so that two moments can be compared whatever
    // order the objects were found in. Actions without a name, such as separators, are skipped.
    const auto enabledNow = [&] {
        QStringList out;
        for (const QAction* a : actions)
            if (!a->objectName().isEmpty() && a->isEnabled()) out << a->objectName();
        for (const QPushButton* b : buttons)
            if (b->isEnabled()) out << b->objectName();
        out.sort();
        return out;
    };
    const QStringList atRest = enabledNow();
    QVERIFY(atRest.contains("mnuBtnLeerEstado"));
    QVERIFY(atRest.contains("mnuSalir"));
    // A starting value that cannot match: if the timer never fires, or finds the window not busy,
    // the comparison with an empty list fails instead of passing unnoticed.
    QStringList whileBusy{"not looked at"};
    // Queued before Run because Run returns only when the command is over. The delay has to fall
    // inside the wait for the silent simulator, so it must stay shorter than the engine's
    // time-out.
    QTimer::singleShot(200, &w, [&] {
        QVERIFY(w.Busy());
        whileBusy = enabledNow();
    });
    w.Run(Command::LeerEstado);
    QCOMPARE(whileBusy, QStringList{}); // every command, exit and help wait for the collector
    QCOMPARE(enabledNow(), atRest);     // and the user's level holds again afterwards
}

void TestFormP::columnClicksSortAndReverse()
{
    auto state = UiTest::LoggedIn(*m_dir);
    addCollector(*state, 1, "1", "Bodega");
    addCollector(*state, 2, "2", "Administraci\xf3n");
    addCollector(*state, 3, "3", "Cocina");
    FormP w(*state);
    // Reads the rows in the order shown, so the result is the sort order itself.
    auto descriptions = [&w] {
        QStringList out;
        for (int i = 0; i < w.List()->topLevelItemCount(); ++i) out << w.List()->topLevelItem(i)->text(2);
        return out;
    };
    Q_EMIT w.List()->header()->sectionClicked(2);
    QCOMPARE(descriptions(), QStringList({"Administración", "Bodega", "Cocina"}));
    // A second click on the same heading reverses the order. The click on another heading further
    // down starts ascending again: Cocina, number 3, is on top before it and number 1 after it.
    Q_EMIT w.List()->header()->sectionClicked(2);
    QCOMPARE(descriptions(), QStringList({"Cocina", "Bodega", "Administración"}));
    Q_EMIT w.List()->header()->sectionClicked(1);
    QCOMPARE(w.List()->topLevelItem(0)->text(1), QStringLiteral("1"));
}

void TestFormP::keyboardSelectsTheCollector()
{
    // The highlighted row is the selected collector however it was reached: its panel, its
    // icon and the commands' collector follow the keys.
    auto state = UiTest::LoggedIn(*m_dir);
    addCollector(*state, 1, "1", "Bodega");
    // The registry holds Latin-1 bytes, where \xf3 is the accented o.
    addCollector(*state, 2, "2", "Administraci\xf3n");
    addCollector(*state, 3, "3", "Cocina");
    state->Cfg.RelojActivo = 3;
    TestPrompter prompter;
    FormP w(*state);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTreeWidget* list = w.List();
    list->setFocus();
    // Puts four places side by side: the stored setting, the panel, the current row and the
    // engine's collector. Slots and ids are equal in this test, so agreement reads as the same
    // digit four times, and a digit that differs tells which place lagged behind.
    const auto selected = [&] {
        const QTreeWidgetItem* current = list->currentItem();
        return QStringLiteral("%1 %2 %3 %4")
            .arg(state->Cfg.RelojActivo)
            .arg(w.PanelText("TxtReloj"), current ? current->text(1) : QStringLiteral("-"),
                 QString::fromLatin1(state->Engine.DeviceId()));
    };
    QCOMPARE(selected(), QStringLiteral("3 3 3 3"));
    QTest::keyClick(list, Qt::Key_Up);
    QCOMPARE(selected(), QStringLiteral("2 2 2 2"));
    QVERIFY(list->currentItem()->isSelected());
    QCOMPARE(list->selectedItems().size(), 1);
    QTest::keyClick(list, Qt::Key_Home);
    QCOMPARE(selected(), QStringLiteral("1 1 1 1"));
    QTest::keyClick(list, Qt::Key_End);
    QCOMPARE(selected(), QStringLiteral("3 3 3 3"));
    // A description typed finds its collector.
    QTest::keyClicks(list, QStringLiteral("Bod"));
    QCOMPARE(selected(), QStringLiteral("1 1 1 1"));
    // Only the selected row shows the selected icon.
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = list->topLevelItem(i);
        // Icons cannot be compared directly, so both are drawn at 16 pixels and their images
        // compared.
        const bool selectedIcon =
            item->icon(0).pixmap(16).toImage() == Pictures::Collector(true).pixmap(16).toImage();
        QCOMPARE(selectedIcon, item == list->currentItem());
    }
    // The commands act on it and say so: the date and time dialog names it first.
    QString named;
    // Must be set up before Run, which does not return while the dialog is open. Rejecting the
    // dialog lets Run finish, and if no dialog appears the name stays empty and the comparison
    // fails.
    UiTest::WhenModal<QDialog>([&](QDialog* d) {
        if (auto* line = d->findChild<QLabel*>("lblAdquisidor")) named = line->text();
        d->reject();
    });
    w.Run(Command::FechaYHora);
    QCOMPARE(named, QStringLiteral("Adquisidor 1: Bodega"));
    // Enter on the row reads its status (here it fails: nothing listens), as a double click does.
    state->Engine.SetTimeOut(1);
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(selected(), QStringLiteral("2 2 2 2"));
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(prompter.shown.size(), 1);
    QVERIFY2(prompter.LastText().startsWith("Error al comunicarse con el adquisidor"), qPrintable(prompter.LastText()));
    QCOMPARE(state->Cfg.RelojActivo, 2);
}

void TestFormP::readStatus_data()
{
    // An empty value leaves the status to the simulator. The row with month 13 splits as 24, 13,
    // 10, 08, 30, 00, then weekday 1, lock mode 0 and id 7. The date cannot exist and becomes
    // ERROR, while the time is still shown as 08:30.
    QTest::addColumn<QByteArray>("statusA");
    QTest::addColumn<QDateTime>("lastErase");
    QTest::addColumn<QString>("fecha");
    QTest::addColumn<QString>("borrado");
    QTest::newRow("clock and erase")
        << QByteArray() << QDateTime(QDate(2024, 3, 1), QTime(7, 15))
        << shortDate(QDate(2024, 3, 20)) + " 10:00" << shortDate(QDate(2024, 3, 1)) + " 07:15";
    // YY MMDDhhmm ss, weekday, lock mode, id.
    QTest::newRow("month 13 shows ERROR") << QByteArray("241310083000107") << QDateTime()
                                          << QString("ERROR 08:30") << QString(" ----- 00:00");
    // Read on 20 March 2024, an erase of 5 November has to come out as 2023, not as a day still to
    // come.
    QTest::newRow("erase of a later month was last year")
        << QByteArray() << QDateTime(QDate(2023, 11, 5), QTime(18, 40))
        << shortDate(QDate(2024, 3, 20)) + " 10:00" << shortDate(QDate(2023, 11, 5)) + " 18:40";
}

void TestFormP::readStatus()
{
    QFETCH(QByteArray, statusA);
    QFETCH(QDateTime, lastErase);
    QFETCH(QString, fecha);
    QFETCH(QString, borrado);
    OpcionesSim opts;
    opts.id = "7";
    opts.estadoA = statusA;
    Simulador sim(opts);
    QVERIFY(sim.EscucharTcp(0));
    sim.Generar(42);
    // An invalid date means that no erase is set, and the panel then shows dashes and 00:00.
    if (lastErase.isValid()) sim.Colector().FijarUltimoBorrado(lastErase);
    // Level 0 is used on purpose of coverage: reading the status must work even with the fewest
    // rights.
    auto state = UiTest::LoggedIn(*m_dir, 0);
    state->Engine.SetTimeOut(1);
    addCollector(*state, 1, "7", "Entrada", sim.Puerto());
    state->Cfg.RelojActivo = 1;
    TestPrompter prompter;
    FormP w(*state);
    w.Run(Command::LeerEstado);
    QCOMPARE(prompter.Texts(), QStringList{"Se ha recibido la información desde el adquisidor"});
    QCOMPARE(prompter.beeps, 1);
    QCOMPARE(w.PanelText("FecActual"), fecha);
    // The count is shown in five digits filled with zeros, so 42 readings give 00042.
    QCOMPARE(w.PanelText("CantRegis"), QStringLiteral("00042"));
    QCOMPARE(w.PanelText("EstadoIdentificacion"), QStringLiteral("7"));
    QCOMPARE(w.PanelText("FechaUltimoBorrado"), borrado);
    const AuditRecords audit = state->Audit.GetRecords(QDate(2024, 3, 20), QDate(2024, 3, 20));
    QCOMPARE(audit.Rows.last().Descripcion.trimmed(), QByteArray("Leer Estado"));
    QVERIFY(!w.Busy());
}

void TestFormP::readStatusFailure()
{
    OpcionesSim opts;
    opts.silencioso = true;
    Simulador sim(opts);
    QVERIFY(sim.EscucharTcp(0));
    auto state = UiTest::LoggedIn(*m_dir);
    state->Engine.SetTimeOut(1);
    addCollector(*state, 1, "1", "Mudo", sim.Puerto());
    state->Cfg.RelojActivo = 1;
    TestPrompter prompter;
    FormP w(*state);
    // While the operation waits, the window takes no other command.
    QTimer::singleShot(200, &w, [&] {
        QVERIFY(w.Busy());
        QVERIFY(!w.List()->isEnabled());
        // Must be ignored. Had it been taken, the question about erasing would have been recorded
        // too, and the count of one message below would not hold.
        w.Run(Command::BorrarLecturas);
    });
    w.Run(Command::LeerEstado);
    // The failure, and why: not a byte came back.
    QCOMPARE(prompter.shown.size(), 1);
    QVERIFY2(prompter.LastText().startsWith("Error al comunicarse con el adquisidor\n\n"), qPrintable(prompter.LastText()));
    QVERIFY2(prompter.LastText().contains("no responde"), qPrintable(prompter.LastText()));
    QCOMPARE(prompter.shown[0].icon, Prompter::Icon::Critical);
    // The panel's text while no status has been read; a failed attempt must not leave a partial
    // date.
    QCOMPARE(w.PanelText("FecActual"), QStringLiteral("00/00/0000"));
    QVERIFY(w.List()->isEnabled());
}

void TestFormP::readStatusCancelled_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("Cancelar") << false;
    QTest::newRow("Escape") << true;
}

void TestFormP::readStatusCancelled()
{
    QFETCH(bool, escape);
    OpcionesSim opts;
    opts.silencioso = true;
    Simulador sim(opts);
    QVERIFY(sim.EscucharTcp(0));
    auto state = UiTest::LoggedIn(*m_dir);
    // Run can then end early only through the cancel, which the limit on the elapsed time below
    // confirms.
    state->Engine.SetTimeOut(20); // far longer than the test waits
    addCollector(*state, 1, "4", "Mudo", sim.Puerto());
    state->Cfg.RelojActivo = 1;
    TestPrompter prompter;
    FormP w(*state);
    w.show();
    QString waiting;
    // The box exists only while the command waits, so it is looked up from the timer. Its text is
    // copied there because the box is gone when Run returns.
    QTimer::singleShot(300, &w, [&] {
        auto* box = w.findChild<QProgressDialog*>(QStringLiteral("DlgEspera"));
        QVERIFY(box);
        QVERIFY(box->isVisible());
        waiting = box->labelText();
        if (escape) QTest::keyClick(box, Qt::Key_Escape);
        else box->findChild<QPushButton*>()->click();
    });
    QElapsedTimer took;
    took.start();
    w.Run(Command::LeerEstado);
    QVERIFY2(took.elapsed() < 10000, qPrintable(QString::number(took.elapsed())));
    QCOMPARE(waiting, QStringLiteral("Esperando el estado del adquisidor 4…"));
    // Given up by the operator: no error box, the message line says so, the window is free.
    QVERIFY2(prompter.shown.isEmpty(), qPrintable(prompter.Texts().join(QLatin1Char('|'))));
    QCOMPARE(w.Message(), QStringLiteral("Leer Estado cancelado: no se esperó más al adquisidor 4."));
    QVERIFY(!w.Busy());
    // The request must not outlive the operation it ended.
    QVERIFY(!state->Engine.CancelPending());
    // findChild also finds hidden widgets, so this shows that the box was removed and not just
    // closed.
    QVERIFY(!w.findChild<QProgressDialog*>(QStringLiteral("DlgEspera")));
}

void TestFormP::eraseReadings_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<int>("erased");
    QTest::newRow("declined") << false << QStringList{"¿ Desea borrar las Lecturas ? "} << 0;
    QTest::newRow("erased") << true
                            << QStringList{"¿ Desea borrar las Lecturas ? ", "Las lecturas han sido borradas"} << 1;
}

void TestFormP::eraseReadings()
{
    QFETCH(bool, confirm);
    QFETCH(QStringList, messages);
    QFETCH(int, erased);
    Simulador sim(OpcionesSim{});
    QVERIFY(sim.EscucharTcp(0));
    sim.Generar(5);
    auto state = UiTest::LoggedIn(*m_dir);
    state->Engine.SetTimeOut(1);
    addCollector(*state, 1, "1", "Uno", sim.Puerto());
    state->Cfg.RelojActivo = 1;
    TestPrompter prompter;
    // The answer has to be in the queue before Run, which asks the question at once.
    prompter.yesNo.enqueue(confirm);
    FormP w(*state);
    w.Run(Command::BorrarLecturas);
    QCOMPARE(prompter.Texts(), messages);
    // Counted on the simulator's side, so it proves that the erase reached the collector, or that
    // after a refusal none did.
    QCOMPARE(sim.Colector().Borrados(), erased);
    const AuditRecords audit = state->Audit.GetRecords(QDate(2024, 3, 20), QDate(2024, 3, 20));
    // After a refusal the last audit line is still the login, so declining leaves no trace of the
    // command.
    QCOMPARE(audit.Rows.last().Descripcion.trimmed(),
             confirm ? QByteArray("Borrar Lecturas") : QByteArray("--->> Inicio de sesi\xf3n"));
}

void TestFormP::frmMsgAnswers_data()
{
    QTest::addColumn<QString>("third");
    QTest::addColumn<int>("click");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("thirdVisible");
    // The answer is the position of the button as text, counted from 1. An empty third caption
    // hides the third button and leaves the numbers of the others unchanged.
    QTest::newRow("middle button") << "&Cancelar" << 2 << "2" << true;
    QTest::newRow("first button") << "&Cancelar" << 1 << "1" << true;
    QTest::newRow("two buttons") << "" << 2 << "2" << false;
}

void TestFormP::frmMsgAnswers()
{
    QFETCH(QString, third);
    QFETCH(int, click);
    QFETCH(QString, answer);
    QFETCH(bool, thirdVisible);
    FrmMsg dialog;
    // Msg blocks until a button is pressed, so the checks are queued first and run once the dialog
    // handles events. The click comes last because it ends the dialog.
    QTimer::singleShot(0, &dialog, [&] {
        QCOMPARE(dialog.Button(3)->isVisible(), thirdVisible);
        QCOMPARE(dialog.Button(1)->text(), QStringLiteral("&Agregar"));
        QCOMPARE(dialog.Message()->text(), QStringLiteral("El archivo X.TXT ya Existe."));
        QTest::keyClick(&dialog, Qt::Key_Escape); // Esc is no way out
        QVERIFY(dialog.isVisible());
        dialog.Button(click)->click();
    });
    QCOMPARE(dialog.Msg("El archivo X.TXT ya Existe.", "&Agregar", "&Reemplazar", third), answer);
    // The answer can also be read afterwards without the dialog object, and must equal what Msg
    // returned.
    QCOMPARE(FrmMsg::MsgAnswer(), answer);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("quento"));
}

// Supplies main with the application object the widgets need. The moc file is included below it
// because the class with Q_OBJECT is declared in a source file, not in a header.
QTEST_MAIN(TestFormP)
#include "tst_formp.moc"
