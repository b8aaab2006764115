/*
 * Checks the dialog that deletes stored readings between two days, working on the state that
 * CollectorFixture provides and a clock pinned at kNow. Readings are inserted straight into the
 * table, the dialog's buttons are clicked, and the remaining keys, the texts shown and the audit
 * lines are compared. The pin is set before the fixture and the dialog are built, since the
 * default days are counted back from the current date. Answers are queued in TestPrompter before
 * the click that asks for them.
 */
#include "CollectorFixture.h"
#include "TestPrompter.h"

#include "ui/FBorrarAdq.h"
#include "ui/FormP.h"

#include <QAction>
#include <QApplication>
#include <QDateEdit>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

// The delete-readings dialog: its default days, the question, the rows it deletes from the
// database, its audit line and the total it reports.
class TestFBorrarAdq : public QObject
{
    Q_OBJECT

private slots:
    void texts();
    void deletes_data();
    void deletes();
    void answeredNo();
    void reversedRangeIsRefused();
    void fromMainWindow();
};

namespace {

// Thirty days back is 31 May and sixty is 1 May, so the default range is exactly the month of May
// 2024.
const QDateTime kNow(QDate(2024, 6, 30), QTime(15, 0));

QPushButton* button(const QDialog& d, const char* name) { return d.findChild<QPushButton*>(QString::fromLatin1(name)); }

// One stored reading at that moment ("yyyyMMddHHmm" key).
void storeReading(ProcessState& st, const QDateTime& at)
{
    // Only the first column varies; the others are fixed fillers, as the deletion is judged by the
    // moment alone.
    st.Db.Execute(QStringLiteral("INSERT INTO reg VALUES('%1','x','x','7','01','x','0042','x',0,0,0,'7','x');")
                      .arg(at.toString(QStringLiteral("yyyyMMddHHmm"))));
}

// The keys have a fixed width with the year first, so sorting them as text is sorting them by
// time.
QStringList storedKeys(ProcessState& st)
{
    QStringList out;
    // Step() gives 0 while there is a row to read, so the loop ends at the first other result.
    auto q = st.Db.Query(QStringLiteral("SELECT regfyh FROM reg ORDER BY regfyh;"));
    while (q->Step() == 0) out << QString::fromLatin1(q->ColumnText(QStringLiteral("regfyh")).trimmed());
    return out;
}

// Builds the same form storeReading() writes: key(60, "0000") is "202405010000". Counting in days
// before kNow keeps the cases next to the dialog's 60 and 30 day defaults.
QString key(int daysAgo, const char* hhmm)
{
    return kNow.date().addDays(-daysAgo).toString(QStringLiteral("yyyyMMdd")) + QString::fromLatin1(hhmm);
}

} // namespace

void TestFBorrarAdq::texts()
{
    TestSupport::FixedNow now(kNow);
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    FBorrarAdq d(fx.St());
    QCOMPARE(d.windowTitle(), QStringLiteral("Borrar base de datos"));
    QCOMPARE(d.findChild<QLabel*>(QStringLiteral("lblTitle"))->text(), QStringLiteral("Borrar base de datos"));
    QCOMPARE(d.findChild<QLabel*>(QStringLiteral("LblI"))->text(), QStringLiteral("Desde"));
    QCOMPARE(d.findChild<QLabel*>(QStringLiteral("LblF"))->text(), QStringLiteral("Hasta"));
    QCOMPARE(button(d, "mnuBaja")->text(), QStringLiteral("&Borrar"));
    QCOMPARE(button(d, "mnuSalir")->text(), QStringLiteral("&Salir"));
    QCOMPARE(d.DTI()->date(), QDate(2024, 5, 1));  // 60 days ago
    QCOMPARE(d.DTF()->date(), QDate(2024, 5, 31)); // 30 days ago
}

void TestFBorrarAdq::deletes_data()
{
    QTest::addColumn<int>("fromDaysAgo"); // -1: the picker's default
    QTest::addColumn<int>("toDaysAgo");
    QTest::addColumn<QStringList>("left");
    // Two readings lie just outside the default range (61 days ago at 23:59, 29 days ago at 00:00)
    // and two on its very edges (60 days ago at 00:00, 30 days ago at 23:59), so an end shifted by
    // a minute would show.
    const QStringList all{key(61, "2359"), key(60, "0000"), key(45, "0800"), key(45, "1700"),
                          key(30, "2359"), key(29, "0000"), key(1, "1200")};
    // Four of the seven go, both edge readings among them.
    QTest::newRow("default days: 60 to 30 days ago, both included")
        << -1 << -1 << QStringList{key(61, "2359"), key(29, "0000"), key(1, "1200")};
    // Equal days still span a whole day: the 08:00 and 17:00 readings, at positions 2 and 3, are
    // dropped and five remain.
    QTest::newRow("the same day in both pickers") << 45 << 45 << (all.mid(0, 2) + all.mid(4));
    // Nothing matches, yet the dialog still asks, reports a total of 0 and writes its audit line.
    QTest::newRow("a range with no readings") << 20 << 10 << all;
}

void TestFBorrarAdq::deletes()
{
    QFETCH(int, fromDaysAgo);
    QFETCH(int, toDaysAgo);
    QFETCH(QStringList, left);
    TestSupport::FixedNow now(kNow);
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    for (const QString& k : {key(61, "2359"), key(60, "0000"), key(45, "0800"), key(45, "1700"), key(30, "2359"),
                             key(29, "0000"), key(1, "1200")})
        storeReading(fx.St(), QDateTime::fromString(k, QStringLiteral("yyyyMMddHHmm")));
    // Taken before the click, so that the expected total is worked out from the rows, for example
    // 7 - 3 = 4 with the default days.
    const int before = fx.StoredReadings();
    TestPrompter prompter;
    prompter.yesNo.enqueue(true);
    FBorrarAdq d(fx.St());
    // Shown because the test later checks that the dialog remains visible after deleting, which a
    // dialog never shown could not prove.
    d.show();
    // A negative value leaves the picker alone, so that case tests the dialog's own default.
    if (fromDaysAgo >= 0) d.DTI()->setDate(kNow.date().addDays(-fromDaysAgo));
    if (toDaysAgo >= 0) d.DTF()->setDate(kNow.date().addDays(-toDaysAgo));
    button(d, "mnuBaja")->click();

    QCOMPARE(storedKeys(fx.St()), left);
    const int deleted = before - int(left.size());
    QCOMPARE(prompter.Texts(),
             (QStringList{QStringLiteral(" ¿ Confirma el cambio ? "),
                          QStringLiteral("Los datos han sido eliminados (Total %1)").arg(deleted)}));
    QCOMPARE(prompter.shown[0].icon, Prompter::Icon::Question);
    // Beneath the question, the days and how many readings go.
    const QString days = QStringLiteral("Lecturas del %1 al %2, ambos días incluidos: ")
                             .arg(d.DTI()->date().toString(QStringLiteral("dd/MM/yyyy")),
                                  d.DTF()->date().toString(QStringLiteral("dd/MM/yyyy")));
    // The detail is given before anything is deleted, so its count must agree with the total
    // reported afterwards. A single reading has its own singular wording.
    QCOMPARE(prompter.shown[0].detail, days + (deleted == 1 ? QStringLiteral("se borrará 1 lectura.")
                                                            : QStringLiteral("se borrarán %1 lecturas.").arg(deleted)));
    QCOMPARE(prompter.shown[1].icon, Prompter::Icon::Information);
    QCOMPARE(fx.AuditLines(), QList<QByteArray>{"Borrar base de datos:Borrar"});
    QVERIFY(d.isVisible()); // stays open for another range
    button(d, "mnuSalir")->click();
    QVERIFY(!d.isVisible());
}

void TestFBorrarAdq::answeredNo()
{
    TestSupport::FixedNow now(kNow);
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    // 16 May, inside the default range, so only the missing yes keeps it from being deleted. With
    // no answer queued the dialog is expected to act as on a refusal.
    storeReading(fx.St(), kNow.addDays(-45));
    TestPrompter prompter;
    FBorrarAdq d(fx.St());
    button(d, "mnuBaja")->click();
    QCOMPARE(prompter.Texts(), QStringList{QStringLiteral(" ¿ Confirma el cambio ? ")});
    QCOMPARE(fx.StoredReadings(), 1);
    QVERIFY(fx.AuditLines().isEmpty());
}

void TestFBorrarAdq::reversedRangeIsRefused()
{
    TestSupport::FixedNow now(kNow);
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    storeReading(fx.St(), kNow.addDays(-45));
    TestPrompter prompter;
    prompter.yesNo.enqueue(true); // would confirm, but no question is asked
    FBorrarAdq d(fx.St());
    d.show();
    // The default days swapped. The stored reading lies between them, so a dialog that quietly
    // reordered the range would delete it.
    d.DTI()->setDate(kNow.date().addDays(-30));
    d.DTF()->setDate(kNow.date().addDays(-60));
    button(d, "mnuBaja")->click();
    QCOMPARE(prompter.Texts(), QStringList{QStringLiteral("La fecha Desde no puede ser posterior a la fecha Hasta")});
    // A plain message and not a question, so the queued yes stays unused.
    QCOMPARE(prompter.shown[0].kind, QStringLiteral("show"));
    QCOMPARE(fx.StoredReadings(), 1);
    QVERIFY(fx.AuditLines().isEmpty());
    QVERIFY(d.isVisible());
}

void TestFBorrarAdq::fromMainWindow()
{
    TestSupport::FixedNow now(kNow);
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    storeReading(fx.St(), kNow.addDays(-45));
    TestPrompter prompter;
    prompter.yesNo.enqueue(true);
    FormP w(fx.St());
    bool seen = false;
    // The timer is set before trigger() and fires once the dialog's own event loop runs, while
    // trigger() is still blocked. Leaving through Salir is what lets it return.
    QTimer::singleShot(0, &w, [&] {
        auto* d = qobject_cast<FBorrarAdq*>(QApplication::activeModalWidget());
        // If another widget, or none, is modal, `seen` stays false and the check after trigger()
        // fails.
        if (!d) return;
        seen = true;
        button(*d, "mnuBaja")->click();
        button(*d, "mnuSalir")->click();
    });
    w.Action(Command::BorrarBaseDeDatos)->trigger();
    QVERIFY(seen);
    QCOMPARE(prompter.LastText(), QStringLiteral("Los datos han sido eliminados (Total 1)"));
    QCOMPARE(fx.StoredReadings(), 0);
    // Three records in order: the session start, the menu entry chosen in the main window, and the
    // deletion written by the dialog. The last two differ in capitals and in the suffix.
    QCOMPARE(fx.AuditLines(), (QList<QByteArray>{"--->> Inicio de sesi\xf3n", "Borrar Base de Datos",
                                                 "Borrar base de datos:Borrar"}));
}

QTEST_MAIN(TestFBorrarAdq)
#include "tst_fborraradq.moc"
