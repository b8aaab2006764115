/*
 * Lets the logged-in user replace his password after proving the current one. The constructor
 * builds three masked boxes, and Aceptar runs the checks in order: the new pair, the rules for a
 * storable password, then the current password. Only after all of them does it write through
 * m_state.Users, the user list shared with the session. A refusal shows its text and leaves the
 * dialog open; success adds an audit record and accepts.
 */
#include "ui/FCambiarClave.h"

#include "app/Ansi.h"
#include "app/InputRules.h"
#include "session/ProcessState.h"
#include "ui/DialogParts.h"
#include "ui/Pictures.h"
#include "ui/Prompter.h"
#include "users/PasswordHash.h"

#include <QApplication>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

FCambiarClave::FCambiarClave(ProcessState& state, QWidget* parent) : QDialog(parent), m_state(state)
{
    setObjectName(QStringLiteral("FCambiarClave"));
    setWindowIcon(Pictures::AppIcon());
    setWindowTitle(QStringLiteral("Cambiar clave"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(DialogParts::Title(this, QStringLiteral("Cambiar clave"), true));
    auto* user = new QLabel(QStringLiteral("Usuario: ") + Ansi::ToUnicode(m_state.Users.auName.trimmed()), this);
    user->setObjectName(QStringLiteral("LblUsr"));
    layout->addWidget(user);
    auto* form = new QFormLayout;
    const auto box = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        e->setMaxLength(ClsUsers::kNameWidth);
        e->setEchoMode(QLineEdit::Password);
        return e;
    };
    m_actual = box("TxtActual");
    m_nueva = box("TxtNueva");
    m_verificacion = box("TxtVerificacion");
    form->addRow(QStringLiteral("Clave actual"), m_actual);
    form->addRow(QStringLiteral("Clave nueva"), m_nueva);
    form->addRow(QStringLiteral("Verificación"), m_verificacion);
    layout->addLayout(form);
    QList<QPushButton*> b;
    layout->addLayout(DialogParts::ButtonRow(
        this, {{"mnu0", QStringLiteral("&Aceptar")}, {"mnu1", QStringLiteral("&Cancelar")}}, &b, 0));
    connect(b[0], &QPushButton::clicked, this, &FCambiarClave::mnuAceptar_Click);
    connect(b[1], &QPushButton::clicked, this, &QDialog::reject);
    DialogParts::FitTitle(this);
}

void FCambiarClave::refuse(const QString& text)
{
    Prompter::Get().Show(this, text, Prompter::Icon::Critical, QStringLiteral("Error"));
}

void FCambiarClave::clearBoxes()
{
    for (QLineEdit* e : {m_actual, m_nueva, m_verificacion}) e->clear();
}

void FCambiarClave::mnuAceptar_Click()
{
    const QString nueva = m_nueva->text().trimmed();
    // Compared as typed, before trimming: "abc " against "abc" is refused although both would trim
    // to the same password.
    if (m_nueva->text() != m_verificacion->text()) return refuse(QStringLiteral("La clave y su verificación no coinciden"));
    if (nueva.isEmpty()) return refuse(QStringLiteral("La clave no puede quedar vacía"));
    QByteArray password;
    QString problem = InputRules::StorableText(QStringLiteral("La clave"), nueva, &password);
    // Runs only when the conversion above gave no problem, since it judges the bytes that call
    // filled in.
    if (problem.isEmpty()) problem = ClsUsers::RefusalForNewPassword(password);
    if (!problem.isEmpty()) {
        PasswordHash::Wipe(password);
        return refuse(problem);
    }
    QByteArray actual = Ansi::FromUnicode(m_actual->text());
    // Zero means the current password did not match; any other value is the position
    // ChangePassword needs.
    const int position = m_state.Users.FindLogin(m_state.Users.auName, actual);
    PasswordHash::Wipe(actual);
    if (position == 0) {
        PasswordHash::Wipe(password);
        // Only this box is emptied, so the new password and its verification need not be typed
        // again.
        m_actual->clear();
        return refuse(QStringLiteral("La clave actual no es correcta"));
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool saved = m_state.Users.ChangePassword(position, password) == 1;
    QApplication::restoreOverrideCursor();
    PasswordHash::Wipe(password);
    if (!saved) return refuse(m_state.Users.LastRefusal());
    // The boxes are emptied before the message opens, so no password stays in them while it waits
    // for an answer.
    clearBoxes();
    m_state.Audit.AddRecord("Cambiar clave:&Aceptar");
    Prompter::Get().Show(this, QStringLiteral("La clave ha sido cambiada"), Prompter::Icon::Information,
                         Prompter::DefaultTitle());
    accept();
}
