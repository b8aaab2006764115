/*
 * Detects writes by comparing two text marks of the database's state: state builds the mark, Seen
 * stores it, and Changed compares it with a fresh one and stores that in turn.
 */
#include "db/DatabaseChanges.h"

#include "db/DatabaseConnection.h"
#include "db/DatabaseError.h"

QByteArray DatabaseChanges::state()
{
    if (m_db.ConnectionLost()) return {};
    try {
        auto st = m_db.Query(m_db.IsServer()
                                 ? QStringLiteral("SELECT txid_current_snapshot()::text AS v, 0 AS n;")
                                 : QStringLiteral("SELECT (SELECT data_version FROM pragma_data_version) AS v, "
                                                  "total_changes() AS n;"));
        if (st->Step() != 0) return {};
        // The generation makes a renewed server connection count as a change. On the file the data
        // version moves only for other connections' commits, so total_changes covers this one's
        // own: "4/37/0" becomes "4/38/0" after one inserted row.
        const QByteArray s = st->ColumnText(QStringLiteral("v")) + '/' + QByteArray::number(st->ColumnInt(QStringLiteral("n"))) +
                             '/' + QByteArray::number(m_db.Generation());
        st->Close();
        return s;
    } catch (const DatabaseError&) {
        return {};
    }
}

// A failed read stores an empty mark, so the next Changed that can read answers true.
void DatabaseChanges::Seen() { m_seen = state(); }

bool DatabaseChanges::Changed()
{
    const QByteArray now = state();
    // Returning before m_seen is replaced keeps the last good mark, so a change made during the
    // failure still shows later.
    if (now.isEmpty()) return false;
    const bool changed = now != m_seen;
    m_seen = now;
    return changed;
}
