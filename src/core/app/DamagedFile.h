#pragma once

#include <QString>

// A store file that the program cannot read (an unknown layout version) reads as empty; before
// the first save over it, a copy is kept beside it so that what it held can still be recovered.
namespace DamagedFile {

// Copies `path` to `path` + ".dañado-AAAAMMDDhhmmss" (a number added when that name is taken).
// Returns the copy's path, or an empty text when the copy failed (`error` tells why).
QString KeepAside(const QString& path, QString* error);

// The message that tells the operator where the copy is.
QString KeptAsideText(const QString& copy);

} // namespace DamagedFile
