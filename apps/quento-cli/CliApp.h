#pragma once

#include "CliCommand.h"
#include "CliConsole.h"

#include <QStringList>

// The tool: options of its own, then one command and its words.
class CliApp
{
public:
    CliApp();

    // `arguments` without the program name. Returns the exit status.
    int Run(const QStringList& arguments);

    QString ToolHelp() const;
    // The options before the command, as the tool's help lists them.
    static QList<CliOption> ToolOptions();
    const QList<CliCommand>& Commands() const { return m_commands; }

private:
    const CliCommand* find(const QString& name) const;
    // The exit code, turned into a failure when standard output lost what was written.
    int finish(int code);

    CliConsole m_console;
    QList<CliCommand> m_commands;
};
