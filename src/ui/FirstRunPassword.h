#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;

// Asks, on the first run of an installation, for the password of the initial
// administrator "quento", twice. Nothing of it is kept but its hash.
class FirstRunPassword : public QDialog
{
    Q_OBJECT
public:
    explicit FirstRunPassword(QWidget* parent = nullptr);
    // The password typed twice, once accepted; the caller wipes it after use.
    QByteArray Password() const { return m_password; }
    ~FirstRunPassword() override;

    QLineEdit* First() const { return m_first; }
    QLineEdit* Second() const { return m_second; }
    void Aceptar();

private:
    QLineEdit* m_first;
    QLineEdit* m_second;
    QLabel* m_error;
    QByteArray m_password;
};
