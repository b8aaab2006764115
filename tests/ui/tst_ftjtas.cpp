/*
 * Tests a dialog that suspends and re-enables tags on a collector: one at a time, from a list
 * file, or in total. Setup joins the fixture, a listening simulator and a selected collector; a
 * test then queues the prompter's answers, fills in FTjtas and presses a button. Results are read
 * from the commands the simulator received, the boxes the prompter recorded, the audit lines and
 * the dialog's status label. Answers have to be queued before the click, because the confirmation
 * is asked while the click is being handled.
 */
#include "CollectorFixture.h"
#include "TestPrompter.h"
#include "UiTestSupport.h"

#include "transport/ResultCode.h"
#include "ui/FTjtas.h"
#include "ui/FormP.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>

using TestSupport::WriteFile;

// The tag suspension dialog against a simulated collector: one tag, a file (with skipped
// items, a refusal part-way, a stop), the total re-enable, the file remembered for the
// collector, and the dialog held still while the collector is talked to.
class TestFTjtas : public QObject
{
    Q_OBJECT

private slots:
    void opensInTagModeProposingTheFile();
    void tagBoxCheck_data();
    void tagBoxCheck();
    void oneTag_data();
    void oneTag();
    void fileWithSkippedItems_data();
    void fileWithSkippedItems();
    void fileRefusedPartWay();
    void fileChecks_data();
    void fileChecks();
    void busyWhileSendingAndStoppable();
    void examinarRemembersTheFile();
    void totalEnable();
    void totalEnableFails();
};

namespace {

// Takes a QWidget, so it serves the dialog wherever it was opened from. Null when no push button
// has that object name.
QPushButton* button(const QWidget& d, const char* name) { return d.findChild<QPushButton*>(QString::fromLatin1(name)); }

// A model-0 collector "1" on loopback, selected in slot 1 with number type `tipoNumero`.
struct Setup
{
    // A QVERIFY here would leave the constructor but not the test, so the outcome is kept in ok
    // and the test checks it first. By the rows of oneTag_data(), number type 2 reads tags as
    // hexadecimal and 1 as decimal.
    explicit Setup(qint16 tipoNumero = 2, const QByteArray& archivoHabil = {})
    {
        // The && skips the simulator when the fixture is not ready; ok is then false, although the
        // lines below still run.
        ok = fx.Ready() && sim.EscucharTcp(0);
        fx.PointAt(sim, 0, "1");
        fx.St().Registry.m_TipoNumero = tipoNumero;
        fx.St().Registry.m_ArchivoHabil = archivoHabil;
        fx.Select(1);
    }
    // The commands in order of arrival, so tests can compare the exact sequence and show that
    // nothing else was sent.
    QList<QByteArray> Sent() const { return sim.Colector().Comandos(); }

    // Declared before the simulator, and so built first and destroyed last. A dialog declared
    // after the Setup goes before both.
    CollectorFixture fx;
    Simulador sim{OpcionesSim{}};
    bool ok = false;
};

// Keeps the lines about suspension and total enabling, so that others, such as the session start
// written with a main window, do not disturb the comparison. The prefix stops before the accented
// letter and is plain ASCII.
QList<QByteArray> suspensionAudit(CollectorFixture& fx)
{
    QList<QByteArray> out;
    for (const QByteArray& line : fx.AuditLines())
        if (line.startsWith("Suspensi") || line.startsWith("Modo")) out << line;
    return out;
}

} // namespace

void TestFTjtas::opensInTagModeProposingTheFile()
{
    // The stored file name is given to the collector before the dialog is built, since the dialog
    // reads it on opening.
    Setup s(2, "C:\\Datos\\PLANTA.SUS");
    QVERIFY(s.ok);
    FTjtas d(s.fx.St());
    QCOMPARE(d.windowTitle(), QStringLiteral("Suspensión de Tags"));
    QCOMPARE(d.findChild<QLabel*>("lblTitle")->text(), QStringLiteral("Suspensión de Tags"));
    QCOMPARE(d.Option1()->text(), QStringLiteral("Tag:"));
    QCOMPARE(d.Option2()->text(), QStringLiteral("Archivo:"));
    const QList<std::pair<const char*, QString>> captions{{"mnu1_0", "&Inhabilitar"},
                                                         {"mnu1_1", "&Habilitar"},
                                                         {"mnum1", "&Examinar"},
                                                         {"mnum3", "&Salir"},
                                                         {"cmdBorrarInhabilitados", "Ha&bilitación Total"}};
    for (const auto& [name, caption] : captions) QCOMPARE(button(d, name)->text(), caption);
    QVERIFY(d.Option1()->isChecked());
    QVERIFY(d.Tarjeta()->isEnabled());
    // Four hexadecimal digits reach FFFF, which is 65535 and fits the five decimal digits of a
    // command.
    QCOMPARE(d.Tarjeta()->maxLength(), 4);
    QVERIFY(d.Archivo()->isReadOnly());
    // The stored name is shown on opening even though tag mode is selected; going back to tag mode
    // later clears it.
    QCOMPARE(d.Archivo()->text(), QStringLiteral("C:\\Datos\\PLANTA.SUS"));
    QVERIFY(!button(d, "mnum1")->isEnabled());

    // Choosing a mode swaps what can be used: the tag box goes off and the browse button comes on.
    d.Option2()->setChecked(true);
    QVERIFY(!d.Tarjeta()->isEnabled());
    QVERIFY(button(d, "mnum1")->isEnabled());
    QCOMPARE(d.Archivo()->text(), QStringLiteral("C:\\Datos\\PLANTA.SUS"));
    d.Option1()->setChecked(true);
    QCOMPARE(d.Archivo()->text(), QString());
    QVERIFY(!button(d, "mnum1")->isEnabled());
    d.Option2()->setChecked(true); // the collector's file is proposed again
    QCOMPARE(d.Archivo()->text(), QStringLiteral("C:\\Datos\\PLANTA.SUS"));
}

void TestFTjtas::tagBoxCheck_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("refused");
    QTest::newRow("letter beyond F") << "1G" << true;
    QTest::newRow("sign") << "-1" << true;
    QTest::newRow("space") << "1 2" << true;
    QTest::newRow("hexadecimal") << "1a2B" << false;
    // An empty box may be left without complaint. The missing tag is reported when a button is
    // pressed, as the "no tag" row of oneTag_data() shows.
    QTest::newRow("empty") << "" << false;
}

void TestFTjtas::tagBoxCheck()
{
    QFETCH(QString, typed);
    QFETCH(bool, refused);
    Setup s;
    QVERIFY(s.ok);
    TestPrompter prompter;
    FTjtas d(s.fx.St());
    d.show();
    // The check hangs on the focus leaving the box, and focus moves properly in an active window.
    QVERIFY(QTest::qWaitForWindowActive(&d));
    d.Tarjeta()->setFocus();
    d.Tarjeta()->setText(typed);
    // The move itself triggers the check, so by the next line the message has been recorded.
    button(d, "mnum3")->setFocus(); // the focus leaves the tag box
    if (refused) {
        QCOMPARE(prompter.Texts(), QStringList{"El número de tag es erróneo"});
        QCOMPARE(prompter.shown[0].title, QStringLiteral("Error"));
        QCOMPARE(prompter.shown[0].icon, Prompter::Icon::Critical);
        QCOMPARE(d.Tarjeta()->text(), QString());
        // The focus may come back through the event loop rather than at once, so the condition is
        // retried until it holds or times out.
        QTRY_VERIFY(d.Tarjeta()->hasFocus());
    } else {
        QVERIFY(prompter.shown.isEmpty());
        QCOMPARE(d.Tarjeta()->text(), typed);
    }
}

void TestFTjtas::oneTag_data()
{
    QTest::addColumn<qint16>("tipoNumero");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("answer");
    // A command is 4 to suspend or 5 to enable, then the tag in five decimal digits. Hexadecimal
    // 1A2B is 6699, giving 406699; 0C35 is 3125, giving 503125.
    QTest::addColumn<QList<QByteArray>>("sent");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QList<QByteArray>>("audit");
    const QString inhabilitar = QStringLiteral("¿ Confirma Inhabilitar ?");
    const QString habilitar = QStringLiteral("¿ Confirma habilitar ?");
    QTest::newRow("suspend hex") << qint16(2) << "1a2b" << "mnu1_0" << true << QList<QByteArray>{"406699"}
                                 << QStringList{inhabilitar}
                                 << QList<QByteArray>{"Suspensi\xf3n de Tags:Inhabilitar"};
    QTest::newRow("enable hex") << qint16(2) << "0C35" << "mnu1_1" << true << QList<QByteArray>{"503125"}
                                << QStringList{habilitar} << QList<QByteArray>{"Suspensi\xf3n de Tags:Habilitar"};
    // On a decimal collector 6699 is taken as it stands, and yields the same command as 1A2B on a
    // hexadecimal one.
    QTest::newRow("suspend decimal") << qint16(1) << "6699" << "mnu1_0" << true << QList<QByteArray>{"406699"}
                                     << QStringList{inhabilitar}
                                     << QList<QByteArray>{"Suspensi\xf3n de Tags:Inhabilitar"};
    // The tag is refused before the question is asked, so the queued Yes goes unused and the
    // refusal is the sole box.
    QTest::newRow("letters on a decimal collector")
        << qint16(1) << "1A2B" << "mnu1_0" << true << QList<QByteArray>{}
        << QStringList{"El número de tag es erróneo: el adquisidor usa números decimales"} << QList<QByteArray>{};
    // Declining ends it after the question: no command, no audit line, no beep.
    QTest::newRow("answered No") << qint16(2) << "1A2B" << "mnu1_0" << false << QList<QByteArray>{}
                                 << QStringList{inhabilitar} << QList<QByteArray>{};
    QTest::newRow("no tag") << qint16(2) << "" << "mnu1_1" << true << QList<QByteArray>{}
                            << QStringList{"Debe Especifiar el número de Tag"} << QList<QByteArray>{};
}

void TestFTjtas::oneTag()
{
    QFETCH(qint16, tipoNumero);
    QFETCH(QString, typed);
    // This local hides the helper function of the same name, which is why the call below is
    // written ::button.
    QFETCH(QString, button);
    QFETCH(bool, answer);
    QFETCH(QList<QByteArray>, sent);
    QFETCH(QStringList, messages);
    QFETCH(QList<QByteArray>, audit);
    Setup s(tipoNumero);
    QVERIFY(s.ok);
    TestPrompter prompter;
    // Queued for rows that reach the confirmation; the others end before it is read.
    prompter.yesNo.enqueue(answer);
    FTjtas d(s.fx.St());
    d.Tarjeta()->setText(typed);
    ::button(d, button.toLatin1().constData())->click();
    QCOMPARE(s.Sent(), sent);
    QCOMPARE(prompter.Texts(), messages);
    QCOMPARE(suspensionAudit(s.fx), audit);
    // A beep goes with an audit line: one for a tag that was sent, none where nothing happened.
    QCOMPARE(prompter.beeps, audit.size());
    // value(0) gives an empty array when nothing was sent, so the test on its first character is
    // false and sent[0] is not touched. Dropping the command digit leaves the number the simulator
    // stores: 406699 becomes 06699.
    if (sent.value(0).startsWith('4')) QVERIFY(s.sim.Colector().Suspendidas().contains(sent[0].mid(1)));
    // The box is emptied once a tag has gone, ready for the next.
    if (!sent.isEmpty()) QCOMPARE(d.Tarjeta()->text(), QString());
    // The outcome stays in the dialog, beside the beep.
    const QString outcome = d.findChild<QLabel*>(QStringLiteral("lblEstado"))->text();
    // The label shows the tag in capitals, so 1a2b is expected as 1A2B. The text after
    // "adquisidor" is not compared.
    if (!audit.isEmpty())
        QVERIFY2(outcome.startsWith(QStringLiteral("Tag %1 %2 en el adquisidor ")
                                        .arg(typed.toUpper(), button == QLatin1String("mnu1_1") ? QStringLiteral("habilitado")
                                                                                                : QStringLiteral("inhabilitado"))),
                 qPrintable(outcome));
}

void TestFTjtas::fileWithSkippedItems_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("skipped");
    QTest::newRow("two skipped") << QByteArray("1A2B\r\nFF\r\n\r\n\"0C35\", XYZW\r\n")
                                 << QStringLiteral("Se saltean 2 ítems del archivo:\n"
                                                   "  línea 2: FF (dos caracteres o menos)\n"
                                                   "  línea 4: XYZW (no es un número hexadecimal)");
    // One item: the sentence in the singular.
    QTest::newRow("one skipped") << QByteArray("1A2B\r\n\"0C35\", XYZW\r\n")
                                 << QStringLiteral("Se saltea 1 ítem del archivo:\n"
                                                   "  línea 2: XYZW (no es un número hexadecimal)");
}

void TestFTjtas::fileWithSkippedItems()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, skipped);
    Setup s;
    QVERIFY(s.ok);
    // The odd capitals in the extension must come through unchanged to the audit line at the end.
    WriteFile(s.fx.Path("planta.SuS"), contents);
    TestPrompter prompter;
    prompter.yesNo.enqueue(true);
    FTjtas d(s.fx.St());
    d.Option2()->setChecked(true);
    d.Archivo()->setText(s.fx.Path("planta.SuS"));
    button(d, "mnu1_0")->click();
    // The valid items go in file order, with the skipped ones simply left out.
    QCOMPARE(s.Sent(), (QList<QByteArray>{"406699", "403125"}));
    // Two boxes: the question, which already carries the count and the skipped items, then the
    // final total.
    QCOMPARE(prompter.shown.size(), 2);
    QCOMPARE(prompter.shown[0].text,
             QStringLiteral("Confirma el procesamiento del archivo\n\nTags a enviar: 2\n") + skipped);
    QCOMPARE(prompter.shown[0].icon, Prompter::Icon::Question);
    QCOMPARE(prompter.LastText(), QStringLiteral("Tags enviadas (2)"));
    // The audit gives the number sent and the file's name without its folder.
    QCOMPARE(suspensionAudit(s.fx), QList<QByteArray>{"Suspensi\xf3n de Tags:Inhabilitar (2) planta.SuS"});
}

void TestFTjtas::fileRefusedPartWay()
{
    Setup s;
    QVERIFY(s.ok);
    WriteFile(s.fx.Path("lista.sus"), "1A2B,0C35,0ABC,0DEF\n");
    // The collector stops taking commands after the second tag.
    int commands = 0;
    // Refusal is switched on as the second command is reported. That command still counts as
    // accepted, and the third, 0ABC, is the first to be turned down.
    connect(&s.sim, &Simulador::comandoRecibido, this, [&](const QByteArray&) {
        if (++commands == 2) s.sim.Colector().Opciones().responderNak = true;
    });
    TestPrompter prompter;
    prompter.yesNo.enqueue(true);
    FTjtas d(s.fx.St());
    d.Option2()->setChecked(true);
    d.Archivo()->setText(s.fx.Path("lista.sus"));
    button(d, "mnu1_1")->click();
    // 0ABC is 2748. The comparison covers the first three commands, so a repeat of the refused one
    // would be tolerated, but 0DEF, which is 3567, must not follow it.
    QCOMPARE(s.Sent().mid(0, 3), (QList<QByteArray>{"506699", "503125", "502748"}));
    QVERIFY(!s.Sent().contains("503567"));
    // The box tells how far it got, which tag failed and where that tag stands in the file, so the
    // operator knows what is left.
    QCOMPARE(prompter.LastText(), QStringLiteral("Se ha producido un error\n\n"
                                                 "Tags enviadas: 2 de 4. Falló el tag 0ABC (línea 1 del archivo).\n\n"
                                                 "El adquisidor no aceptó la orden o la comunicación falló."));
    QCOMPARE(prompter.shown.last().icon, Prompter::Icon::Critical);
    QVERIFY(!prompter.Texts().contains(QStringLiteral("Tags enviadas (2)")));
    // A partial run is audited too, with the 2 tags that were accepted and not the 4 in the file.
    QCOMPARE(suspensionAudit(s.fx), QList<QByteArray>{"Suspensi\xf3n de Tags:Habilitar (2) lista.sus"});
    // A failure must release the dialog as a normal end does, or the operator could not leave it.
    QVERIFY(!d.Running());
    QVERIFY(button(d, "mnum3")->isEnabled());
}

void TestFTjtas::fileChecks_data()
{
    QTest::addColumn<QString>("archivo");
    QTest::addColumn<QByteArray>("contents"); // written to datos.sus
    QTest::addColumn<QString>("message");     // a regular expression
    QTest::newRow("empty") << "" << QByteArray() << "^El nombre del archivo no puede quedar vacio$";
    QTest::newRow("missing") << "no-existe.sus" << QByteArray() << "^El archivo .*no-existe\\.sus no existe$";
    // AB has two characters and is skipped, and the empty items between commas count for nothing,
    // which leaves 0 tags. The dialog reports this instead of asking for confirmation.
    QTest::newRow("nothing to send") << "datos.sus" << QByteArray("AB\n,,\n")
                                     << "^El archivo no tiene tags para enviar\\.\nTags a enviar: 0\n";
    // Opening the database as a file would drop this program's locks on it.
    QTest::newRow("own database") << "quento.qdf" << QByteArray()
                                  << "^No se puede leer .*quento\\.qdf: es un archivo propio del programa$";
}

void TestFTjtas::fileChecks()
{
    QFETCH(QString, archivo);
    QFETCH(QByteArray, contents);
    QFETCH(QString, message);
    Setup s;
    QVERIFY(s.ok);
    // Written for each row, including those that name another file or none.
    WriteFile(s.fx.Path("datos.sus"), contents);
    TestPrompter prompter;
    // A Yes is waiting on purpose: if the dialog did ask, it would go on to send, and the checks
    // below would catch it.
    prompter.yesNo.enqueue(true);
    FTjtas d(s.fx.St());
    d.Option2()->setChecked(true);
    // An empty name is passed as it is, so that the row tests an empty box and not a path.
    d.Archivo()->setText(archivo.isEmpty() ? QString() : s.fx.Path(archivo));
    button(d, "mnu1_0")->click();
    QCOMPARE(prompter.shown.size(), 1);
    QVERIFY2(QRegularExpression(message).match(prompter.LastText()).hasMatch(), qPrintable(prompter.LastText()));
    QVERIFY(s.Sent().isEmpty());
}

// While a file is sent: the buttons and the close box do nothing, the main window is busy,
// the progress shows, and "Detener" stops after the tag on its way.
void TestFTjtas::busyWhileSendingAndStoppable()
{
    Setup s;
    QVERIFY(s.ok);
    QByteArray many;
    // Tags 1000 to 1031 in hexadecimal, fifty in a row, four digits each, long enough for a stop
    // to show.
    for (int i = 0; i < 50; ++i) many += QByteArray::number(0x1000 + i, 16) + "\n";
    WriteFile(s.fx.Path("muchos.sus"), many);
    TestPrompter prompter;
    FormP w(s.fx.St());
    bool checked = false;
    // Installed before the menu command, because the trigger below does not return while the
    // dialog is open.
    UiTest::WhenModal<FTjtas>([&](FTjtas* d) {
        d->Option2()->setChecked(true);
        d->Archivo()->setText(s.fx.Path("muchos.sus"));
        prompter.yesNo.enqueue(true);
        // Runs in the middle of the sending, when a command reaches the simulator. A QVERIFY that
        // fails in here marks the test as failed but leaves only the lambda.
        connect(&s.sim, &Simulador::comandoRecibido, d, [&, d](const QByteArray&) {
            if (checked) return;
            // Set first, so that the checks and the press of the stop button happen for the first
            // command alone.
            checked = true;
            QVERIFY(d->Running());
            QVERIFY(w.Busy());
            for (const char* name : {"mnu1_0", "mnu1_1", "mnum3", "cmdBorrarInhabilitados"})
                QVERIFY2(!button(*d, name)->isEnabled(), name);
            QVERIFY(d->Progreso()->isVisible());
            // The bar's range is the number of tags in the file.
            QCOMPARE(d->Progreso()->maximum(), 50);
            d->close(); // refused
            QVERIFY(d->isVisible());
            // The first tag is already on its way, so it is completed and counted: one command
            // sent, "(1) de 50" in the box.
            button(*d, "cmdDetener")->click();
        });
        // The click returns once the sending has ended, so the lines after it see the dialog at
        // rest again.
        button(*d, "mnu1_0")->click();
        QVERIFY(!d->Running());
        QVERIFY(!d->Progreso()->isVisible());
        button(*d, "mnum3")->click();
    });
    w.Action(Command::SuspensionDeTags)->trigger();
    QVERIFY(checked);
    QVERIFY(!w.Busy());
    QCOMPARE(s.Sent().size(), 1);
    QCOMPARE(prompter.LastText(), QStringLiteral("Envío detenido. Tags enviadas (1) de 50"));
    // The first line comes from opening the dialog through the main window; the second records the
    // stopped run with the one tag sent.
    QCOMPARE(suspensionAudit(s.fx), (QList<QByteArray>{"Suspensi\xf3n de Tags", "Suspensi\xf3n de Tags:Inhabilitar (1) muchos.sus"}));
}

void TestFTjtas::examinarRemembersTheFile()
{
    Setup s;
    QVERIFY(s.ok);
    TestPrompter prompter;
    const QString chosen = QDir::toNativeSeparators(s.fx.Path("elegido.sus"));
    // One file is queued for two presses of the browse button; the second finds the queue empty
    // and counts as a cancel.
    prompter.files.enqueue(chosen);
    {
        FTjtas d(s.fx.St());
        d.Option2()->setChecked(true);
        button(d, "mnum1")->click();
        QCOMPARE(d.Archivo()->text(), chosen);
        QCOMPARE(prompter.shown[0].kind, QStringLiteral("open"));
        // For an "open" entry the prompter's title field holds the file filter.
        QCOMPARE(prompter.shown[0].title, FTjtas::FileFilter());
        button(d, "mnum1")->click(); // cancelled
        // Cancelling empties the box but not the stored name, which the checks below still find.
        QCOMPARE(d.Archivo()->text(), QString());
    }
    // A second list loads the file from disk, which proves that the choice was written and not
    // just held in memory. It has to be initialised, loaded and positioned on record 1 before the
    // field is read.
    ClsListaRelojes fromFile;
    fromFile.Iniciar(s.fx.Path("quedev.dat"));
    fromFile.CargarRelojes();
    fromFile.GetCurData(1);
    // The record holds bytes in the local 8-bit encoding, so the expected path is converted the
    // same way.
    QCOMPARE(fromFile.m_ArchivoHabil, chosen.toLocal8Bit());
    FTjtas again(s.fx.St());
    QCOMPARE(again.Archivo()->text(), chosen);

    // The filter takes suspension files whatever the case of their extension.
    const QString pattern = FTjtas::FileFilter().section('(', 1).chopped(1);
    // The text between the parentheses is turned into a regular expression. That expression is
    // case-sensitive, so the pattern itself has to allow for both cases of the letters.
    const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(pattern));
    for (const char* name : {"a.sus", "B.SUS", "c.Sus"}) QVERIFY2(re.match(name).hasMatch(), name);
    QVERIFY(!re.match("d.txt").hasMatch());
}

void TestFTjtas::totalEnable()
{
    Setup s;
    QVERIFY(s.ok);
    TestPrompter prompter;
    // Answers are used in the order queued: No for the first press, Yes for the second.
    prompter.yesNo.enqueue(false);
    prompter.yesNo.enqueue(true);
    FTjtas d(s.fx.St());
    d.show();
    button(d, "cmdBorrarInhabilitados")->click(); // answered No
    QVERIFY(s.Sent().isEmpty());
    button(d, "cmdBorrarInhabilitados")->click();
    QCOMPARE(prompter.Texts(), (QStringList{"¿ Confirma la habilitación Total ?", "¿ Confirma la habilitación Total ?"}));
    // One command, a bare 3 with no tag number, and nothing from the press that was declined.
    QCOMPARE(s.Sent(), QList<QByteArray>{"3"});
    QCOMPARE(s.sim.Colector().ModoBloqueo(), 2);
    QCOMPARE(prompter.beeps, 1);
    QCOMPARE(suspensionAudit(s.fx), QList<QByteArray>{"Modo:Habilitaci\xf3n Total"});
    // Success closes the dialog, while a failure keeps it open, as totalEnableFails() checks. The
    // label can still be read afterwards because the object lives until the test ends.
    QVERIFY(!d.isVisible());
    QCOMPARE(d.result(), int(QDialog::Accepted));
    QVERIFY2(d.findChild<QLabel*>(QStringLiteral("lblEstado"))->text().contains(QStringLiteral("habilitación total hecha")),
             qPrintable(d.findChild<QLabel*>(QStringLiteral("lblEstado"))->text()));
}

void TestFTjtas::totalEnableFails()
{
    Setup s;
    QVERIFY(s.ok);
    // Closed after Setup has pointed the collector at it, so the address is known but the
    // connection is refused.
    s.sim.Cerrar();
    TestPrompter prompter;
    prompter.yesNo.enqueue(true);
    FTjtas d(s.fx.St());
    d.show();
    button(d, "cmdBorrarInhabilitados")->click();
    // The start and the end of the text are checked apart, because the port stands between them.
    QVERIFY2(prompter.LastText().startsWith(QStringLiteral("No se pudo realizar la habilitación total\n\n127.0.0.1:")),
             qPrintable(prompter.LastText()));
    QVERIFY2(prompter.LastText().endsWith(QStringLiteral(" rechazó la conexión.")), qPrintable(prompter.LastText()));
    // Still open, so the same dialog can be used again, as the second half of this test does.
    QVERIFY(d.isVisible());
    QVERIFY(suspensionAudit(s.fx).isEmpty());
    // Why, beneath the box's own words.
    const QLabel* outcome = d.findChild<QLabel*>(QStringLiteral("lblEstado"));
    QVERIFY2(outcome->text().startsWith(QStringLiteral("Habilitación total no hecha. Adquisidor ")), qPrintable(outcome->text()));
    QVERIFY2(outcome->text().contains(QStringLiteral("rechazó la conexión")), qPrintable(outcome->text()));

    // One tag, the same.
    prompter.yesNo.enqueue(true);
    d.Tarjeta()->setText(QStringLiteral("0C35"));
    button(d, "mnu1_1")->click();
    QVERIFY2(prompter.LastText().startsWith(QStringLiteral("No se pudo habilitar el tag especificado\n\n127.0.0.1:")),
             qPrintable(prompter.LastText()));
    // The label names the tag and says that it is unchanged, since the order did not get through.
    QVERIFY2(outcome->text().startsWith(QStringLiteral("Tag 0C35 sin cambios. Adquisidor ")), qPrintable(outcome->text()));
}

// Builds the application object and runs the slots; the moc include supplies the generated code
// for the Q_OBJECT class above.
QTEST_MAIN(TestFTjtas)
#include "tst_ftjtas.moc"
