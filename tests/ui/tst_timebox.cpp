#include "TestPrompter.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include "ui/FEConfig.h"
#include "ui/FTime.h"
#include "ui/HoursRulesBox.h"
#include "ui/TimeBox.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

// The time boxes of the program as an operator types in them: HH:mm over the whole field,
// and a text that is not a time refused where it was typed, never turned into another time.
class TestTimeBox : public QObject
{
    Q_OBJECT

private slots:
    void typedOver_data();
    void typedOver();
    void changeOfDayRefusesWhatIsNotATime();
    void clockDialogRefusesWhatIsNotATime();
};

namespace {

// Selects the whole text with Ctrl+A and types over it.
void typeOver(TimeBox* box, const QString& text)
{
    box->setFocus();
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    if (text.isEmpty()) QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, text);
}

void present(QWidget& w)
{
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
}

} // namespace

void TestTimeBox::typedOver_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QTime>("expected"); // invalid: refused
    const struct
    {
        const char* text;
        QTime expected;
    } cases[] = {{"06:30", QTime(6, 30)}, {"6:30", QTime(6, 30)},   {"00:00", QTime(0, 0)},
                 {"23:59", QTime(23, 59)}, {"24:00", QTime()},      {"12:60", QTime()},
                 {"6:3", QTime()},         {"0630", QTime()},       {"", QTime()},
                 {"6", QTime()}};
    for (const char* box : {"Cambio de día", "Fecha y Hora"})
        for (const auto& c : cases)
            QTest::addRow("%s '%s'", box, c.text) << QString::fromUtf8(box) << QString::fromLatin1(c.text) << c.expected;
}

void TestTimeBox::typedOver()
{
    QFETCH(QString, box);
    QFETCH(QString, text);
    QFETCH(QTime, expected);
    QTemporaryDir dir;
    auto state = UiTest::LoggedIn(dir);
    std::unique_ptr<QWidget> window;
    TimeBox* t = nullptr;
    if (box == QStringLiteral("Cambio de día")) {
        auto* rules = new HoursRulesBox;
        HoursRules r;
        r.CambioDia = QTime(12, 0);
        rules->Fill(r);
        t = rules->CambioDia();
        window.reset(rules);
    } else {
        auto* clock = new FTime(*state);
        clock->MEdHora()->setTime(QTime(12, 0));
        t = clock->MEdHora();
        window.reset(clock);
    }
    present(*window);
    typeOver(t, text);
    // What was typed is there as typed: nothing replaced one digit at a time.
    QCOMPARE(t->text(), text);
    QTime read;
    QCOMPARE(t->Read(&read), expected.isValid());
    QCOMPARE(t->Marked(), !expected.isValid());
    if (expected.isValid()) {
        QCOMPARE(read, expected);
        QCOMPARE(t->time(), expected);
        QCOMPARE(t->text(), expected.toString("HH:mm"));
    } else {
        QCOMPARE(t->text(), text); // refused, never guessed
    }
}

void TestTimeBox::changeOfDayRefusesWhatIsNotATime()
{
    HoursRulesBox rules;
    HoursRules r;
    r.CambioDia = QTime(12, 0);
    r.Ventana = 2;
    rules.Fill(r);
    present(rules);
    typeOver(rules.CambioDia(), QStringLiteral("06:30"));
    HoursRules read;
    QString problem;
    QVERIFY2(rules.Read(&read, &problem), qPrintable(problem));
    QCOMPARE(read.CambioDia, QTime(6, 30));
    typeOver(rules.CambioDia(), QStringLiteral("25:30"));
    QVERIFY(!rules.Read(&read, &problem));
    QVERIFY2(problem.contains("«25:30»") && problem.contains("cambio de día"), qPrintable(problem));
    QCOMPARE(rules.CambioDia()->text(), QStringLiteral("25:30"));
}

void TestTimeBox::clockDialogRefusesWhatIsNotATime()
{
    // A time that is not one is told, and nothing goes to the collector.
    QTemporaryDir dir;
    auto state = UiTest::LoggedIn(dir);
    TestPrompter prompter;
    FTime d(*state);
    present(d);
    typeOver(d.MEdHora(), QStringLiteral("7:75"));
    d.findChild<QPushButton*>("mnu0")->click();
    QCOMPARE(prompter.shown.size(), 1);
    QVERIFY2(prompter.LastText().startsWith("«7:75» no es una hora válida"), qPrintable(prompter.LastText()));
    QVERIFY(d.isVisible());
    QVERIFY(d.MEdHora()->hasFocus());
}

QTEST_MAIN(TestTimeBox)
#include "tst_timebox.moc"
