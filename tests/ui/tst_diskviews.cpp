#include "CollectorFixture.h"
#include "ScratchServerDatabase.h"
#include "StoredReading.h"
#include "TestPrompter.h"
#include "UiTestSupport.h"

#include "readings/DownloadJournal.h"
#include "ui/FAud.h"
#include "ui/FEDevice.h"
#include "ui/FMEDevices.h"
#include "ui/FVerArch.h"
#include "ui/FormP.h"

#include <QAction>
#include <QApplication>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

// The windows show what is on disk after another program on the same folder (a scheduled
// quento-cli run, another workstation) changed it: the collector list after the registry file
// changed, the status panel after a download, the report and the audit trail after rows came
// or went, keeping the operator's selection and never an operator's unsaved edits.
class TestDiskViews : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void collectorListFollowsTheRegistryFile_data();
    void collectorListFollowsTheRegistryFile();
    void deletedSelectionGivesWayToTheFirst();
    void unsavedRegistryEditsAreNotThrownAway();
    void exitKeepsTheLaterSelection_data();
    void exitKeepsTheLaterSelection();
    void statusPanelGivesWayToALaterDownload();
    void reportFollowsTheDatabase_data();
    void reportFollowsTheDatabase();
    void auditFollowsTheDatabase_data();
    void auditFollowsTheDatabase();
    void watchesHoldNoDatabaseDescriptor();
    void reportAfterTheServerDroppedTheConnection();

private:
    // The fixture on the engine of the current row: the file, or a scratch server database.
    bool makeFixture(bool server);
    // Writes the registry file as another program would: its own copy, changed and saved.
    void editRegistryElsewhere(const std::function<void(ClsListaRelojes&)>& change);
    // A connection of another program to the same database.
    std::unique_ptr<DatabaseConnection> elsewhere();
    // The texts of a column, sorted.
    static QStringList keys(const QTreeWidget* list, int column);
    static void activate(QWidget* w);

    std::unique_ptr<TestSupport::FixedNow> m_now;
    std::unique_ptr<ScratchServerDatabase> m_server;
    std::unique_ptr<CollectorFixture> m_fx;
    TestPrompter* m_prompter = nullptr;
};

namespace {
const QDateTime kNow(QDate(2024, 3, 20), QTime(10, 0));

void putEntry(ClsListaRelojes& r, int n, const QByteArray& id, const QByteArray& descrip)
{
    r.GetCurData(n);
    r.m_Version = 7;
    r.m_Prg = qint16(n);
    r.M_Numero = id;
    r.m_Descrip = descrip;
    r.M_Activo = 1;
    r.SetCurData(n);
}

void engines()
{
    QTest::addColumn<bool>("server");
    QTest::newRow("sqlite") << false;
    QTest::newRow("postgresql") << true;
}
} // namespace

void TestDiskViews::init()
{
    m_now = std::make_unique<TestSupport::FixedNow>(kNow);
    m_prompter = new TestPrompter;
}

void TestDiskViews::cleanup()
{
    delete m_prompter;
    m_prompter = nullptr;
    m_fx.reset();
    m_server.reset();
    m_now.reset();
}

bool TestDiskViews::makeFixture(bool server)
{
    if (server) {
        if (!ScratchServerDatabase::Configured()) return false;
        m_server = std::make_unique<ScratchServerDatabase>();
        if (!m_server->Error().isEmpty()) return false;
    }
    m_fx = std::make_unique<CollectorFixture>(server ? m_server->BaseSettings() : QByteArray());
    return m_fx->Ready();
}

void TestDiskViews::editRegistryElsewhere(const std::function<void(ClsListaRelojes&)>& change)
{
    ClsListaRelojes other;
    other.Iniciar(m_fx->Path(QStringLiteral("quedev.dat")));
    other.CargarRelojes();
    change(other);
    QCOMPARE(other.GrabarRelojes(), qint16(1));
}

std::unique_ptr<DatabaseConnection> TestDiskViews::elsewhere()
{
    auto db = std::make_unique<DatabaseConnection>();
    if (m_server) db->Open(m_server->Server());
    else db->Open(m_fx->Path(QStringLiteral("quento.qdf")));
    return db;
}

QStringList TestDiskViews::keys(const QTreeWidget* list, int column)
{
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(column);
    out.sort();
    return out;
}

void TestDiskViews::activate(QWidget* w)
{
    QEvent activation(QEvent::WindowActivate);
    QApplication::sendEvent(w, &activation);
}

void TestDiskViews::collectorListFollowsTheRegistryFile_data()
{
    QTest::addColumn<bool>("byActivation");
    QTest::newRow("the window comes to the front") << true;
    QTest::newRow("the file changes while it is in front") << false;
}

void TestDiskViews::collectorListFollowsTheRegistryFile()
{
    QFETCH(bool, byActivation);
    QVERIFY(makeFixture(false));
    ClsListaRelojes& r = m_fx->St().Registry;
    putEntry(r, 1, "1", "Uno");
    putEntry(r, 2, "2", "Dos");
    putEntry(r, 3, "3", "Tres");
    r.GetCurData(2);
    m_fx->Select(2);
    FormP w(m_fx->St());
    QCOMPARE(keys(w.List(), 2), (QStringList{"Dos", "Tres", "Uno"}));

    editRegistryElsewhere([](ClsListaRelojes& other) {
        putEntry(other, 5, "5", "Cinco");
        other.GetCurData(1);
        other.m_Descrip = "Entrada";
        other.SetCurData(1);
    });
    if (byActivation) activate(&w);
    QTRY_COMPARE_WITH_TIMEOUT(w.List()->topLevelItemCount(), 4, 3000);
    QCOMPARE(keys(w.List(), 2), (QStringList{"Cinco", "Dos", "Entrada", "Tres"}));
    // The selection stays on the same collector.
    QCOMPARE(m_fx->St().Cfg.RelojActivo, qint16(2));
    QVERIFY(w.List()->currentItem());
    QCOMPARE(w.List()->currentItem()->text(2), QStringLiteral("Dos"));
    QVERIFY(w.List()->currentItem()->isSelected());
    QCOMPARE(w.PanelText("TxtReloj"), QStringLiteral("2"));
}

void TestDiskViews::deletedSelectionGivesWayToTheFirst()
{
    QVERIFY(makeFixture(false));
    ClsListaRelojes& r = m_fx->St().Registry;
    putEntry(r, 4, "4", "Cuatro");
    putEntry(r, 9, "9", "Nueve");
    r.Borrar(1);
    m_fx->Select(9);
    FormP w(m_fx->St());
    editRegistryElsewhere([](ClsListaRelojes& other) { other.Borrar(9); });
    activate(&w);
    QTRY_COMPARE_WITH_TIMEOUT(w.List()->topLevelItemCount(), 1, 3000);
    QCOMPARE(m_fx->St().Cfg.RelojActivo, qint16(4));
    QCOMPARE(w.PanelText("TxtReloj"), QStringLiteral("4"));
}

void TestDiskViews::unsavedRegistryEditsAreNotThrownAway()
{
    QVERIFY(makeFixture(false));
    ClsListaRelojes& r = m_fx->St().Registry;
    putEntry(r, 1, "1", "Uno");
    m_fx->Select(1);
    FormP w(m_fx->St());
    bool sawOwnEdit = false;
    UiTest::WhenModal<FMEDevices>([&](FMEDevices* list) {
        // The operator deletes collector 1 and has not saved yet when another program writes
        // the registry file; the list keeps the operator's state.
        m_prompter->yesNo.enqueue(true);
        list->cmdBorrar_Click();
        editRegistryElsewhere([](ClsListaRelojes& other) { putEntry(other, 7, "7", "Siete"); });
        QTest::qWait(600);
        activate(&w);
        QTest::qWait(300);
        sawOwnEdit = list->Changed() && list->Lst()->topLevelItemCount() == 0 &&
                     m_fx->St().Registry.Deleted(1) == 1;
        list->cmdSalir_Click();
    });
    w.NamedAction(QStringLiteral("mnuDevices"))->trigger();
    QVERIFY(sawOwnEdit);
    // Once the dialog is closed the window shows the file as it is.
    ClsListaRelojes onDisk;
    onDisk.Iniciar(m_fx->Path(QStringLiteral("quedev.dat")));
    onDisk.CargarRelojes();
    QList<DeviceListRow> rows;
    onDisk.FillList(rows);
    QCOMPARE(w.List()->topLevelItemCount(), rows.size());
}

// The window writes the selected collector at its exit; a scheduled `quento-cli seleccionar`
// that chose another one later, or a setting it changed, is not written over.
void TestDiskViews::exitKeepsTheLaterSelection_data()
{
    QTest::addColumn<bool>("clickFirst");  // the operator selects collector 2 before the other program saves
    QTest::addColumn<bool>("lookBetween"); // the window looks at the disk after the other program saved
    QTest::addColumn<bool>("clickAfter");  // the operator selects collector 2 after that
    QTest::addColumn<int>("expected");
    QTest::newRow("chosen here, then elsewhere, seen") << true << true << false << 3;
    QTest::newRow("chosen here, then elsewhere, not seen yet") << true << false << false << 3;
    QTest::newRow("chosen elsewhere only") << false << true << false << 3;
    QTest::newRow("chosen elsewhere, then here") << false << true << true << 2;
}

void TestDiskViews::exitKeepsTheLaterSelection()
{
    QFETCH(bool, clickFirst);
    QFETCH(bool, lookBetween);
    QFETCH(bool, clickAfter);
    QFETCH(int, expected);
    QVERIFY(makeFixture(false));
    ClsListaRelojes& r = m_fx->St().Registry;
    putEntry(r, 1, "1", "Uno");
    putEntry(r, 2, "2", "Dos");
    putEntry(r, 3, "3", "Tres");
    m_fx->Select(1);
    FormP w(m_fx->St());
    const auto click = [&w](const QString& description) {
        const QList<QTreeWidgetItem*> found = w.List()->findItems(description, Qt::MatchExactly, 2);
        QCOMPARE(found.size(), 1);
        w.List()->setCurrentItem(found[0]);
        Q_EMIT w.List()->itemClicked(found[0], 2);
        QCOMPARE(w.PanelText("TxtReloj"), QStringLiteral("2"));
    };
    if (clickFirst) click(QStringLiteral("Dos"));

    ClsCfgFile other;
    other.Init(m_fx->Path(QStringLiteral("quento.ini")));
    other.LoadCfg();
    other.RelojActivo = 3;
    other.TimeOut = 9;
    QCOMPARE(other.SaveCfg(), qint16(0));
    if (lookBetween) w.LookAtDisk();
    if (clickAfter) click(QStringLiteral("Dos"));
    w.close();

    ClsCfgFile saved;
    saved.Init(m_fx->Path(QStringLiteral("quento.ini")));
    saved.LoadCfg();
    QCOMPARE(saved.RelojActivo, qint16(expected));
    QCOMPARE(saved.TimeOut, qint16(9));
}

void TestDiskViews::statusPanelGivesWayToALaterDownload()
{
    QVERIFY(makeFixture(false));
    OpcionesSim opts;
    opts.id = "7";
    Simulador sim(opts);
    QVERIFY(sim.EscucharTcp(0));
    sim.Generar(12);
    m_fx->PointAt(sim, 0, "7");
    FormP w(m_fx->St());
    w.Run(Command::LeerEstado);
    QCOMPARE(w.PanelText("CantRegis"), QStringLiteral("00012"));

    auto other = elsewhere();
    DownloadJournal::EnsureTable(*other);
    // Another collector's download leaves the panel alone; this one's (perhaps with an erase) does not.
    other->Execute(QStringLiteral("INSERT INTO dsc(dscid,dscfyh,dscrel,dsccnt) VALUES('a','202403201000','8',3);"));
    w.LookAtDisk();
    QCOMPARE(w.PanelText("CantRegis"), QStringLiteral("00012"));
    other->Execute(QStringLiteral("INSERT INTO dsc(dscid,dscfyh,dscrel,dsccnt) VALUES('b','202403201000','7',12);"));
    activate(&w);
    QTRY_COMPARE_WITH_TIMEOUT(w.PanelText("CantRegis"), QStringLiteral("0"), 3000);
    QCOMPARE(w.PanelText("EstadoIdentificacion"), QStringLiteral("-----"));
}

void TestDiskViews::reportFollowsTheDatabase_data() { engines(); }

void TestDiskViews::reportFollowsTheDatabase()
{
    QFETCH(bool, server);
    if (server && !ScratchServerDatabase::Configured()) QSKIP(ScratchServerDatabase::SkipText());
    QVERIFY(makeFixture(server));
    auto other = elsewhere();
    for (const StoredReading& row : {StoredReading("202403200800", "0001"), StoredReading("202403200900", "0002"),
                                     StoredReading("202403190700", "0003")})
        other->Execute(row.Sql());
    FVerArch d(m_fx->St());
    d.findChild<QPushButton*>(QStringLiteral("mnuRefrescar"))->click();
    QCOMPARE(d.TTotal()->text(), QStringLiteral("3"));
    d.Lv()->setCurrentItem(d.Lv()->topLevelItem(1));
    const QString selected = d.Lv()->currentItem()->text(3);
    // The fields the operator changed without listing stay as typed; the list keeps its filter.
    d.DTI()->setDate(QDate(2024, 3, 20));

    other->Execute(StoredReading("202403200930", "0004").Sql());
    other->Execute(QStringLiteral("DELETE FROM reg WHERE regnun='0003';"));
    d.LookAtDisk();
    QCOMPARE(d.TTotal()->text(), QStringLiteral("3"));
    QCOMPARE(keys(d.Lv(), 3), (QStringList{"0001", "0002", "0004"}));
    QVERIFY(d.Lv()->currentItem());
    QCOMPARE(d.Lv()->currentItem()->text(3), selected);
    QCOMPARE(d.DTI()->date(), QDate(2024, 3, 20));
    QVERIFY(m_prompter->Texts().isEmpty());
}

void TestDiskViews::auditFollowsTheDatabase_data() { engines(); }

void TestDiskViews::auditFollowsTheDatabase()
{
    QFETCH(bool, server);
    if (server && !ScratchServerDatabase::Configured()) QSKIP(ScratchServerDatabase::SkipText());
    QVERIFY(makeFixture(server));
    ProcessState& st = m_fx->St();
    st.Audit.AddRecord("Uno");
    FAud d(st);
    const int before = d.Lst()->topLevelItemCount();
    d.TxtFiltro()->setText(QStringLiteral("Dos"));
    QCOMPARE(d.VisibleCount(), 0);

    // Another program's own connection and user store write the trail.
    auto other = elsewhere();
    ClsUsers users(*other);
    users.auName = "cli";
    ClsAuditoria audit(*other, users);
    QCOMPARE(audit.AddRecord("Dos"), qint16(1));
    activate(&d);
    QTRY_COMPARE_WITH_TIMEOUT(d.Lst()->topLevelItemCount(), before + 1, 3000);
    QCOMPARE(d.VisibleCount(), 1);
    QCOMPARE(d.TxtFiltro()->text(), QStringLiteral("Dos"));
    QVERIFY(d.windowTitle().startsWith(QStringLiteral("Auditoría-Total:%1").arg(before + 1)));
}

void TestDiskViews::watchesHoldNoDatabaseDescriptor()
{
    // The watches look at files by name and ask the database through its connection: the
    // only descriptor of quento.qdf is SQLite's own (closing another would drop SQLite's locks
    // for the whole process).
    QVERIFY(makeFixture(false));
    FormP w(m_fx->St());
    FVerArch report(m_fx->St());
    FAud audit(m_fx->St());
    editRegistryElsewhere([](ClsListaRelojes& other) { putEntry(other, 3, "3", "Tres"); });
    for (QWidget* window : {static_cast<QWidget*>(&w), static_cast<QWidget*>(&report), static_cast<QWidget*>(&audit)})
        activate(window);
    QTest::qWait(400);
    int descriptors = 0;
    const QString database = QFileInfo(m_fx->Path(QStringLiteral("quento.qdf"))).canonicalFilePath();
    for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        if (fd.symLinkTarget() == database) ++descriptors;
    QCOMPARE(descriptors, 1);
}

void TestDiskViews::reportAfterTheServerDroppedTheConnection()
{
    // The server ends the desktop's connection (restarted, or by its administrator): the next
    // Refrescar lists without an error and without a restart of the program.
    if (!ScratchServerDatabase::Configured()) QSKIP(ScratchServerDatabase::SkipText());
    QVERIFY(makeFixture(true));
    ProcessState& st = m_fx->St();
    auto other = elsewhere();
    other->Execute(StoredReading("202403200800", "0001").Sql());
    FVerArch d(st);
    auto pid = st.Db.Query(QStringLiteral("SELECT pg_backend_pid() AS n;"));
    QCOMPARE(pid->Step(), qint16(0));
    const qint64 backend = pid->ColumnInt(QStringLiteral("n"));
    pid->Close();
    auto end = other->Query(QStringLiteral("SELECT pg_terminate_backend(?) AS n;"));
    end->Bind(1, backend, DatabaseStatement::Integer);
    QCOMPARE(end->Step(), qint16(0));
    end->Close();
    QTest::qWait(200);
    d.findChild<QPushButton*>(QStringLiteral("mnuRefrescar"))->click();
    QCOMPARE(d.TTotal()->text(), QStringLiteral("1"));
    QVERIFY2(m_prompter->Texts().isEmpty(), qPrintable(m_prompter->Texts().join(QLatin1Char('\n'))));
    // The audit trail is written again on the new connection.
    QCOMPARE(st.Audit.AddRecord("Tras el corte"), qint16(1));
}

QTEST_MAIN(TestDiskViews)
#include "tst_diskviews.moc"
