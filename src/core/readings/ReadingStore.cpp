#include "readings/ReadingStore.h"

#include "db/DatabaseBulkInsert.h"
#include "db/DatabaseConnection.h"
#include "db/DatabaseError.h"
#include "db/DatabaseStatement.h"

namespace {

const QString kFindSql = QStringLiteral("SELECT regfyh FROM reg WHERE regfyh=? AND regnun=? AND regnre=?;");
const QString kInsertHead = QStringLiteral("INSERT INTO reg(regfyh,regfec,reghor,regrel,reglec,regnum,regnun,regdow,"
                                           "regfl1,regfl2,regfl3,regnre,regdes) VALUES");

// "(?,?,?),(?,?,?)…": `rows` groups of `columns` placeholders.
QString placeholders(int rows, int columns)
{
    QString group = QStringLiteral("(?");
    for (int c = 1; c < columns; ++c) group += QStringLiteral(",?");
    group += QLatin1Char(')');
    QString text;
    text.reserve(rows * (group.size() + 1));
    for (int r = 0; r < rows; ++r) {
        if (r > 0) text += QLatin1Char(',');
        text += group;
    }
    return text;
}

std::unique_ptr<DatabaseStatement> prepared(DatabaseConnection& db, const QString& sql)
{
    auto st = std::make_unique<DatabaseStatement>();
    st->Attach(db);
    st->Prepare(sql);
    return st;
}

} // namespace

ReadingStore::ReadingStore(DatabaseConnection& db) : m_db(db), m_server(db.IsServer())
{
    m_find = prepared(m_db, kFindSql);
    if (!m_server) m_insert = prepared(m_db, kInsertHead + QStringLiteral("(?,?,?,?,?,?,?,?,?,?,?,?,?);"));
}

ReadingStore::~ReadingStore() = default;

QByteArray ReadingStore::setKey(const ReadingKey& key)
{
    // Each part with its length in front: no byte inside a part can make two keys meet.
    QByteArray out;
    for (const QByteArray* part : {&key.Moment, &key.Tag, &key.Reloj})
        out += QByteArray::number(part->size()) + ':' + *part;
    return out;
}

void ReadingStore::LookAhead(const QList<ReadingKey>& keys)
{
    QList<ReadingKey> wanted;
    for (const ReadingKey& k : keys) {
        const QByteArray s = setKey(k);
        if (m_asked.contains(s) || m_present.contains(s)) continue;
        m_asked.insert(s);
        wanted.append(k);
    }
    std::unique_ptr<DatabaseStatement>& full = m_fullLookup;
    for (qsizetype from = 0; from < wanted.size(); from += kKeysPerLookup) {
        const int n = int(qMin<qsizetype>(kKeysPerLookup, wanted.size() - from));
        const QString sql = QStringLiteral("SELECT regfyh,regnun,regnre FROM reg WHERE (regfyh,regnun,regnre) IN (VALUES ") +
                            placeholders(n, 3) + QStringLiteral(");");
        DatabaseStatement* st = nullptr;
        if (n == kKeysPerLookup) {
            if (!full) full = prepared(m_db, sql);
            st = full.get();
        } else {
            m_tailLookup = prepared(m_db, sql);
            st = m_tailLookup.get();
        }
        st->Reset();
        for (int i = 0; i < n; ++i) {
            const ReadingKey& k = wanted.at(from + i);
            st->Bind(qint16(3 * i + 1), k.Moment, DatabaseStatement::Text);
            st->Bind(qint16(3 * i + 2), k.Tag, DatabaseStatement::Text);
            st->Bind(qint16(3 * i + 3), k.Reloj, DatabaseStatement::Text);
        }
        while (st->Step() == 0)
            m_present.insert(setKey({st->ColumnText(QStringLiteral("regfyh")), st->ColumnText(QStringLiteral("regnun")),
                                     st->ColumnText(QStringLiteral("regnre"))}));
        st->Reset();
    }
}

bool ReadingStore::Exists(const ReadingKey& key)
{
    if (m_server) {
        const QByteArray s = setKey(key);
        if (m_present.contains(s)) return true;
        if (m_asked.contains(s)) return false;
    }
    m_find->Reset();
    m_find->Bind(1, key.Moment, DatabaseStatement::Text);
    m_find->Bind(2, key.Tag, DatabaseStatement::Text);
    m_find->Bind(3, key.Reloj, DatabaseStatement::Text);
    const bool found = m_find->Step() == 0;
    m_find->Reset(); // a statement left on a row would keep the run's commit from going through
    return found;
}

void ReadingStore::Add(const ReadingRow& row)
{
    if (!m_server) {
        m_insert->Reset();
        int column = 0;
        const auto text = [&](const QByteArray& value) { m_insert->Bind(qint16(++column), value, DatabaseStatement::Text); };
        const auto number = [&](qint64 value) { m_insert->Bind(qint16(++column), value, DatabaseStatement::Integer); };
        text(row.Fyh); text(row.Fec); text(row.Hor); text(row.Rel); text(row.Lec); text(row.Num); text(row.Nun);
        text(row.Dow); number(row.Fl1); number(row.Fl2); number(row.Fl3); text(row.Nre); text(row.Des);
        m_insert->Step();
        return;
    }
    if (!m_batch) {
        using S = DatabaseStatement;
        m_batch = std::make_unique<DatabaseBulkInsert>(
            m_db, QStringLiteral("reg"),
            QStringList{QStringLiteral("regfyh"), QStringLiteral("regfec"), QStringLiteral("reghor"),
                        QStringLiteral("regrel"), QStringLiteral("reglec"), QStringLiteral("regnum"),
                        QStringLiteral("regnun"), QStringLiteral("regdow"), QStringLiteral("regfl1"),
                        QStringLiteral("regfl2"), QStringLiteral("regfl3"), QStringLiteral("regnre"),
                        QStringLiteral("regdes")},
            QList<qint16>{S::Text, S::Text, S::Text, S::Text, S::Text, S::Text, S::Text, S::Text, S::Integer,
                          S::Integer, S::Integer, S::Text, S::Text});
    }
    DatabaseBulkInsert& b = *m_batch;
    b.AddText(row.Fyh); b.AddText(row.Fec); b.AddText(row.Hor); b.AddText(row.Rel); b.AddText(row.Lec);
    b.AddText(row.Num); b.AddText(row.Nun); b.AddText(row.Dow); b.AddInteger(row.Fl1); b.AddInteger(row.Fl2);
    b.AddInteger(row.Fl3); b.AddText(row.Nre); b.AddText(row.Des);
    b.EndRow();
    // Later lookups of this run find the row before it reaches the server.
    m_present.insert(setKey({row.Fyh, row.Nun, row.Nre}));
    if (b.Rows() >= kRowsPerInsert) Flush();
}

void ReadingStore::Flush()
{
    if (m_batch) m_batch->Run();
}
