/*
 * Tests the dialog that gives a collector a new one-character identification, using a simulated
 * collector to see what is really sent. PointAt() ties the fixture's state to the simulator before
 * the dialog is built, because the dialog preselects the current number. Accepting goes through
 * the text check, the question, the command to the collector, and then the registry file and the
 * audit. The tests stop that sequence at different steps and check that the later ones left no
 * trace.
 */
#include "CollectorFixture.h"
#include "TestPrompter.h"

#include "ui/FCbioReloj.h"
#include "ui/FormP.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

// The change-identification dialog: its list, its checks, the question, what the simulated
// collector receives, and the registry rewritten and re-selected afterwards.
class TestFCbioReloj : public QObject
{
    Q_OBJECT

private slots:
    void list_data();
    void list();
    void keysChooseExactly_data();
    void keysChooseExactly();
    void invalid_data();
    void invalid();
    void answeredNo();
    void changesCollectorAndRegistry();
    void sameNumberStillSent();
    void collectorDoesNotTakeIt();
};

namespace {

QPushButton* button(const QDialog& d, const char* name) { return d.findChild<QPushButton*>(QString::fromLatin1(name)); }

// Loads quedev.dat into a fresh list instead of asking the state's registry, so it proves what was
// written to disk and not just what memory holds.
QByteArray storedNumber(const CollectorFixture& fx, int position)
{
    ClsListaRelojes fromFile;
    fromFile.Iniciar(fx.Path(QStringLiteral("quedev.dat")));
    fromFile.CargarRelojes();
    return fromFile.Slot(position).Numero.trimmed();
}

// The other options keep their defaults; the simulator and the registry entry have to share this
// id for the two to talk.
OpcionesSim withId(const QByteArray& id)
{
    OpcionesSim o;
    o.id = id;
    return o;
}

} // namespace

void TestFCbioReloj::list_data()
{
    QTest::addColumn<QByteArray>("numero");
    QTest::addColumn<QString>("selected");
    QTest::newRow("b") << QByteArray("b") << "b";
    QTest::newRow("Z") << QByteArray("Z") << "Z";
    QTest::newRow("9") << QByteArray("9") << "9";
    // A stored number the list does not offer falls back to the first entry, "1".
    QTest::newRow("not in the list") << QByteArray("#") << "1";
}

void TestFCbioReloj::list()
{
    QFETCH(QByteArray, numero);
    QFETCH(QString, selected);
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    // Never told to listen: filling the list and choosing the entry need no connection.
    Simulador sim(withId(numero));
    fx.PointAt(sim, 0, numero);
    FCbioReloj d(fx.St());
    QCOMPARE(d.windowTitle(), QStringLiteral("Cambiar identificación"));
    QCOMPARE(d.findChild<QLabel*>(QStringLiteral("lblTitle"))->text(), QStringLiteral("Cambiar identificación"));
    QCOMPARE(d.findChild<QLabel*>(QStringLiteral("Label1"))->text(), QStringLiteral("Identificación"));
    QCOMPARE(button(d, "mnu0")->text(), QStringLiteral("&Aceptar"));
    QCOMPARE(button(d, "mnu1")->text(), QStringLiteral("&Cancelar"));
    QComboBox* cmb = d.CmbNumero();
    QVERIFY(!cmb->isEditable());
    // Nine digits and two alphabets of 26 letters make 61. There is no "0", so "1" is at index 0,
    // "A" at 9, "a" at 9 + 26 = 35 and "z" at 60.
    QCOMPARE(cmb->count(), 61);
    QCOMPARE(cmb->itemText(0), QStringLiteral("1"));
    QCOMPARE(cmb->itemText(8), QStringLiteral("9"));
    QCOMPARE(cmb->itemText(9), QStringLiteral("A"));
    QCOMPARE(cmb->itemText(34), QStringLiteral("Z"));
    QCOMPARE(cmb->itemText(35), QStringLiteral("a"));
    QCOMPARE(cmb->itemText(60), QStringLiteral("z"));
    QCOMPARE(cmb->currentText(), selected);
}

void TestFCbioReloj::keysChooseExactly_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("chosen");
    // The same keys are tried with the list closed and open, because different widgets receive
    // them: the combo box itself or its popup view.
    for (const bool open : {false, true}) {
        const char* where = open ? "open list" : "closed list";
        // The list's own search ignores case: "b" would give "B".
        QTest::addRow("%s: b", where) << open << "b" << "b";
        QTest::addRow("%s: B", where) << open << "B" << "B";
        // Repeating a key stays on its entry and does not move on to another match.
        QTest::addRow("%s: b then b", where) << open << "bb" << "b";
        // Each key is a choice of its own: "z7" is not searched as a two-character prefix, so the
        // last key wins.
        QTest::addRow("%s: z then 7", where) << open << "z7" << "7";
        // Keys no entry has change nothing.
        QTest::addRow("%s: # and 0", where) << open << "#0" << "c";
    }
}

void TestFCbioReloj::keysChooseExactly()
{
    QFETCH(bool, open);
    QFETCH(QString, keys);
    QFETCH(QString, chosen);
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    // Starts at "c", which none of the choosing cases expects, so ending on "c" can only mean that
    // nothing changed.
    Simulador sim(withId("c"));
    fx.PointAt(sim, 0, "c");
    FCbioReloj d(fx.St());
    d.show();
    QComboBox* cmb = d.CmbNumero();
    QCOMPARE(cmb->currentText(), QStringLiteral("c"));
    if (open) {
        cmb->showPopup();
        QTRY_VERIFY(cmb->view()->isVisible());
    }
    // The cast gives both branches a common type; a view pointer and a combo box pointer have none
    // of their own in a conditional expression.
    QWidget* target = open ? static_cast<QWidget*>(cmb->view()) : cmb;
    for (const QChar key : keys) QTest::keyClicks(target, QString(key));
    if (open) {
        // In an open popup the keys only move the highlight. Return commits it to the combo box
        // and closes the list, so currentText() is meaningful only after that.
        QTest::keyClick(cmb->view(), Qt::Key_Return);
        QTRY_VERIFY(!cmb->view()->isVisible());
    }
    QCOMPARE(cmb->currentText(), chosen);
}

void TestFCbioReloj::invalid_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("title");
    const QString empty = QStringLiteral("La identificación del adquisidor No puede quedar vacía");
    const QString wrong = QStringLiteral("La identificación de adquisidor es incorrecto(1-32/a-z/A-Z)");
    QTest::newRow("empty") << "" << empty << Prompter::DefaultTitle();
    // Blanks count as empty, so they get the empty message and not the one for a wrong character.
    QTest::newRow("spaces") << "   " << empty << Prompter::DefaultTitle();
    QTest::newRow("two characters") << "AB" << wrong << "Error";
    QTest::newRow("sign") << "#" << wrong << "Error";
    // A letter to Unicode but outside the plain ranges, so a check that accepts any letter would
    // let it through.
    QTest::newRow("letter outside A-Z") << "ñ" << wrong << "Error";
}

void TestFCbioReloj::invalid()
{
    QFETCH(QString, typed);
    QFETCH(QString, message);
    QFETCH(QString, title);
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    Simulador sim(withId("7"));
    // Listening on purpose: an empty command list then means that nothing was sent, not that
    // nothing could arrive.
    QVERIFY(sim.EscucharTcp(0));
    fx.PointAt(sim, 0, "7");
    TestPrompter prompter;
    // A yes is waiting, so if the check let the text through, the change would go ahead and be
    // noticed.
    prompter.yesNo.enqueue(true);
    FCbioReloj d(fx.St());
    d.show();
    // The list offers no such entry; a text put there by other means is checked all the same.
    d.CmbNumero()->setEditable(true);
    d.CmbNumero()->setEditText(typed);
    button(d, "mnu0")->click();
    QCOMPARE(prompter.Texts(), QStringList{message});
    QCOMPARE(prompter.shown[0].icon, Prompter::Icon::Critical);
    QCOMPARE(prompter.shown[0].title, title);
    QVERIFY(d.isVisible()); // stays, with the value entered
    QCOMPARE(d.CmbNumero()->currentText(), typed);
    QVERIFY(sim.Colector().Comandos().isEmpty());
    QVERIFY(fx.AuditLines().isEmpty());
}

void TestFCbioReloj::answeredNo()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    Simulador sim(withId("7"));
    QVERIFY(sim.EscucharTcp(0));
    fx.PointAt(sim, 0, "7");
    TestPrompter prompter;
    // The refusal comes after the text was accepted but before anything is sent, so collector and
    // file both keep "7" and the dialog stays open.
    prompter.yesNo.enqueue(false);
    FCbioReloj d(fx.St());
    d.show();
    d.CmbNumero()->setCurrentText(QStringLiteral("B"));
    button(d, "mnu0")->click();
    QCOMPARE(prompter.Texts(), QStringList{QStringLiteral(" ¿ Confirma el cambio ? ")});
    QCOMPARE(prompter.shown[0].icon, Prompter::Icon::Question);
    QVERIFY(d.isVisible());
    QVERIFY(sim.Colector().Comandos().isEmpty());
    QCOMPARE(storedNumber(fx, 1), QByteArray("7"));
}

void TestFCbioReloj::changesCollectorAndRegistry()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    Simulador sim(withId("7"));
    QVERIFY(sim.EscucharTcp(0));
    fx.PointAt(sim, 0, "7");
    TestPrompter prompter;
    prompter.yesNo.enqueue(true);
    FormP w(fx.St());
    QCOMPARE(w.PanelText(QStringLiteral("TxtReloj")), QStringLiteral("7"));
    bool seen = false;
    // Runs inside the dialog's event loop while trigger() is blocked. Nothing here closes the
    // dialog: it has to close itself after the change, or trigger() would not return.
    QTimer::singleShot(0, &w, [&] {
        auto* d = qobject_cast<FCbioReloj*>(QApplication::activeModalWidget());
        if (!d) return;
        seen = true;
        QCOMPARE(d->CmbNumero()->currentText(), QStringLiteral("7"));
        d->CmbNumero()->setCurrentText(QStringLiteral("B"));
        button(*d, "mnu0")->click();
    });
    w.Action(Command::CambiarIdentificacion)->trigger();
    QVERIFY(seen);

    QCOMPARE(prompter.Texts(), QStringList{QStringLiteral(" ¿ Confirma el cambio ? ")});
    // Success is signalled by a beep and no further box, which is why the question is the only
    // text.
    QCOMPARE(prompter.beeps, 1);
    // The command is "R" followed by the new number. The simulator then answers to "B", so its
    // Id() shows that the command took effect.
    QVERIFY(sim.Colector().Comandos().contains("RB"));
    QCOMPARE(sim.Colector().Id(), QByteArray("B"));
    QCOMPARE(storedNumber(fx, 1), QByteArray("B"));
    // The main window records the menu entry, without the accent, and the dialog then records the
    // change with the new number after the colon.
    QCOMPARE(fx.AuditLines(), (QList<QByteArray>{"--->> Inicio de sesi\xf3n", "Cambiar Identificacion",
                                                 "Cambiar identificaci\xf3n:B"}));
    // The main window reloaded the registry and selected the collector again: the engine
    // addresses it by its new number, and the collector answers.
    QCOMPARE(w.PanelText(QStringLiteral("TxtReloj")), QStringLiteral("B"));
    QCOMPARE(fx.St().Engine.DeviceId(), QByteArray("B"));
    QCOMPARE(fx.St().Registry.M_Numero.trimmed(), QByteArray("B"));
    QCOMPARE(fx.St().Engine.Status_Get().size(), 36);
    // Said in the main window too: the beep alone goes unnoticed without sound.
    QCOMPARE(w.Message(), QStringLiteral("Adquisidor 7: identificación cambiada a B."));
}

void TestFCbioReloj::sameNumberStillSent()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    Simulador sim(withId("7"));
    QVERIFY(sim.EscucharTcp(0));
    fx.PointAt(sim, 0, "7");
    // With the file gone, finding "7" in it afterwards can only come from a new write; otherwise
    // the old content would hide a skipped one.
    QVERIFY(QFile::remove(fx.Path(QStringLiteral("quedev.dat"))));
    TestPrompter prompter;
    prompter.yesNo.enqueue(true);
    FCbioReloj d(fx.St());
    // Accepts the preselected "7" untouched: an unchanged number is not a shortcut, and the
    // collector gets "R7" all the same.
    button(d, "mnu0")->click();
    QVERIFY(sim.Colector().Comandos().contains("R7"));
    QCOMPARE(storedNumber(fx, 1), QByteArray("7")); // written again
    QCOMPARE(fx.AuditLines(), QList<QByteArray>{"Cambiar identificaci\xf3n:7"});
}

void TestFCbioReloj::collectorDoesNotTakeIt()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    Simulador sim(withId("7"));
    QVERIFY(sim.EscucharTcp(0));
    fx.PointAt(sim, 0, "7");
    // Closed after PointAt(), so the registry keeps an address where nothing listens any more and
    // the connection is refused.
    sim.Cerrar();
    TestPrompter prompter;
    prompter.yesNo.enqueue(true);
    FCbioReloj d(fx.St());
    d.show();
    d.CmbNumero()->setCurrentText(QStringLiteral("c"));
    button(d, "mnu0")->click();
    // The failure and, beneath it, why: nothing took the connection.
    QCOMPARE(prompter.shown.size(), 2);
    QCOMPARE(prompter.shown[0].text, QStringLiteral(" ¿ Confirma el cambio ? "));
    QVERIFY2(prompter.shown[1].text.startsWith(QStringLiteral("No se pudo cambiar la identificación del adquisidor\n\n127.0.0.1:")),
             qPrintable(prompter.shown[1].text));
    QVERIFY2(prompter.shown[1].text.endsWith(QStringLiteral(" rechazó la conexión.")), qPrintable(prompter.shown[1].text));
    QCOMPARE(prompter.shown[1].icon, Prompter::Icon::Critical);
    QCOMPARE(prompter.beeps, 0);
    // Unlike a wrong text or a refusal, a failed send closes the dialog.
    QVERIFY(!d.isVisible());
    // File, registry in memory and audit change only once the collector has taken the new number.
    // Updating them earlier would leave the program addressing the collector by an id it does not
    // have.
    QCOMPARE(storedNumber(fx, 1), QByteArray("7"));
    QCOMPARE(fx.St().Registry.M_Numero.trimmed(), QByteArray("7"));
    QVERIFY(fx.AuditLines().isEmpty());
}

QTEST_MAIN(TestFCbioReloj)
#include "tst_fcbioreloj.moc"
