#pragma once

#include <QSet>
#include <QString>
#include <QtGlobal>
#include <memory>

class QSqlError;

#include "db/DatabaseEngine.h"
#include "db/DatabaseServer.h"
#include "db/DatabaseStatement.h"

class QSqlError;
class ServerSession;
class JournalGuard;

// The one connection to the database: the file quento.qdf (SQLite, WAL journal), or a
// folder's central database on a PostgreSQL server. Callers write the same SQL for both;
// whatever differs between the engines is answered here. Every failure raises DatabaseError.
class DatabaseConnection
{
public:
    using Engine = DatabaseEngine;

    DatabaseConnection();
    ~DatabaseConnection();
    DatabaseConnection(const DatabaseConnection&) = delete;
    DatabaseConnection& operator=(const DatabaseConnection&) = delete;

    // Opens the file, creating an empty database when it does not exist. A file that is
    // not a database raises here, not at the first query.
    void Open(const QString& path);
    // Connects to the server's database; the password comes from libpq's own sources.
    void Open(const DatabaseServer& server);
    void Close();
    // How many times any connection of the process began to close: a statement checks again
    // that its connection is open only when this changed.
    static quint64 Closes();
    bool IsOpen() const;
    Engine Kind() const { return m_engine; }
    bool IsServer() const { return m_engine == Engine::PostgreSQL; }

    // A SELECT, ready for Step.
    std::unique_ptr<DatabaseStatement> Query(const QString& sql);
    // A text that returns no rows, run at once.
    void Execute(const QString& sql);
    // Rows deleted or changed by the last Execute.
    qint32 Changes() const { return m_changes; }

    // Groups writes: many rows in one commit cost far less than a commit each.
    void Begin() { Execute(QStringLiteral("BEGIN")); }
    void Commit() { Execute(QStringLiteral("COMMIT")); }
    // Takes the write lock at once, so a locked database fails before anything is done.
    // A server locks row by row instead: there it is a plain BEGIN.
    void BeginImmediate();
    // Undoes the open transaction; never raises (there may be nothing left to undo).
    void Rollback() noexcept;
    // Inside a transaction: other writers of the table wait until it ends (readers do not).
    // The file is locked whole by BeginImmediate already.
    void LockTable(const QString& table);
    // Inside a transaction: another connection taking the same key waits until this
    // transaction ends; different keys do not meet. For work that must not interleave across
    // workstations (a collector's duplicate check and inserts). The file is locked whole
    // by BeginImmediate already.
    void LockKey(const QString& key);
    // Creates `table` with `createSql` (a CREATE TABLE IF NOT EXISTS) unless it exists.
    // Outside a transaction. Two processes starting at once on a server would collide on
    // the server's catalogue: there the second waits for the first and finds the table.
    void EnsureTable(const QString& table, const QString& createSql);

    // Copies committed writes from the journal into the main file when no reader stands in
    // the way. Only an economy: a commit is durable without it. False when it could not run
    // now; SQLite tries again by itself later. A server has nothing to copy: true.
    bool Checkpoint() noexcept;
    // Whether each commit waits until it is on stable storage. A server's commit waits for
    // its own log when on; off gives back the server's setting.
    void SetDurableCommits(bool on);

    // Whether the database holds the table.
    bool TableExists(const QString& table);
    // The row id given to the last row this connection inserted.
    qint64 LastInsertRowId();
    // A hint that a query read the table through the index, where the engine takes hints
    // (" INDEXED BY name"); empty where the planner is left to itself.
    QString IndexHint(const QString& index) const;

    // A file whose journal another process removed or replaced (see JournalGuard) is closed
    // without touching either journal and opened again; the answer tells the operator that
    // nothing was written. Empty when the journal is the one on disk, inside a transaction
    // (checked before it began) and on a server.
    QString ReopenIfDetached();
    // The same, raising that answer: before every statement that may write outside a
    // transaction (a BEGIN included), so nothing goes into a journal nobody else reads.
    void RequireAttachedJournal();

    const QString& ConnectionName() const { return m_name; }
    // The reason a file could not be opened as a database, from SQLite's error.
    static QString OpenFailureText(const QString& path, const QSqlError& error);
    // Raises unless open; a server connection found gone is made again first, and a server
    // that does not come back is told as such.
    void RequireOpen() const;

    // A server statement failed with `error`. When the connection was gone it is made again,
    // and the answer is true when the statement may run once more: running it again changes
    // nothing (`repeatable`) and no transaction was open. A write is never repeated: it raises,
    // telling why. False for every other failure, which the caller raises itself.
    bool MayRunAgain(const QSqlError& error, const QString& sql, bool repeatable);
    // Changes whenever the server connection is made again: statements prepared before
    // prepare again. 0 on a file.
    int Generation() const;
    // A server connection found gone and not made again yet. Views that look on their own
    // (a timer) leave it alone: connecting may take the server's time-out, and the operator's
    // next command connects again anyway.
    bool ConnectionLost() const;
    // How long a write waits for another process's lock before it fails.
    static constexpr int kBusyTimeoutMs = 5000;

private:
    friend class DatabaseStatement;
    // Makes a lost server connection again; empty when it is back, otherwise why not.
    QString reconnect() const;

    QString m_name;
    qint32 m_changes = 0;
    Engine m_engine = Engine::SQLite;
    bool m_connected = false; // opened, and not closed since: a lost server is told apart
    std::unique_ptr<ServerSession> m_session; // on a server: its transaction, settings and losses
    // The statements attached, told when the connection goes. On a server a new connection
    // takes their prepared statements away while there is none: freeing one later would fail,
    // and abort a transaction open then.
    mutable QSet<DatabaseStatement*> m_statements;
    QString m_path;           // the file, to open it again
    std::unique_ptr<JournalGuard> m_journal;
};
