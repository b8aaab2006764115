/*
 * Drives the audit viewer FAud against a logged-in state kept in a temporary directory, with the
 * clock pinned at kNow. A typical test writes audit rows at chosen moments and users and then
 * builds the dialog, which loads its list on construction, so the rows have to exist first.
 * Buttons, date boxes, filter and header are operated directly, and results are read back from the
 * list and from the audit records themselves. A TestPrompter, created before the click that needs
 * it, supplies queued answers and keeps what was shown.
 */
#include "TestPrompter.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include "ui/FAud.h"
#include "ui/FormP.h"

#include <QAction>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

// The audit viewer: its default days, the order by moment, the filter, and deleting the
// days its boxes show.
class TestFAud : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() before and cleanup() after each test function, and around each row of a
    // data-driven one, so audit rows do not carry over between cases.
    void init();
    void cleanup();
    void opensOnYesterdayAndToday();
    void newestFirstAcrossTheYear();
    void headerClicksSortAndReverse();
    void filterOverDescriptionAndUser_data();
    void filterOverDescriptionAndUser();
    void deletesTheDaysTheBoxesShow();
    void deleteAnsweredNo();
    void deleteOfAnEmptyList();
    void failedDeleteIsReported();
    void fromMainWindow();

private:
    // One audit row written at `moment` by `user`.
    void write(const QDateTime& moment, const QByteArray& text, const QByteArray& user = "ana");
    QStringList column(const FAud& d, int c) const;
    QList<QByteArray> auditLines() const;

    // Declared in the order they are built. Members are destroyed in reverse, which releases the
    // state before the directory it works in.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ProcessState> m_state;
    std::unique_ptr<TestSupport::FixedNow> m_now;
};

namespace {

// On the first day of a year, yesterday belongs to the previous one: the default range 31/12/2023
// to 01/01/2024 crosses day, month and year together.
const QDateTime kNow(QDate(2024, 1, 1), QTime(9, 30));

// The name must be the button's object name: findChild() gives null for an unknown one, and
// callers use the result directly.
QPushButton* button(const QDialog& d, const char* name) { return d.findChild<QPushButton*>(QString::fromLatin1(name)); }

} // namespace

void TestFAud::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_state = UiTest::LoggedIn(*m_dir);
    // Pinned after the login, so only what follows runs at kNow.
    m_now = std::make_unique<TestSupport::FixedNow>(kNow);
}

// Undoes init() backwards. QTemporaryDir deletes its contents when destroyed, so the state has to
// let go of them first.
void TestFAud::cleanup()
{
    m_now.reset();
    m_state.reset();
    m_dir.reset();
}

// Goes through the real AddRecord(), which is given only the text: the moment comes from the
// pinned clock and the user from the logged-in name, so both are swapped for the call and put back
// afterwards.
void TestFAud::write(const QDateTime& moment, const QByteArray& text, const QByteArray& user)
{
    // The kNow pin is dropped before the one for `moment` is made, and set again only after that
    // one has ended with the inner block, so two pins never overlap.
    m_now.reset();
    {
        TestSupport::FixedNow at(moment);
        const QByteArray was = m_state->Users.auName;
        m_state->Users.auName = ClsUsers::PadName(user);
        QCOMPARE(m_state->Audit.AddRecord(text), qint16(1));
        m_state->Users.auName = was;
    }
    m_now = std::make_unique<TestSupport::FixedNow>(kNow);
}

// Texts of one column in display order. Rows hidden by the filter are included, since hiding an
// item does not remove it from the tree.
QStringList TestFAud::column(const FAud& d, int c) const
{
    QStringList out;
    for (int i = 0; i < d.Lst()->topLevelItemCount(); ++i) out << d.Lst()->topLevelItem(i)->text(c);
    return out;
}

// Reads the records directly, independent of the dialog's range and filter. The span 2000 to 2100
// covers every date used here, and trimming keeps padding out of the comparisons.
QList<QByteArray> TestFAud::auditLines() const
{
    QList<QByteArray> out;
    for (const AuditRow& row : m_state->Audit.GetRecords(QDate(2000, 1, 1), QDate(2100, 1, 1)).Rows)
        out << row.Descripcion.trimmed();
    return out;
}

void TestFAud::opensOnYesterdayAndToday()
{
    // One minute before the default range begins, while the next row sits on its very first
    // instant: of the three rows only the last two are loaded, hence the total of 2.
    write(QDateTime(QDate(2023, 12, 30), QTime(23, 59)), "antes");
    write(QDateTime(QDate(2023, 12, 31), QTime(0, 0)), "ayer");
    write(QDateTime(QDate(2024, 1, 1), QTime(8, 0)), "hoy", "beto");
    FAud d(*m_state);
    QCOMPARE(d.findChild<QLabel*>("lblTitle")->text(), QStringLiteral("Auditoría"));
    QCOMPARE(d.Lst()->headerItem()->text(0), QStringLiteral("Fecha"));
    QCOMPARE(d.Lst()->headerItem()->text(1), QStringLiteral("Descripción"));
    QCOMPARE(d.Lst()->headerItem()->text(2), QStringLiteral("Usuario"));
    QCOMPARE(d.Lst()->toolTip(), QStringLiteral("Haga Click en una columna para Ordenar"));
    QCOMPARE(d.findChild<QLabel*>("LblDesde")->text(), QStringLiteral("Desde"));
    QCOMPARE(d.findChild<QLabel*>("LblHasta")->text(), QStringLiteral("Hasta"));
    // Spelling out std::pair in the first entry fixes the list's element type; the plain braces
    // after it convert to that type.
    for (const auto& [name, caption] :
         {std::pair{"mnuRefrescar", "&Refrescar"}, {"mnuBaja", "&Borrar"}, {"mnuSalir", "&Salir"}})
        QCOMPARE(button(d, name)->text(), QString::fromLatin1(caption));
    QCOMPARE(d.DTI()->date(), QDate(2023, 12, 31));
    QCOMPARE(d.DTF()->date(), QDate(2024, 1, 1));
    QCOMPARE(d.windowTitle(), QStringLiteral("Auditoría-Total:2"));
    // The moments in the program's date format, day first and a four-digit year.
    QCOMPARE(column(d, 0), (QStringList{"01/01/2024 08:00:00", "31/12/2023 00:00:00"}));
    QCOMPARE(column(d, 1), (QStringList{"hoy", "ayer"}));
    QCOMPARE(column(d, 2), (QStringList{"beto", "ana"}));

    // Moving the start back to 1 December and refreshing brings in the row of the 30th, raising
    // the total from 2 to 3.
    d.DTI()->setDate(QDate(2023, 12, 1));
    button(d, "mnuRefrescar")->click();
    QCOMPARE(d.windowTitle(), QStringLiteral("Auditoría-Total:3"));
    button(d, "mnuSalir")->click();
    QVERIFY(!d.isVisible());
}

void TestFAud::newestFirstAcrossTheYear()
{
    // As text, "12-..." sorts after "01-..."; by the moment it is the other way round.
    write(QDateTime(QDate(2023, 12, 31), QTime(23, 59, 58)), "fin de a\xf1o");
    // This row and the last one share the same second. The one written later is expected first, so
    // the order of writing settles ties, also newest first.
    write(QDateTime(QDate(2024, 1, 1), QTime(0, 0, 1)), "a\xf1o nuevo");
    // The literal is split because a hex escape takes every hex digit after it: unsplit, the
    // following "a" would become part of the escape. The bytes are Latin-1, which the list shows
    // as proper accented text.
    write(QDateTime(QDate(2023, 12, 31), QTime(10, 0)), "ma\xf1" "ana");
    write(QDateTime(QDate(2024, 1, 1), QTime(0, 0, 1)), "mismo segundo, despu\xe9s");
    FAud d(*m_state);
    QCOMPARE(column(d, 1), (QStringList{"mismo segundo, después", "año nuevo", "fin de año", "mañana"}));
}

void TestFAud::headerClicksSortAndReverse()
{
    write(QDateTime(QDate(2023, 12, 31), QTime(10, 0)), "b", "zoe");
    write(QDateTime(QDate(2024, 1, 1), QTime(8, 0)), "c", "ana");
    write(QDateTime(QDate(2024, 1, 1), QTime(7, 0)), "a", "luis");
    FAud d(*m_state);
    QHeaderView* header = d.Lst()->header();
    // Emitting the signal stands for a click without needing a shown window or mouse coordinates.
    // The list opens as c, a, b (newest first), so reversing gives b, a, c.
    Q_EMIT header->sectionClicked(0); // already sorted by the moment: reversed, oldest first
    QCOMPARE(column(d, 1), (QStringList{"b", "a", "c"}));
    // A newly chosen column starts ascending, and a second click on it reverses.
    Q_EMIT header->sectionClicked(2);
    QCOMPARE(column(d, 2), (QStringList{"ana", "luis", "zoe"}));
    Q_EMIT header->sectionClicked(2);
    QCOMPARE(column(d, 2), (QStringList{"zoe", "luis", "ana"}));
    // Column 2 was left descending, yet column 1 starts ascending: the direction belongs to the
    // column and does not carry over.
    Q_EMIT header->sectionClicked(1);
    QCOMPARE(column(d, 1), (QStringList{"a", "b", "c"}));
}

// Expected rows are listed newest first, as the dialog shows them. The caption keeps the full
// total and adds the filtered count whenever a filter is set, even if it matches all three rows,
// as "a" does.
void TestFAud::filterOverDescriptionAndUser_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("visible");
    QTest::addColumn<QString>("caption");
    QTest::newRow("none") << "" << QStringList{"Usuarios:Agregar", "Leer Estado", "Adquisidores"}
                          << "Auditoría-Total:3";
    QTest::newRow("description, other case") << "usuarios" << QStringList{"Usuarios:Agregar"}
                                             << "Auditoría-Total:3 (1 con el filtro)";
    // "beto" occurs in no description, so this match can only come from the user column, again
    // regardless of case.
    QTest::newRow("user") << "BETO" << QStringList{"Leer Estado"} << "Auditoría-Total:3 (1 con el filtro)";
    QTest::newRow("both") << "a" << QStringList{"Usuarios:Agregar", "Leer Estado", "Adquisidores"}
                          << "Auditoría-Total:3 (3 con el filtro)";
    QTest::newRow("nothing") << "xyz" << QStringList{} << "Auditoría-Total:3 (0 con el filtro)";
}

void TestFAud::filterOverDescriptionAndUser()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, visible);
    QFETCH(QString, caption);
    write(QDateTime(QDate(2024, 1, 1), QTime(7, 0)), "Adquisidores", "ana");
    write(QDateTime(QDate(2024, 1, 1), QTime(8, 0)), "Leer Estado", "beto");
    write(QDateTime(QDate(2024, 1, 1), QTime(9, 0)), "Usuarios:Agregar", "ana");
    FAud d(*m_state);
    // No refresh follows: the filter has to act as soon as its text changes, hiding items while
    // leaving them in the tree.
    d.TxtFiltro()->setText(filter);
    QStringList shown;
    for (int i = 0; i < d.Lst()->topLevelItemCount(); ++i)
        if (!d.Lst()->topLevelItem(i)->isHidden()) shown << d.Lst()->topLevelItem(i)->text(1);
    QCOMPARE(shown, visible);
    QCOMPARE(d.VisibleCount(), int(visible.size()));
    QCOMPARE(d.windowTitle(), caption);
}

void TestFAud::deletesTheDaysTheBoxesShow()
{
    // The four rows straddle both ends of 30/12 to 31/12: 23:59 the day before and 00:00 the day
    // after must stay, while 00:00 on the first day and 23:59 on the last must go.
    write(QDateTime(QDate(2023, 12, 29), QTime(23, 59)), "queda antes");
    write(QDateTime(QDate(2023, 12, 30), QTime(0, 0)), "se borra 1");
    write(QDateTime(QDate(2023, 12, 31), QTime(23, 59)), "se borra 2", "beto");
    write(QDateTime(QDate(2024, 1, 1), QTime(0, 0)), "queda despu\xe9s");
    TestPrompter prompter;
    FAud d(*m_state);
    d.DTI()->setDate(QDate(2023, 1, 1));
    d.DTF()->setDate(QDate(2024, 12, 31));
    button(d, "mnuRefrescar")->click();
    d.TxtFiltro()->setText("beto"); // the filter hides a row but the whole range goes
    // Boxes moved without refreshing: the days they show are what Borrar deletes.
    d.DTI()->setDate(QDate(2023, 12, 30));
    d.DTF()->setDate(QDate(2023, 12, 31));
    prompter.yesNo.enqueue(true);
    button(d, "mnuBaja")->click();
    // The question is the only box: a successful deletion is not announced by a second one.
    QCOMPARE(prompter.shown.size(), 1);
    QCOMPARE(prompter.shown[0].kind, QStringLiteral("ask"));
    QCOMPARE(prompter.shown[0].text, QStringLiteral(" ¿ Confirma el cambio ? "));
    // The count is 2, the rows in the days now in the boxes, and neither the 4 loaded by the last
    // refresh nor the 1 left visible by the filter.
    QCOMPARE(prompter.shown[0].detail,
             QStringLiteral("Auditoría del 30/12/2023 al 31/12/2023, ambos días incluidos: se borrarán 2 registros."));
    // The deletion adds its own record after the rows are gone. It is stamped kNow, 01/01/2024,
    // outside the deleted days, so it appears here but not in the reloaded list.
    QCOMPARE(auditLines(), (QList<QByteArray>{"queda antes", "queda despu\xe9s", "Auditor\xed" "a:Borrar"}));
    // The list shows the deleted days, now empty.
    QCOMPARE(d.DTI()->date(), QDate(2023, 12, 30));
    QCOMPARE(d.Lst()->topLevelItemCount(), 0);
    // The filter text "beto" survives the reload, which is why the caption still carries the
    // filtered count.
    QCOMPARE(d.windowTitle(), QStringLiteral("Auditoría-Total:0 (0 con el filtro)"));
}

void TestFAud::deleteAnsweredNo()
{
    write(QDateTime(QDate(2024, 1, 1), QTime(8, 0)), "hoy");
    TestPrompter prompter;
    FAud d(*m_state);
    // No answer was queued, and the outcome expected is that of a refusal: one question, the row
    // kept and nothing added to the audit.
    button(d, "mnuBaja")->click();
    QCOMPARE(prompter.shown.size(), 1);
    QCOMPARE(auditLines(), QList<QByteArray>{"hoy"});
    QCOMPARE(d.Lst()->topLevelItemCount(), 1);
}

void TestFAud::deleteOfAnEmptyList()
{
    // Months before the default two days, so the list opens empty although the audit is not.
    // Borrar then warns without asking, and the distant row stays.
    write(QDateTime(QDate(2023, 6, 1), QTime(8, 0)), "lejos");
    TestPrompter prompter;
    FAud d(*m_state);
    button(d, "mnuBaja")->click();
    QCOMPARE(prompter.Texts(), QStringList{"No hay registros para borrar"});
    QCOMPARE(prompter.shown[0].icon, Prompter::Icon::Warning);
    QCOMPARE(auditLines(), QList<QByteArray>{"lejos"});
}

void TestFAud::failedDeleteIsReported()
{
    write(QDateTime(QDate(2024, 1, 1), QTime(8, 0)), "hoy");
    // The trigger makes SQLite abort any DELETE on the table while inserts still work, so a
    // wrongly added audit record would show up below. Its text comes back inside the error
    // message.
    m_state->Db.Execute(
        QStringLiteral("CREATE TRIGGER no_borrar BEFORE DELETE ON aud BEGIN SELECT RAISE(ABORT, 'bloqueada'); END;"));
    TestPrompter prompter;
    prompter.yesNo.enqueue(true);
    FAud d(*m_state);
    button(d, "mnuBaja")->click();
    // First the question, answered yes, then the error box.
    QCOMPARE(prompter.shown.size(), 2);
    QVERIFY2(prompter.LastText().startsWith(QStringLiteral("No se pudo borrar la auditoría: ")),
             qPrintable(prompter.LastText()));
    QVERIFY(prompter.LastText().contains(QStringLiteral("bloqueada")));
    QCOMPARE(prompter.shown[1].icon, Prompter::Icon::Critical);
    // No deletion is recorded that did not happen.
    QCOMPARE(auditLines(), QList<QByteArray>{"hoy"});
    QCOMPARE(d.Lst()->topLevelItemCount(), 1);
}

void TestFAud::fromMainWindow()
{
    TestPrompter prompter;
    FormP w(*m_state);
    QAction* a = w.NamedAction("ve1");
    QVERIFY(a->isEnabled());
    bool seen = false;
    // Registered before trigger(), which does not return while the modal dialog is open; the
    // callback therefore has to close it through Salir.
    UiTest::WhenModal<FAud>([&](FAud* d) {
        seen = true;
        // Both records carry the pinned second, so the later one, from opening the viewer, comes
        // first.
        QCOMPARE(column(*d, 1), (QStringList{"Auditoría", "--->> Inicio de sesión"}));
        button(*d, "mnuSalir")->click();
    });
    a->trigger();
    // Without this check the test would pass even if the dialog never opened, because the
    // comparisons inside the callback would not run.
    QVERIFY(seen);
}

// The macro supplies main() with a QApplication, as widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestFAud)
#include "tst_faud.moc"
