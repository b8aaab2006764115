#pragma once

#include "db/DatabaseEngine.h"

#include <QByteArray>
#include <QSqlQuery>
#include <QVariant>
#include <memory>

class DatabaseConnection;

// One statement, used for one operation. Value type codes: 1 integer, 4 text.
// Texts are bytes: each byte is stored as one character, so 8-bit texts come back unchanged.
class DatabaseStatement
{
public:
    enum Type : qint16 { Integer = 1, Text = 4 };

    DatabaseStatement() = default;
    ~DatabaseStatement();
    DatabaseStatement(const DatabaseStatement&) = delete;
    DatabaseStatement& operator=(const DatabaseStatement&) = delete;

    void Attach(DatabaseConnection& connection);
    void Prepare(const QString& sql);
    void Reset();
    void Bind(qint16 position, const QVariant& value, qint16 type);
    // Query: 0 while on a row, nonzero once no row is left. Write: runs it.
    qint16 Step();
    QVariant Column(const QString& name, qint16 type) const;
    qint64 ColumnInt(const QString& name) const { return Column(name, Integer).toLongLong(); }
    QByteArray ColumnText(const QString& name) const { return Column(name, Text).toByteArray(); }
    // Rows deleted or changed by a write once it has run.
    qint32 Changes() const;
    void Close();

private:
    friend class DatabaseConnection;
    void requireQuery() const;
    void fail(const QString& what) const;
    // On a server connection made again since the statement was prepared: a new query on it,
    // prepared with the same text and values. False when the prepare fails.
    bool prepareAgain();
    bool prepareOnServer();
    // The connection is closed to be made again: the query lets go of its prepared statement
    // now, and prepares again before it runs (unless it holds rows already read).
    void forgetServerStatement();
    void detach();
    void keep(qint16 position, const QVariant& value);

    std::unique_ptr<QSqlQuery> m_query;
    DatabaseConnection* m_connection = nullptr;
    QString m_sql;
    QVariantList m_values; // bound so far, by position: a statement prepared again gets them back
    int m_generation = 0;
    bool m_executed = false;
    bool m_finished = false;
    DatabaseEngine m_engine = DatabaseEngine::SQLite;
};
