/*
 * Builds one INSERT with a placeholder for each name in columns() and runs it once per row, so
 * columns() and eachValue must keep the same order.
 */
#include "readings/FileReadingStore.h"

#include "db/DatabaseStatement.h"

FileReadingStore::FileReadingStore(DatabaseConnection& db) : ReadingStore(db)
{
    m_insert = prepared(QStringLiteral("INSERT INTO reg(%1) VALUES%2;")
                            .arg(columns().join(QLatin1Char(',')), placeholders(1, int(columns().size()))));
}

FileReadingStore::~FileReadingStore() = default;

void FileReadingStore::Add(const ReadingRow& row)
{
    m_insert->Reset();
    // SQLite numbers parameters from 1, hence the increment before each Bind.
    qint16 column = 0;
    eachValue(
        row, [&](const QByteArray& value) { m_insert->Bind(++column, value, DatabaseStatement::Text); },
        [&](qint64 value) { m_insert->Bind(++column, value, DatabaseStatement::Integer); });
    m_insert->Step();
}
