#include "db/DatabaseConnection.h"

#include "db/DatabaseError.h"
#include "db/DatabaseSchema.h"
#include "db/DatabaseStatement.h"
#include "db/JournalGuard.h"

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

void DatabaseConnection::RequireOpen() const
{
    if (IsOpen()) return;
    if (m_connected && m_engine == Engine::PostgreSQL) throw DatabaseError(DatabaseError::LostServerText());
    throw DatabaseError(QStringLiteral("La base de datos no está abierta"));
}

void DatabaseConnection::Open(const QString& path)
{
    Close();
    m_engine = Engine::SQLite;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        if (!db.isValid()) {
            QSqlDatabase::removeDatabase(m_name);
            throw DatabaseError(QStringLiteral("No se encuentra el controlador de base de datos SQLite"));
        }
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
        if (!db.open()) {
            const QString why = DatabaseError::Describe(db.lastError());
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_name);
            throw DatabaseError(QStringLiteral("No se pudo abrir la base de datos %1: %2").arg(path, why));
        }
    }
    m_connected = true;
    // SQLite opens any file lazily; reading the catalogue and switching the journal tells
    // at once whether it really is a database.
    try {
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !q.next())
            throw DatabaseError(DatabaseError::Describe(q.lastError()));
        if (!q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !q.next())
            throw DatabaseError(DatabaseError::Describe(q.lastError()));
        // Every row stands on its own once written; NORMAL keeps WAL writes fast, and
        // Checkpoint() makes a finished download durable.
        q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    } catch (const DatabaseError& e) {
        Close();
        throw DatabaseError(QStringLiteral("El archivo %1 no es una base de datos válida: %2").arg(path, e.Message()));
    }
    m_path = path;
    m_journal = std::make_unique<JournalGuard>(path);
}

QString DatabaseConnection::ReopenIfDetached()
{
    if (m_engine != Engine::SQLite || !m_journal || !IsOpen()) return {};
    if (JournalGuard::InTransaction(QSqlDatabase::database(m_name, false))) return {};
    const QString file = m_journal->Detached();
    if (file.isEmpty()) return {};
    const QString path = m_path;
    Open(path); // Close() keeps the detached journals as they are
    return QStringLiteral("Otro programa quitó o reemplazó %1 mientras esta base de datos estaba abierta: no se "
                          "escribió nada. La base de datos se abrió de nuevo; repita la operación.")
        .arg(file);
}

void DatabaseConnection::RequireAttachedJournal()
{
    const QString refusal = ReopenIfDetached();
    if (!refusal.isEmpty()) throw DatabaseError(refusal);
}

void DatabaseConnection::Open(const DatabaseServer& server)
{
    Close();
    m_engine = Engine::PostgreSQL;
    const QString problem = server.Problem();
    if (!problem.isEmpty()) throw DatabaseError(QStringLiteral("No se pudo conectar con la base de datos: %1").arg(problem));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
    if (!db.isValid()) {
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
        throw DatabaseError(QStringLiteral("No se encuentra el controlador de base de datos PostgreSQL (paquete "
                                           "libqt6sql6-psql)"));
    }
    if (!server.Host.isEmpty()) db.setHostName(server.Host);
    db.setPort(server.Port);
    db.setDatabaseName(server.Name);
    if (!server.User.isEmpty()) db.setUserName(server.User);
    db.setConnectOptions(server.ConnectOptions());
    if (!db.open()) {
        const QString why = DatabaseError::Describe(db.lastError(), Engine::PostgreSQL);
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
        throw DatabaseError(QStringLiteral("No se pudo conectar con la base de datos %1: %2").arg(server.Shown(), why));
    }
    m_connected = true;
    // The server's notices ("already exists, skipping") would reach the operator's terminal
    // through libpq; warnings and errors still come.
    try {
        Execute(QStringLiteral("SET client_min_messages TO warning"));
    } catch (const DatabaseError&) {
        Close();
        throw;
    }
}

void DatabaseConnection::Close()
{
    m_connected = false;
    const std::unique_ptr<JournalGuard> journal = std::move(m_journal);
    if (!QSqlDatabase::contains(m_name)) return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        // The last connection of a process checkpoints and removes the journal on close: with a
        // detached journal that would copy the orphan into the file and remove the journal of
        // the processes that use the file now.
        if (db.isOpen() && journal && !journal->Detached().isEmpty()) JournalGuard::KeepJournalOnClose(db);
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
    RequireOpen();
    RequireAttachedJournal();
    QSqlQuery q(QSqlDatabase::database(m_name, false));
    // Tables are declared once, in SQLite's words; a server gets them with the same meaning.
    if (!q.exec(m_engine == Engine::PostgreSQL ? DatabaseSchema::ServerText(sql) : sql)) throw DatabaseError(DatabaseError::Describe(q.lastError(), m_engine));
    m_changes = q.numRowsAffected() < 0 ? 0 : q.numRowsAffected();
}

void DatabaseConnection::BeginImmediate()
{
    Execute(m_engine == Engine::PostgreSQL ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"));
}

void DatabaseConnection::LockTable(const QString& table)
{
    if (m_engine != Engine::PostgreSQL) return;
    // SHARE ROW EXCLUSIVE conflicts with itself and with every write, not with reads.
    Execute(QStringLiteral("LOCK TABLE %1 IN SHARE ROW EXCLUSIVE MODE").arg(table));
}

void DatabaseConnection::LockKey(const QString& key)
{
    if (m_engine != Engine::PostgreSQL) return;
    // A transaction-scoped advisory lock: released by the commit or rollback, never left
    // behind by a connection that dies.
    auto st = Query(QStringLiteral("SELECT pg_advisory_xact_lock(hashtextextended(?, 0))"));
    st->Bind(1, key, DatabaseStatement::Text);
    st->Step();
    st->Reset();
}

void DatabaseConnection::EnsureTable(const QString& table, const QString& createSql)
{
    if (TableExists(table)) return;
    if (m_engine != Engine::PostgreSQL) {
        Execute(createSql);
        return;
    }
    Begin();
    try {
        LockKey(QStringLiteral("quento-crear-tabla-") + table);
        Execute(createSql);
        Commit();
    } catch (const DatabaseError&) {
        Rollback();
        throw;
    }
}

bool DatabaseConnection::Checkpoint() noexcept
{
    if (!IsOpen()) return false;
    if (m_engine == Engine::PostgreSQL) return true;
    // PASSIVE copies what no reader still needs and never waits: a report held open by
    // another process must not turn a stored download into a failure.
    QSqlQuery q(QSqlDatabase::database(m_name, false));
    if (!q.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)")) || !q.next()) return false;
    return q.value(0).toInt() == 0;
}

void DatabaseConnection::SetDurableCommits(bool on)
{
    if (m_engine == Engine::PostgreSQL) {
        // A server set to answer commits before they are on disk would turn a stored
        // download into a promise: this connection's commits wait for the server's log.
        Execute(on ? QStringLiteral("SET synchronous_commit TO on") : QStringLiteral("SET synchronous_commit TO DEFAULT"));
        return;
    }
    Execute(on ? QStringLiteral("PRAGMA synchronous=FULL") : QStringLiteral("PRAGMA synchronous=NORMAL"));
}

bool DatabaseConnection::TableExists(const QString& table)
{
    DatabaseStatement st;
    st.Attach(*this);
    if (m_engine == Engine::PostgreSQL)
        // The schemas this connection searches, as an unqualified name in a query would find it.
        st.Prepare(QStringLiteral("SELECT 1 AS n FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace s ON "
                                  "s.oid=c.relnamespace WHERE c.relname=? AND c.relkind IN ('r','p') AND "
                                  "s.nspname=ANY(current_schemas(false));"));
    else
        st.Prepare(QStringLiteral("SELECT 1 AS n FROM sqlite_master WHERE type='table' AND name=?;"));
    st.Bind(1, table.toLower().toLatin1(), DatabaseStatement::Text);
    const bool found = st.Step() == 0;
    st.Close();
    return found;
}

qint64 DatabaseConnection::LastInsertRowId()
{
    auto st = Query(m_engine == Engine::PostgreSQL ? QStringLiteral("SELECT lastval() AS n;")
                                                   : QStringLiteral("SELECT last_insert_rowid() AS n;"));
    const qint64 id = st->Step() == 0 ? st->ColumnInt(QStringLiteral("n")) : 0;
    st->Close();
    return id;
}

QString DatabaseConnection::IndexHint(const QString& index) const
{
    return m_engine == Engine::PostgreSQL ? QString() : QStringLiteral(" INDEXED BY ") + index;
}

void DatabaseConnection::Rollback() noexcept
{
    if (!IsOpen()) return;
    QSqlQuery q(QSqlDatabase::database(m_name, false));
    q.exec(QStringLiteral("ROLLBACK"));
}
