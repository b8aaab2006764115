#pragma once

#include "app/Outcome.h"
#include "ui/DateBox.h"

#include <QDialog>

class FormP;
class ProcessState;
class QLabel;
class QPushButton;
#include "ui/TimeBox.h"
class QTimer;

// Sets the selected collector's clock: to the picked date and time, or to the computer's.
class FTime : public QDialog
{
    Q_OBJECT
public:
    // `owner`, when given, is marked busy while the collector is written.
    explicit FTime(ProcessState& state, FormP* owner = nullptr);

    // The caption of the button that sends the computer's time (audited after ":").
    static const char kSendCaption[];

    DateBox* MEdFecha() const { return m_fecha; }
    TimeBox* MEdHora() const { return m_hora; }

public Q_SLOTS:
    void mnuAceptar_Click();
    void mnuCancelar_Click();
    void cmdSend_Click();
    void Timer1_Timer();

private:
    // Sends the moment: done when the collector took it, otherwise why not.
    Outcome send(const QDateTime& moment, const QByteArray& buttonCaption);

    ProcessState& m_state;
    FormP* m_owner;
    QLabel* m_title;
    QLabel* m_clock;
    DateBox* m_fecha;
    TimeBox* m_hora;
    QPushButton* m_aceptar;
    QPushButton* m_cancelar;
    QPushButton* m_send;
    QTimer* m_timer;
};
