/*
 * Tests a dialog that writes a date and time to a collector, checking both ends of the link. A
 * sending test opens a simulator, points the fixture's collector at it, installs a TestPrompter to
 * record messages and beeps, and presses a button in an FTime built on the fixture's state. What
 * arrived is read back from the simulator, what the operator saw from the prompter, and what was
 * logged from the fixture. The fixture must be ready and the simulator listening before the dialog
 * sends. Where the computer's clock matters, FixedNow holds it at a known moment.
 */
#include "CollectorFixture.h"
#include "TestPrompter.h"

#include "ui/FTime.h"
#include "ui/FormP.h"

#include <QAction>
#include <QApplication>
#include <QDateEdit>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

// The date-and-time dialog: what it sends the simulated collector (date, day of the week
// counted from Sunday, hour and minute), its messages, audit lines and live clock.
class TestFTime : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs private slots as test cases and pairs a slot with the one of the same name plus
    // _data, which supplies its rows; renaming one of a pair without the other breaks the link.
    void texts();
    void liveClock();
    void acceptSendsPickedMoment_data();
    void acceptSendsPickedMoment();
    void sendNow();
    void enterKey_data();
    void enterKey();
    void notAcknowledged_data();
    void notAcknowledged();
    void cancel();
    void fromMainWindow();
};

namespace {

// Finds by object name, not by caption. The result is null when no push button has that name.
QPushButton* button(const QDialog& d, const char* name) { return d.findChild<QPushButton*>(QString::fromLatin1(name)); }
QString labelText(const QDialog& d, const char* name)
{
    // A missing label yields an empty string, so a comparison with the expected text fails instead
    // of dereferencing null.
    const auto* l = d.findChild<QLabel*>(QString::fromLatin1(name));
    return l ? l->text() : QString();
}

} // namespace

void TestFTime::texts()
{
    // The clock is fixed before the dialog is built, because the pickers take their starting
    // values from it.
    TestSupport::FixedNow now(QDateTime(QDate(2024, 6, 5), QTime(14, 3, 27)));
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    FTime d(fx.St());
    QCOMPARE(d.windowTitle(), QStringLiteral("Fecha y Hora"));
    QCOMPARE(labelText(d, "lblTitle"), QStringLiteral("Fecha y Hora"));
    QCOMPARE(labelText(d, "Label1"), QStringLiteral("Fecha:"));
    QCOMPARE(labelText(d, "Label2"), QStringLiteral("Hora:"));
    QCOMPARE(button(d, "mnu0")->text(), QStringLiteral("&Aceptar"));
    QCOMPARE(button(d, "mnu0")->toolTip(), QStringLiteral("&Aceptar"));
    QCOMPARE(button(d, "mnu1")->text(), QStringLiteral("&Cancelar"));
    QCOMPARE(button(d, "mnu1")->toolTip(), QStringLiteral("&Cancelar"));
    QCOMPARE(button(d, "cmdSend")->text(), QString::fromLatin1(FTime::kSendCaption));
    // Both pickers start at the current date and time.
    QCOMPARE(d.MEdFecha()->date(), QDate(2024, 6, 5));
    // 14:03:27 becomes 14:03:00: the seconds are dropped, in step with a picker that shows hours
    // and minutes.
    QCOMPARE(d.MEdHora()->time(), QTime(14, 3));
    QCOMPARE(d.MEdHora()->displayFormat(), QStringLiteral("HH:mm"));
}

void TestFTime::liveClock()
{
    // Held by pointer so that the fixed moment can be replaced halfway through the test.
    auto now = std::make_unique<TestSupport::FixedNow>(QDateTime(QDate(2024, 6, 5), QTime(14, 3, 27)));
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    FTime d(fx.St());
    // The date part follows the machine's locale, so it is built with QLocale rather than written
    // out; the time part has a fixed form.
    const QString shortDate = QLocale().toString(QDate(2024, 6, 5), QLocale::ShortFormat);
    QCOMPARE(labelText(d, "Lbl2"), shortDate + QStringLiteral(" 14:03:27"));
    auto* timer = d.findChild<QTimer*>(QStringLiteral("Timer1"));
    QVERIFY(timer);
    QCOMPARE(timer->interval(), 1000);
    QVERIFY(timer->isActive());
    // The first override has to end before the second begins. Assigning directly would construct
    // the new one while the old still exists, and destroy the old one last.
    now.reset();
    now = std::make_unique<TestSupport::FixedNow>(QDateTime(QDate(2024, 6, 5), QTime(14, 3, 28)));
    // The tick is called directly, which avoids waiting a real second for the timer.
    d.Timer1_Timer();
    QCOMPARE(labelText(d, "Lbl2"), shortDate + QStringLiteral(" 14:03:28"));
}

void TestFTime::acceptSendsPickedMoment_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<QDateTime>("picked");
    // The simulator's count, 1 for Sunday to 7 for Saturday, whatever digit the model puts in the
    // command.
    QTest::addColumn<int>("weekday");
    // Read 124060200730 as a leading 1, then 24 06 02 for the date, 0 for Sunday and 07 30 for the
    // time.
    QTest::addColumn<QByteArray>("command");
    const QDateTime sunday(QDate(2024, 6, 2), QTime(7, 30));
    const QDateTime saturday(QDate(2024, 6, 8), QTime(23, 59));
    // Models 0 to 3 count the day from 0, models 4 and 5 from 1; model 6 takes the whole date.
    QTest::newRow("Sunday 2 June 2024 07:30, model 0") << 0 << sunday << 1 << QByteArray("124060200730");
    QTest::newRow("Sunday 2 June 2024 07:30, model 4") << 4 << sunday << 1 << QByteArray("124060210730");
    // The literal is split after \x05 because a hex escape takes in all the hex digits that follow
    // it, and the command's own digits would be swallowed. This layout has a four-digit year and
    // seconds, 00 here, but no weekday digit.
    QTest::newRow("Sunday 2 June 2024 07:30, model 6")
        << 6 << sunday << 1 << QByteArray("\x05" "120240602073000");
    // Saturday is the upper end of the week: 6 in the command, 7 on the simulator's side.
    QTest::newRow("Saturday 8 June 2024 23:59, model 0") << 0 << saturday << 7 << QByteArray("124060862359");
}

void TestFTime::acceptSendsPickedMoment()
{
    QFETCH(int, model);
    QFETCH(QDateTime, picked);
    QFETCH(int, weekday);
    QFETCH(QByteArray, command);
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    OpcionesSim o;
    // The simulator and the fixture's collector get the same model, since the command's layout
    // depends on it.
    o.modelo = model;
    Simulador sim(o);
    QVERIFY(sim.EscucharTcp(0));
    fx.PointAt(sim, model, "1");
    TestPrompter prompter;
    FTime d(fx.St());
    d.MEdFecha()->setDate(picked.date());
    d.MEdHora()->setTime(picked.time());
    button(d, "mnu0")->click();

    QCOMPARE(prompter.shown.size(), 0);
    QCOMPARE(prompter.beeps, 1);
    // The command is searched for among those received, so others sent before or after it do not
    // matter.
    QVERIFY(sim.Colector().Comandos().contains(command));
    QCOMPARE(sim.Colector().DiaSemana(), weekday);
    QCOMPARE(sim.Colector().Reloj().date(), picked.date());
    // No main window exists here, so the dialog's own line is the whole audit; compare
    // fromMainWindow().
    QCOMPARE(fx.AuditLines(), QList<QByteArray>{"Fecha y Hora:Aceptar"});
    QCOMPARE(d.result(), int(QDialog::Accepted)); // closed
}

void TestFTime::sendNow()
{
    // Wednesday 5 June 2024, 14:03:27 on the computer: the pickers play no part.
    TestSupport::FixedNow now(QDateTime(QDate(2024, 6, 5), QTime(14, 3, 27)));
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    // Braces, not parentheses: with OpcionesSim() inside, this line would declare a function.
    Simulador sim(OpcionesSim{});
    QVERIFY(sim.EscucharTcp(0));
    fx.PointAt(sim, 0, "1");
    TestPrompter prompter;
    FTime d(fx.St());
    // The pickers are set far from the fixed clock, so a command built from them could not pass
    // for the right one.
    d.MEdFecha()->setDate(QDate(2030, 1, 1));
    d.MEdHora()->setTime(QTime(1, 1));
    button(d, "cmdSend")->click();

    QCOMPARE(prompter.shown.size(), 0);
    QCOMPARE(prompter.beeps, 1);
    // The day digit is 3, Wednesday counted from Sunday as 0; the simulator reports the same day
    // as 4.
    QVERIFY(sim.Colector().Comandos().contains("124060531403"));
    QCOMPARE(sim.Colector().DiaSemana(), 4);
    // The 27 seconds are lost: the model 0 command ends at the minute.
    QCOMPARE(sim.Colector().Reloj(), QDateTime(QDate(2024, 6, 5), QTime(14, 3)));
    QCOMPARE(fx.AuditLines(), QList<QByteArray>{"Fecha y Hora:Hora actual"});
    QCOMPARE(d.result(), int(QDialog::Accepted));
}

void TestFTime::enterKey_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<bool>("sent");
    // The first column is the object name that enterKey() looks up to place the focus.
    QTest::newRow("in the date box") << "MEdFecha" << true;
    QTest::newRow("in the time box") << "MEdHora" << true;
    QTest::newRow("on Aceptar") << "mnu0" << true;
    // A button that has the focus takes Enter itself.
    QTest::newRow("on Cancelar") << "mnu1" << false;
}

void TestFTime::enterKey()
{
    QFETCH(QString, focus);
    QFETCH(bool, sent);
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    Simulador sim(OpcionesSim{});
    QVERIFY(sim.EscucharTcp(0));
    fx.PointAt(sim, 0, "1");
    TestPrompter prompter;
    FTime d(fx.St());
    d.show();
    d.activateWindow();
    // A widget gains the focus once its window is active, so the test waits for that first.
    QVERIFY(QTest::qWaitForWindowActive(&d));
    d.MEdFecha()->setDate(QDate(2024, 6, 2));
    d.MEdHora()->setTime(QTime(7, 30));
    auto* target = d.findChild<QWidget*>(focus);
    QVERIFY(target);
    target->setFocus();
    QTest::keyClick(target, Qt::Key_Return);
    QCOMPARE(sim.Colector().Comandos().contains("124060200730"), sent);
    // Rejected is also the result of a dialog that has not been closed yet, so the visibility
    // check below is what proves that Enter on Cancelar closed it.
    QCOMPARE(d.result(), int(sent ? QDialog::Accepted : QDialog::Rejected));
    QVERIFY(!d.isVisible());
}

void TestFTime::notAcknowledged_data()
{
    QTest::addColumn<QByteArray>("buttonName");
    QTest::addColumn<bool>("listening");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("why"); // what the reason beneath says
    // The expected reason stops at the colon before the port, which is not compared.
    QTest::newRow("accept, collector silent") << QByteArray("mnu0") << true << Prompter::DefaultTitle()
                                              << "El adquisidor 1 no responde: no llegó ninguna respuesta por 127.0.0.1:";
    QTest::newRow("computer's time, nobody listening") << QByteArray("cmdSend") << false << "Error"
                                                       << "rechazó la conexión.";
}

void TestFTime::notAcknowledged()
{
    QFETCH(QByteArray, buttonName);
    QFETCH(bool, listening);
    QFETCH(QString, title);
    QFETCH(QString, why);
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    // Model 6 waits for the collector's echo of the clock: the shortest way to no answer.
    OpcionesSim o;
    o.modelo = 6;
    o.silencioso = true;
    Simulador sim(o);
    QVERIFY(sim.EscucharTcp(0));
    fx.PointAt(sim, 6, "1");
    // Closed after PointAt, so the collector's record names an address where the connection is
    // refused.
    if (!listening) sim.Cerrar();
    TestPrompter prompter;
    FTime d(fx.St());
    d.show();
    button(d, buttonName.constData())->click();

    // The failure, and beneath it why, in the operator's words.
    QCOMPARE(prompter.shown.size(), 1);
    QVERIFY2(prompter.LastText().startsWith(QStringLiteral("No se pudo grabar la Fecha y Hora\n\n")), qPrintable(prompter.LastText()));
    QVERIFY2(prompter.LastText().contains(why), qPrintable(prompter.LastText()));
    QCOMPARE(prompter.shown[0].icon, Prompter::Icon::Critical);
    QCOMPARE(prompter.shown[0].title, title);
    QCOMPARE(prompter.beeps, 0);
    QVERIFY(fx.AuditLines().isEmpty());
    QVERIFY(!d.isVisible()); // the dialog closes after a failure too
}

void TestFTime::cancel()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    Simulador sim(OpcionesSim{});
    QVERIFY(sim.EscucharTcp(0));
    fx.PointAt(sim, 0, "1");
    TestPrompter prompter;
    FTime d(fx.St());
    d.show();
    button(d, "mnu1")->click();
    QVERIFY(!d.isVisible());
    QCOMPARE(d.result(), int(QDialog::Rejected));
    // Cancelling leaves no trace: nothing sent, and nothing in the audit.
    QVERIFY(sim.Colector().Comandos().isEmpty());
    QVERIFY(fx.AuditLines().isEmpty());
}

void TestFTime::fromMainWindow()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    Simulador sim(OpcionesSim{});
    QVERIFY(sim.EscucharTcp(0));
    fx.PointAt(sim, 0, "1");
    TestPrompter prompter;
    FormP w(fx.St());
    bool wasBusy = false;
    bool seen = false;
    // The main window takes no command while the collector is written.
    connect(&sim, &Simulador::comandoRecibido, &w, [&] { wasBusy = w.Busy(); });
    // Queued before the trigger below, which does not return until the dialog closes; the zero
    // timer fires inside the dialog's own event loop.
    QTimer::singleShot(0, &w, [&] {
        auto* d = qobject_cast<FTime*>(QApplication::activeModalWidget());
        // Leaves seen false, so the test fails on that check rather than on a null pointer.
        if (!d) return;
        seen = true;
        d->MEdFecha()->setDate(QDate(2024, 6, 2));
        d->MEdHora()->setTime(QTime(7, 30));
        button(*d, "mnu0")->click();
    });
    w.Action(Command::FechaYHora)->trigger();
    QVERIFY(seen);
    QVERIFY(wasBusy);
    QVERIFY(!w.Busy());
    QVERIFY(sim.Colector().Comandos().contains("124060200730"));
    // Three lines in order: the session start, the dialog opened, the dialog accepted. The byte
    // \xf3 is ó in Latin-1.
    QCOMPARE(fx.AuditLines(),
             (QList<QByteArray>{"--->> Inicio de sesi\xf3n", "Fecha y Hora", "Fecha y Hora:Aceptar"}));
    QCOMPARE(w.Message(), QStringLiteral("Adquisidor 1: fecha y hora grabadas (%1 07:30).")
                              .arg(QLocale().toString(QDate(2024, 6, 2), QLocale::ShortFormat)));
}

// The macro builds the QApplication that widgets need and runs the slots. The moc include follows
// because a Q_OBJECT class defined in a .cpp needs its generated code in the same file.
QTEST_MAIN(TestFTime)
#include "tst_ftime.moc"
