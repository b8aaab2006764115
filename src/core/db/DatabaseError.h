#pragma once

#include "db/DatabaseEngine.h"

#include <QString>
#include <stdexcept>

class QSqlError;

// Raised by the database layer for every failure; callers turn it into a result or a message.
class DatabaseError : public std::runtime_error
{
public:
    explicit DatabaseError(const QString& message);
    const QString& Message() const { return m_message; }

    // What the engine said, led by the cause in the operator's words when it is one a
    // person can act on (disk full, locked, read-only, damaged file; a server that does not
    // answer, refuses the password, lacks the database or went away).
    static QString Describe(const QSqlError& error, DatabaseEngine engine = DatabaseEngine::SQLite);
    // A connection whose server went away.
    static QString LostServerText();

private:
    QString m_message;
};
