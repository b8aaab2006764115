#pragma once

#include "db/DatabaseEngine.h"

#include <QByteArray>
#include <QHash>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <memory>
#include <vector>

struct sqlite3_stmt;
struct pg_conn;
struct pg_result;

class DatabaseConnection;

// One statement, used for one operation. Value type codes: 1 integer, 4 text.
// Texts are bytes: each byte is stored as one character, so 8-bit texts come back unchanged.
// On the file the statement runs straight on SQLite's own (binds, steps and columns as UTF-8
// bytes, no per-value conversion through the SQL module); the SQL module still prepares it
// and owns it, so closing the connection finalises it as before.
class DatabaseStatement
{
public:
    enum Type : qint16 { Integer = 1, Text = 4 };
    // Rows a server hands over at a time for PrepareStreamed.
    static constexpr int kCursorChunk = 5000;

    DatabaseStatement() = default;
    ~DatabaseStatement();
    DatabaseStatement(const DatabaseStatement&) = delete;
    DatabaseStatement& operator=(const DatabaseStatement&) = delete;

    void Attach(DatabaseConnection& connection);
    void Prepare(const QString& sql);
    // The same for a query of many rows: a server's rows come kCursorChunk at a time through
    // a cursor instead of all at once, so memory stays flat whatever their number; other
    // statements may still run between them. The file reads row by row anyway.
    void PrepareStreamed(const QString& sql);
    void Reset();
    void Bind(qint16 position, const QVariant& value, qint16 type);
    // Query: 0 while on a row, nonzero once no row is left. Write: runs it.
    qint16 Step();
    QVariant Column(const QString& name, qint16 type) const;
    qint64 ColumnInt(const QString& name) const { return ColumnInt(ColumnIndex(name)); }
    QByteArray ColumnText(const QString& name) const { return ColumnText(ColumnIndex(name)); }
    // The position of a column of the current row, looked up once per statement: a loop reads
    // its columns by position.
    int ColumnIndex(const QString& name) const;
    qint64 ColumnInt(int index) const;
    QByteArray ColumnText(int index) const;
    // Rows deleted or changed by a write once it has run.
    qint32 Changes() const;
    void Close();

private:
    friend class DatabaseConnection;
    void requireQuery() const;
    void requireRow(int index) const;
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

    void failNative(const QString& what, int code) const;
    void prepare(const QString& sql, bool streamed);
    void bindNative(int position, const QByteArray& latin1);
    sqlite3_stmt* liveNative() const;
    void requireNative() const;
    void literal(int position, const QString& text);
    bool stepCursor();
    void closeCursor() noexcept;
    pg_conn* serverConnection() const;
    [[noreturn]] void failServer(const QString& what, pg_result* result) const;

    std::unique_ptr<QSqlQuery> m_query;
    sqlite3_stmt* m_native = nullptr; // the file's statement, owned by m_query
    mutable quint64 m_nativeCheckedAt = ~quint64(0); // DatabaseConnection::Closes() when m_native was last found live
    std::vector<char> m_bound;        // the file's: which parameters have a value
    std::vector<QByteArray> m_held;   // the file's texts bound, as UTF-8
    // A server's query run through a cursor: its text, the values written in, the cursor.
    QString m_cursorSql;
    QList<QString> m_literals;
    QString m_cursor;
    pg_result* m_chunk = nullptr; // the rows fetched last, read straight from libpq
    int m_chunkRow = -1;
    mutable QHash<QString, int> m_columns; // column positions by name, in lower case
    mutable int m_columnCount = -1;
    qint32 m_changes = 0; // the file's: rows the write changed
    DatabaseConnection* m_connection = nullptr;
    QString m_sql;
    QVariantList m_values; // bound so far, by position: a statement prepared again gets them back
    int m_generation = 0;
    bool m_executed = false;
    bool m_finished = false;
    DatabaseEngine m_engine = DatabaseEngine::SQLite;
};
