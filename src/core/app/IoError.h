#pragma once

#include <QByteArray>
#include <QString>

// Operating-system file failures in the operator's words, and the few file operations that
// must report their real cause (a full disk must not read "Unknown error").
namespace IoError {

// The cause of an errno value (see FileErrors): "el disco está lleno", "permiso denegado"…
QString Describe(int errnum);

// Puts a file's or a folder's contents on stable storage. False (and `error` set) on failure.
bool SyncPath(const QString& path, QString* error);
// Cuts a file back to `length` bytes and puts it on stable storage.
bool Truncate(const QString& path, qint64 length, QString* error);
// Renames `from` over `to` in one step (the old `to` is replaced) and makes it durable.
bool RenameOver(const QString& from, const QString& to, QString* error);
// Writes a whole small file (a temporary name renamed over the old one), on stable storage.
bool WriteDurably(const QString& path, const QByteArray& bytes, QString* error);
// Reads a whole file. False, with "No se puede leer PATH: cause", when it cannot be opened or
// a read fails part way: an input error must not pass for a shorter file.
bool ReadWhole(const QString& path, QByteArray* bytes, QString* error);

} // namespace IoError
