#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

// SIGINT and SIGTERM while a command runs. The first one asks the command to stop: the
// request reaches it at its next pass through the event loop (every wait on a collector
// makes one), where `onStop` cancels the running exchange, so the command ends with its
// own failure message and exit code. A command that has not ended a few seconds later
// (blocked where no wait runs), or a second signal, ends the process as the signal would
// have. Signals that were ignored when the tool started stay ignored.
class CliSignals : public QObject
{
public:
    static constexpr int kGraceSeconds = 5;

    explicit CliSignals(std::function<void()> onStop);
    ~CliSignals() override;
    CliSignals(const CliSignals&) = delete;
    CliSignals& operator=(const CliSignals&) = delete;

    // A stop was asked for during this command.
    static bool Interrupted();
    // From here the command finishes what it does whatever the grace period says (a save
    // that must leave files and database in agreement); a second signal still ends it.
    static void FinishBeforeStopping();

    // The capture service's signals, caught from the process's first instant (main calls it
    // before anything else when the command is "vigilar"), so none is fatal whenever it
    // comes: SIGHUP asks for a reload, SIGUSR1 for a cycle now. Each is counted, and a byte
    // goes down ServiceSignalFd() for an event loop to wake on.
    static void CatchServiceSignals();
    static int ServiceSignalFd(); // -1 when none is caught
    // How many of each arrived since last asked.
    static int TakeHangUps();
    static int TakeRunNows();

private:
    void deliver();

    std::function<void()> m_onStop;
    QSocketNotifier* m_notifier = nullptr;
};
