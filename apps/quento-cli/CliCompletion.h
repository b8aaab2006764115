#pragma once

#include "CliCommand.h"

#include <QStringList>

// What TAB offers on a quento-cli command line, read from the same declarations that
// "--help" prints (each command's usage, help and options), so that the shell's completion
// never tells a different story from the program. The bash completion runs
// "quento-cli --completar INDEX WORDS…" once per TAB and offers what it prints.
namespace CliCompletion {

// Printed instead of words when the shell itself should offer folders or files.
inline const QString kFolders = QStringLiteral("@carpetas");
inline const QString kFiles = QStringLiteral("@archivos");

// The tool's own options, before the command ("--carpeta DIR" and the rest).
struct Tool
{
    QList<CliOption> Options;
    QString Help; // where their value placeholders are read ("--carpeta DIR")
};

// The candidates for the word at `index` of `words` (the words after the program's name;
// the word at `index` is the one being typed, possibly empty or missing), those that start
// with what is typed, sorted; or kFolders / kFiles alone.
QStringList Complete(const QList<CliCommand>& commands, const Tool& tool, const QStringList& words, int index);

// A command's sub-commands as its usage shows them ("adquisidor agregar|modificar|borrar";
// "destinos listar … | agregar … | borrar N"), in order; empty for a command without any.
QStringList Actions(const CliCommand& command);
// The values an option offers in a usage or help text ("--formato txt|csv|pdf"); empty when
// the text names no choices.
QStringList Choices(const QString& text, const QString& option);
// The placeholder that follows an option in a usage or help text ("--carpeta DIR": "DIR";
// also a quoted example, "--turnos \"A,B\"").
QString Placeholder(const QString& text, const QString& option);
// Every "--name" a usage or help text mentions, without the dashes, sorted and once each.
QStringList MentionedOptions(const QString& text);

} // namespace CliCompletion
