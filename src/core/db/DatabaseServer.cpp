/*
 * Checks a PostgreSQL server's settings and turns them into connection options and a short address
 * for messages. Nothing here connects. ConnectOptions inserts SslMode as it stands, so Problem
 * should have come back empty first.
 */
#include "db/DatabaseServer.h"

#include <QStringList>

bool DatabaseServer::IsSslMode(const QString& mode)
{
    static const QStringList modes = {QStringLiteral("disable"), QStringLiteral("allow"),
                                      QStringLiteral("prefer"),  QStringLiteral("require"),
                                      QStringLiteral("verify-ca"), QStringLiteral("verify-full")};
    // The match is exact and case-sensitive: "Require" is refused.
    return modes.contains(mode);
}

QString DatabaseServer::Problem() const
{
    // The first problem found is the one returned, so a blank name hides a bad port.
    if (Name.trimmed().isEmpty()) return QStringLiteral("falta el nombre de la base de datos (NOMBRE en [BASE] de quento.ini)");
    if (Port < 1 || Port > 65535)
        return QStringLiteral("el puerto del servidor debe estar entre 1 y 65535 (PUERTO en [BASE] de quento.ini)");
    if (!IsSslMode(SslMode))
        return QStringLiteral("SSL=%1 en [BASE] de quento.ini no es un modo válido (disable, allow, prefer, require, "
                              "verify-ca o verify-full)")
            .arg(SslMode);
    return {};
}

// With these keepalives a silent server is given up after about 30 + 3 × 10 = 60 seconds.
QString DatabaseServer::ConnectOptions() const
{
    // A server that does not answer fails the connection within seconds, and a connection
    // whose server went away is noticed by the keepalives instead of hanging a download.
    return QStringLiteral("sslmode=%1;connect_timeout=10;application_name=quento;keepalives=1;keepalives_idle=30;"
                          "keepalives_interval=10;keepalives_count=3")
        .arg(SslMode);
}

QString DatabaseServer::Shown() const
{
    QString s;
    if (!User.isEmpty()) s += User + QLatin1Char('@');
    // With no user or host, port 5432 and name "q" give "localhost:5432/q".
    s += Host.isEmpty() ? QStringLiteral("localhost") : Host;
    s += QLatin1Char(':') + QString::number(Port) + QLatin1Char('/') + Name;
    return s;
}
