#pragma once

#include <QString>
#include <stdexcept>

// Raised by the database layer for every failure; callers turn it into a result or a message.
class DatabaseError : public std::runtime_error
{
public:
    explicit DatabaseError(const QString& message);
    const QString& Message() const { return m_message; }

private:
    QString m_message;
};
