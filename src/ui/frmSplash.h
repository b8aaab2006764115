#pragma once

#include <QDialog>

class QLineEdit;

// The login dialog. After it closes, prUser and prPsw hold the typed name and password,
// trimmed; both are empty when the user cancelled.
class frmSplash : public QDialog
{
    Q_OBJECT
public:
    explicit frmSplash(QWidget* parent = nullptr);
    ~frmSplash() override;

    QByteArray prUser;
    QByteArray prPsw;

    QLineEdit* UserBox() const { return m_user; }
    QLineEdit* PasswordBox() const { return m_password; }
    void Aceptar();
    void Cancelar();

protected:
    void reject() override { Cancelar(); }

private:
    QLineEdit* m_user;
    QLineEdit* m_password;
};
