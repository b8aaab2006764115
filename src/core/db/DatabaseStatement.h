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

    std::unique_ptr<QSqlQuery> m_query;
    DatabaseConnection* m_connection = nullptr;
    bool m_executed = false;
    bool m_finished = false;
    DatabaseEngine m_engine = DatabaseEngine::SQLite;
};
