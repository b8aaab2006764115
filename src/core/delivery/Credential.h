#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The secret of a destination, read when it is needed and never kept: the first line of a
// credential file only its owner can read (mode 0600 or stricter), or an environment variable.
// A relative file name is looked for in $CREDENTIALS_DIRECTORY first, where systemd's
// LoadCredential= puts it, then in the start-up folder. The file must be a plain file: a pipe,
// a device or a folder is refused at once, never waited on.
namespace Credential {

// The file a credential name stands for.
QString Resolve(const QString& name, const QString& startFolder);
// Empty with `error` set when it cannot be read, is open to others, or is empty.
QByteArray Read(const QString& file, const QString& env, const QString& startFolder, QString* error);
// Every secret it holds, one per line (at most two: during a rotation, the new one and the one
// it replaces); empty with `error` set as Read.
QList<QByteArray> ReadAll(const QString& file, const QString& env, const QString& startFolder, QString* error);

} // namespace Credential
