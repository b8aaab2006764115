#pragma once

#include "ui/DateBox.h"

#include <QDialog>

class ProcessState;

// Deletes the stored readings of a range of days from the database.
class FBorrarAdq : public QDialog
{
    Q_OBJECT
public:
    explicit FBorrarAdq(ProcessState& state, QWidget* parent = nullptr);

    DateBox* DTI() const { return m_desde; }
    DateBox* DTF() const { return m_hasta; }

public Q_SLOTS:
    void mnuBaja_Click();
    void mnuSalir_Click();

private:
    ProcessState& m_state;
    DateBox* m_desde;
    DateBox* m_hasta;
};
