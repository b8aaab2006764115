/*
 * Runs one function at a time on its own QThread and brings its progress and answer back to the
 * owner's thread as queued calls. Start hands the work a Context sharing the cancel flag; the
 * function it returns runs before finished is emitted. WaitLine listens to both signals, so Begin
 * only has to set the text and start the clock.
 */
#include "ui/BackgroundWork.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QThread>

BackgroundWork::BackgroundWork(QObject* parent) : QObject(parent) {}

BackgroundWork::~BackgroundWork()
{
    // Destroying a QThread that still runs aborts the program, hence the wait; it lasts until the
    // work looks at the flag and returns.
    if (!m_thread) return;
    Cancel();
    m_thread->wait();
}

bool BackgroundWork::Start(Work work)
{
    if (m_thread) return false;
    // A new flag for each run, so an earlier Cancel does not stop this one; WasCancelled answers
    // for the last run until here.
    m_cancelled = std::make_shared<std::atomic<bool>>(false);
    Context context;
    context.m_cancelled = m_cancelled;
    QPointer<BackgroundWork> self(this);
    context.m_progress = [self](const QString& text) {
        QMetaObject::invokeMethod(
            self.data(), [self, text]() { if (self) Q_EMIT self->progress(text); }, Qt::QueuedConnection);
    };
    m_thread.reset(QThread::create([this, work = std::move(work), context]() {
        std::function<void()> then = work(context);
        // Handed to the window's thread with this object as context: dropped if it is gone.
        QMetaObject::invokeMethod(
            this,
            [this, then = std::move(then)]() {
                if (m_thread) m_thread->wait(); // the thread ends right after posting this
                // Cleared before the answer runs, so Running() is already false inside it.
                m_thread.reset();
                if (then) then();
                Q_EMIT finished();
            },
            Qt::QueuedConnection);
    }));
    m_thread->setObjectName(QStringLiteral("trabajo"));
    m_thread->start();
    return true;
}

void BackgroundWork::Cancel()
{
    if (m_cancelled) m_cancelled->store(true);
}

WaitLine::WaitLine(BackgroundWork* work, QWidget* parent) : QWidget(parent), m_work(work)
{
    setObjectName(QStringLiteral("lineaEspera"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("lblEspera"));
    // Progress text may hold characters that look like markup; they are shown as they are.
    m_text->setTextFormat(Qt::PlainText);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("barEspera"));
    m_bar->setRange(0, 0); // moving: how long it takes is not known
    m_bar->setTextVisible(false);
    m_bar->setMaximumWidth(120);
    m_cancel = new QPushButton(QStringLiteral("&Cancelar"), this);
    m_cancel->setObjectName(QStringLiteral("cmdCancelar"));
    row->addWidget(m_text, 1);
    row->addWidget(m_bar);
    row->addWidget(m_cancel);
    m_clock = new QTimer(this);
    m_clock->setInterval(1000);
    connect(m_clock, &QTimer::timeout, this, &WaitLine::tick);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        m_work->Cancel();
        // The line stays up until finished, since the work may take a while to notice.
        m_cancel->setEnabled(false);
        m_step = QStringLiteral("cancelando");
        tick();
    });
    connect(work, &BackgroundWork::progress, this, [this](const QString& step) {
        m_step = step;
        tick();
    });
    connect(work, &BackgroundWork::finished, this, [this] {
        m_clock->stop();
        hide();
    });
    hide();
}

void WaitLine::Begin(const QString& text)
{
    m_what = text;
    m_step.clear();
    m_started = QDateTime::currentMSecsSinceEpoch();
    m_cancel->setEnabled(true);
    // Fills the label before it is shown; the timer first fires a second later.
    tick();
    show();
    m_clock->start();
}

void WaitLine::tick()
{
    // Whole seconds, rounded down: 2500 ms with step "b" on text "a" reads "a (b) 2 s".
    const qint64 seconds = (QDateTime::currentMSecsSinceEpoch() - m_started) / 1000;
    QString line = m_what;
    if (!m_step.isEmpty()) line += QStringLiteral(" (") + m_step + QLatin1Char(')');
    m_text->setText(line + QStringLiteral(" %1 s").arg(seconds));
}
