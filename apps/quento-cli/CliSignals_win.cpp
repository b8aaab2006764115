// The Windows side of CliSignals (CliSignals.cpp is the POSIX one): Ctrl+C, Ctrl+Break,
// closing the console window, logging off and shutting down reach the console control
// handler, which Windows runs on a thread of its own. The first one asks the command to stop
// through the event loop, as SIGINT and SIGTERM do; the handler thread then waits out the
// grace period and ends the process as Windows would have if the command has not ended.
#include "CliSignals.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <csignal>

#include <windows.h>

namespace {

std::atomic<int> g_signal{0};    // the first stop received (SIGINT or SIGTERM), 0 for none
std::atomic<int> g_finishing{0}; // the command finishes before the process ends
std::atomic<bool> g_active{false};
std::function<void()>* g_deliver = nullptr;
HANDLE g_ended = nullptr; // set when the command's handler goes away

// The exit status Windows gives a console program stopped by Ctrl+C.
constexpr UINT kStoppedStatus = 0xC000013AU;

BOOL WINAPI onConsoleEvent(DWORD type)
{
    if (!g_active) return FALSE;
    const int sig = type == CTRL_C_EVENT ? SIGINT : SIGTERM;
    int none = 0;
    if (!g_signal.compare_exchange_strong(none, sig)) ExitProcess(kStoppedStatus); // asked twice
    // Handed to the main thread's event loop; by then the command may have ended.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, [] {
            if (g_active && g_deliver && *g_deliver) (*g_deliver)();
        }, Qt::QueuedConnection);
    }
    // The grace period, counted on this thread; a save under way holds it until done.
    DWORD waited = 0;
    while (WaitForSingleObject(g_ended, 1000) == WAIT_TIMEOUT) {
        waited += 1000;
        if (waited >= DWORD(CliSignals::kGraceSeconds) * 1000 && !g_finishing) ExitProcess(kStoppedStatus);
    }
    // The command ended: closing the window or shutting down still ends the process once
    // this returns; Ctrl+C and Ctrl+Break were handled.
    return TRUE;
}

} // namespace

CliSignals::CliSignals(std::function<void()> onStop) : m_onStop(std::move(onStop))
{
    g_signal = 0;
    g_finishing = 0;
    if (!g_ended) g_ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ResetEvent(g_ended);
    static std::function<void()> deliverHere;
    deliverHere = [this] { deliver(); };
    g_deliver = &deliverHere;
    g_active = true;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

CliSignals::~CliSignals()
{
    g_active = false;
    SetEvent(g_ended);
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
}

bool CliSignals::Interrupted() { return g_signal != 0; }

void CliSignals::FinishBeforeStopping() { g_finishing = 1; }

void CliSignals::deliver()
{
    if (m_onStop) m_onStop();
}

// No hang-up or user signals on Windows: a service there is reloaded by restarting it.
void CliSignals::CatchServiceSignals() {}
int CliSignals::ServiceSignalFd() { return -1; }
int CliSignals::TakeHangUps() { return 0; }
int CliSignals::TakeRunNows() { return 0; }
