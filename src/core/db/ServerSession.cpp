/*
 * Follows a PostgreSQL connection through its loss and its renewal, using the first word of each
 * statement to tell what it does. Ran() tracks whether a transaction is open, MarkLost() turns an
 * open one into a lost one, and TakeLostTransaction() hands that fact over once. Reconnect() opens
 * the connection again, restores its settings and raises the generation.
 */
#include "db/ServerSession.h"

#include "db/DatabaseError.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QVariant>

#include <libpq-fe.h>

#include <cstring>

namespace {
bool startsWithWord(const QString& sql, const char* word)
{
    const QString t = sql.trimmed();
    const qsizetype n = qsizetype(qstrlen(word));
    // The word must end there: "SET x" and "SET" match, "SETTINGS" does not, and "END;" does.
    return t.startsWith(QLatin1String(word), Qt::CaseInsensitive) && (t.size() == n || !t.at(n).isLetterOrNumber());
}
} // namespace

bool ServerSession::Lost(const QSqlError& error)
{
    // Relies on Describe() putting the lost-server text at the start of its message.
    return DatabaseError::Describe(error, DatabaseEngine::PostgreSQL).startsWith(DatabaseError::LostServerText());
}

bool ServerSession::Repeatable(const QString& sql)
{
    // Outside a transaction (which the caller checks), beginning one again is harmless too.
    if (startsWithWord(sql, "SET") || startsWithWord(sql, "SHOW") || startsWithWord(sql, "BEGIN")) return true;
    // Anything not recognised as a plain read is refused, a query starting with WITH included,
    // since it may write.
    if (!startsWithWord(sql, "SELECT")) return false;
    // Locks belong to a transaction, sequences and lastval() to the session that was lost.
    static const QRegularExpression session(
        QStringLiteral("\\bFOR\\s+(UPDATE|SHARE|NO\\s+KEY|KEY)\\b|pg_advisory|\\b(lastval|currval|nextval|setval)\\s*\\("),
        QRegularExpression::CaseInsensitiveOption);
    return !session.match(sql).hasMatch();
}

void ServerSession::Ran(const QString& sql)
{
    m_transactionLost = false;
    // ROLLBACK TO goes back to a savepoint and leaves the transaction open, so it must not clear
    // the flag.
    if (startsWithWord(sql, "BEGIN") || startsWithWord(sql, "START")) m_inTransaction = true;
    else if (startsWithWord(sql, "COMMIT") || startsWithWord(sql, "END") || startsWithWord(sql, "ABORT") ||
             (startsWithWord(sql, "ROLLBACK") && !sql.contains(QLatin1String(" TO "), Qt::CaseInsensitive)))
        m_inTransaction = false;
}

void ServerSession::MarkLost()
{
    m_lost = true;
    // Read before the flag is cleared below. The "or" keeps the answer when the loss is marked
    // twice: the second time m_inTransaction is already false.
    m_transactionLost = m_transactionLost || m_inTransaction;
    m_inTransaction = false;
}

bool ServerSession::TakeLostTransaction()
{
    const bool lost = m_transactionLost;
    m_transactionLost = false;
    return lost;
}

namespace {

extern "C" void noticeToQt(void*, const char* message)
{
    // The text goes through "%s" so that a percent sign in it is not taken for a format; trimming
    // drops the line break libpq ends it with.
    qWarning("%s", QByteArray(message).trimmed().constData());
}

} // namespace

void ServerSession::RouteNotices(QSqlDatabase& db)
{
    if (!db.driver()) return;
    const QVariant handle = db.driver()->handle();
    // Qt names the type by its struct ("pg_conn*") or by libpq's typedef, as it was built.
    if (!handle.isValid() ||
        (std::strcmp(handle.typeName(), "PGconn*") != 0 && std::strcmp(handle.typeName(), "pg_conn*") != 0))
        return;
    // The processor belongs to one connection, which is why Reconnect() sets it again.
    if (PGconn* conn = *static_cast<PGconn* const*>(handle.constData())) PQsetNoticeProcessor(conn, noticeToQt, nullptr);
}

QString ServerSession::Reconnect(QSqlDatabase& db)
{
    // Set first, so that each early return below leaves the session marked as lost.
    m_lost = true;
    db.close();
    if (!db.open()) return DatabaseError::Describe(db.lastError(), DatabaseEngine::PostgreSQL);
    RouteNotices(db);
    // Counted once the connection is open, even if a setting then fails: statements prepared on
    // the old one are gone either way.
    ++m_generation;
    QSqlQuery q(db);
    QStringList settings{QStringLiteral("SET client_min_messages TO warning")};
    if (m_durable) settings << QStringLiteral("SET synchronous_commit TO on");
    for (const QString& setting : settings) {
        if (!q.exec(setting)) {
            const QString why = DatabaseError::Describe(q.lastError(), DatabaseEngine::PostgreSQL);
            // A connection with only part of its settings is not kept.
            db.close();
            return why;
        }
    }
    m_lost = false;
    // m_transactionLost stays as it is, so TakeLostTransaction() can still tell of it after the
    // reconnection.
    m_inTransaction = false;
    return {};
}

QString ServerSession::LostWriteText(bool inTransaction, const QString& sql, const QString& detail)
{
    // At a commit the server may have finished before the answer was lost, so its outcome is as
    // unknown as that of a write outside a transaction.
    const bool atCommit = startsWithWord(sql, "COMMIT") || startsWithWord(sql, "END");
    QString text = DatabaseError::LostServerText();
    if (inTransaction && !atCommit)
        text += QStringLiteral(": lo que se estaba grabando se descartó y no se repitió");
    else
        text += QStringLiteral(" durante una grabación: no se sabe si quedó hecha, y no se repitió");
    if (!detail.isEmpty()) text += QStringLiteral(" (") + detail + QLatin1Char(')');
    return text;
}
