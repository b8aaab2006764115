#include "db/DatabaseConnection.h"

#include "db/DatabaseError.h"
#include "db/DatabaseStatement.h"

#include <QAtomicInt>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace {
QString nextConnectionName()
{
    static QAtomicInt counter;
    return QStringLiteral("quento-%1").arg(counter.fetchAndAddRelaxed(1));
}

QString describe(const QSqlError& e) { return DatabaseError::Describe(e); }
} // namespace

DatabaseConnection::DatabaseConnection() : m_name(nextConnectionName()) {}

DatabaseConnection::~DatabaseConnection()
{
    try {
        Close();
    } catch (...) {
    }
}

bool DatabaseConnection::IsOpen() const
{
    return QSqlDatabase::contains(m_name) && QSqlDatabase::database(m_name, false).isOpen();
}

void DatabaseConnection::Open(const QString& path)
{
    Close();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        if (!db.isValid()) {
            QSqlDatabase::removeDatabase(m_name);
            throw DatabaseError(QStringLiteral("No se encuentra el controlador de base de datos SQLite"));
        }
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
        if (!db.open()) {
            const QString why = describe(db.lastError());
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_name);
            throw DatabaseError(QStringLiteral("No se pudo abrir la base de datos %1: %2").arg(path, why));
        }
    }
    // SQLite opens any file lazily; reading the catalogue and switching the journal tells
    // at once whether it really is a database.
    try {
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !q.next())
            throw DatabaseError(describe(q.lastError()));
        if (!q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !q.next())
            throw DatabaseError(describe(q.lastError()));
        // Every row stands on its own once written; NORMAL keeps WAL writes fast, and
        // Checkpoint() makes a finished download durable.
        q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    } catch (const DatabaseError& e) {
        Close();
        throw DatabaseError(QStringLiteral("El archivo %1 no es una base de datos válida: %2").arg(path, e.Message()));
    }
}

void DatabaseConnection::Close()
{
    if (!QSqlDatabase::contains(m_name)) return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        if (db.isOpen()) db.close();
    }
    QSqlDatabase::removeDatabase(m_name);
}

std::unique_ptr<DatabaseStatement> DatabaseConnection::Query(const QString& sql)
{
    auto st = std::make_unique<DatabaseStatement>();
    st->Attach(*this);
    st->Prepare(sql);
    return st;
}

void DatabaseConnection::Execute(const QString& sql)
{
    if (!IsOpen()) throw DatabaseError(QStringLiteral("La base de datos no está abierta"));
    QSqlQuery q(QSqlDatabase::database(m_name, false));
    if (!q.exec(sql)) throw DatabaseError(describe(q.lastError()));
    m_changes = q.numRowsAffected() < 0 ? 0 : q.numRowsAffected();
}

bool DatabaseConnection::Checkpoint() noexcept
{
    if (!IsOpen()) return false;
    // PASSIVE copies what no reader still needs and never waits: a report held open by
    // another process must not turn a stored download into a failure.
    QSqlQuery q(QSqlDatabase::database(m_name, false));
    if (!q.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)")) || !q.next()) return false;
    return q.value(0).toInt() == 0;
}

void DatabaseConnection::SetDurableCommits(bool on)
{
    Execute(on ? QStringLiteral("PRAGMA synchronous=FULL") : QStringLiteral("PRAGMA synchronous=NORMAL"));
}

void DatabaseConnection::Rollback() noexcept
{
    if (!IsOpen()) return;
    QSqlQuery q(QSqlDatabase::database(m_name, false));
    q.exec(QStringLiteral("ROLLBACK"));
}
