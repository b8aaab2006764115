#pragma once

#include <QByteArray>
#include <QString>

// The terminal side of the tool: lines out in UTF-8, and lines in from standard input,
// read without echo when it is a terminal (passwords).
class CliConsole
{
public:
    CliConsole();

    void Out(const QString& line);
    // UTF-8 bytes as they are, no line end added: a long output written a piece at a time.
    void OutUtf8(const QByteArray& bytes);
    // Why standard output could not take every line (full disk, closed pipe...); empty
    // while all went out.
    QString OutputFailure() const;
    void Err(const QString& line);
    // Writes stored Windows-1252 text as a line of the terminal's encoding.
    void OutAnsi(const QByteArray& line);

    // One line of standard input without its line end; false at end of input, or when
    // standard input is not a terminal and no line came within SecretWait() (TimedOut()
    // tells). When standard input is a terminal the prompt goes to standard error and the
    // typed text is not shown.
    bool ReadSecret(const QString& prompt, QByteArray* line);
    // Whether the last ReadSecret gave up waiting.
    bool TimedOut() const { return m_timedOut; }

    // How long a password is waited for on an input that is not a terminal (a pipe a
    // program forgot to write to or close).
    static constexpr int kSecretWaitMs = 30000;
    static int SecretWait();
    static void SetSecretWait(int ms);

    // One line from `fd` without its line end, byte by byte so that nothing beyond it is
    // taken; giving up after `timeoutMs` (negative: no limit) without a whole line.
    enum class LineRead { Line, End, TimedOut };
    static LineRead ReadLine(int fd, int timeoutMs, QByteArray* line);

    // Shared by the terminal handling and the tests' expectations.
    static bool StdinIsTerminal();
    // Lines may be redrawn in place only on a terminal.
    static bool StdoutIsTerminal();

private:
    int m_outError = 0;
    bool m_timedOut = false;
};
