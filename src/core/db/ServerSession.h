#pragma once

#include <QString>

class QSqlDatabase;
class QSqlError;

// A server connection's life beyond one statement: the server may drop it (restarted, a
// network blip, ended by its administrator) while the program runs on. This keeps what a new
// connection must get again (the session's settings) and whether a transaction was open,
// because a transaction dies with its connection: nothing in it may be repeated on a new one.
//
// The rule the connection follows with it: a failed read outside a transaction is run once
// more on a new connection; a failed write is never repeated (it may have been done, or be
// half of a transaction that is gone), it is reported, and the next statement finds the
// connection made again.
class ServerSession
{
public:
    // Whether the failure means that the connection to the server is gone.
    static bool Lost(const QSqlError& error);
    // Whether running `sql` once more on a new connection changes nothing: a plain query (no
    // lock, no sequence, nothing of the old session) or a session setting.
    static bool Repeatable(const QString& sql);
    // The statement that ended the transaction, or began one (after it ran).
    void Ran(const QString& sql);
    bool InTransaction() const { return m_inTransaction; }

    // The connection was found gone: its transaction with it.
    void MarkLost();
    // A transaction went with a lost connection and nobody has rolled it back since: the new
    // connection has nothing to undo. Taken once.
    bool TakeLostTransaction();
    bool IsLost() const { return m_lost; }
    // Increments with every new connection: statements prepared on an older one prepare again.
    int Generation() const { return m_generation; }

    // Whether the session asked for commits that wait for the server's log.
    void SetDurable(bool on) { m_durable = on; }

    // Closes the connection and opens it again with its settings. Empty when it is back,
    // otherwise why not, in the operator's words (it stays lost, and the next statement tries again).
    QString Reconnect(QSqlDatabase& db);

    // The server's warnings on `db`'s connection go through Qt's messages (qWarning), where a
    // program's own handler writes them as it writes its lines, instead of straight to
    // standard error.
    static void RouteNotices(QSqlDatabase& db);

    // Why a write failed with the connection, in the operator's words: inside a transaction
    // nothing of it was kept; alone or at its commit it cannot be known whether it was done.
    static QString LostWriteText(bool inTransaction, const QString& sql, const QString& detail);

private:
    bool m_inTransaction = false;
    bool m_transactionLost = false;
    bool m_lost = false;
    bool m_durable = false;
    int m_generation = 0;
};
