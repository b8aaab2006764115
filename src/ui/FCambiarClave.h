#pragma once

#include <QDialog>

class ProcessState;
class QLineEdit;

// The logged-in user changes his own password: the current one, then the new one twice.
class FCambiarClave : public QDialog
{
    Q_OBJECT
public:
    explicit FCambiarClave(ProcessState& state, QWidget* parent = nullptr);

    QLineEdit* TxtActual() const { return m_actual; }
    QLineEdit* TxtNueva() const { return m_nueva; }
    QLineEdit* TxtVerificacion() const { return m_verificacion; }

public Q_SLOTS:
    void mnuAceptar_Click();

private:
    void refuse(const QString& text);
    void clearBoxes();

    ProcessState& m_state;
    QLineEdit* m_actual;
    QLineEdit* m_nueva;
    QLineEdit* m_verificacion;
};
