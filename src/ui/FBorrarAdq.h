#pragma once

#include <QDialog>

class ProcessState;
class QDateEdit;

// Deletes the stored readings of a range of days from the database.
class FBorrarAdq : public QDialog
{
    Q_OBJECT
public:
    explicit FBorrarAdq(ProcessState& state, QWidget* parent = nullptr);

    QDateEdit* DTI() const { return m_desde; }
    QDateEdit* DTF() const { return m_hasta; }

public Q_SLOTS:
    void mnuBaja_Click();
    void mnuSalir_Click();

private:
    ProcessState& m_state;
    QDateEdit* m_desde;
    QDateEdit* m_hasta;
};
