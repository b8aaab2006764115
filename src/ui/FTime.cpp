/*
 * Sets a collector's clock, either to the date and time entered or to the computer's current time.
 * Both buttons end in send, which runs the collector session under a busy indication and announces
 * success; the button handlers show the failure message themselves. The dialog then closes as
 * accepted in both cases, so its result alone does not tell whether the clock was written. A
 * one-second timer keeps a separate label running and does not touch the entry fields.
 */
#include "ui/FTime.h"

#include "app/Ansi.h"
#include "app/Clock.h"
#include "session/ProcessState.h"
#include "session/CollectorSession.h"
#include "ui/DateBox.h"
#include "ui/DialogParts.h"
#include "ui/FormP.h"
#include "ui/Pictures.h"
#include "ui/Prompter.h"
#include "ui/TimeBox.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <optional>

// Serves as the button's text and as the caption handed to the session, so the two cannot drift
// apart.
const char FTime::kSendCaption[] = "&Hora actual";

FTime::FTime(ProcessState& state, FormP* owner) : QDialog(owner), m_state(state), m_owner(owner)
{
    setObjectName(QStringLiteral("FTime"));
    setWindowIcon(Pictures::AppIcon());
    setWindowTitle(QStringLiteral("Fecha y Hora"));
    auto* layout = new QVBoxLayout(this);
    m_title = DialogParts::Title(this, QStringLiteral("Fecha y Hora"));
    layout->addWidget(m_title);
    layout->addWidget(DialogParts::CollectorLine(this, m_state));

    auto* grid = new QGridLayout;
    auto* label1 = new QLabel(QStringLiteral("Fecha:"), this);
    label1->setObjectName(QStringLiteral("Label1"));
    auto* label2 = new QLabel(QStringLiteral("Hora:"), this);
    label2->setObjectName(QStringLiteral("Label2"));
    const QDateTime now = Clock::Now();
    m_fecha = new DateBox(now.date(), this);
    m_fecha->setObjectName(QStringLiteral("MEdFecha"));
    // Seconds are dropped: opened at 14:07:45, the field offers 14:07.
    m_hora = new TimeBox(QTime(now.time().hour(), now.time().minute()), this);
    m_hora->setObjectName(QStringLiteral("MEdHora"));
    grid->addWidget(label1, 0, 0);
    grid->addWidget(m_fecha, 0, 1);
    grid->addWidget(label2, 1, 0);
    grid->addWidget(m_hora, 1, 1);
    layout->addLayout(grid);

    m_clock = new QLabel(this);
    m_clock->setObjectName(QStringLiteral("Lbl2"));
    m_clock->setAlignment(Qt::AlignCenter);
    m_clock->setFrameShape(QFrame::StyledPanel);
    layout->addWidget(m_clock);

    auto* buttons = new QHBoxLayout;
    m_send = new QPushButton(QString::fromLatin1(kSendCaption), this);
    m_send->setObjectName(QStringLiteral("cmdSend"));
    m_send->setToolTip(QStringLiteral("Envía al adquisidor la fecha y hora de la computadora"));
    m_aceptar = new QPushButton(QStringLiteral("&Aceptar"), this);
    m_aceptar->setObjectName(QStringLiteral("mnu0"));
    m_aceptar->setToolTip(QStringLiteral("&Aceptar"));
    m_cancelar = new QPushButton(QStringLiteral("&Cancelar"), this);
    m_cancelar->setObjectName(QStringLiteral("mnu1"));
    m_cancelar->setToolTip(QStringLiteral("&Cancelar"));
    // Enter accepts the date and time shown; on a button that has the focus, Enter presses it.
    m_aceptar->setDefault(true);
    buttons->addWidget(m_send);
    buttons->addStretch();
    buttons->addWidget(m_aceptar);
    buttons->addWidget(m_cancelar);
    layout->addLayout(buttons);
    connect(m_aceptar, &QPushButton::clicked, this, &FTime::mnuAceptar_Click);
    connect(m_cancelar, &QPushButton::clicked, this, &FTime::mnuCancelar_Click);
    connect(m_send, &QPushButton::clicked, this, &FTime::cmdSend_Click);

    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("Timer1"));
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &FTime::Timer1_Timer);
    // Fills the label now, as the first tick comes a second later, and gives it its text before
    // FitTitle runs.
    Timer1_Timer();
    m_timer->start();
    DialogParts::FitTitle(this);
}

void FTime::Timer1_Timer()
{
    const QDateTime now = Clock::Now();
    m_clock->setText(QLocale().toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                     now.time().toString(QStringLiteral("HH:mm:ss")));
}

Outcome FTime::send(const QDateTime& moment, const QByteArray& buttonCaption)
{
    // Declared outside the block so the outcome outlives the busy indication, and optional because
    // it has no value until SetClock returns.
    std::optional<Outcome> sent;
    {
        // With an owner, the scope object ends the busy state when the block closes, before the
        // beep and the message. Without one, a wait cursor stands in and has to be restored by
        // hand.
        std::optional<FormP::BusyScope> busy;
        if (m_owner)
            busy.emplace(*m_owner);
        else
            QApplication::setOverrideCursor(Qt::WaitCursor);
        sent = CollectorSession(m_state).SetClock(moment, buttonCaption);
        if (!m_owner) QApplication::restoreOverrideCursor();
    }
    // A failure goes back without a beep or message here; the caller shows the reason in its own
    // dialog.
    if (!*sent) return *sent;
    Prompter::Get().Beep();
    // Without an owner there is nowhere to put the confirmation, and the beep is the only sign of
    // success.
    if (m_owner)
        m_owner->ShowMessage(QStringLiteral("Adquisidor %1: fecha y hora grabadas (%2 %3).")
                                 .arg(Ansi::ToUnicode(m_state.Engine.DeviceId()),
                                      QLocale().toString(moment.date(), QLocale::ShortFormat),
                                      moment.time().toString(QStringLiteral("HH:mm"))));
    return *sent;
}

void FTime::mnuAceptar_Click()
{
    // A date or time still being typed counts as entered.
    QApplication::processEvents();
    // Moving the focus takes it off the time field, which ends the editing there. Events are
    // processed before and after, so that keys still queued arrive first and the focus change has
    // taken effect before the values are read.
    m_fecha->setFocus();
    QApplication::processEvents();
    QList<QDate> day;
    // An unusable date, or a time below, returns with the dialog still open and nothing sent.
    if (!DialogParts::ReadDates(this, {m_fecha}, &day)) return;
    QTime picked;
    if (!DialogParts::ReadTime(this, m_hora, &picked)) return;
    // Seconds are sent as zero, so 14:07 entered at 14:07:45 sets the collector to 14:07:00.
    if (const Outcome sent = send(QDateTime(day[0], QTime(picked.hour(), picked.minute())), "&Aceptar"); !sent)
        Prompter::Get().Show(this, DialogParts::WithReason(QStringLiteral("No se pudo grabar la Fecha y Hora"), sent.Reason()),
                             Prompter::Icon::Critical, Prompter::DefaultTitle());
    // Also reached after a failed send, once the message has been closed.
    accept();
}

void FTime::cmdSend_Click()
{
    // The time is read at the click, seconds included; whatever the two fields show is ignored.
    if (const Outcome sent = send(Clock::Now(), kSendCaption); !sent)
        Prompter::Get().Show(this, DialogParts::WithReason(QStringLiteral("No se pudo grabar la Fecha y Hora"), sent.Reason()),
                             Prompter::Icon::Critical, QStringLiteral("Error"));
    accept();
}

void FTime::mnuCancelar_Click() { reject(); }
