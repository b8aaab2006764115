/*
 * Drives the user dialogs through their own buttons, against a database in a temporary directory.
 * Before each test init() logs in and seed() stores three users; the test then fills in a dialog,
 * clicks, and checks the list, the messages caught by TestPrompter, the audit rows or the user
 * table, sometimes read back through a second ClsUsers. The dialogs share the ClsUsers of the
 * ProcessState: its Operation tells the edit dialog which position to edit, 0 for a new user, and
 * afterwards holds the outcome. A modal dialog blocks the click that opens it, so
 * UiTest::WhenModal has to be called before that click.
 */
#include "TestPrompter.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include "db/DatabaseConnection.h"
#include "ui/FCambiarClave.h"
#include "ui/FEUsuario.h"
#include "ui/FMEUsuario.h"
#include "ui/FormP.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

// The user list and edit dialogs and the own-password dialog: the list with levels, the
// checks of the edit dialog, the password kept when left empty, the last administrator, the
// audit lines and writing the user table.
class TestFMEUsuario : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void listShowsUsersAndLevels();
    void editChecks_data();
    void editChecks();
    void newUserIsStoredTrimmedAndLogsIn();
    void emptyPasswordBoxesKeepThePassword();
    void closeBoxOfEditIsCancel();
    void noFreePosition();
    void deleteRules();
    void changesAreWrittenAtOnce();
    void failedChangeIsShown();
    void refusedAdditionKeepsEveryUser();
    void listShowsOtherWorkstationsChanges();
    void openListFollowsAnotherProgram();
    void ownPassword_data();
    void ownPassword();
    void basicUserFromMainWindow();

private:
    // Users in memory and in the table: quento (Administrador), ana (Avanzado), beto (Básico).
    void seed();
    QStringList listed(const FMEUsuario& d) const;
    QList<QByteArray> auditLines() const;

    // Declared before m_state, which works on files in this directory: members are destroyed in
    // reverse order, so the directory goes last.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ProcessState> m_state;
};

namespace {

// Looks a button up by object name. findChild() gives null for an unknown name, so renaming a
// button in a dialog means renaming it here too. In these tests mnu0 accepts a dialog and mnu1
// leaves the edit dialog.
QPushButton* button(const QDialog& d, const char* name) { return d.findChild<QPushButton*>(QString::fromLatin1(name)); }

// Fills the current-record fields of users, then SetCurData() puts them in the entry at position.
// This changes memory only: the table has the user after GrabarUsers().
void putUser(ClsUsers& users, qint16 position, const QByteArray& name, const QByteArray& password, qint16 level)
{
    users.Version = 1;
    users.Code = position;
    users.Name = name;
    users.Psw = password;
    users.Level = level;
    users.SetCurData(position);
}

} // namespace

void TestFMEUsuario::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_state = UiTest::LoggedIn(*m_dir);
    m_state->Users.auName = ClsUsers::PadName("quento");
    seed();
}

// The state goes first because it was opened on files in the directory, and some platforms refuse
// to remove a directory while a file in it is open.
void TestFMEUsuario::cleanup()
{
    m_state.reset();
    m_dir.reset();
}

void TestFMEUsuario::seed()
{
    ClsUsers& u = m_state->Users;
    putUser(u, 1, "quento", "clave-admin", 2);
    putUser(u, 2, "ana", "clave-ana", 1);
    putUser(u, 3, "beto", "clave-beto", 0);
    // GrabarUsers() answers 1 when the users were written, while CargarUsers() answers 0 when they
    // were read. A mismatch here leaves only seed(), but Qt Test then skips the test function, as
    // init() has failed.
    QCOMPARE(u.GrabarUsers(), qint16(1));
}

// Gives one string a row, in the order shown, such as "ana|Avanzado|2". The number is the position
// kept in the Qt::UserRole data of the first column; it ties the row to its entry in ClsUsers, so
// a comparison also catches a right name with a wrong position.
QStringList TestFMEUsuario::listed(const FMEUsuario& d) const
{
    QStringList out;
    for (int i = 0; i < d.LvUsr()->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = d.LvUsr()->topLevelItem(i);
        out << item->text(0) + QLatin1Char('|') + item->text(1) + QLatin1Char('|') +
                   QString::number(item->data(0, Qt::UserRole).toInt());
    }
    return out;
}

// The range of a hundred years takes in the rows of the test whatever the clock says, and trimming
// keeps padding out of the comparisons.
QList<QByteArray> TestFMEUsuario::auditLines() const
{
    QList<QByteArray> out;
    for (const AuditRow& row : m_state->Audit.GetRecords(QDate(2000, 1, 1), QDate(2100, 1, 1)).Rows)
        out << row.Descripcion.trimmed();
    return out;
}

void TestFMEUsuario::listShowsUsersAndLevels()
{
    FMEUsuario d(*m_state);
    QCOMPARE(d.windowTitle(), QStringLiteral("Usuario"));
    QCOMPARE(d.LvUsr()->headerItem()->text(0), QStringLiteral("Usuario"));
    QCOMPARE(d.LvUsr()->headerItem()->text(1), QStringLiteral("Nivel"));
    // Naming std::pair in the first element fixes the type of the list; the plain braces after it
    // are converted to that type.
    for (const auto& [name, caption] : {std::pair{"cmd0", "&Agregar"}, {"cmd1", "&Modificar"}, {"cmd2", "&Borrar"},
                                        {"cmd3", "&Salir"}})
        QCOMPARE(button(d, name)->text(), QString::fromLatin1(caption));
    QCOMPARE(listed(d), (QStringList{"quento|Administrador|1", "ana|Avanzado|2", "beto|Básico|3"}));

    // The edit dialog gets no argument but the state, so Operation has to be set before it is
    // built.
    m_state->Users.Operation = 0;
    FEUsuario e(*m_state);
    QCOMPARE(e.windowTitle(), QStringLiteral("Usuarios"));
    QCOMPARE(e.findChild<QLabel*>("lblTitle")->text(), QStringLiteral("Usuarios"));
    for (const auto& [name, text] : {std::pair{"LblUsr", "Usuario"}, {"LblPsw", "Clave"},
                                     {"LblvPsw", "Verificaci\xc3\xb3n"}, {"lbllevel", "Nivel"}})
        QCOMPARE(e.findChild<QLabel*>(name)->text(), QString::fromUtf8(text));
    // The index in this box is the stored level itself: 0 Básico, 1 Avanzado, 2 Administrador.
    QCOMPARE(e.CmbLevel()->count(), 3);
    QCOMPARE(e.CmbLevel()->itemText(0), QStringLiteral("Básico"));
    QCOMPARE(e.CmbLevel()->itemText(2), QStringLiteral("Administrador"));
    QCOMPARE(e.CmbLevel()->currentIndex(), 0);
    QCOMPARE(e.Psw()->echoMode(), QLineEdit::Password);
    QCOMPARE(e.Usr()->maxLength(), 20);
    QCOMPARE(m_state->Users.Code, qint16(4)); // the first free position
}

void TestFMEUsuario::editChecks_data()
{
    QTest::addColumn<int>("position"); // 0: a new user
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("psw");
    QTest::addColumn<QString>("vpsw");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("message"); // empty: accepted

    const QString noMatch = QStringLiteral("La clave y su verificacón NO coinciden");
    // A name of spaces alone counts as missing, since the name is trimmed.
    QTest::newRow("empty name") << 0 << "   " << "x" << "x" << 0 << "Falta Especificar Datos";
    // "secreto1" has exactly 8 characters, the shortest password accepted, so the rows that use it
    // are not refused for length.
    QTest::newRow("passwords differ") << 0 << "luis" << "secreto1" << "secreto2" << 0 << noMatch;
    // The two boxes are compared as typed: trimming them first would let this pair through.
    QTest::newRow("passwords differ by a trailing space") << 0 << "luis" << "secreto1 " << "secreto1" << 0 << noMatch;
    QTest::newRow("new user without password") << 0 << "luis" << "" << "" << 0 << "La clave no puede quedar vacía";
    QTest::newRow("new user with only spaces") << 0 << "luis" << "   " << "   " << 0 << "La clave no puede quedar vacía";
    // The escapes are UTF-8. The check mark has no place in Windows-1252; the é before it has one
    // and would pass alone.
    QTest::newRow("name outside Windows-1252") << 0 << "Jos\xc3\xa9 \xe2\x9c\x93" << "secreto1" << "secreto1" << 0
                                               << "El usuario tiene caracteres que el programa no puede guardar";
    // Two characters are also fewer than 8, so the expected message shows that the characters are
    // checked before the length.
    QTest::newRow("password outside Windows-1252") << 0 << "luis" << "\xe2\x9c\x93\xe2\x9c\x93" << "\xe2\x9c\x93\xe2\x9c\x93"
                                                   << 0 << "La clave tiene caracteres que el programa no puede guardar";
    QTest::newRow("new password too short") << 0 << "luis" << "corta" << "corta" << 0
                                            << "La clave debe tener al menos 8 caracteres";
    // Seven characters, one below the limit. An edited user may leave both boxes empty, but what
    // is typed must meet the same rule as a new password.
    QTest::newRow("a short password typed for an edited user") << 3 << "beto" << "1234567" << "1234567" << 0
                                                               << "La clave debe tener al menos 8 caracteres";
    QTest::newRow("name with a tab") << 0 << "lu\tis" << "secreto1" << "secreto1" << 0
                                     << "El usuario no admite tabuladores, fines de línea ni otros caracteres de control";
    QTest::newRow("a name already used") << 0 << "ana" << "secreto1" << "secreto1" << 0
                                         << "Ya existe un usuario con ese nombre";
    // Trimmed, the name is "ana", held by position 2 while position 3 is being edited.
    QTest::newRow("renaming onto another user") << 3 << " ana " << "" << "" << 0 << "Ya existe un usuario con ese nombre";
    // quento is the one user seeded at level 2, so going to 1 would leave no administrator.
    QTest::newRow("demoting the last administrator") << 1 << "quento" << "" << "" << 1
                                                     << "No se puede quitar el nivel Administrador al último administrador";
    QTest::newRow("a name in other capitals is another user") << 0 << "Ana" << "secreto1" << "secreto1" << 0 << "";
    // The literals are split because a hex escape swallows all hex digits after it: without the
    // break, the "a" would become part of \xb1. The password reads ñandú€xyz, nine characters, and
    // Windows-1252 has them all, the euro sign included.
    QTest::newRow("Windows-1252 letters") << 0 << "Jos\xc3\xa9" << "\xc3\xb1" "and\xc3\xba\xe2\x82\xac" "xyz" << "\xc3\xb1" "and\xc3\xba\xe2\x82\xac" "xyz"
                                          << 1 << "";
    QTest::newRow("an administrator who is not the last may be demoted") << 2 << "ana" << "" << "" << 0 << "";
    QTest::newRow("keeping one's own name") << 2 << "ana" << "" << "" << 1 << "";
}

void TestFMEUsuario::editChecks()
{
    QFETCH(int, position);
    QFETCH(QString, name);
    QFETCH(QString, psw);
    QFETCH(QString, vpsw);
    QFETCH(int, level);
    QFETCH(QString, message);
    ClsUsers& users = m_state->Users;
    // This row needs a second administrator, so ana is raised from 1 to 2 first and lowering her
    // leaves quento. The row is found by the start of its name: renamed, it would still pass, but
    // with ana at level 1 it would prove nothing.
    if (QByteArray(QTest::currentDataTag()).startsWith("an administrator")) {
        putUser(users, 2, "ana", "", 2);
        QCOMPARE(users.GrabarUsers(), qint16(1));
    }
    const int before = users.Count();
    users.Operation = qint16(position);
    FEUsuario d(*m_state);
    d.show();
    d.Usr()->setText(name);
    d.Psw()->setText(psw);
    d.VPsw()->setText(vpsw);
    d.CmbLevel()->setCurrentIndex(level);
    // Takes the messages of the dialog from here on, so that the click returns and the texts can
    // be compared.
    TestPrompter prompter;
    button(d, "mnu0")->click();
    if (message.isEmpty()) {
        QVERIFY2(prompter.shown.isEmpty(), qPrintable(prompter.LastText()));
        QVERIFY(!d.isVisible());
        // After accepting, Operation no longer holds the position but the outcome: 1 for done. A
        // cancelled edit leaves -1, as closeBoxOfEditIsCancel() checks.
        QCOMPARE(users.Operation, qint16(1));
        QCOMPARE(users.Count(), before + (position == 0 ? 1 : 0));
        return;
    }
    QCOMPARE(prompter.Texts(), QStringList{message});
    QCOMPARE(prompter.shown[0].icon, Prompter::Icon::Critical);
    QCOMPARE(prompter.shown[0].title, QStringLiteral("Error"));
    QVERIFY(d.isVisible());
    QCOMPARE(users.Count(), before);
    // A refused edit must not leave the chosen level in memory. The expected values are the seeded
    // ones: 2 for position 1, 1 for position 2, 0 for position 3. A new user, position 0, has no
    // entry to look at.
    if (position) QCOMPARE(users.Entry(position).Level, qint16(position == 1 ? 2 : position == 2 ? 1 : 0));
}

void TestFMEUsuario::newUserIsStoredTrimmedAndLogsIn()
{
    TestPrompter prompter;
    FMEUsuario list(*m_state);
    // The lambda runs while the click on cmd0 further down is still waiting for the dialog to end.
    UiTest::WhenModal<FEUsuario>([](FEUsuario* d) {
        d->Usr()->setText("  luis ");
        d->Psw()->setText("secreto1");
        d->VPsw()->setText("secreto1");
        d->CmbLevel()->setCurrentIndex(1);
        button(*d, "mnu0")->click();
        // Accepting writes the trimmed name back to its box. It is checked inside the lambda,
        // while the dialog still exists.
        QCOMPARE(d->Usr()->text(), QStringLiteral("luis"));
    });
    button(list, "cmd0")->click();
    QVERIFY(prompter.shown.isEmpty());
    QCOMPARE(listed(list).last(), QStringLiteral("luis|Avanzado|4"));
    QCOMPARE(list.LvUsr()->currentItem()->text(0), QStringLiteral("luis"));
    QCOMPARE(auditLines(), QList<QByteArray>{"Usuarios:Agregar"});
    // FindLogin() gives the position of the user whose name and password both match: 4, the first
    // one free after the three seeded.
    QCOMPARE(m_state->Users.FindLogin("luis", "secreto1"), 4);
}

void TestFMEUsuario::emptyPasswordBoxesKeepThePassword()
{
    TestPrompter prompter;
    FMEUsuario list(*m_state);
    UiTest::WhenModal<FEUsuario>([](FEUsuario* d) {
        QCOMPARE(d->Usr()->text(), QStringLiteral("beto"));
        // The stored password is not shown, which is why empty boxes must mean that it stays as it
        // is.
        QCOMPARE(d->Psw()->text(), QString());
        d->CmbLevel()->setCurrentIndex(1);
        button(*d, "mnu0")->click();
    });
    // Rows count from 0 and positions from 1, so row 2 is beto at position 3.
    list.LvUsr()->setCurrentItem(list.LvUsr()->topLevelItem(2));
    button(list, "cmd1")->click();
    QCOMPARE(listed(list)[2], QStringLiteral("beto|Avanzado|3"));
    QCOMPARE(m_state->Users.FindLogin("beto", "clave-beto"), 3);
    QCOMPARE(auditLines(), QList<QByteArray>{"Usuarios:Modificar"});
}

void TestFMEUsuario::closeBoxOfEditIsCancel()
{
    TestPrompter prompter;
    FMEUsuario list(*m_state);
    UiTest::WhenModal<FEUsuario>([](FEUsuario* d) {
        // Moves ana from level 1 to 0, so that closing the dialog has a change to discard.
        d->CmbLevel()->setCurrentIndex(0);
        d->close();
    });
    list.LvUsr()->setCurrentItem(list.LvUsr()->topLevelItem(1));
    button(list, "cmd1")->click();
    QCOMPARE(m_state->Users.Operation, qint16(-1));
    QCOMPARE(m_state->Users.Entry(2).Level, qint16(1));
    QVERIFY(auditLines().isEmpty());
    QVERIFY(!list.Changed());
}

void TestFMEUsuario::noFreePosition()
{
    ClsUsers& users = m_state->Users;
    // Takes every position left after the three seeded users, up to kSize, so that Agregar finds
    // none.
    for (qint16 p = 4; p <= ClsUsers::kSize; ++p) putUser(users, p, "u" + QByteArray::number(p), "x", 0);
    QCOMPARE(users.GrabarUsers(), qint16(1));
    TestPrompter prompter;
    FMEUsuario list(*m_state);
    button(list, "cmd0")->click(); // no edit dialog opens: the test would hang otherwise
    QCOMPARE(prompter.Texts(), QStringList{"No hay lugar para más usuarios"});
    // With no free position, nothing may be written over an existing entry, the first one
    // included.
    QCOMPARE(users.Entry(1).Name.trimmed(), QByteArray("quento"));
    QVERIFY(auditLines().isEmpty());
}

void TestFMEUsuario::deleteRules()
{
    TestPrompter prompter;
    FMEUsuario list(*m_state);
    // The last administrator stays.
    list.LvUsr()->setCurrentItem(list.LvUsr()->topLevelItem(0));
    // The single message shows that the rule is applied before any confirmation is asked.
    button(list, "cmd2")->click();
    QCOMPARE(prompter.Texts(), QStringList{"No se puede borrar el último administrador"});
    // Answered No.
    prompter.shown.clear();
    list.LvUsr()->setCurrentItem(list.LvUsr()->topLevelItem(2));
    // No answer is queued in yesNo, and the prompter then answers No. beto stays the current row,
    // so the next click on cmd2 asks about him again.
    button(list, "cmd2")->click();
    QCOMPARE(prompter.Texts(), QStringList{"¿Confirma Baja?"});
    QCOMPARE(prompter.shown[0].detail, QStringLiteral("Usuario beto (Básico)"));
    QCOMPARE(list.LvUsr()->topLevelItemCount(), 3);
    // Answered Yes.
    prompter.yesNo.enqueue(true);
    button(list, "cmd2")->click();
    QCOMPARE(listed(list), (QStringList{"quento|Administrador|1", "ana|Avanzado|2"}));
    // The last row gone, the one above it is selected.
    QCOMPARE(list.LvUsr()->currentItem()->text(0), QStringLiteral("ana"));
    QVERIFY(list.LvUsr()->currentItem()->isSelected());
    QCOMPARE(auditLines(), QList<QByteArray>{"Usuarios:Borrar"});
    QVERIFY(list.Changed());
}

void TestFMEUsuario::changesAreWrittenAtOnce()
{
    TestPrompter prompter;
    FMEUsuario list(*m_state);
    list.show();
    list.LvUsr()->setCurrentItem(list.LvUsr()->topLevelItem(1));
    prompter.yesNo.enqueue(true);
    button(list, "cmd2")->click();
    // In the table before Salir.
    ClsUsers again(m_state->Db);
    QCOMPARE(again.CargarUsers(), qint16(0));
    QCOMPARE(again.Count(), 2);
    // Each user sits at its own position again, and still logs in.
    QCOMPARE(again.FindLogin("beto", "clave-beto"), 2);
    // Deleting position 2 closes the gap: beto moves from 3 to 2, and Code, the entry's own record
    // of its position, has to move with him.
    QCOMPARE(again.Entry(2).Code, qint16(2));
    QCOMPARE(listed(list), (QStringList{"quento|Administrador|1", "beto|Básico|2"}));
    button(list, "cmd3")->click();
    QVERIFY(!list.isVisible());
    // Salir has nothing left to save or ask, so the confirmation of the deletion remains the one
    // message.
    QCOMPARE(prompter.Texts(), QStringList{"¿Confirma Baja?"});
}

void TestFMEUsuario::failedChangeIsShown()
{
    // The trigger makes SQLite refuse any DELETE on usu, so the failure comes from the database
    // after the operator has already said Yes.
    m_state->Db.Execute(QStringLiteral("CREATE TRIGGER refuse BEFORE DELETE ON usu BEGIN SELECT RAISE(ABORT, "
                                       "'fila rechazada'); END;"));
    TestPrompter prompter;
    FMEUsuario list(*m_state);
    list.show();
    list.LvUsr()->setCurrentItem(list.LvUsr()->topLevelItem(2));
    prompter.yesNo.enqueue(true);
    button(list, "cmd2")->click();
    // The confirmation and then the error. The list must still show three rows, since the table
    // still has them.
    QCOMPARE(prompter.shown.size(), 2);
    QVERIFY2(prompter.LastText().startsWith("No se pudo grabar la tabla de usuarios: "), qPrintable(prompter.LastText()));
    QCOMPARE(listed(list).size(), 3);
    QVERIFY(auditLines().isEmpty());
}

void TestFMEUsuario::refusedAdditionKeepsEveryUser()
{
    m_state->Db.Execute(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON usu BEGIN SELECT RAISE(ABORT, "
                                       "'fila rechazada'); END;"));
    TestPrompter prompter;
    FMEUsuario list(*m_state);
    list.show();
    // Noted inside the lambda because the dialog has ended by the time the click on cmd0 returns.
    bool stayedOpen = false;
    UiTest::WhenModal<FEUsuario>([&](FEUsuario* d) {
        d->Usr()->setText("luis");
        d->Psw()->setText("secreto1");
        d->VPsw()->setText("secreto1");
        button(*d, "mnu0")->click();
        stayedOpen = d->isVisible();
        // The failed write leaves the dialog open with what was typed, so it has to be closed
        // here; otherwise the click on cmd0 would never return.
        button(*d, "mnu1")->click();
    });
    button(list, "cmd0")->click();
    QVERIFY(stayedOpen);
    QVERIFY2(prompter.LastText().startsWith("No se pudo grabar la tabla de usuarios: "), qPrintable(prompter.LastText()));
    QCOMPARE(listed(list), (QStringList{"quento|Administrador|1", "ana|Avanzado|2", "beto|Básico|3"}));
    QVERIFY(auditLines().isEmpty());
    m_state->Db.Execute(QStringLiteral("DROP TRIGGER refuse;"));
    ClsUsers stored(m_state->Db);
    QCOMPARE(stored.CargarUsers(), qint16(0));
    // A refused insert may not cost the rows already stored. They are read into a fresh ClsUsers,
    // so the check does not rest on what the dialogs hold in memory, and beto's login shows that
    // the passwords survived as well.
    QCOMPARE(stored.Count(), 3);
    QCOMPARE(stored.FindLogin("beto", "clave-beto"), 3);
}

void TestFMEUsuario::listShowsOtherWorkstationsChanges()
{
    TestPrompter prompter;
    FMEUsuario list(*m_state);
    list.show();
    // Another administrator, elsewhere, adds zoe and deletes ana.
    {
        // A second ClsUsers stands for the other workstation: it changes the table while the open
        // list still holds what it read before. zoe enters at position 4; once ana is deleted,
        // beto moves to 2 and zoe to 3.
        ClsUsers elsewhere(m_state->Db);
        elsewhere.CargarUsers();
        QVERIFY(elsewhere.AddUser("zoe", "clave-zoe", 0).Ok());
        QVERIFY(elsewhere.DeleteUser(2).Ok());
    }
    // ana, still listed here, cannot be edited: the list shows the table as it is now.
    list.LvUsr()->setCurrentItem(list.LvUsr()->topLevelItem(1));
    bool opened = false;
    UiTest::WhenModal<FEUsuario>([&](FEUsuario* d) {
        opened = true;
        d->CmbLevel()->setCurrentIndex(2);
        // The dialog opens on the outdated row, and the change made elsewhere comes out on
        // accepting. Nothing else closes the dialog here, so accepting must end it even though the
        // edit is refused.
        button(*d, "mnu0")->click();
    });
    button(list, "cmd1")->click();
    QVERIFY(opened);
    QCOMPARE(prompter.Texts(), QStringList{ClsUsers::ChangedElsewhereText("ana")});
    QCOMPARE(listed(list), (QStringList{"quento|Administrador|1", "beto|Básico|2", "zoe|Básico|3"}));
    QVERIFY(auditLines().isEmpty());
    // Editing one of them now works on the right row.
    UiTest::WhenModal<FEUsuario>([](FEUsuario* d) {
        // Row 2 was beto before the list was renewed; now it must lead to zoe at position 3.
        QCOMPARE(d->Usr()->text(), QStringLiteral("zoe"));
        d->CmbLevel()->setCurrentIndex(1);
        button(*d, "mnu0")->click();
    });
    list.LvUsr()->setCurrentItem(list.LvUsr()->topLevelItem(2));
    button(list, "cmd1")->click();
    QCOMPARE(listed(list).last(), QStringLiteral("zoe|Avanzado|3"));
    QCOMPARE(auditLines(), QList<QByteArray>{"Usuarios:Modificar"});
}

void TestFMEUsuario::openListFollowsAnotherProgram()
{
    // quento-cli adds a user while the list is open: the list shows it by itself, the row
    // the operator chose still chosen.
    TestPrompter prompter;
    FMEUsuario list(*m_state);
    list.show();
    list.LvUsr()->setCurrentItem(list.LvUsr()->topLevelItem(2));
    QCOMPARE(list.LvUsr()->currentItem()->text(0), QStringLiteral("beto"));
    {
        // Unlike the test before, this one opens a connection of its own on the same database
        // file, as a separate program would.
        DatabaseConnection other;
        other.Open(m_state->FilePath(QStringLiteral("quento.qdf")));
        ClsUsers elsewhere(other);
        elsewhere.CargarUsers();
        QVERIFY(elsewhere.AddUser("zoe", "clave-zoe", 0).Ok());
    }
    // No button is clicked: the macro keeps the event loop running, so the list can look at the
    // table by itself, and allows it five times kLookMs.
    QTRY_COMPARE_WITH_TIMEOUT(listed(list).size(), 4, FMEUsuario::kLookMs * 5);
    QCOMPARE(listed(list).last(), QStringLiteral("zoe|Básico|4"));
    QCOMPARE(list.LvUsr()->currentItem()->text(0), QStringLiteral("beto"));
    QVERIFY(auditLines().isEmpty());
}

void TestFMEUsuario::ownPassword_data()
{
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("nueva");
    QTest::addColumn<QString>("verificacion");
    QTest::addColumn<QString>("message");
    QTest::newRow("changed") << "clave-beto" << "otra-clave" << "otra-clave" << "La clave ha sido cambiada";
    // A password that does exist, but is ana's: the check has to be against the user who is logged
    // in.
    QTest::newRow("wrong current password") << "clave-ana" << "otra-clave" << "otra-clave"
                                            << "La clave actual no es correcta";
    // Only the case of the last letter differs, so the comparison must respect capitals.
    QTest::newRow("verification differs") << "clave-beto" << "otra-clave" << "otra-clavE"
                                           << "La clave y su verificación no coinciden";
    QTest::newRow("empty new password") << "clave-beto" << "" << "" << "La clave no puede quedar vacía";
    QTest::newRow("short new password") << "clave-beto" << "corta" << "corta" << "La clave debe tener al menos 8 caracteres";
    // One character is also too short; as in the edit dialog, the characters are checked before
    // the length.
    QTest::newRow("outside Windows-1252") << "clave-beto" << "\xe2\x9c\x93" << "\xe2\x9c\x93"
                                          << "La clave tiene caracteres que el programa no puede guardar";
}

void TestFMEUsuario::ownPassword()
{
    QFETCH(QString, actual);
    QFETCH(QString, nueva);
    QFETCH(QString, verificacion);
    QFETCH(QString, message);
    // The dialog is given no user, so the session itself becomes beto, with his level, before it
    // is built.
    m_state->Users.auName = ClsUsers::PadName("beto");
    m_state->Users.auLevel = 0;
    TestPrompter prompter;
    FCambiarClave d(*m_state);
    d.show();
    d.TxtActual()->setText(actual);
    d.TxtNueva()->setText(nueva);
    d.TxtVerificacion()->setText(verificacion);
    button(d, "mnu0")->click();
    QCOMPARE(prompter.Texts(), QStringList{message});
    ClsUsers stored(m_state->Db);
    stored.CargarUsers();
    // One outcome decides all the checks: on success the dialog closes, only the new password logs
    // in and one audit line is written; otherwise the dialog stays, the old password still works
    // and nothing is audited.
    const bool changed = message == QLatin1String("La clave ha sido cambiada");
    QCOMPARE(d.isVisible(), !changed);
    QCOMPARE(stored.FindLogin("beto", "otra-clave") == 3, changed);
    QCOMPARE(stored.FindLogin("beto", "clave-beto") == 3, !changed);
    QCOMPARE(auditLines(), changed ? QList<QByteArray>{"Cambiar clave:Aceptar"} : QList<QByteArray>{});
}

void TestFMEUsuario::basicUserFromMainWindow()
{
    m_state->Users.auName = ClsUsers::PadName("beto");
    // Set before the main window is built, because the actions are checked right after its
    // constructor.
    m_state->Users.auLevel = 0;
    TestPrompter prompter;
    FormP w(*m_state);
    for (const char* name : {"mnu_usu", "mnuDevices", "mnuConfiguracion", "ve1"})
        QVERIFY2(!w.NamedAction(name)->isEnabled(), name);
    QAction* own = w.NamedAction("mnuCambiarClave");
    QVERIFY(own->isEnabled());
    QCOMPARE(own->text(), QStringLiteral("Cambiar C&lave"));
    bool seen = false;
    UiTest::WhenModal<FCambiarClave>([&](FCambiarClave* d) {
        seen = true;
        d->TxtActual()->setText("clave-beto");
        d->TxtNueva()->setText("nueva-beto");
        d->TxtVerificacion()->setText("nueva-beto");
        button(*d, "mnu0")->click();
    });
    own->trigger();
    QVERIFY(seen);
    QCOMPARE(m_state->Users.FindLogin("beto", "nueva-beto"), 3);
    // The rows come in the order of the events: the main window starting the session, the menu
    // action, the accepted change. The session row appears because FormP is built here; the
    // dialogs alone leave none. The text is in single-byte characters, \xf3 being ó.
    QCOMPARE(auditLines(),
             (QList<QByteArray>{"--->> Inicio de sesi\xf3n", "Cambiar Clave", "Cambiar clave:Aceptar"}));
}

QTEST_MAIN(TestFMEUsuario)
#include "tst_fmeusuario.moc"
