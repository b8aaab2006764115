#pragma once

#include <QByteArray>

class DatabaseConnection;

// Whether the database changed since a view read it: another program on the same folder
// (a scheduled quento-cli run, another workstation) or this connection wrote. Cheap enough to
// ask whenever a window comes back to the front. On the file: SQLite's data version and this
// connection's own count of changes. On a server: the server's snapshot of transactions,
// which moves with every transaction that writes anywhere on the server, so it says
// "changed" more often than needed, never less.
class DatabaseChanges
{
public:
    explicit DatabaseChanges(DatabaseConnection& db) : m_db(db) {}

    // Takes what the database holds now as seen.
    void Seen();
    // Whether it changed since it was last seen; it is seen now. A database that cannot be
    // asked, or whose server connection is lost, answers false (the view keeps what it shows;
    // its next command connects again or tells why).
    bool Changed();

private:
    QByteArray state();

    DatabaseConnection& m_db;
    QByteArray m_seen;
};
