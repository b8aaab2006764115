/*
 * Holds what a store needs whatever the engine: the choice of store, the lookup by key, and the
 * SQL pieces for an INSERT into reg. columns(), types() and eachValue describe the same 13 values
 * by position, so a new column has to go into all three at the same place.
 */
#include "readings/ReadingStore.h"

#include "db/DatabaseConnection.h"
#include "db/DatabaseStatement.h"
#include "readings/FileReadingStore.h"
#include "readings/ServerReadingStore.h"

std::unique_ptr<ReadingStore> ReadingStore::Open(DatabaseConnection& db)
{
    if (db.IsServer()) return std::make_unique<ServerReadingStore>(db);
    return std::make_unique<FileReadingStore>(db);
}

ReadingStore::ReadingStore(DatabaseConnection& db) : m_db(db)
{
    // Only whether a row comes back matters, so the column selected is of no importance.
    m_find = prepared(QStringLiteral("SELECT regfyh FROM reg WHERE regfyh=? AND regnun=? AND regnre=?;"));
}

ReadingStore::~ReadingStore() = default;

const QStringList& ReadingStore::columns()
{
    static const QStringList names{
        QStringLiteral("regfyh"), QStringLiteral("regfec"), QStringLiteral("reghor"),
        QStringLiteral("regrel"), QStringLiteral("reglec"), QStringLiteral("regnum"),
        QStringLiteral("regnun"), QStringLiteral("regdow"), QStringLiteral("regfl1"),
        QStringLiteral("regfl2"), QStringLiteral("regfl3"), QStringLiteral("regnre"),
        QStringLiteral("regdes")};
    return names;
}

const QList<qint16>& ReadingStore::types()
{
    using S = DatabaseStatement;
    // Positions 8 to 10, counted from 0, are the integers regfl1 to regfl3.
    static const QList<qint16> kinds{S::Text, S::Text,    S::Text,    S::Text,    S::Text, S::Text, S::Text,
                                     S::Text, S::Integer, S::Integer, S::Integer, S::Text, S::Text};
    return kinds;
}

std::unique_ptr<DatabaseStatement> ReadingStore::prepared(const QString& sql)
{
    auto st = std::make_unique<DatabaseStatement>();
    st->Attach(m_db);
    st->Prepare(sql);
    return st;
}

// For 2 rows of 3 columns the group is "(?,?,?)" and the result "(?,?,?),(?,?,?)". `columns` must
// be at least 1, as the first placeholder is always written; 0 rows give an empty text.
QString ReadingStore::placeholders(int rows, int columns)
{
    QString group = QStringLiteral("(?");
    for (int c = 1; c < columns; ++c)
        group += QStringLiteral(",?");
    group += QLatin1Char(')');
    QString text;
    text.reserve(rows * (group.size() + 1));
    for (int r = 0; r < rows; ++r) {
        if (r > 0) text += QLatin1Char(',');
        text += group;
    }
    return text;
}

bool ReadingStore::findStored(const ReadingKey& key)
{
    m_find->Reset();
    m_find->Bind(1, key.Moment, DatabaseStatement::Text);
    m_find->Bind(2, key.Tag, DatabaseStatement::Text);
    m_find->Bind(3, key.Reloj, DatabaseStatement::Text);
    // Step gives 0 when it stands on a row, so the first match settles it.
    const bool found = m_find->Step() == 0;
    m_find->Reset(); // a statement left on a row would keep the run's commit from going through
    return found;
}
