#pragma once

#include <QString>
#include <QtGlobal>
#include <memory>

#include "db/DatabaseStatement.h"

// The one connection to quento.qdf (SQLite, WAL journal). Every failure raises DatabaseError.
class DatabaseConnection
{
public:
    DatabaseConnection();
    ~DatabaseConnection();
    DatabaseConnection(const DatabaseConnection&) = delete;
    DatabaseConnection& operator=(const DatabaseConnection&) = delete;

    // Opens the file, creating an empty database when it does not exist. A file that is
    // not a database raises here, not at the first query.
    void Open(const QString& path);
    void Close();
    bool IsOpen() const;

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
    void BeginImmediate() { Execute(QStringLiteral("BEGIN IMMEDIATE")); }
    // Undoes the open transaction; never raises (there may be nothing left to undo).
    void Rollback() noexcept;

    // Copies committed writes from the journal into the main file when no reader stands in
    // the way. Only an economy: a commit is durable without it. False when it could not run
    // now; SQLite tries again by itself later.
    bool Checkpoint() noexcept;
    // Whether each commit waits until it is on stable storage.
    void SetDurableCommits(bool on);

    const QString& ConnectionName() const { return m_name; }
    // How long a write waits for another process's lock before it fails.
    static constexpr int kBusyTimeoutMs = 5000;

private:
    QString m_name;
    qint32 m_changes = 0;
};
