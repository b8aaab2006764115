#pragma once

#include <QObject>
#include <QWidget>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QThread;

// A long wait (a delivery pass, a destination check) on a thread of its own, so the window
// that started it keeps repainting, refreshing and taking keys, and its Cancelar is heard at
// once. One piece of work at a time. What the work needs from the database it opens on its
// own thread: a connection belongs to the thread that opened it.
class BackgroundWork : public QObject
{
    Q_OBJECT
public:
    // What the work sees on its thread: whether it is to stop, and a way to tell how it goes.
    class Context
    {
    public:
        bool Cancelled() const { return m_cancelled->load(); }
        // Shown in the window's progress line (queued to the window's thread).
        void Progress(const QString& text) const { m_progress(text); }

    private:
        friend class BackgroundWork;
        std::shared_ptr<std::atomic<bool>> m_cancelled;
        std::function<void(const QString&)> m_progress;
    };
    // Runs on the work's thread; the function it answers runs on the window's thread once the
    // work ended (not when the window went away meanwhile).
    using Work = std::function<std::function<void()>(const Context&)>;

    explicit BackgroundWork(QObject* parent = nullptr);
    // Cancels what runs and waits for its thread to end.
    ~BackgroundWork() override;

    // False when a piece of work already runs.
    bool Start(Work work);
    // Asks the work to stop; it ends at its next look at the flag.
    void Cancel();
    bool Running() const { return bool(m_thread); }
    // The last piece of work was cancelled by the operator.
    bool WasCancelled() const { return m_cancelled && m_cancelled->load(); }

Q_SIGNALS:
    void progress(const QString& text);
    // After the work's answer ran on this thread.
    void finished();

private:
    std::unique_ptr<QThread> m_thread;
    std::shared_ptr<std::atomic<bool>> m_cancelled;
};

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

// The line a window shows while its work runs: what it waits for, the seconds gone, a moving
// bar and Cancelar. Hidden while nothing runs.
class WaitLine : public QWidget
{
    Q_OBJECT
public:
    WaitLine(BackgroundWork* work, QWidget* parent);

    // Shows `text` and starts counting; call it with Start.
    void Begin(const QString& text);
    QLabel* Text() const { return m_text; }
    QPushButton* CancelButton() const { return m_cancel; }

private:
    void tick();

    BackgroundWork* m_work;
    QLabel* m_text;
    QProgressBar* m_bar;
    QPushButton* m_cancel;
    QTimer* m_clock;
    QString m_what;
    QString m_step;
    qint64 m_started = 0;
};
