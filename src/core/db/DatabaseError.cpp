#include "db/DatabaseError.h"

#include <QSqlError>

DatabaseError::DatabaseError(const QString& message)
    : std::runtime_error(message.toStdString()), m_message(message)
{
}

namespace {
// SQLite's primary result codes (the low byte of an extended code).
QString causeOf(int code)
{
    switch (code & 0xFF) {
    case 3:  // SQLITE_PERM
    case 23: // SQLITE_AUTH
        return QStringLiteral("permiso denegado");
    case 5: // SQLITE_BUSY
    case 6: // SQLITE_LOCKED
        return QStringLiteral("la base de datos está ocupada por otro proceso");
    case 8: // SQLITE_READONLY
        return QStringLiteral("no se puede escribir la base de datos (permiso denegado o solo lectura)");
    case 10: // SQLITE_IOERR
        return QStringLiteral("error de lectura o escritura en el disco");
    case 11: // SQLITE_CORRUPT
        return QStringLiteral("la base de datos está dañada");
    case 13: // SQLITE_FULL
        return QStringLiteral("el disco está lleno");
    case 14: // SQLITE_CANTOPEN
        return QStringLiteral("no se puede abrir el archivo de la base de datos (permiso denegado o carpeta inexistente)");
    case 26: // SQLITE_NOTADB
        return QStringLiteral("el archivo no es una base de datos");
    default:
        return {};
    }
}
} // namespace

QString DatabaseError::Describe(const QSqlError& e)
{
    const QString text = (e.databaseText().isEmpty() ? e.text() : e.databaseText()).trimmed();
    bool numeric = false;
    const int code = e.nativeErrorCode().toInt(&numeric);
    const QString cause = numeric ? causeOf(code) : QString();
    if (cause.isEmpty()) return text;
    return text.isEmpty() ? cause : cause + QStringLiteral(" (") + text + QLatin1Char(')');
}
