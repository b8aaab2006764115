#include "TestPrompter.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include "ui/DateBox.h"
#include "ui/FAud.h"
#include "ui/FBorrarAdq.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <functional>
#include <memory>

// Every dialog that deletes by dates deletes the days its boxes show when Borrar is clicked,
// typed there by the operator, not the days it showed or listed before: the question names
// them as dd/MM/yyyy with the count of those days, and the deleted days are what is left.
class TestDeletingDialogs : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void typedDatesAreDeleted_data();
    void typedDatesAreDeleted();
    void faudListsTheDeletedDays();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ProcessState> m_state;
};

namespace {

const QDateTime kNow(QDate(2026, 12, 18), QTime(9, 30));

// What a dialog deletes, seen from outside: rows written on given days, the days still held.
struct Deleting
{
    std::function<QDialog*(ProcessState&)> make;
    std::function<void(ProcessState&, const QDate&)> store; // one row at noon that day
    std::function<QList<QDate>(ProcessState&)> days;        // the days of the rows left
    QString what;                                           // the question's detail starts so
    QString one, many;                                      // "se borrará 1 …", "se borrarán %1 …"
    QList<QByteArray> audit;                                // the dialog's own audit line
};

Deleting auditViewer()
{
    Deleting d;
    d.make = [](ProcessState& st) { return new FAud(st); };
    d.store = [](ProcessState& st, const QDate& day) {
        TestSupport::FixedNow at(QDateTime(day, QTime(12, 0)));
        QCOMPARE(st.Audit.AddRecord("una acci\xf3n"), qint16(1));
    };
    d.days = [](ProcessState& st) {
        QList<QDate> out;
        for (const AuditRow& r : st.Audit.GetRecords(QDate(1900, 1, 1), QDate(9999, 12, 31)).Rows)
            if (r.Descripcion.trimmed() != "Auditor\xed" "a:Borrar")
                out << QDate::fromString(QString::fromLatin1(r.Fecha.left(10)), QStringLiteral("MM-dd-yyyy"));
        return out;
    };
    d.what = QStringLiteral("Auditoría del %1 al %2, ambos días incluidos: ");
    d.one = QStringLiteral("se borrará 1 registro.");
    d.many = QStringLiteral("se borrarán %1 registros.");
    d.audit = {"Auditor\xed" "a:Borrar"};
    return d;
}

Deleting readingsDialog()
{
    Deleting d;
    d.make = [](ProcessState& st) { return new FBorrarAdq(st); };
    d.store = [](ProcessState& st, const QDate& day) {
        st.Db.Execute(QStringLiteral("INSERT INTO reg VALUES('%1','x','x','7','01','x','0042','x',0,0,0,'7','x');")
                          .arg(day.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("1200")));
    };
    d.days = [](ProcessState& st) {
        QList<QDate> out;
        auto q = st.Db.Query(QStringLiteral("SELECT regfyh FROM reg ORDER BY regfyh;"));
        while (q->Step() == 0)
            out << QDate::fromString(QString::fromLatin1(q->ColumnText(QStringLiteral("regfyh")).left(8)),
                                     QStringLiteral("yyyyMMdd"));
        q->Close();
        return out;
    };
    d.what = QStringLiteral("Lecturas del %1 al %2, ambos días incluidos: ");
    d.one = QStringLiteral("se borrará 1 lectura.");
    d.many = QStringLiteral("se borrarán %1 lecturas.");
    d.audit = {"Borrar base de datos:Borrar"};
    return d;
}

QPushButton* button(const QDialog& d, const char* name) { return d.findChild<QPushButton*>(QString::fromLatin1(name)); }
DateBox* box(const QDialog& d, const char* name) { return d.findChild<DateBox*>(QString::fromLatin1(name)); }

// As the operator does it: everything in the box selected, the new text typed over it.
void typeOver(DateBox* b, const QString& text)
{
    b->setFocus();
    QTest::keyClick(b, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(b, text);
}

QString ddmmyyyy(const QDate& d) { return d.toString(QStringLiteral("dd/MM/yyyy")); }

} // namespace

void TestDeletingDialogs::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_state = UiTest::LoggedIn(*m_dir);
}

void TestDeletingDialogs::cleanup()
{
    m_state.reset();
    m_dir.reset();
}

void TestDeletingDialogs::typedDatesAreDeleted_data()
{
    QTest::addColumn<int>("dialog"); // 0 the audit viewer, 1 Borrar base de datos
    QTest::addColumn<QString>("desde");
    QTest::addColumn<QString>("hasta");
    QTest::addColumn<QString>("refusal"); // empty: asked and deleted
    QTest::addColumn<int>("deleted");
    // Rows on 30/11, 01/12, 10/12, 17/12 and 18/12/2026 (twice on 17/12).
    for (int dialog : {0, 1}) {
        const char* name = dialog == 0 ? "FAud" : "FBorrarAdq";
        QTest::addRow("%s: 01/12/2026 to 17/12/2026 typed over the defaults", name)
            << dialog << "01/12/2026" << "17/12/2026" << QString() << 4;
        QTest::addRow("%s: one day typed with one digit", name) << dialog << "1/12/2026" << "1/12/2026" << QString() << 1;
        QTest::addRow("%s: reversed days refused", name)
            << dialog << "17/12/2026" << "01/12/2026"
            << QStringLiteral("La fecha Desde no puede ser posterior a la fecha Hasta") << 0;
        QTest::addRow("%s: a box that holds no date refused", name)
            << dialog << "31/11/2026" << "17/12/2026"
            << QStringLiteral("«31/11/2026» no es una fecha válida. Escríbala como dd/mm/aaaa, por ejemplo "
                              "01/05/2026.")
            << 0;
    }
}

void TestDeletingDialogs::typedDatesAreDeleted()
{
    QFETCH(int, dialog);
    QFETCH(QString, desde);
    QFETCH(QString, hasta);
    QFETCH(QString, refusal);
    QFETCH(int, deleted);
    const Deleting how = dialog == 0 ? auditViewer() : readingsDialog();
    const QList<QDate> stored{QDate(2026, 11, 30), QDate(2026, 12, 1), QDate(2026, 12, 10), QDate(2026, 12, 17),
                              QDate(2026, 12, 17), QDate(2026, 12, 18)};
    for (const QDate& day : stored) how.store(*m_state, day);
    TestSupport::FixedNow now(kNow);
    TestPrompter prompter;
    prompter.yesNo.enqueue(true);
    std::unique_ptr<QDialog> d(how.make(*m_state));
    d->show();
    QVERIFY(QTest::qWaitForWindowExposed(d.get()));
    if (dialog == 0) {
        // Listed first: 17/12 to 18/12, what the viewer showed before the dates were typed.
        box(*d, "DTI")->setDate(QDate(2026, 12, 17));
        button(*d, "mnuRefrescar")->click();
    }
    typeOver(box(*d, "DTI"), desde);
    typeOver(box(*d, "DTF"), hasta);
    button(*d, "mnuBaja")->click();

    if (!refusal.isEmpty()) {
        QCOMPARE(prompter.Texts(), QStringList{refusal});
        QCOMPARE(how.days(*m_state), stored);
        return;
    }
    const QDate first = DateBox::Parse(desde), last = DateBox::Parse(hasta);
    QCOMPARE(prompter.shown.first().kind, QStringLiteral("ask"));
    QCOMPARE(prompter.shown.first().text, QStringLiteral(" ¿ Confirma el cambio ? "));
    QCOMPARE(prompter.shown.first().detail, how.what.arg(ddmmyyyy(first), ddmmyyyy(last)) +
                                                (deleted == 1 ? how.one : how.many.arg(deleted)));
    QList<QDate> left;
    for (const QDate& day : stored)
        if (day < first || day > last) left << day;
    QCOMPARE(how.days(*m_state), left);
    QCOMPARE(stored.size() - left.size(), deleted);
    // The boxes keep the days deleted.
    QCOMPARE(box(*d, "DTI")->date(), first);
    QCOMPARE(box(*d, "DTF")->date(), last);
}

// After the deletion the viewer lists the days deleted, not those listed before.
void TestDeletingDialogs::faudListsTheDeletedDays()
{
    const Deleting how = auditViewer();
    for (const QDate& day : {QDate(2026, 12, 1), QDate(2026, 12, 17), QDate(2026, 12, 18)}) how.store(*m_state, day);
    TestSupport::FixedNow now(kNow);
    TestPrompter prompter;
    prompter.yesNo.enqueue(true);
    FAud d(*m_state);
    d.show();
    QCOMPARE(d.Lst()->topLevelItemCount(), 2); // yesterday and today: 17/12 and 18/12
    typeOver(d.DTI(), QStringLiteral("01/12/2026"));
    typeOver(d.DTF(), QStringLiteral("18/12/2026"));
    button(d, "mnuBaja")->click();
    // 01/12 to 18/12 is listed: only the deletion's own line, of today.
    QCOMPARE(d.Lst()->topLevelItemCount(), 1);
    QCOMPARE(d.Lst()->topLevelItem(0)->text(1), QStringLiteral("Auditoría:Borrar"));
    QCOMPARE(d.windowTitle(), QStringLiteral("Auditoría-Total:1"));
}

QTEST_MAIN(TestDeletingDialogs)
#include "tst_deletingdialogs.moc"
