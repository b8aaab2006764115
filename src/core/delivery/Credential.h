#pragma once

#include <QByteArray>
#include <QString>

// The secret of a destination, read when it is needed and never kept: the first line of a
// credential file only its owner can read (mode 0600 or stricter), or an environment variable.
// A relative file name is looked for in $CREDENTIALS_DIRECTORY first, where systemd's
// LoadCredential= puts it, then in the start-up folder.
namespace Credential {

// The file a credential name stands for.
QString Resolve(const QString& name, const QString& startFolder);
// Empty with `error` set when it cannot be read, is open to others, or is empty.
QByteArray Read(const QString& file, const QString& env, const QString& startFolder, QString* error);

} // namespace Credential
