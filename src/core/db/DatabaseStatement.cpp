#include "db/DatabaseStatement.h"

#include "db/DatabaseConnection.h"
#include "db/DatabaseError.h"
#include "db/ServerSession.h"
#include "db/JournalGuard.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>
#include <QSqlResult>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstring>

namespace {

bool ascii(const char* p, qsizetype n)
{
    unsigned char any = 0;
    for (qsizetype i = 0; i < n; ++i) any |= static_cast<unsigned char>(p[i]);
    return any < 0x80;
}

// A text as SQLite keeps it (UTF-8) back to its bytes: character n is byte n; a character
// past 255, which no byte gives, reads as '?'.
QByteArray latin1FromUtf8(const unsigned char* p, int n)
{
    const char* c = reinterpret_cast<const char*>(p);
    if (ascii(c, n)) return QByteArray(c, n);
    return QString::fromUtf8(c, n).toLatin1();
}

// Byte n as the character n, in UTF-8.
void utf8FromLatin1(const QByteArray& in, QByteArray* out)
{
    out->resize(in.size() * 2);
    char* o = out->data();
    for (const char ch : in) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            *o++ = char(b);
        } else {
            *o++ = char(0xC0 | (b >> 6));
            *o++ = char(0x80 | (b & 0x3F));
        }
    }
    out->resize(o - out->constData());
}

} // namespace

DatabaseStatement::~DatabaseStatement() { Close(); }

void DatabaseStatement::detach()
{
    if (m_connection) m_connection->m_statements.remove(this);
    m_connection = nullptr;
}

void DatabaseStatement::forgetServerStatement()
{
    if (!m_query || (m_executed && !m_finished)) return;
    m_query = std::make_unique<QSqlQuery>(QSqlDatabase::database(m_connection->ConnectionName(), false));
    m_query->setForwardOnly(false);
    m_executed = m_finished = false;
}

void DatabaseStatement::failNative(const QString& what, int code) const
{
    sqlite3* db = m_native ? sqlite3_db_handle(m_native) : nullptr;
    const QString text = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(code));
    const int native = db ? sqlite3_extended_errcode(db) : code;
    const QSqlError error(QString(), text, QSqlError::StatementError, QString::number(native));
    QString why = what;
    const QString described = DatabaseError::Describe(error, m_engine);
    if (!described.isEmpty()) why += QStringLiteral(": ") + described;
    throw DatabaseError(why);
}

void DatabaseStatement::fail(const QString& what) const
{
    QString why = what;
    if (m_query) {
        const QString text = DatabaseError::Describe(m_query->lastError(), m_engine);
        if (!text.isEmpty()) why += QStringLiteral(": ") + text;
    }
    throw DatabaseError(why);
}

void DatabaseStatement::requireQuery() const
{
    if (!m_query) throw DatabaseError(QStringLiteral("La sentencia no está preparada"));
    if (m_engine == DatabaseEngine::PostgreSQL && !m_connection)
        throw DatabaseError(QStringLiteral("La base de datos no está abierta"));
}

void DatabaseStatement::Attach(DatabaseConnection& connection)
{
    connection.RequireOpen();
    Close(); // whatever it ran before is let go
    m_engine = connection.Kind();
    m_connection = &connection;
    connection.m_statements.insert(this);
    m_generation = connection.Generation();
    m_query = std::make_unique<QSqlQuery>(QSqlDatabase::database(connection.ConnectionName(), false));
    // A server's forward-only result streams row by row and is dropped by the next statement
    // on the connection; SQLite's rows stay readable beside other statements. A server's
    // result is therefore taken whole, so a loop may run other statements between its rows.
    m_query->setForwardOnly(m_engine == DatabaseEngine::SQLite);
    m_executed = m_finished = false;
}

void DatabaseStatement::Prepare(const QString& sql) { prepare(sql, false); }

void DatabaseStatement::PrepareStreamed(const QString& sql) { prepare(sql, true); }

void DatabaseStatement::prepare(const QString& sql, bool streamed)
{
    requireQuery();
    m_sql = sql;
    m_values.clear();
    m_native = nullptr; // finalised by the SQL module as it prepares the new one
    m_columns.clear();
    m_columnCount = -1;
    closeCursor();
    m_executed = m_finished = false;
    m_cursorSql.clear();
    if (m_engine == DatabaseEngine::PostgreSQL && streamed) {
        // Run through a cursor, a chunk of rows at a time (see Step): a text with the values
        // written in, since a server cannot prepare a cursor's declaration.
        m_cursorSql = sql.trimmed();
        if (m_cursorSql.endsWith(QLatin1Char(';'))) m_cursorSql.chop(1);
        m_literals = QList<QString>(m_cursorSql.count(QLatin1Char('?')));
        return;
    }
    if (m_engine == DatabaseEngine::PostgreSQL) {
        if (!prepareOnServer()) fail(QStringLiteral("Error al preparar la consulta"));
        return;
    }
    if (!m_query->prepare(sql)) fail(QStringLiteral("Error al preparar la consulta"));
    m_native = liveNative();
    m_nativeCheckedAt = DatabaseConnection::Closes();
    if (!m_native) throw DatabaseError(QStringLiteral("Error al preparar la consulta: sin sentencia de SQLite"));
    m_bound.assign(size_t(sqlite3_bind_parameter_count(m_native)), 0);
    m_held.assign(m_bound.size(), QByteArray());
}

sqlite3_stmt* DatabaseStatement::liveNative() const
{
    const QVariant handle = m_query && m_query->result() ? m_query->result()->handle() : QVariant();
    if (!handle.isValid() || std::strcmp(handle.typeName(), "sqlite3_stmt*") != 0) return nullptr;
    return *static_cast<sqlite3_stmt* const*>(handle.constData());
}

void DatabaseStatement::requireNative() const
{
    // Closing the connection finalises its statements: this one is gone with it. Only a close
    // can do that, so the handle is looked up again only after one (a save binds ~500,000
    // values: the look-up on each cost more than the binding).
    const quint64 closes = DatabaseConnection::Closes();
    if (closes == m_nativeCheckedAt) return;
    if (liveNative() != m_native) throw DatabaseError(QStringLiteral("La conexión con la base de datos está cerrada"));
    m_nativeCheckedAt = closes;
}

bool DatabaseStatement::prepareOnServer()
{
    // A server prepares on the connection: one found gone is made again, and preparing twice
    // changes nothing.
    if (m_query->prepare(m_sql)) return true;
    return m_connection->MayRunAgain(m_query->lastError(), m_sql, true) && prepareAgain();
}

bool DatabaseStatement::prepareAgain()
{
    m_connection->RequireOpen();
    m_generation = m_connection->Generation();
    m_query = std::make_unique<QSqlQuery>(QSqlDatabase::database(m_connection->ConnectionName(), false));
    m_query->setForwardOnly(false);
    if (!m_query->prepare(m_sql)) return false;
    for (int i = 0; i < m_values.size(); ++i)
        if (m_values.at(i).isValid()) m_query->bindValue(i, m_values.at(i));
    return true;
}

void DatabaseStatement::Reset()
{
    requireQuery();
    closeCursor();
    if (m_native) requireNative();
    if (m_native) sqlite3_reset(m_native);
    else m_query->finish();
    m_executed = m_finished = false;
}

void DatabaseStatement::keep(qint16 position, const QVariant& value)
{
    if (m_engine != DatabaseEngine::PostgreSQL) return;
    if (m_values.size() < position) m_values.resize(position);
    m_values[position - 1] = value;
}

void DatabaseStatement::bindNative(int position, const QByteArray& latin1)
{
    if (position > int(m_bound.size()))
        failNative(QStringLiteral("Error al asignar el parámetro %1").arg(position), SQLITE_RANGE);
    // The text stays held here until the next value at its place, so SQLite need not copy it.
    QByteArray& held = m_held[size_t(position - 1)];
    if (ascii(latin1.constData(), latin1.size()))
        held = latin1;
    else
        utf8FromLatin1(latin1, &held);
    // An empty text is a text, not NULL.
    const int rc = sqlite3_bind_text(m_native, position, held.isEmpty() ? "" : held.constData(), int(held.size()),
                                     SQLITE_STATIC);
    if (rc != SQLITE_OK) failNative(QStringLiteral("Error al asignar el parámetro %1").arg(position), rc);
    m_bound[size_t(position - 1)] = 1;
}

void DatabaseStatement::Bind(qint16 position, const QVariant& value, qint16 type)
{
    requireQuery();
    if (position < 1) throw DatabaseError(QStringLiteral("Posición de parámetro inválida"));
    if (type == Integer) {
        bool ok = false;
        const qlonglong v = value.toLongLong(&ok);
        if (!ok) throw DatabaseError(QStringLiteral("Valor entero inválido en el parámetro %1").arg(position));
        if (!m_cursorSql.isEmpty()) {
            literal(position, QString::number(v));
            return;
        }
        if (m_native) {
            requireNative();
            const int rc = sqlite3_bind_int64(m_native, position, v);
            if (rc != SQLITE_OK) failNative(QStringLiteral("Error al asignar el parámetro %1").arg(position), rc);
            m_bound[size_t(position - 1)] = 1;
            return;
        }
        m_query->bindValue(position - 1, v);
        keep(position, v);
    } else if (type == Text) {
        // Bytes stay bytes: byte n becomes the character n.
        const QByteArray bytes = value.typeId() == QMetaType::QByteArray ? value.toByteArray()
                                                                          : value.toString().toLatin1();
        // A server's texts end at a zero byte; SQLite keeps it. Refused rather than cut.
        if (m_engine == DatabaseEngine::PostgreSQL && bytes.contains('\0'))
            throw DatabaseError(QStringLiteral("El texto del parámetro %1 tiene un byte 0, que el servidor de base de datos "
                                               "no guarda").arg(position));
        if (m_native) {
            requireNative();
            bindNative(position, bytes);
            return;
        }
        if (!m_cursorSql.isEmpty()) {
            QSqlField field(QString(), QMetaType(QMetaType::QString));
            field.setValue(QString::fromLatin1(bytes.isNull() ? QByteArray("") : bytes));
            literal(position, m_query->driver()->formatValue(field));
            return;
        }
        QString text = QString::fromLatin1(bytes);
        if (text.isNull()) text = QLatin1String(""); // an empty text is a text, not NULL
        m_query->bindValue(position - 1, text);
        keep(position, text);
    } else {
        throw DatabaseError(QStringLiteral("Tipo de valor desconocido: %1").arg(type));
    }
}

void DatabaseStatement::literal(int position, const QString& text)
{
    if (position > m_literals.size()) throw DatabaseError(QStringLiteral("Posición de parámetro inválida"));
    m_literals[position - 1] = text;
}

PGconn* DatabaseStatement::serverConnection() const
{
    if (!m_query->driver() || !m_query->driver()->isOpen()) return nullptr;
    const QVariant handle = m_query->driver()->handle();
    // Qt names the type by its struct ("pg_conn*") or by libpq's typedef, as it was built.
    if (!handle.isValid() ||
        (std::strcmp(handle.typeName(), "PGconn*") != 0 && std::strcmp(handle.typeName(), "pg_conn*") != 0))
        return nullptr;
    return *static_cast<PGconn* const*>(handle.constData());
}

void DatabaseStatement::failServer(const QString& what, PGresult* result) const
{
    PGconn* conn = serverConnection();
    const QString text = QString::fromUtf8(result ? PQresultErrorMessage(result) : conn ? PQerrorMessage(conn) : "");
    const QString state = QString::fromLatin1(result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr);
    if (result) PQclear(result);
    QString why = what;
    const QString described = DatabaseError::Describe(QSqlError(QString(), text, QSqlError::StatementError, state), m_engine);
    if (!described.isEmpty()) why += QStringLiteral(": ") + described;
    throw DatabaseError(why);
}

void DatabaseStatement::closeCursor() noexcept
{
    if (m_chunk) PQclear(m_chunk);
    m_chunk = nullptr;
    m_chunkRow = -1;
    if (m_cursor.isEmpty()) return;
    // Its rows are of no more use; in a failed transaction the server dropped it already.
    if (PGconn* conn = serverConnection()) PQclear(PQexec(conn, (QByteArrayLiteral("CLOSE ") + m_cursor.toLatin1()).constData()));
    m_cursor.clear();
}

bool DatabaseStatement::stepCursor()
{
    if (m_finished) return false;
    PGconn* conn = serverConnection();
    if (!conn) throw DatabaseError(QStringLiteral("Error al ejecutar la consulta: sin conexión con el servidor"));
    if (!m_executed) {
        // The query's text with its values written in where its marks stand.
        QString sql;
        sql.reserve(m_cursorSql.size() + 64);
        qsizetype n = 0;
        bool quoted = false;
        for (const QChar c : m_cursorSql) {
            if (c == QLatin1Char('\'')) quoted = !quoted;
            if (c != QLatin1Char('?') || quoted) {
                sql += c;
                continue;
            }
            if (m_literals.at(n).isNull())
                throw DatabaseError(QStringLiteral("Error al ejecutar la consulta: falta el valor de un parámetro"));
            sql += m_literals.at(n++);
        }
        static QAtomicInt serial;
        const QString name = QStringLiteral("quento_filas_%1").arg(serial.fetchAndAddRelaxed(1) + 1);
        // WITH HOLD: the cursor lives across the transactions around it, so other statements
        // may run between its rows; the server keeps its rows, not this program.
        const QByteArray declare =
            QStringLiteral("DECLARE %1 NO SCROLL CURSOR WITH HOLD FOR %2").arg(name, sql).toUtf8();
        PGresult* r = PQexec(conn, declare.constData());
        if (PQresultStatus(r) != PGRES_COMMAND_OK) failServer(QStringLiteral("Error al ejecutar la consulta"), r);
        PQclear(r);
        m_cursor = name;
        m_executed = true;
    }
    for (;;) {
        if (m_chunk && ++m_chunkRow < PQntuples(m_chunk)) return true;
        // A chunk shorter than asked for was the last.
        if (m_chunk && PQntuples(m_chunk) < kCursorChunk) break;
        if (m_chunk) PQclear(m_chunk);
        const QByteArray fetch = "FETCH FORWARD " + QByteArray::number(kCursorChunk) + " FROM " + m_cursor.toLatin1();
        m_chunk = PQexec(conn, fetch.constData());
        m_chunkRow = -1;
        if (PQresultStatus(m_chunk) != PGRES_TUPLES_OK) {
            PGresult* r = m_chunk;
            m_chunk = nullptr;
            failServer(QStringLiteral("Error al leer la consulta"), r);
        }
        if (PQntuples(m_chunk) == 0) break;
    }
    m_finished = true;
    closeCursor();
    return false;
}

qint16 DatabaseStatement::Step()
{
    requireQuery();
    if (!m_cursorSql.isEmpty()) return stepCursor() ? 0 : 1;
    if (m_native) {
        if (m_finished) return 1;
        // Every step, not only the first: a statement left on a row when its connection closed
        // must not step a finalised handle.
        requireNative();
        if (!m_executed) {
            for (const char b : m_bound)
                if (!b) throw DatabaseError(QStringLiteral("Error al ejecutar la consulta: falta el valor de un parámetro"));
            // A write outside a transaction is checked as Execute checks its statements.
            if (m_connection && JournalGuard::MayWrite(*m_query)) m_connection->RequireAttachedJournal();
        }
        const int rc = sqlite3_step(m_native);
        const bool first = !m_executed;
        m_executed = true;
        if (rc == SQLITE_ROW) return 0;
        m_finished = true;
        if (rc != SQLITE_DONE) {
            const QString what = first ? QStringLiteral("Error al ejecutar la consulta") : QStringLiteral("Error al leer la consulta");
            failNative(what, rc);
        }
        m_changes = sqlite3_changes(sqlite3_db_handle(m_native));
        return 1;
    }
    if (!m_executed) {
        // A server connection found gone is made again first; one made again since this was
        // prepared gets it prepared again.
        if (m_engine == DatabaseEngine::PostgreSQL && m_connection) m_connection->RequireOpen();
        if (m_engine == DatabaseEngine::PostgreSQL && m_generation != m_connection->Generation() && !prepareAgain())
            fail(QStringLiteral("Error al preparar la consulta"));
        // A write outside a transaction is checked as Execute checks its statements.
        if (m_engine == DatabaseEngine::SQLite && m_connection && JournalGuard::MayWrite(*m_query))
            m_connection->RequireAttachedJournal();
        // A closed connection's driver has nothing to run it on (the server's would crash).
        if (!m_query->driver() || !m_query->driver()->isOpen())
            throw DatabaseError(QStringLiteral("La conexión con la base de datos está cerrada"));
        if (!m_query->exec()) {
            // A read whose connection was gone runs once more on the new one; a write raises there.
            if (m_engine != DatabaseEngine::PostgreSQL ||
                !m_connection->MayRunAgain(m_query->lastError(), m_sql, ServerSession::Repeatable(m_sql)) ||
                !prepareAgain() || !m_query->exec())
                fail(QStringLiteral("Error al ejecutar la consulta"));
        }
        m_executed = true;
        if (!m_query->isSelect()) {
            m_finished = true;
            return 1;
        }
    }
    if (m_finished) return 1;
    if (m_query->next()) return 0;
    if (m_query->lastError().isValid()) fail(QStringLiteral("Error al leer la consulta"));
    m_finished = true;
    return 1;
}

QVariant DatabaseStatement::Column(const QString& name, qint16 type) const
{
    if (type == Integer) return QVariant(ColumnInt(ColumnIndex(name)));
    if (type == Text) return QVariant(ColumnText(ColumnIndex(name)));
    throw DatabaseError(QStringLiteral("Tipo de valor desconocido: %1").arg(type));
}

int DatabaseStatement::ColumnIndex(const QString& name) const
{
    requireQuery();
    if (!m_executed || m_finished || (!m_native && !m_chunk && !m_query->isValid()))
        throw DatabaseError(QStringLiteral("No hay fila actual para leer la columna %1").arg(name));
    if (m_columns.isEmpty()) {
        // The columns a statement yields stay the same from row to row.
        if (m_native) {
            requireNative();
            for (int i = sqlite3_column_count(m_native) - 1; i >= 0; --i)
                m_columns.insert(QString::fromUtf8(sqlite3_column_name(m_native, i)).toLower(), i);
        } else if (m_chunk) {
            for (int i = PQnfields(m_chunk) - 1; i >= 0; --i)
                m_columns.insert(QString::fromUtf8(PQfname(m_chunk, i)).toLower(), i);
        } else {
            const QSqlRecord rec = m_query->record();
            for (int i = rec.count() - 1; i >= 0; --i) m_columns.insert(rec.fieldName(i).toLower(), i);
        }
    }
    // Names come in lower case almost always: no lowered copy per row and column then.
    int index = m_columns.value(name, -1);
    if (index < 0) index = m_columns.value(name.toLower(), -1);
    if (index < 0) throw DatabaseError(QStringLiteral("Columna inexistente: %1").arg(name));
    return index;
}

void DatabaseStatement::requireRow(int index) const
{
    requireQuery();
    if (!m_executed || m_finished || (!m_native && !m_chunk && !m_query->isValid()))
        throw DatabaseError(QStringLiteral("No hay fila actual para leer la columna %1").arg(index + 1));
    if (m_columnCount < 0)
        m_columnCount = m_native ? sqlite3_column_count(m_native) : m_chunk ? PQnfields(m_chunk) : m_query->record().count();
    if (index < 0 || index >= m_columnCount) throw DatabaseError(QStringLiteral("Columna inexistente: %1").arg(index + 1));
}

qint64 DatabaseStatement::ColumnInt(int index) const
{
    if (m_native && m_executed && !m_finished) requireNative();
    if (m_native && m_executed && !m_finished && index >= 0 && index < sqlite3_column_count(m_native))
        return sqlite3_column_int64(m_native, index);
    requireRow(index);
    if (m_chunk) {
        if (PQgetisnull(m_chunk, m_chunkRow, index)) return 0;
        bool ok = false;
        const qint64 v = QByteArray::fromRawData(PQgetvalue(m_chunk, m_chunkRow, index),
                                                 PQgetlength(m_chunk, m_chunkRow, index)).toLongLong(&ok);
        return ok ? v : 0;
    }
    const QVariant v = m_query->value(index);
    return v.isNull() ? 0 : v.toLongLong();
}

QByteArray DatabaseStatement::ColumnText(int index) const
{
    if (m_native && m_executed && !m_finished) requireNative();
    if (m_native && m_executed && !m_finished && index >= 0 && index < sqlite3_column_count(m_native)) {
        const unsigned char* p = sqlite3_column_text(m_native, index);
        if (!p) return QByteArray();
        return latin1FromUtf8(p, sqlite3_column_bytes(m_native, index));
    }
    requireRow(index);
    if (m_chunk) {
        if (PQgetisnull(m_chunk, m_chunkRow, index)) return QByteArray();
        return latin1FromUtf8(reinterpret_cast<const unsigned char*>(PQgetvalue(m_chunk, m_chunkRow, index)),
                              PQgetlength(m_chunk, m_chunkRow, index));
    }
    return m_query->value(index).toString().toLatin1();
}

qint32 DatabaseStatement::Changes() const
{
    if (!m_query || !m_executed) return 0;
    if (m_native) return m_finished && sqlite3_column_count(m_native) == 0 ? m_changes : 0;
    const int n = m_query->numRowsAffected();
    return n < 0 ? 0 : n;
}

void DatabaseStatement::Close()
{
    if (m_query) closeCursor();
    m_cursorSql.clear();
    if (m_native && liveNative() == m_native) sqlite3_reset(m_native);
    m_native = nullptr;
    m_columns.clear();
    m_columnCount = -1;
    if (m_query) m_query->finish();
    m_query.reset();
    detach();
    m_executed = m_finished = false;
}
