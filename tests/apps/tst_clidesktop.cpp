#include "CliRunner.h"
#include "Simulador.h"

#include "session/ProcessState.h"
#include "ui/FAud.h"
#include "ui/FormP.h"
#include "ui/Prompter.h"

#include <QApplication>
#include <QTest>
#include <QTreeWidget>

// The desktop program and quento-cli on one folder: what a quento-cli run writes shows in
// the desktop's windows without a restart, the operator's selection kept.
class TestCliDesktop : public QObject
{
    Q_OBJECT
private slots:
    void registryAndAuditWrittenByTheCliShow();
    void statusCountGivesWayToAnEraseByTheCli();
};

namespace {
class SilentPrompter : public Prompter
{
public:
    SilentPrompter() { Prompter::Set(this); }
    ~SilentPrompter() override { Prompter::Set(nullptr); }
    void Show(QWidget*, const QString&, Icon, const QString&) override {}
};

QStringList descriptions(const QTreeWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(2);
    out.sort();
    return out;
}

void activate(QWidget* w)
{
    QEvent activation(QEvent::WindowActivate);
    QApplication::sendEvent(w, &activation);
}

// The desktop program on the runner's folder, the administrator logged in, collector `selected`
// chosen.
std::unique_ptr<ProcessState> desktopOn(const CliRunner& cli, int selected)
{
    auto st = std::make_unique<ProcessState>(cli.Folder() + QLatin1Char('/'));
    QString error;
    if (st->OpenDatabase(false, &error) != ProcessState::DatabaseResult::Opened) return {};
    st->LoadStores();
    st->Users.auName = "quento";
    st->Users.auLevel = 2;
    st->Cfg.RelojActivo = qint16(selected);
    return st;
}
} // namespace

void TestCliDesktop::registryAndAuditWrittenByTheCliShow()
{
    CliRunner cli;
    QVERIFY(cli.Ready());
    QCOMPARE(cli.Admin({"adquisidor", "agregar", "--posicion", "2", "--id", "b", "--descripcion", "Dos"}).Code, 0);
    SilentPrompter prompter;
    const auto desktop = desktopOn(cli, 2);
    QVERIFY(desktop);
    ProcessState& st = *desktop;
    FormP w(st);
    QCOMPARE(w.List()->topLevelItemCount(), 2);
    FAud audit(st);
    const int auditLines = audit.Lst()->topLevelItemCount();

    // A collector added while the desktop is elsewhere: there once it comes to the front.
    QCOMPARE(cli.Admin({"adquisidor", "agregar", "--posicion", "5", "--id", "c", "--descripcion", "Cinco"}).Code, 0);
    activate(&w);
    QTRY_COMPARE_WITH_TIMEOUT(w.List()->topLevelItemCount(), 3, 3000);
    // One changed while it is in front: the file's watch brings it.
    QCOMPARE(cli.Admin({"adquisidor", "modificar", "5", "--descripcion", "Quinto"}).Code, 0);
    QTRY_VERIFY_WITH_TIMEOUT(descriptions(w.List()).contains(QStringLiteral("Quinto")), 3000);
    QCOMPARE(st.Cfg.RelojActivo, qint16(2));
    QVERIFY(w.List()->currentItem());
    QCOMPARE(w.List()->currentItem()->text(2), QStringLiteral("Dos"));

    // The audit viewer lists the lines the runs wrote.
    activate(&audit);
    QTRY_VERIFY_WITH_TIMEOUT(audit.Lst()->topLevelItemCount() >= auditLines + 2, 3000);
    bool fromCli = false;
    for (int i = 0; i < audit.Lst()->topLevelItemCount(); ++i)
        fromCli = fromCli || audit.Lst()->topLevelItem(i)->text(1) == QStringLiteral("Adquisidores:Modificar");
    QVERIFY(fromCli);
}

// The panel's "Nro de Lecturas" is what the collector held when its status was read; once
// quento-cli erased it, the count read before is not shown as if it still held.
void TestCliDesktop::statusCountGivesWayToAnEraseByTheCli()
{
    OpcionesSim o;
    o.id = "7";
    Simulador sim(o);
    QVERIFY(sim.EscucharTcp(0));
    sim.Generar(12);
    CliRunner cli;
    QVERIFY(cli.Ready());
    QCOMPARE(cli.Admin({"adquisidor", "agregar", "--posicion", "2", "--id", "7", "--modelo", "0", "--enlace", "tcp",
                        "--ip", "127.0.0.1", "--puerto-remoto", QString::number(sim.Puerto()), "--puerto-local", "0"})
                 .Code,
             0);
    SilentPrompter prompter;
    const auto desktop = desktopOn(cli, 2);
    QVERIFY(desktop);
    ProcessState& st = *desktop;
    FormP w(st);
    w.Run(Command::LeerEstado);
    QCOMPARE(w.PanelText("CantRegis"), QStringLiteral("00012"));

    QCOMPARE(cli.Admin({"borrar-lecturas", "--adquisidor", "2"}).Code, 0);
    activate(&w);
    QTRY_COMPARE_WITH_TIMEOUT(w.PanelText("CantRegis"), QStringLiteral("0"), 3000);
    QCOMPARE(w.PanelText("EstadoIdentificacion"), QStringLiteral("-----"));
}

QTEST_MAIN(TestCliDesktop)
#include "tst_clidesktop.moc"
