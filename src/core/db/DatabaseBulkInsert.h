#pragma once

#include "db/DatabaseStatement.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class DatabaseConnection;

// Many rows of one table inserted with a single statement, in the form the connection's engine
// takes best, chosen once at construction. A server gets each column as one array parameter
// (a round trip and a handful of bound values for the whole batch, instead of one of each per
// row and column); the file gets the rows one prepared insert at a time, which costs it
// nothing. The values stay bound parameters on both. Failures raise DatabaseError; the rows
// gathered are kept until Run succeeds or Clear.
class DatabaseBulkInsert
{
public:
    // `types` gives DatabaseStatement::Integer or ::Text for each column.
    DatabaseBulkInsert(DatabaseConnection& db, const QString& table, const QStringList& columns,
                       const QList<qint16>& types);
    ~DatabaseBulkInsert();
    DatabaseBulkInsert(const DatabaseBulkInsert&) = delete;
    DatabaseBulkInsert& operator=(const DatabaseBulkInsert&) = delete;

    // Values of the row being gathered, column by column in order; EndRow closes it.
    void AddText(const QByteArray& value);
    void AddInteger(qint64 value);
    void EndRow();
    int Rows() const { return m_rows; }
    // Inserts the rows gathered; afterwards none are.
    void Run();
    void Clear();

    // How one engine gathers the rows and sends them.
    class Form;

private:
    void expect(qint16 type, const char* what) const;

    DatabaseConnection& m_db;
    QList<qint16> m_types;
    std::unique_ptr<Form> m_form;
    QString m_sql;
    std::unique_ptr<DatabaseStatement> m_st; // prepared at the first Run
    int m_column = 0;
    int m_rows = 0;
};
