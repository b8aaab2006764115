/*
 * Turns a QSqlError of either engine into one Spanish text: a cause the operator can act on, then
 * the driver's own words in parentheses. Describe picks the lookup: SQLite by numeric result code,
 * a server by SQLSTATE, or by libpq's words when there is no SQLSTATE. A lookup answers an empty
 * string for what it does not recognise, and joined then lets the driver's text stand alone. The
 * exception itself only carries a finished message.
 */
#include "db/DatabaseError.h"

#include <QSqlError>

// The message is held twice: as UTF-8 bytes for what(), and as the QString it came from, which
// needs no decoding.
DatabaseError::DatabaseError(const QString& message)
    : std::runtime_error(message.toStdString()), m_message(message)
{
}

namespace {
// SQLite's primary result codes (the low byte of an extended code).
QString causeOf(int code)
{
    // Extended codes keep their detail above the low byte: 266, a failed read, masks to 10 and is
    // told as a disk error.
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
    // Codes such as 19, a constraint violation, get no cause, so the operator reads SQLite's own
    // text.
    default:
        return {};
    }
}

// The causes are named once because some are reached by two routes: a refused login, a missing
// database and a stopping server can be known by SQLSTATE or by libpq's words, and must read the
// same either way.
const QString kNotRunning = QStringLiteral(
    "el servidor de base de datos no responde (no está en marcha, o SERVIDOR o PUERTO de [BASE] en quento.ini no son los suyos)");
const QString kUnknownHost =
    QStringLiteral("no se encuentra el servidor de base de datos (revise SERVIDOR en [BASE] de quento.ini)");
const QString kRefused = QStringLiteral(
    "el servidor de base de datos rechazó el usuario o la clave (revise USUARIO en [BASE] de quento.ini y el archivo de "
    "claves de PostgreSQL: ~/.pgpass, o el que indique PGPASSFILE)");
const QString kNoDatabase =
    QStringLiteral("la base de datos no existe en el servidor (revise NOMBRE en [BASE] de quento.ini)");
const QString kStopping = QStringLiteral("el servidor de base de datos se está deteniendo o arrancando");
const QString kNoSsl = QStringLiteral(
    "el servidor de base de datos no ofrece conexiones cifradas (SSL), que SSL en [BASE] de quento.ini exige");
const QString kNoRootCertificate = QStringLiteral(
    "falta el certificado raíz con que verificar al servidor de base de datos, que SSL=verify-ca o verify-full en "
    "[BASE] de quento.ini necesita (~/.postgresql/root.crt, o el archivo que indique PGSSLROOTCERT)");
const QString kOtherName = QStringLiteral(
    "el certificado del servidor de base de datos es para otro nombre que el de SERVIDOR en [BASE] de quento.ini "
    "(SSL=verify-full exige que coincidan)");
const QString kUntrusted = QStringLiteral(
    "el certificado del servidor de base de datos no está firmado por el certificado raíz de este equipo "
    "(~/.postgresql/root.crt, o el archivo que indique PGSSLROOTCERT)");

// A server's SQLSTATE: the class (first two characters) or the whole code.
QString causeOfState(const QString& state)
{
    if (state == QLatin1String("28P01") || state == QLatin1String("28000")) return kRefused;
    if (state == QLatin1String("3D000")) return kNoDatabase;
    // The server ended this connection (stopped, or ended by its administrator).
    if (state == QLatin1String("57P01") || state == QLatin1String("57P02") || state.startsWith(QLatin1String("08")))
        return DatabaseError::LostServerText();
    // Kept apart from 57P01 and 57P02, which end a session already open: 57P03 turns away a new
    // one while the server starts or stops.
    if (state == QLatin1String("57P03")) return kStopping;
    if (state == QLatin1String("53100")) return QStringLiteral("el disco del servidor de base de datos está lleno");
    if (state == QLatin1String("53300")) return QStringLiteral("el servidor de base de datos no acepta más conexiones");
    if (state == QLatin1String("42501")) return QStringLiteral("permiso denegado en el servidor de base de datos");
    // A deadlock, a serialization failure and a lock not available all come from competing
    // transactions, so they share the wording SQLite's codes 5 and 6 get.
    if (state == QLatin1String("40P01") || state == QLatin1String("40001") || state == QLatin1String("55P03"))
        return QStringLiteral("la base de datos está ocupada por otro proceso");
    if (state.startsWith(QLatin1String("XX"))) return QStringLiteral("la base de datos está dañada");
    // Any other state, such as 23505 for a duplicate key, is left to the server's own message.
    return {};
}

// Failures to connect carry no SQLSTATE: libpq's words (in English or Spanish) tell them.
QString causeOfConnectionText(const QString& text)
{
    const auto has = [&](const char* words) { return text.contains(QLatin1String(words), Qt::CaseInsensitive); };
    // Accented words and « need a QString: QLatin1String would read each of their UTF-8 bytes as a
    // separate character and never match.
    const auto hasU = [&](const QString& words) { return text.contains(words, Qt::CaseInsensitive); };
    // A name stands in the middle of some messages, as in role "x" does not exist, so the words on
    // both sides are tested separately. An unknown role is told like a wrong password, since both
    // are put right in the same settings.
    if (has("password authentication failed") || has("no password supplied") || has("fe_sendauth") ||
        has("authentication failed") || hasU(QStringLiteral("autentificación")) ||
        hasU(QStringLiteral("autenticación")) || (has("role \"") && has("does not exist")) ||
        (hasU(QStringLiteral("rol «")) && has("no existe")))
        return kRefused;
    if ((has("database \"") && has("does not exist")) || (has("base de datos") && has("no existe"))) return kNoDatabase;
    // What SSL= asks for and the server or this computer cannot give.
    if (has("server does not support SSL") || hasU(QStringLiteral("el servidor no soporta SSL"))) return kNoSsl;
    if ((has("root certificate file") && has("does not exist")) ||
        (hasU(QStringLiteral("certificado raíz")) && has("no existe")))
        return kNoRootCertificate;
    if ((has("server certificate for") && has("does not match host name")) ||
        (hasU(QStringLiteral("certificado de servidor para")) && has("no coincide")))
        return kOtherName;
    if (has("certificate verify failed")) return kUntrusted;
    // Tested before the network causes below, because one text can hold both: "could not receive
    // data from server: No route to host" is a connection that was lost, not a server that never
    // answered.
    if (has("server closed the connection") || hasU(QStringLiteral("el servidor ha cerrado la conexión")) ||
        has("terminating connection") || has("no connection to the server") ||
        has("could not receive data from server") || has("could not send data to server") ||
        has("SSL SYSCALL error"))
        return DatabaseError::LostServerText();
    if (has("shutting down") || has("starting up") || has("in recovery mode")) return kStopping;
    if (has("could not translate host name") || has("no se pudo traducir el nombre")) return kUnknownHost;
    // "No such file or directory" is what libpq reports when the server's local socket is missing,
    // so it counts as a server not running.
    if (has("Connection refused") || hasU(QStringLiteral("Conexión rehusada")) || has("timeout expired") ||
        hasU(QStringLiteral("tiempo de espera agotado")) || has("No route to host") || has("Network is unreachable") ||
        has("No such file or directory"))
        return kNotRunning;
    return {};
}

QString joined(const QString& cause, const QString& text)
{
    // With both parts the result reads "el disco está lleno (database or disk is full)"; with one
    // missing, the other stands without parentheses.
    if (cause.isEmpty()) return text;
    return text.isEmpty() ? cause : cause + QStringLiteral(" (") + text + QLatin1Char(')');
}
} // namespace

// Has no final stop because DatabaseConnection appends ": " and the reason when connecting again
// fails.
QString DatabaseError::LostServerText()
{
    return QStringLiteral("se cortó la conexión con el servidor de base de datos");
}

QString DatabaseError::Describe(const QSqlError& e, DatabaseEngine engine)
{
    // The database's own message is preferred; text() fills in when the driver gave none.
    QString text = (e.databaseText().isEmpty() ? e.text() : e.databaseText()).trimmed();
    if (engine == DatabaseEngine::PostgreSQL) {
        // libpq's lines (a hint on a tab-indented line) read as one.
        text = text.simplified();
        // A statement's error carries its SQLSTATE; a failed or lost connection only words.
        const QString state = e.nativeErrorCode();
        // State 3D000 leads to the missing-database cause by code alone, whatever the language of
        // the message; with an empty state, "Connection refused" in the text leads to kNotRunning.
        return joined(state.isEmpty() ? causeOfConnectionText(text) : causeOfState(state), text);
    }
    // An error without a numeric code, such as one raised by the driver itself, skips the table;
    // otherwise the 0 that toInt gives on failure would be looked up as if it were a result code.
    bool numeric = false;
    const int code = e.nativeErrorCode().toInt(&numeric);
    return joined(numeric ? causeOf(code) : QString(), text);
}
