#include "db/DatabaseStatement.h"

#include "db/DatabaseConnection.h"
#include "db/DatabaseError.h"
#include "db/ServerSession.h"
#include "db/JournalGuard.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlRecord>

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
    detach();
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

void DatabaseStatement::Prepare(const QString& sql)
{
    requireQuery();
    m_sql = sql;
    m_values.clear();
    if (m_engine == DatabaseEngine::PostgreSQL) {
        if (!prepareOnServer()) fail(QStringLiteral("Error al preparar la consulta"));
    } else if (!m_query->prepare(sql)) {
        fail(QStringLiteral("Error al preparar la consulta"));
    }
    m_executed = m_finished = false;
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
    m_query->finish();
    m_executed = m_finished = false;
}

void DatabaseStatement::keep(qint16 position, const QVariant& value)
{
    if (m_engine != DatabaseEngine::PostgreSQL) return;
    if (m_values.size() < position) m_values.resize(position);
    m_values[position - 1] = value;
}

void DatabaseStatement::Bind(qint16 position, const QVariant& value, qint16 type)
{
    requireQuery();
    if (position < 1) throw DatabaseError(QStringLiteral("Posición de parámetro inválida"));
    if (type == Integer) {
        bool ok = false;
        const qlonglong v = value.toLongLong(&ok);
        if (!ok) throw DatabaseError(QStringLiteral("Valor entero inválido en el parámetro %1").arg(position));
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
        QString text = QString::fromLatin1(bytes);
        if (text.isNull()) text = QLatin1String(""); // an empty text is a text, not NULL
        m_query->bindValue(position - 1, text);
        keep(position, text);
    } else {
        throw DatabaseError(QStringLiteral("Tipo de valor desconocido: %1").arg(type));
    }
}

qint16 DatabaseStatement::Step()
{
    requireQuery();
    if (!m_executed) {
        if (m_engine == DatabaseEngine::PostgreSQL && m_generation != m_connection->Generation() && !prepareAgain())
            fail(QStringLiteral("Error al preparar la consulta"));
        // A write outside a transaction is checked as Execute checks its statements.
        if (m_engine == DatabaseEngine::SQLite && m_connection && JournalGuard::MayWrite(*m_query))
            m_connection->RequireAttachedJournal();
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
    requireQuery();
    if (!m_executed || m_finished || !m_query->isValid())
        throw DatabaseError(QStringLiteral("No hay fila actual para leer la columna %1").arg(name));
    const QSqlRecord rec = m_query->record();
    const int index = rec.indexOf(name);
    if (index < 0) throw DatabaseError(QStringLiteral("Columna inexistente: %1").arg(name));
    const QVariant v = m_query->value(index);
    if (type == Integer) return v.isNull() ? QVariant(qlonglong(0)) : QVariant(v.toLongLong());
    if (type == Text) return QVariant(v.toString().toLatin1());
    throw DatabaseError(QStringLiteral("Tipo de valor desconocido: %1").arg(type));
}

qint32 DatabaseStatement::Changes() const
{
    if (!m_query || !m_executed) return 0;
    const int n = m_query->numRowsAffected();
    return n < 0 ? 0 : n;
}

void DatabaseStatement::Close()
{
    if (m_query) m_query->finish();
    m_query.reset();
    detach();
    m_executed = m_finished = false;
}
