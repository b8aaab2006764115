/*
 * Answers whether a reading is already stored and gathers new rows for bulk inserts. LookAhead
 * fills m_asked and m_present; Exists answers from these two sets and queries the database only
 * for a key in neither. Add puts the row in the batch and its key in m_present. A batch below
 * kRowsPerInsert waits there until Flush is called.
 */
#include "readings/ServerReadingStore.h"

#include "db/DatabaseBulkInsert.h"
#include "db/DatabaseStatement.h"

ServerReadingStore::ServerReadingStore(DatabaseConnection& db) : ReadingStore(db) {}

ServerReadingStore::~ServerReadingStore() = default;

QByteArray ServerReadingStore::setKey(const ReadingKey& key)
{
    // Each part with its length in front: no byte inside a part can make two keys meet.
    QByteArray out;
    // Moment "12" with tag "3" begins "2:121:3", moment "1" with tag "23" begins "1:12:23"; simply
    // joined, both would begin "123".
    for (const QByteArray* part : {&key.Moment, &key.Tag, &key.Reloj})
        out += QByteArray::number(part->size()) + ':' + *part;
    return out;
}

void ServerReadingStore::LookAhead(const QList<ReadingKey>& keys)
{
    QList<ReadingKey> wanted;
    for (const ReadingKey& k : keys) {
        const QByteArray s = setKey(k);
        // m_asked grows inside this loop, so a key repeated within the list is also looked up just
        // once.
        if (m_asked.contains(s) || m_present.contains(s)) continue;
        m_asked.insert(s);
        wanted.append(k);
    }
    for (qsizetype from = 0; from < wanted.size(); from += kKeysPerLookup) {
        const int n = int(qMin<qsizetype>(kKeysPerLookup, wanted.size() - from));
        const QString sql =
            QStringLiteral("SELECT regfyh,regnun,regnre FROM reg WHERE (regfyh,regnun,regnre) IN (VALUES ") +
            placeholders(n, 3) + QStringLiteral(");");
        DatabaseStatement* st = nullptr;
        // The statement text depends on the number of keys: full groups share one prepared
        // statement, while the shorter last group has a varying size and is prepared anew.
        if (n == kKeysPerLookup) {
            if (!m_fullLookup) m_fullLookup = prepared(sql);
            st = m_fullLookup.get();
        } else {
            m_tailLookup = prepared(sql);
            st = m_tailLookup.get();
        }
        st->Reset();
        for (int i = 0; i < n; ++i) {
            const ReadingKey& k = wanted.at(from + i);
            // Parameters count from 1, three to a key: the first key takes 1 to 3, the second 4 to
            // 6. The index is a qint16, so 3 * kKeysPerLookup has to stay within 32767.
            st->Bind(qint16(3 * i + 1), k.Moment, DatabaseStatement::Text);
            st->Bind(qint16(3 * i + 2), k.Tag, DatabaseStatement::Text);
            st->Bind(qint16(3 * i + 3), k.Reloj, DatabaseStatement::Text);
        }
        while (st->Step() == 0)
            m_present.insert(
                setKey({st->ColumnText(QStringLiteral("regfyh")), st->ColumnText(QStringLiteral("regnun")),
                        st->ColumnText(QStringLiteral("regnre"))}));
        st->Reset();
    }
}

bool ServerReadingStore::Exists(const ReadingKey& key)
{
    const QByteArray s = setKey(key);
    // Tested before m_asked: a key looked up and not found, then added by this run, is in both
    // sets and must count as stored.
    if (m_present.contains(s)) return true;
    if (m_asked.contains(s)) return false;
    return findStored(key);
}

void ServerReadingStore::Add(const ReadingRow& row)
{
    if (!m_batch)
        m_batch = std::make_unique<DatabaseBulkInsert>(m_db, QStringLiteral("reg"), columns(), types());
    DatabaseBulkInsert& b = *m_batch;
    eachValue(
        row, [&](const QByteArray& value) { b.AddText(value); }, [&](qint64 value) { b.AddInteger(value); });
    b.EndRow();
    // Later lookups of this run find the row before it reaches the server.
    m_present.insert(setKey({row.Fyh, row.Nun, row.Nre}));
    if (b.Rows() >= kRowsPerInsert) Flush();
}

void ServerReadingStore::Flush()
{
    if (m_batch) m_batch->Run();
}
