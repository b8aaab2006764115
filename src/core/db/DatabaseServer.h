#pragma once

#include <QString>

// Where a folder's central database lives: a PostgreSQL server. The password is never part
// of it: libpq finds it in the password file (PGPASSFILE, or ~/.pgpass) or in PGPASSWORD.
struct DatabaseServer
{
    QString Host;     // name or address; empty: the local server's socket
    int Port = 5432;
    QString Name;     // the database
    QString User;     // empty: libpq's default (the system user's name)
    QString SslMode = QStringLiteral("prefer"); // libpq's sslmode

    // One of libpq's sslmode values: disable, allow, prefer, require, verify-ca, verify-full.
    static bool IsSslMode(const QString& mode);
    // Empty when the settings can be used, otherwise what is wrong, in the operator's words.
    QString Problem() const;
    // The libpq options beyond host, port, database and user.
    QString ConnectOptions() const;
    // "usuario@servidor:puerto/base", for messages.
    QString Shown() const;
};
