/*
 * Works on a connection local to the call and turns a DatabaseError from opening, looking for the
 * tables or closing into a Failed result carrying its message.
 */
#include "session/ServerProbe.h"

#include "db/DatabaseConnection.h"
#include "db/DatabaseError.h"
#include "db/DatabaseSchema.h"

ServerProbe ServerProbe::Try(const DatabaseServer& server)
{
    ServerProbe probe;
    try {
        DatabaseConnection connection;
        connection.Open(server);
        probe.m_outcome = DatabaseSchema::HasOwnTables(connection) ? Outcome::Ready : Outcome::NoTables;
        connection.Close();
    } catch (const DatabaseError& e) {
        probe.m_outcome = Outcome::Failed;
        probe.m_error = e.Message();
    }
    return probe;
}
