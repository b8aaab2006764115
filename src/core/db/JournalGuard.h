#pragma once

#include <QByteArray>
#include <QString>

class QSqlDatabase;
class QSqlQuery;

// Whether the files SQLite holds open for one database (quento.qdf, its -wal journal and -shm
// index) are still the files on disk under those names. Another process removes the journal
// when it takes itself for the last user, which it does when this process lost its locks
// (closing any descriptor of the file drops them all): from then on this process would write
// into a journal nobody else reads. Linux only (through /proc/self/fd); elsewhere always attached.
class JournalGuard
{
public:
    JournalGuard() = default;
    explicit JournalGuard(const QString& databasePath);

    // Empty while attached; otherwise the name of the first file whose descriptor is no
    // longer the file on disk (removed, or replaced by another file).
    QString Detached() const;

    // Whether the prepared statement may write (what SQLite cannot prove read-only counts).
    static bool MayWrite(const QSqlQuery& query);
    // Whether the connection is inside a transaction (its checks wait for the transaction's end).
    static bool InTransaction(const QSqlDatabase& db);
    // Closing a detached connection must neither copy its orphan journal into the database
    // nor remove the journal that the other processes use now: no checkpoint on close.
    static void KeepJournalOnClose(const QSqlDatabase& db);

private:
    QByteArray m_paths[3]; // the database, its -wal and its -shm, as the kernel names them
};
