/*
 * Carries signals from their handlers, where very little may be done, to the Qt event loop. A
 * handler notes the signal in a global and writes a byte to a pipe whose read end wakes the loop.
 * Stop signals are caught while a CliSignals object exists, with an alarm as deadline should the
 * loop not run; service signals are caught once for the process and counted. The globals are
 * shared, so one object may exist at a time.
 */
#include "CliSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

volatile sig_atomic_t g_signal = 0;    // the first signal received, 0 for none
volatile sig_atomic_t g_finishing = 0; // the command finishes before the process ends

#ifdef Q_OS_UNIX
int g_pipe[2] = {-1, -1};
struct sigaction g_oldInt;
struct sigaction g_oldTerm;
struct sigaction g_oldAlarm;
bool g_watchInt = false;
bool g_watchTerm = false;

// Ends the process as the signal's default action does.
void endAsSignal(int sig)
{
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    // Raised inside its own handler, the signal is held back until that handler returns, and then
    // ends the process.
    raise(sig);
}

extern "C" void onStopSignal(int sig)
{
    if (g_signal != 0) endAsSignal(sig); // asked twice: no more waiting
    g_signal = sig;
    // write may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    const char byte = 1;
    // The pipe does not block: when it is full the byte is dropped, and those already in it wake
    // the loop.
    [[maybe_unused]] const ssize_t n = write(g_pipe[1], &byte, 1);
    errno = saved;
    alarm(CliSignals::kGraceSeconds);
}

extern "C" void onGraceOver(int)
{
    if (g_finishing) {
        // Looks again each second while the command finishes; the destructor's alarm(0) ends this.
        alarm(1);
        return;
    }
    endAsSignal(g_signal != 0 ? int(g_signal) : SIGTERM);
}
#endif

#ifdef Q_OS_UNIX
int g_servicePipe[2] = {-1, -1};
// Lock-free atomics: safe in a signal handler, and none is lost while being taken.
std::atomic<int> g_hangUps{0};
std::atomic<int> g_runNows{0};

extern "C" void onServiceSignal(int sig)
{
    const int saved = errno;
    (sig == SIGHUP ? g_hangUps : g_runNows).fetch_add(1);
    const char byte = 1;
    // Without a pipe the signal is still counted, though nothing wakes the loop.
    if (g_servicePipe[1] >= 0) {
        [[maybe_unused]] const ssize_t n = write(g_servicePipe[1], &byte, 1);
    }
    errno = saved;
}
#endif

} // namespace

void CliSignals::CatchServiceSignals()
{
#ifdef Q_OS_UNIX
    if (g_servicePipe[0] >= 0) return;
    if (pipe(g_servicePipe) != 0) {
        // The handlers are installed below even so, which keeps the signals from being fatal.
        g_servicePipe[0] = g_servicePipe[1] = -1;
    } else {
        for (int fd : g_servicePipe) {
            fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
    }
    struct sigaction act {};
    act.sa_handler = onServiceSignal;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &act, nullptr);
    sigaction(SIGUSR1, &act, nullptr);
    // Held by whoever started the process, they come now, to the handler.
    sigset_t mine;
    sigemptyset(&mine);
    sigaddset(&mine, SIGHUP);
    sigaddset(&mine, SIGUSR1);
    sigprocmask(SIG_UNBLOCK, &mine, nullptr);
#endif
}

int CliSignals::ServiceSignalFd()
{
#ifdef Q_OS_UNIX
    return g_servicePipe[0];
#else
    return -1;
#endif
}

int CliSignals::TakeHangUps()
{
#ifdef Q_OS_UNIX
    return g_hangUps.exchange(0);
#else
    return 0;
#endif
}

int CliSignals::TakeRunNows()
{
#ifdef Q_OS_UNIX
    return g_runNows.exchange(0);
#else
    return 0;
#endif
}

CliSignals::CliSignals(std::function<void()> onStop) : m_onStop(std::move(onStop))
{
    // Cleared so that a stop meant for an earlier command does not count for this one.
    g_signal = 0;
    g_finishing = 0;
#ifdef Q_OS_UNIX
    // With no pipe the signals keep the actions they had.
    if (pipe(g_pipe) != 0) return;
    for (int fd : g_pipe) {
        fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { deliver(); });

    struct sigaction act {};
    act.sa_handler = onStopSignal;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART;
    struct sigaction current {};
    sigaction(SIGINT, nullptr, &current);
    // The flag also tells the destructor whether there is an old action to restore.
    g_watchInt = current.sa_handler != SIG_IGN;
    if (g_watchInt) sigaction(SIGINT, &act, &g_oldInt);
    sigaction(SIGTERM, nullptr, &current);
    g_watchTerm = current.sa_handler != SIG_IGN;
    if (g_watchTerm) sigaction(SIGTERM, &act, &g_oldTerm);

    struct sigaction grace {};
    grace.sa_handler = onGraceOver;
    sigemptyset(&grace.sa_mask);
    grace.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &grace, &g_oldAlarm);
#endif
}

CliSignals::~CliSignals()
{
#ifdef Q_OS_UNIX
    if (g_pipe[0] < 0) return;
    if (g_watchInt) sigaction(SIGINT, &g_oldInt, nullptr);
    if (g_watchTerm) sigaction(SIGTERM, &g_oldTerm, nullptr);
    // Cancelled before the old SIGALRM action returns, since the default one would end the
    // process. The pipe is closed after the handlers are gone, so none writes to a closed
    // descriptor.
    alarm(0);
    sigaction(SIGALRM, &g_oldAlarm, nullptr);
    delete m_notifier;
    m_notifier = nullptr;
    close(g_pipe[0]);
    close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
#endif
}

bool CliSignals::Interrupted() { return g_signal != 0; }

void CliSignals::FinishBeforeStopping() { g_finishing = 1; }

void CliSignals::deliver()
{
#ifdef Q_OS_UNIX
    char buffer[16];
    // Empties the pipe, so several bytes lead to one call of m_onStop; the non-blocking read ends
    // the loop.
    while (read(g_pipe[0], buffer, sizeof buffer) > 0) {
    }
#endif
    if (m_onStop) m_onStop();
}
