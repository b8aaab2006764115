#include "TestPrompter.h"
#include "UiTestSupport.h"

#include "TestSupport.h"
#include "ui/DateBox.h"
#include "ui/FAud.h"
#include "ui/FBorrarAdq.h"
#include "ui/FTime.h"
#include "ui/FVerArch.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

// The date boxes of the program as an operator types in them: over the whole field, as
// dd/mm/yyyy, and a text that is not a date refused where it was typed.
class TestDateBox : public QObject
{
    Q_OBJECT

private slots:
    void typed_data();
    void typed();
    void partsTypedOver_data();
    void partsTypedOver();
    void commandsRefuseWhatIsNotADate();
};

namespace {

const QDateTime kNow(QDate(2026, 6, 15), QTime(10, 0));

std::unique_ptr<QDialog> open(const QString& which, ProcessState& state)
{
    if (which == QLatin1String("FAud")) return std::make_unique<FAud>(state);
    if (which == QLatin1String("FBorrarAdq")) return std::make_unique<FBorrarAdq>(state);
    if (which == QLatin1String("FVerArch")) return std::make_unique<FVerArch>(state);
    return std::make_unique<FTime>(state);
}

// Shows the dialog as the active window.
void present(QDialog& d)
{
    d.show();
    QApplication::setActiveWindow(&d);
    QVERIFY(QTest::qWaitForWindowActive(&d));
}

// Selects the whole text of the box with Ctrl+A and types over it; nothing typed clears it.
void typeOver(DateBox* box, const QString& text)
{
    box->setFocus();
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    if (text.isEmpty()) QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, text);
}

} // namespace

void TestDateBox::typed_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDate>("expected"); // invalid: refused

    const struct
    {
        const char* dialog;
        const char* box;
    } boxes[] = {{"FAud", "DTI"}, {"FAud", "DTF"}, {"FBorrarAdq", "DTI"}, {"FBorrarAdq", "DTF"},
                 {"FVerArch", "DTI"}, {"FVerArch", "DTF"}, {"FTime", "MEdFecha"}};
    const struct
    {
        const char* text;
        QDate expected;
    } cases[] = {{"01/05/2026", QDate(2026, 5, 1)}, {"1/5/2026", QDate(2026, 5, 1)},
                 {"31/12/1999", QDate(1999, 12, 31)}, {"29/02/2024", QDate(2024, 2, 29)},
                 {"29/02/2026", QDate()}, {"31/04/2026", QDate()}, {"01/13/2026", QDate()},
                 {"1/5/26", QDate()}, {"01052026", QDate()}, {"", QDate()}, {"01/01/0099", QDate()}};
    for (const auto& b : boxes)
        for (const auto& c : cases)
            QTest::addRow("%s %s '%s'", b.dialog, b.box, c.text)
                << QString::fromLatin1(b.dialog) << QString::fromLatin1(b.box) << QString::fromLatin1(c.text)
                << c.expected;
}

void TestDateBox::typed()
{
    QFETCH(QString, dialog);
    QFETCH(QString, box);
    QFETCH(QString, text);
    QFETCH(QDate, expected);
    TestSupport::FixedNow now(kNow);
    QTemporaryDir dir;
    auto state = UiTest::LoggedIn(dir);
    TestPrompter prompter;
    auto d = open(dialog, *state);
    present(*d);
    auto* b = d->findChild<DateBox*>(box);
    QVERIFY(b);
    QCOMPARE(b->text(), b->date().toString(QStringLiteral("dd/MM/yyyy"))); // four-digit year shown
    const QDate before = b->date();
    typeOver(b, text);
    // The focus leaves the box, as when the operator goes on to a button.
    QTest::keyClick(b, Qt::Key_Tab);
    QList<QDate> read;
    const bool ok = DialogParts::ReadDates(d.get(), {b}, &read);
    QCOMPARE(ok, expected.isValid());
    if (ok) {
        QCOMPARE(read.value(0), expected);
        QCOMPARE(b->date(), expected);
        QVERIFY(!b->Marked());
        QVERIFY(prompter.shown.isEmpty());
    } else {
        // Kept as typed and marked, never another date in its place.
        QCOMPARE(b->text(), text);
        QVERIFY(b->Marked());
        QCOMPARE(b->date(), before);
        QCOMPARE(prompter.shown.size(), 1);
        QVERIFY2(prompter.LastText().contains(QStringLiteral("no es una fecha válida")), qPrintable(prompter.LastText()));
        // Typing a date over it takes the mark away.
        typeOver(b, QStringLiteral("02/03/2026"));
        QVERIFY(!b->Marked());
        QVERIFY(DialogParts::ReadDates(d.get(), {b}, &read));
        QCOMPARE(read.value(0), QDate(2026, 3, 2));
        // So does a day picked in the calendar.
        typeOver(b, text);
        QTest::keyClick(b, Qt::Key_Tab);
        QVERIFY(b->Marked());
        b->setDate(QDate(2026, 3, 9));
        QVERIFY(!b->Marked());
        QCOMPARE(b->text(), QStringLiteral("09/03/2026"));
    }
}

void TestDateBox::partsTypedOver_data()
{
    QTest::addColumn<QStringList>("steps"); // "start,length:typed": a part selected, then typed over
    QTest::addColumn<QDate>("expected");     // from 15/04/2025; invalid: refused
    QTest::newRow("day") << QStringList{"0,2:03"} << QDate(2025, 4, 3);
    QTest::newRow("month") << QStringList{"3,2:12"} << QDate(2025, 12, 15);
    QTest::newRow("year") << QStringList{"6,4:2030"} << QDate(2030, 4, 15);
    // 31/04 is no day; on the way to 31/12 neither 31/04 nor 31/1 is put in its place.
    QTest::newRow("day then month") << QStringList{"0,2:31", "3,2:12"} << QDate(2025, 12, 31);
    QTest::newRow("a day the month lacks") << QStringList{"0,2:31"} << QDate();
    QTest::newRow("arrow up in the month") << QStringList{"4,0:\u2191"} << QDate(2025, 5, 15);
}

void TestDateBox::partsTypedOver()
{
    QFETCH(QStringList, steps);
    QFETCH(QDate, expected);
    TestSupport::FixedNow now(kNow);
    QTemporaryDir dir;
    auto state = UiTest::LoggedIn(dir);
    TestPrompter prompter;
    FVerArch d(*state);
    present(d);
    DateBox* b = d.DTI();
    b->setDate(QDate(2025, 4, 15));
    b->setFocus();
    auto* edit = b->findChild<QLineEdit*>();
    for (const QString& step : std::as_const(steps)) {
        const QStringList where = step.section(QLatin1Char(':'), 0, 0).split(QLatin1Char(','));
        const QString typed = step.section(QLatin1Char(':'), 1);
        if (where[1].toInt() > 0) edit->setSelection(where[0].toInt(), where[1].toInt());
        else edit->setCursorPosition(where[0].toInt());
        if (typed == QStringLiteral("\u2191")) QTest::keyClick(b, Qt::Key_Up);
        else QTest::keyClicks(b, typed);
    }
    QList<QDate> read;
    QCOMPARE(DialogParts::ReadDates(&d, {b}, &read), expected.isValid());
    if (expected.isValid()) QCOMPARE(read.value(0), expected);
    else QVERIFY(b->Marked());
}

void TestDateBox::commandsRefuseWhatIsNotADate()
{
    TestSupport::FixedNow now(kNow);
    QTemporaryDir dir;
    auto state = UiTest::LoggedIn(dir);
    {
        // Delete readings: no question, nothing deleted.
        TestPrompter prompter;
        FBorrarAdq borrar(*state);
        present(borrar);
        typeOver(borrar.DTF(), QStringLiteral("31/02/2026"));
        borrar.findChild<QPushButton*>(QStringLiteral("mnuBaja"))->click();
        QCOMPARE(prompter.shown.size(), 1);
        QCOMPARE(prompter.shown.last().kind, QStringLiteral("show"));
        QVERIFY(prompter.LastText().contains(QStringLiteral("«31/02/2026»")));
        QVERIFY(borrar.DTF()->hasFocus());
    }
    {
        // The report: the list is not refreshed.
        TestPrompter prompter;
        FVerArch report(*state);
        present(report);
        typeOver(report.DTI(), QStringLiteral("1/5/26"));
        report.findChild<QPushButton*>(QStringLiteral("mnuRefrescar"))->click();
        QCOMPARE(prompter.Texts().size(), 1);
        QVERIFY(prompter.LastText().contains(QStringLiteral("«1/5/26»")));
        QCOMPARE(report.findChild<QLabel*>(QStringLiteral("TTotal"))->text(), QStringLiteral("0/0"));
    }
    {
        // Date and time: nothing is sent and the dialog stays open for the correction.
        TestPrompter prompter;
        FTime time(*state);
        present(time);
        typeOver(time.MEdFecha(), QStringLiteral("00/06/2026"));
        time.findChild<QPushButton*>(QStringLiteral("mnu0"))->click();
        QCOMPARE(prompter.Texts().size(), 1);
        QVERIFY(prompter.LastText().contains(QStringLiteral("«00/06/2026»")));
        QVERIFY(time.isVisible());
    }
}

QTEST_MAIN(TestDateBox)
#include "tst_datebox.moc"
