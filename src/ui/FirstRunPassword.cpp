/*
 * Asks twice for the password of the initial administrator and accepts it only when both entries
 * agree and the password rules raise no objection. The constructor lays out two hidden entries, an
 * error line and two buttons. Aceptar checks the entries in turn and either shows the first
 * objection and stays open, or keeps the password as ANSI bytes for the caller to fetch.
 */
#include "ui/FirstRunPassword.h"

#include "ui/DialogParts.h"

#include "app/Ansi.h"
#include "ui/Pictures.h"
#include "users/ClsUsers.h"
#include "users/PasswordHash.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

FirstRunPassword::FirstRunPassword(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FirstRunPassword"));
    setWindowTitle(QStringLiteral("Clave inicial del administrador"));
    setWindowIcon(Pictures::AppIcon());
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(QStringLiteral("Es la primera vez que se usa Quento en esta carpeta.\n"
                                           "Elija la clave del administrador \"quento\"."),
                            this);
    layout->addWidget(text);
    auto* form = new QFormLayout;
    m_first = new QLineEdit(this);
    m_first->setObjectName(QStringLiteral("txtClave1"));
    m_first->setEchoMode(QLineEdit::Password);
    m_first->setMaxLength(20);
    m_second = new QLineEdit(this);
    m_second->setObjectName(QStringLiteral("txtClave2"));
    m_second->setEchoMode(QLineEdit::Password);
    m_second->setMaxLength(20);
    form->addRow(QStringLiteral("Clave"), m_first);
    form->addRow(QStringLiteral("Repita la clave"), m_second);
    layout->addLayout(form);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("lblError"));
    m_error->setStyleSheet(QStringLiteral("color: #b00000"));
    layout->addWidget(m_error);
    QList<QPushButton*> b;
    layout->addLayout(DialogParts::ButtonRow(
        this, {{"cmdAceptar", QStringLiteral("&Aceptar")}, {"cmdCancelar", QStringLiteral("&Cancelar")}}, &b, 0));
    connect(b[0], &QPushButton::clicked, this, &FirstRunPassword::Aceptar);
    connect(b[1], &QPushButton::clicked, this, &QDialog::reject);
}

FirstRunPassword::~FirstRunPassword() { PasswordHash::Wipe(m_password); }

void FirstRunPassword::Aceptar()
{
    // Spaces at both ends go before any check, so an entry of blanks counts as empty and "abc "
    // matches "abc".
    const QString a = m_first->text().trimmed();
    const QString b = m_second->text().trimmed();
    if (a.isEmpty()) {
        m_error->setText(QStringLiteral("La clave no puede quedar vacía."));
        return;
    }
    if (a != b) {
        m_error->setText(QStringLiteral("Las dos claves no coinciden."));
        // Only the repetition is emptied; the first entry stays to be repeated.
        m_second->clear();
        return;
    }
    // The rules see the same ANSI bytes that are kept below, not the Unicode text.
    if (const QString refusal = ClsUsers::RefusalForNewPassword(Ansi::FromUnicode(a)); !refusal.isEmpty()) {
        m_error->setText(refusal + QLatin1Char('.'));
        return;
    }
    m_password = Ansi::FromUnicode(a);
    // Emptied so that First() and Second() give no password back after acceptance.
    m_first->clear();
    m_second->clear();
    accept();
}
