#pragma once

#include "db/DatabaseServer.h"

#include <QString>

// Tries a central database's settings before they are kept: connects with a connection of
// its own, so the database in use stays as it is, and looks for the program's tables.
class ServerProbe
{
public:
    enum class Outcome {
        Ready,    // connected; the database holds the program's tables
        NoTables, // connected; the tables are still to be created (quento-cli --crear-base)
        Failed    // no connection: Error() says why
    };

    static ServerProbe Try(const DatabaseServer& server);

    Outcome Result() const { return m_outcome; }
    // The cause in the operator's words, when Failed.
    const QString& Error() const { return m_error; }

private:
    Outcome m_outcome = Outcome::Failed;
    QString m_error;
};
