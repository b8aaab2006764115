#pragma once

#include <QDialog>

class ProcessState;
class QComboBox;
class QLineEdit;

// Adds a user (the store's Operation 0) or edits the one at that position. Accept writes the
// change to the user table, leaves Operation 1 and the user's position in Code; Cancel, Esc
// and the close box leave -1. An edited user whose two password boxes stay empty keeps the
// password. A change the table refuses is shown, and the dialog stays open while its user
// is still there.
class FEUsuario : public QDialog
{
    Q_OBJECT
public:
    explicit FEUsuario(ProcessState& state, QWidget* parent = nullptr);

    QLineEdit* Usr() const { return m_usr; }
    QLineEdit* Psw() const { return m_psw; }
    QLineEdit* VPsw() const { return m_vpsw; }
    QComboBox* CmbLevel() const { return m_level; }

public Q_SLOTS:
    void mnuAceptar_Click();
    void mnuCancelar_Click();
    void reject() override;

private:
    void refuse(const QString& text);

    ProcessState& m_state;
    QLineEdit* m_usr;
    QLineEdit* m_psw;
    QLineEdit* m_vpsw;
    QComboBox* m_level;
    bool m_isNew = false;
    qint16 m_position = 0;
    // The edited user as read: found again after the store is read anew.
    qint64 m_rowId = 0;
    QByteArray m_name;
};
