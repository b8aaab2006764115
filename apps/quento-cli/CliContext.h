#pragma once

#include "CliConsole.h"

#include "session/Commands.h"
#include "session/ProcessState.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QTime>
#include <memory>

class CliArgs;

// One run of the tool: the start-up folder's files, the logged-in user, the audit trail
// and the collector the command acts on. Every step answers with an exit code; -1 goes on.
class CliContext
{
public:
    static constexpr int Continue = -1;

    CliContext(CliConsole& console, const QString& startFolder, bool createDatabase, const QString& user);
    ~CliContext();

    CliConsole& Console() { return m_console; }
    ProcessState& State() { return *m_state; }
    const QString& StartFolder() const { return m_startFolder; }

    // Opens the database and loads settings, registry and users, as start-up does.
    int Open();
    // Open, then the login of the named user with the password of QUENTO_CLAVE or of one
    // line of standard input.
    int Login();
    // Login, then whether the user's level allows the command (as the main window allows it).
    int Begin(Command command);
    // Selects the collector of --adquisidor POS, or the one in RelojActivo.
    int SelectCollector(const CliArgs& args);
    // The start of every collector command: Begin, SelectCollector, and the menu's audit line
    // (which a command that changes the collector cannot go without).
    int BeginCollector(Command command, const CliArgs& args);
    int SelectedPosition() const { return m_selected; }
    // Cancels the collector exchange under way, and refuses the ones after it.
    void StopCollector();

    // One audit line, "&" marks removed by the trail. False when the database refused it.
    bool Audit(const QByteArray& text);
    // The audit line of a command that changes a collector or stored data: when it cannot be
    // written the command stops here, with the reason (exit 1).
    int AuditBeforeChange(const QByteArray& text);

    // Message on standard error, and the exit code.
    int Fail(const QString& message, int code);
    // The command's "Uso:" lines on standard error, and the exit code of a wrong call.
    int UsageError();
    void SetUsage(const QString& usage) { m_usage = usage; }

    // Argument helpers: false after printing the usage error.
    bool ParseDate(const QString& option, const QString& text, QDate* date);
    bool ParseTime(const QString& option, const QString& text, QTime* time);
    // A name or text typed by the operator, as the stored Windows-1252 bytes.
    bool ToAnsi(const QString& what, const QString& text, QByteArray* bytes);
    // A new password read twice; it must match exactly, fit the login box and be Windows-1252.
    int ReadNewPassword(QByteArray* password);

private:
    CliConsole& m_console;
    QString m_startFolder;
    bool m_createDatabase;
    QString m_user;
    QString m_usage; // the running command's
    std::unique_ptr<ProcessState> m_state;
    bool m_opened = false;
    bool m_loggedIn = false;
    int m_selected = 0;
};
