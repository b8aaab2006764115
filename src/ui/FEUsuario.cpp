/*
 * Adds or edits one entry of the user table held by the process state. The constructor turns the
 * store's Operation into a position, taking 0 as a new user and searching for a deleted slot to
 * put it in. Accept checks the boxes, lets the store make the change and closes only if that
 * succeeded. The mode is kept in m_isNew, because accept overwrites Operation before it is done.
 */
#include "ui/FEUsuario.h"

#include "app/Ansi.h"
#include "app/InputRules.h"
#include "session/Commands.h"
#include "session/ProcessState.h"
#include "ui/DialogParts.h"
#include "ui/Pictures.h"
#include "ui/Prompter.h"
#include "users/PasswordHash.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

FEUsuario::FEUsuario(ProcessState& state, QWidget* parent) : QDialog(parent), m_state(state)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    setObjectName(QStringLiteral("FEUsuario"));
    setWindowIcon(Pictures::AppIcon());
    setWindowTitle(QStringLiteral("Usuarios"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(DialogParts::Title(this, QStringLiteral("Usuarios"), true));
    auto* form = new QFormLayout;
    const auto box = [this](const char* name, bool secret) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        // The same width limits the name and both password boxes.
        e->setMaxLength(ClsUsers::kNameWidth);
        if (secret) e->setEchoMode(QLineEdit::Password);
        return e;
    };
    const auto label = [this](const char* name, const QString& text) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    m_usr = box("Usr", false);
    m_psw = box("Psw", true);
    m_vpsw = box("vPsw", true);
    m_level = new QComboBox(this);
    m_level->setObjectName(QStringLiteral("CmbLevel"));
    // Items are added in level order, so the combo's index is the level itself; accept reads it
    // back that way.
    for (qint16 level = 0; level <= 2; ++level) m_level->addItem(Ansi::ToUnicode(Commands::LevelName(level)));
    form->addRow(label("LblUsr", QStringLiteral("Usuario")), m_usr);
    form->addRow(label("LblPsw", QStringLiteral("Clave")), m_psw);
    form->addRow(label("LblvPsw", QStringLiteral("Verificación")), m_vpsw);
    form->addRow(label("lbllevel", QStringLiteral("Nivel")), m_level);
    layout->addLayout(form);

    QList<QPushButton*> b;
    layout->addLayout(DialogParts::ButtonRow(
        this, {{"mnu0", QStringLiteral("&Aceptar")}, {"mnu1", QStringLiteral("&Cancelar")}}, &b, 0));
    for (QPushButton* button : b) button->setToolTip(button->text());
    connect(b[0], &QPushButton::clicked, this, &FEUsuario::mnuAceptar_Click);
    connect(b[1], &QPushButton::clicked, this, &FEUsuario::mnuCancelar_Click);

    ClsUsers& users = m_state.Users;
    if (users.Operation != 0) {
        m_position = users.Operation;
        // Loads the entry into the store's current fields; Name and Level below are read from
        // there. The row id and the untrimmed name are kept to find the user again if a change
        // fails.
        users.GetCurData(m_position);
        m_rowId = users.Entry(m_position).RowId;
        m_name = users.Name;
        // A stored level outside 0 to 2 has no item in the combo and is shown as level 0.
        m_level->setCurrentIndex(users.Level >= 0 && users.Level <= 2 ? users.Level : 0);
        m_usr->setText(Ansi::ToUnicode(users.Name.trimmed()));
    } else {
        m_isNew = true;
        // Takes the first deleted slot: if 1 and 2 are in use and 3 is deleted, the loop stops
        // with 3. With no deleted slot the position stays 0, which accept refuses as a full table.
        for (qint16 p = 1; p <= ClsUsers::kSize && m_position == 0; ++p)
            if (users.Deleted(p) == 1) m_position = p;
        users.Code = m_position;
        m_level->setCurrentIndex(0);
    }
    QApplication::restoreOverrideCursor();
    DialogParts::FitTitle(this);
}

void FEUsuario::refuse(const QString& text)
{
    Prompter::Get().Show(this, text, Prompter::Icon::Critical, QStringLiteral("Error"));
}

// The checks run in order and the first problem found is the one shown. The store is asked to add
// or change only after the last of them passes.
void FEUsuario::mnuAceptar_Click()
{
    ClsUsers& users = m_state.Users;
    users.Operation = 1;
    const QString name = m_usr->text().trimmed();
    m_usr->setText(name);
    if (name.isEmpty()) return refuse(QStringLiteral("Falta Especificar Datos"));
    // Compared as typed, before trimming, so a stray space in one box counts as a difference.
    if (m_psw->text() != m_vpsw->text()) return refuse(QStringLiteral("La clave y su verificacón NO coinciden"));
    if (m_position == 0) return refuse(QStringLiteral("No hay lugar para más usuarios"));

    QByteArray nameBytes;
    QString problem = InputRules::StorableText(QStringLiteral("El usuario"), name, &nameBytes);
    if (!problem.isEmpty()) return refuse(problem);
    QByteArray password;
    // Trimmed before use: two boxes holding only spaces match each other and then count as empty,
    // which a new user is refused and an edited one passes as no new password.
    problem = InputRules::StorableText(QStringLiteral("La clave"), m_psw->text().trimmed(), &password);
    // A new user needs a password; an edited one keeps his own when both boxes stay empty.
    if (problem.isEmpty() && m_isNew && password.isEmpty()) problem = QStringLiteral("La clave no puede quedar vacía");
    if (problem.isEmpty() && !password.isEmpty()) problem = ClsUsers::RefusalForNewPassword(password);
    if (problem.isEmpty() && users.FindName(nameBytes, m_position) != 0)
        problem = QStringLiteral("Ya existe un usuario con ese nombre");
    if (problem.isEmpty()) problem = users.RefusalToChange(m_position, qint16(m_level->currentIndex()));
    if (!problem.isEmpty()) {
        // Wiped before the message opens, so the password bytes do not stay in memory while the
        // box waits for the user.
        PasswordHash::Wipe(password);
        return refuse(problem);
    }

    QApplication::setOverrideCursor(Qt::WaitCursor);
    const qint16 level = qint16(m_level->currentIndex());
    const UserChange change = m_isNew ? users.AddUser(nameBytes, password, level)
                                      : users.ChangeUser(m_position, nameBytes, level, password);
    QApplication::restoreOverrideCursor();
    PasswordHash::Wipe(password);
    if (!change.Ok()) {
        refuse(change.Reason);
        // The store now holds the table as it is: the edited user may sit elsewhere, or be gone.
        if (!m_isNew) m_position = qint16(users.FindRow(m_rowId, m_name));
        if (!m_isNew && m_position == 0) reject();
        return;
    }
    users.Operation = 1;
    // Code takes the position reported by the change, not the one found when the dialog opened.
    users.Code = qint16(change.Position);
    // Closing a dialog does not destroy it, so the boxes are emptied here and in reject.
    m_psw->clear();
    m_vpsw->clear();
    QDialog::accept();
}

void FEUsuario::mnuCancelar_Click() { reject(); }

// Esc, the close box, Cancel and the loss of the edited user in accept end here. Operation is set
// before the dialog closes, so the caller finds -1 once it regains control.
void FEUsuario::reject()
{
    m_state.Users.Operation = -1;
    m_psw->clear();
    m_vpsw->clear();
    QDialog::reject();
}
