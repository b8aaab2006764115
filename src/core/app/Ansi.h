#pragma once

#include <QByteArray>
#include <QString>

// Windows-1252 at the edge between stored bytes and what a person reads or types.
// Files and frames keep their bytes; only the UI and the terminal convert.
namespace Ansi {

QString ToUnicode(const QByteArray& bytes);
// Characters without a Windows-1252 byte become '?'.
QByteArray FromUnicode(const QString& text);
// The text's Windows-1252 bytes; false when a character has none (the bytes then hold '?').
bool Representable(const QString& text, QByteArray* bytes);

} // namespace Ansi
