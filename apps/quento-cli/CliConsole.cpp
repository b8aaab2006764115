/*
 * Writes the tool's lines and reads passwords on POSIX systems. Every write is flushed and
 * checked; the first error on standard output is kept in m_outError, where OutputFailure finds it
 * at the end of the run. ReadSecret uses ReadLine for both kinds of input: with a time limit on a
 * pipe or file, and without one on a terminal whose echo it turns off. The saved terminal mode is
 * global because the signal handler needs it too.
 */
#include "CliConsole.h"

#include "app/Ansi.h"
#include "app/FileErrors.h"

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <QElapsedTimer>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Echo must come back even when the person presses Ctrl+C at the password prompt.
struct termios g_saved;
// Nonzero only while g_saved holds a mode to put back, which makes a second restoreEcho harmless.
volatile sig_atomic_t g_echoOff = 0;

void restoreEcho()
{
    if (g_echoOff) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
        g_echoOff = 0;
    }
}

// Restores the default action and raises the signal again, so the process still ends by that
// signal instead of swallowing it.
extern "C" void onPromptInterrupt(int sig)
{
    restoreEcho();
    signal(sig, SIG_DFL);
    raise(sig);
}

// 0 when every byte reached the file, else the error number.
int writeAll(FILE* f, const QByteArray& bytes)
{
    // Cleared so that an older error is not reported; EIO stands in when the failure sets none.
    // Flushing each time makes a full disk show up at this write.
    errno = 0;
    const size_t n = fwrite(bytes.constData(), 1, size_t(bytes.size()), f);
    if (n != size_t(bytes.size()) || fflush(f) != 0 || ferror(f)) return errno != 0 ? errno : EIO;
    return 0;
}

} // namespace

CliConsole::CliConsole() = default;

void CliConsole::Out(const QString& line)
{
    const int error = writeAll(stdout, line.toUtf8() + '\n');
    if (error != 0 && m_outError == 0) m_outError = error;
}

void CliConsole::OutUtf8(const QByteArray& bytes)
{
    const int error = writeAll(stdout, bytes);
    if (error != 0 && m_outError == 0) m_outError = error;
}

QString CliConsole::OutputFailure() const
{
    if (m_outError == 0) return {};
    return QStringLiteral("No se pudo escribir la salida: %1").arg(FileErrors::Describe(m_outError));
}

void CliConsole::Err(const QString& line) { writeAll(stderr, line.toUtf8() + '\n'); }

void CliConsole::OutAnsi(const QByteArray& line) { Out(Ansi::ToUnicode(line)); }

bool CliConsole::StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

bool CliConsole::StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

namespace {
int g_secretWaitMs = CliConsole::kSecretWaitMs;
} // namespace

int CliConsole::SecretWait() { return g_secretWaitMs; }

void CliConsole::SetSecretWait(int ms) { g_secretWaitMs = ms; }

CliConsole::LineRead CliConsole::ReadLine(int fd, int timeoutMs, QByteArray* line)
{
    line->clear();
    bool any = false;
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (timeoutMs >= 0) {
            // The limit covers the whole line, not each byte: with 30000 ms allowed and 29000
            // gone, the next wait is at most 1000. An interrupted poll comes back here and gets
            // only what is left.
            const qint64 left = timeoutMs - waited.elapsed();
            struct pollfd p = {fd, POLLIN, 0};
            const int ready = left > 0 ? ::poll(&p, 1, int(left)) : 0;
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) return LineRead::TimedOut;
        }
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        any = true;
        if (c == '\n') break;
        line->append(c);
    }
    if (line->endsWith('\r')) line->chop(1);
    // An empty line is still a Line, and so is a last line without a line end; End means that not
    // one byte came.
    return any ? LineRead::Line : LineRead::End;
}

bool CliConsole::ReadSecret(const QString& prompt, QByteArray* line)
{
    m_timedOut = false;
    if (!StdinIsTerminal()) {
        const LineRead r = ReadLine(STDIN_FILENO, g_secretWaitMs, line);
        m_timedOut = r == LineRead::TimedOut;
        return r == LineRead::Line;
    }
    writeAll(stderr, prompt.toUtf8());
    struct termios t;
    const bool canHide = tcgetattr(STDIN_FILENO, &t) == 0;
    void (*previousInt)(int) = SIG_DFL;
    void (*previousTerm)(int) = SIG_DFL;
    if (canHide) {
        // Saved before the handlers are installed, as they restore from it.
        g_saved = t;
        previousInt = signal(SIGINT, onPromptInterrupt);
        previousTerm = signal(SIGTERM, onPromptInterrupt);
        t.c_lflag &= ~tcflag_t(ECHO);
        // Still shows the line end, so that later output does not start on the prompt's line.
        t.c_lflag |= ECHONL;
        g_echoOff = tcsetattr(STDIN_FILENO, TCSAFLUSH, &t) == 0;
    }
    // A person at the terminal takes the time they need.
    const bool ok = ReadLine(STDIN_FILENO, -1, line) == LineRead::Line;
    // Runs before the earlier handlers return, so an interrupt up to this point still brings the
    // echo back.
    restoreEcho();
    if (canHide) {
        // Whatever the command had set up for the signals holds again.
        signal(SIGINT, previousInt == SIG_ERR ? SIG_DFL : previousInt);
        signal(SIGTERM, previousTerm == SIG_ERR ? SIG_DFL : previousTerm);
    }
    return ok;
}
