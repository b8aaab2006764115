/*
 * Shows the login dialog and turns its two boxes into prUser and prPsw. Aceptar fills them and
 * Cancelar empties them; reject() also leads to Cancelar, so Escape ends the same way as the
 * button. The name and password are not checked here: the caller reads both members after the
 * dialog closes, and before it is destroyed, since the destructor wipes the password.
 */
#include "ui/frmSplash.h"

#include "ui/DialogParts.h"

#include "app/Ansi.h"
#include "ui/Pictures.h"
#include "users/PasswordHash.h"

#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

frmSplash::frmSplash(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("frmSplash"));
    setWindowTitle(QStringLiteral("Quento"));
    setWindowIcon(Pictures::AppIcon());
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* picture = new QLabel(this);
    picture->setPixmap(Pictures::AppIcon().pixmap(64, 64));
    top->addWidget(picture);
    auto* titles = new QVBoxLayout;
    auto* product = new QLabel(QStringLiteral("Quento"), this);
    product->setObjectName(QStringLiteral("lblProductName"));
    QFont big = product->font();
    big.setPointSize(24);
    big.setBold(true);
    product->setFont(big);
    titles->addWidget(product);
    auto* version = new QLabel(QStringLiteral("v ") + QCoreApplication::applicationVersion(), this);
    version->setObjectName(QStringLiteral("lblVersion"));
    titles->addWidget(version);
    auto* hint = new QLabel(QStringLiteral("Presione F1 para obtener ayuda"), this);
    hint->setObjectName(QStringLiteral("lblAyuda"));
    titles->addWidget(hint);
    top->addLayout(titles, 1);
    layout->addLayout(top);

    auto* form = new QFormLayout;
    m_user = new QLineEdit(this);
    m_user->setObjectName(QStringLiteral("txtUsuario"));
    m_user->setMaxLength(20);
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("txtClave"));
    m_password->setMaxLength(20);
    m_password->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Usuario"), m_user);
    form->addRow(QStringLiteral("Clave"), m_password);
    layout->addLayout(form);

    // The connections below count on the buttons arriving in the order of the list: b[0] accepts,
    // b[1] cancels.
    QList<QPushButton*> b;
    layout->addLayout(DialogParts::ButtonRow(
        this, {{"cmdAceptar", QStringLiteral("&Aceptar")}, {"cmdCancelar", QStringLiteral("&Cancelar")}}, &b, 0));
    connect(b[0], &QPushButton::clicked, this, &frmSplash::Aceptar);
    connect(b[1], &QPushButton::clicked, this, &frmSplash::Cancelar);
}

frmSplash::~frmSplash()
{
    // Done in the destructor's body, while prPsw still exists; members are destroyed only after
    // it.
    PasswordHash::Wipe(prPsw);
}

// Empty boxes are accepted too, so the dialog's result code, not empty members, tells accepting
// from cancelling.
void frmSplash::Aceptar()
{
    prUser = Ansi::FromUnicode(m_user->text().trimmed());
    prPsw = Ansi::FromUnicode(m_password->text().trimmed());
    // Cleared only after its text has been copied, so the box does not keep the password once the
    // dialog is closed.
    m_password->clear();
    accept();
}

void frmSplash::Cancelar()
{
    prUser.clear();
    PasswordHash::Wipe(prPsw);
    m_password->clear();
    // Named with its class on purpose: a plain reject() would call the override, which calls
    // Cancelar again without end.
    QDialog::reject();
}
