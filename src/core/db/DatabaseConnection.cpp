#include "db/DatabaseConnection.h"

#include "db/DatabaseError.h"
#include "db/DatabaseSchema.h"
#include "db/DatabaseStatement.h"
#include "db/ServerSession.h"
#include "db/JournalGuard.h"

#include <QAtomicInt>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStorageInfo>
#include <QFileInfo>

#include <atomic>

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
    for (DatabaseStatement* st : std::as_const(m_statements)) st->m_connection = nullptr;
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
    if (m_session && m_connected && m_session->IsLost()) {
        const QString why = reconnect();
        if (!why.isEmpty()) throw DatabaseError(DatabaseError::LostServerText() + QStringLiteral(": ") + why);
    }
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
        // SQLite makes a new file 0644, whatever the umask; made here first (empty, which
        // SQLite takes for a new database), it gets the mode every other file of the folder
        // gets, so a folder a group shares shares its database too. SQLite gives its journal
        // files the database's mode.
        if (!QFileInfo::exists(path)) (void)QFile(path).open(QIODevice::WriteOnly | QIODevice::NewOnly);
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
    QSqlError failure;
    bool failed = false;
    {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        const auto run = [&](const QString& sql) {
            if (q.exec(sql) && q.next()) return true;
            failure = q.lastError();
            failed = true;
            return false;
        };
        // Every row stands on its own once written; NORMAL keeps WAL writes fast, and
        // Checkpoint() makes a finished download durable.
        if (run(QStringLiteral("PRAGMA journal_mode=WAL")) && run(QStringLiteral("SELECT count(*) FROM sqlite_master")))
            q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    }
    if (failed) {
        Close();
        throw DatabaseError(OpenFailureText(path, failure));
    }
    m_path = path;
    m_journal = std::make_unique<JournalGuard>(path);
}

QString DatabaseConnection::OpenFailureText(const QString& path, const QSqlError& error)
{
    bool numeric = false;
    const int code = error.nativeErrorCode().toInt(&numeric) & 0xFF;
    QString why = DatabaseError::Describe(error);
    // Only what SQLite found in the file says it is not a database; a full disk or a refused
    // journal file is told as what it is.
    if (!numeric || code == 26 /* SQLITE_NOTADB */ || code == 11 /* SQLITE_CORRUPT */)
        return QStringLiteral("El archivo %1 no es una base de datos válida: %2").arg(path, why);
    // Making the journal files on a full disk fails as a mere "disk I/O error".
    const QStorageInfo disk(QFileInfo(path).absolutePath());
    constexpr qint64 kNearlyFull = 64 * 1024;
    if ((code == 10 /* SQLITE_IOERR */ || code == 14 /* SQLITE_CANTOPEN */) && disk.isValid() &&
        disk.bytesAvailable() < kNearlyFull)
        why = QStringLiteral("el disco está lleno (%1)").arg(error.databaseText().trimmed());
    return QStringLiteral("No se pudo abrir la base de datos %1: %2").arg(path, why);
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
    m_session = std::make_unique<ServerSession>();
    // The server's notices ("already exists, skipping") would reach the operator's terminal
    // through libpq; warnings and errors still come.
    try {
        Execute(QStringLiteral("SET client_min_messages TO warning"));
    } catch (const DatabaseError&) {
        Close();
        throw;
    }
}

namespace {
std::atomic<quint64> g_closes{0};
}

quint64 DatabaseConnection::Closes() { return g_closes.load(std::memory_order_acquire); }

void DatabaseConnection::Close()
{
    g_closes.fetch_add(1, std::memory_order_acq_rel);
    m_connected = false;
    m_session.reset();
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
    // Tables are declared once, in SQLite's words; a server gets them with the same meaning.
    const QString text = m_engine == Engine::PostgreSQL ? DatabaseSchema::ServerText(sql) : sql;
    QSqlQuery q(QSqlDatabase::database(m_name, false));
    if (!q.exec(text)) {
        if (!m_session || !MayRunAgain(q.lastError(), text, ServerSession::Repeatable(text)))
            throw DatabaseError(DatabaseError::Describe(q.lastError(), m_engine));
        q = QSqlQuery(QSqlDatabase::database(m_name, false));
        if (!q.exec(text)) throw DatabaseError(DatabaseError::Describe(q.lastError(), m_engine));
    }
    if (m_session) m_session->Ran(text);
    m_changes = q.numRowsAffected() < 0 ? 0 : q.numRowsAffected();
}

bool DatabaseConnection::MayRunAgain(const QSqlError& error, const QString& sql, bool repeatable)
{
    if (!m_session || !ServerSession::Lost(error)) return false;
    const bool inTransaction = m_session->InTransaction();
    m_session->MarkLost();
    const QString back = reconnect();
    const QString detail = (error.databaseText().isEmpty() ? error.text() : error.databaseText()).simplified();
    if (!repeatable || inTransaction) throw DatabaseError(ServerSession::LostWriteText(inTransaction, sql, detail));
    if (!back.isEmpty()) throw DatabaseError(DatabaseError::LostServerText() + QStringLiteral(": ") + back);
    return true;
}

QString DatabaseConnection::reconnect() const
{
    // The lost session's statements go with its driver, which is replaced by a copy of its
    // settings: freed through a driver that had connected again, each would ask the new
    // session to drop a server statement it never had (Qt's "Unable to free statement").
    const QString spare = m_name + QStringLiteral("-nueva");
    QSqlDatabase::cloneDatabase(m_name, spare);
    QSqlDatabase::removeDatabase(m_name);
    QSqlDatabase::cloneDatabase(spare, m_name);
    QSqlDatabase::removeDatabase(spare);
    for (DatabaseStatement* st : std::as_const(m_statements)) st->forgetServerStatement();
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    return m_session->Reconnect(db);
}

int DatabaseConnection::Generation() const { return m_session ? m_session->Generation() : 0; }

bool DatabaseConnection::ConnectionLost() const { return m_session && m_session->IsLost(); }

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
        // A connection made again after a loss keeps the setting.
        if (m_session) m_session->SetDurable(on);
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
    if (m_session && m_session->TakeLostTransaction()) return; // it went with the old connection
    QSqlQuery q(QSqlDatabase::database(m_name, false));
    // A server connection found gone here is made again by the next statement.
    if (!q.exec(QStringLiteral("ROLLBACK")) && m_session && ServerSession::Lost(q.lastError())) m_session->MarkLost();
    if (m_session) m_session->Ran(QStringLiteral("ROLLBACK"));
}
