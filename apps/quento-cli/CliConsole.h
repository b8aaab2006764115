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
    // Why standard output could not take every line (full disk, closed pipe...); empty
    // while all went out.
    QString OutputFailure() const;
    void Err(const QString& line);
    // From here every line of Err that does not start with a journald priority ("<4>") gets
    // `priority` (a service's log); 0 writes them as they are.
    void SetErrPriority(int priority) { m_errPriority = priority; }
    // Writes stored Windows-1252 text as a line of the terminal's encoding.
    void OutAnsi(const QByteArray& line);

    // One line of standard input without its line end; false at end of input. When standard
    // input is a terminal the prompt goes to standard error and the typed text is not shown.
    bool ReadSecret(const QString& prompt, QByteArray* line);

    // Shared by the terminal handling and the tests' expectations.
    static bool StdinIsTerminal();
    // Lines may be redrawn in place only on a terminal.
    static bool StdoutIsTerminal();

private:
    bool readLine(QByteArray* line);
    int m_outError = 0;
    int m_errPriority = 0;
};
