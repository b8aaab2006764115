#pragma once

#include <QDialog>

class ProcessState;
class QLabel;
class QTreeWidget;

// What the queues hold: for each destination the readings pending, delivered today and
// parked, the parked ones with their reasons; "Enviar" makes a pass, "Reintentar" puts the
// parked readings back first.
class FEnvios : public QDialog
{
    Q_OBJECT
public:
    explicit FEnvios(ProcessState& state, QWidget* parent = nullptr);

    QTreeWidget* Resumen() const { return m_summary; }
    QTreeWidget* Apartadas() const { return m_parked; }
    void Refrescar();

public Q_SLOTS:
    void Enviar();
    void Reintentar();

private:
    void pass(bool retry);

    ProcessState& m_state;
    QTreeWidget* m_summary;
    QTreeWidget* m_parked;
    QLabel* m_last;
};
