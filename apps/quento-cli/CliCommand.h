#pragma once

#include "CliArgs.h"

#include <QList>
#include <QString>
#include <functional>

class CliContext;

// One command of the tool: its name, its usage and help, the options it takes and what it does.
struct CliCommand
{
    QString Name;
    QString Summary; // one line for the tool's help
    QString Usage;   // the "Uso:" lines: the top of "COMANDO --help", and what a wrong call is told
    QString Help;    // the rest of "COMANDO --help", after a blank line
    QList<CliOption> Options;
    std::function<int(CliContext&, const CliArgs&)> Run;

    // The whole text of "COMANDO --help".
    QString FullHelp() const { return Usage + QStringLiteral("\n\n") + Help; }
};

// The help line of --adquisidor, shared by every command that acts on a collector.
inline const QString kPositionHelp = QStringLiteral(
    "  --adquisidor POS     el adquisidor de esa posición del registro; sin ella, el\n"
    "                       seleccionado (RelojActivo)\n");
