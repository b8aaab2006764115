// The Windows console side of CliConsole (CliConsole.cpp is the POSIX one). A console gets
// and gives UTF-16 through the console API, so accented text shows and is typed right
// whatever the console's code page; redirected output and input stay UTF-8 bytes, as on Linux.
#include "CliConsole.h"

#include "app/Ansi.h"
#include "app/FileErrors.h"

#include <QElapsedTimer>

#include <cerrno>
#include <cstdio>

#include <io.h>
#include <windows.h>

namespace {

HANDLE standard(DWORD which) { return GetStdHandle(which); }

bool isConsole(HANDLE h)
{
    DWORD mode = 0;
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

// 0 when every byte reached the file, else the error number.
int writeAll(FILE* f, DWORD which, const QString& text)
{
    const HANDLE h = standard(which);
    if (isConsole(h)) {
        fflush(f);
        const auto* p = reinterpret_cast<const wchar_t*>(text.utf16());
        DWORD left = DWORD(text.size());
        while (left > 0) {
            DWORD written = 0;
            if (!WriteConsoleW(h, p, left, &written, nullptr) || written == 0) return EIO;
            p += written;
            left -= written;
        }
        return 0;
    }
    const QByteArray bytes = text.toUtf8();
    errno = 0;
    const size_t n = fwrite(bytes.constData(), 1, size_t(bytes.size()), f);
    if (n != size_t(bytes.size()) || fflush(f) != 0 || ferror(f)) return errno != 0 ? errno : EIO;
    return 0;
}

// Echo must come back even when the person presses Ctrl+C at the password prompt: the
// console's own mode is put back by a control handler that runs before the stop handling.
HANDLE g_promptInput = nullptr;
DWORD g_savedMode = 0;
volatile LONG g_echoOff = 0;

void restoreEcho()
{
    if (InterlockedExchange(&g_echoOff, 0) != 0) SetConsoleMode(g_promptInput, g_savedMode);
}

BOOL WINAPI onPromptInterrupt(DWORD)
{
    restoreEcho();
    return FALSE; // the next handler (or the default one) goes on with the stop
}

} // namespace

CliConsole::CliConsole() = default;

void CliConsole::Out(const QString& line)
{
    const int error = writeAll(stdout, STD_OUTPUT_HANDLE, line + QLatin1Char('\n'));
    if (error != 0 && m_outError == 0) m_outError = error;
}

void CliConsole::OutUtf8(const QByteArray& bytes)
{
    int error = 0;
    if (isConsole(standard(STD_OUTPUT_HANDLE))) {
        error = writeAll(stdout, STD_OUTPUT_HANDLE, QString::fromUtf8(bytes));
    } else {
        // Redirected, the bytes go as they are: a piece may end inside a character.
        errno = 0;
        if (fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) != size_t(bytes.size()) || fflush(stdout) != 0)
            error = errno != 0 ? errno : EIO;
    }
    if (error != 0 && m_outError == 0) m_outError = error;
}

QString CliConsole::OutputFailure() const
{
    if (m_outError == 0) return {};
    return QStringLiteral("No se pudo escribir la salida: %1").arg(FileErrors::Describe(m_outError));
}

void CliConsole::Err(const QString& line) { writeAll(stderr, STD_ERROR_HANDLE, line + QLatin1Char('\n')); }

void CliConsole::OutAnsi(const QByteArray& line) { Out(Ansi::ToUnicode(line)); }

bool CliConsole::StdinIsTerminal() { return isConsole(standard(STD_INPUT_HANDLE)); }

bool CliConsole::StdoutIsTerminal() { return isConsole(standard(STD_OUTPUT_HANDLE)); }

namespace {
int g_secretWaitMs = CliConsole::kSecretWaitMs;

// A line typed at the console, whole characters given back as UTF-8, as a terminal would.
bool readConsoleLine(HANDLE in, QByteArray* line)
{
    line->clear();
    QString text;
    bool any = false;
    for (;;) {
        wchar_t c = 0;
        DWORD n = 0;
        if (!ReadConsoleW(in, &c, 1, &n, nullptr) || n == 0) break;
        any = true;
        if (c == L'\n') break;
        text.append(QChar(c));
    }
    if (text.endsWith(QLatin1Char('\r'))) text.chop(1);
    *line = text.toUtf8();
    text.fill(QChar(u' '));
    return any;
}
} // namespace

int CliConsole::SecretWait() { return g_secretWaitMs; }

void CliConsole::SetSecretWait(int ms) { g_secretWaitMs = ms; }

CliConsole::LineRead CliConsole::ReadLine(int fd, int timeoutMs, QByteArray* line)
{
    line->clear();
    const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    const bool pipe = GetFileType(h) == FILE_TYPE_PIPE;
    bool any = false;
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (timeoutMs >= 0 && pipe) {
            // An anonymous pipe cannot be waited on with a limit: it is looked at every few
            // milliseconds. A closed one makes the read below tell the end.
            DWORD available = 0;
            while (PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr) && available == 0) {
                if (waited.elapsed() >= timeoutMs) return LineRead::TimedOut;
                Sleep(5);
            }
        }
        // Byte by byte, so that nothing beyond this line is taken from a shared input.
        char c = 0;
        DWORD n = 0;
        if (!ReadFile(h, &c, 1, &n, nullptr) || n == 0) break;
        any = true;
        if (c == '\n') break;
        line->append(c);
    }
    if (line->endsWith('\r')) line->chop(1);
    return any ? LineRead::Line : LineRead::End;
}

bool CliConsole::ReadSecret(const QString& prompt, QByteArray* line)
{
    m_timedOut = false;
    if (!StdinIsTerminal()) {
        const LineRead r = ReadLine(0, g_secretWaitMs, line);
        m_timedOut = r == LineRead::TimedOut;
        return r == LineRead::Line;
    }
    writeAll(stderr, STD_ERROR_HANDLE, prompt);
    g_promptInput = standard(STD_INPUT_HANDLE);
    DWORD mode = 0;
    const bool canHide = GetConsoleMode(g_promptInput, &mode) != 0;
    if (canHide) {
        g_savedMode = mode;
        SetConsoleCtrlHandler(onPromptInterrupt, TRUE);
        g_echoOff = SetConsoleMode(g_promptInput, (mode & ~DWORD(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT) != 0;
    }
    // A person at the console takes the time they need.
    const bool ok = readConsoleLine(g_promptInput, line);
    restoreEcho();
    if (canHide) {
        SetConsoleCtrlHandler(onPromptInterrupt, FALSE);
        writeAll(stderr, STD_ERROR_HANDLE, QStringLiteral("\n")); // the Enter that was not echoed
    }
    return ok;
}
