/*
 * Appends operator actions to table aud and reads, counts or deletes them by range of days. Texts
 * are stored scrambled under a key drawn for each row, while audfyh holds the moment in clear so
 * that SQL can select and sort on it. AddRecord passes the logged-in user's name to AddRecordAs,
 * which does the writing; GetRecords, Borrar and Count share one range condition and bindRange, so
 * the same days pick the same rows in each.
 */
#include "users/ClsAuditoria.h"

#include "app/Clock.h"
#include "app/FGrales.h"
#include "db/DatabaseConnection.h"
#include "db/DatabaseError.h"
#include "db/DatabaseStatement.h"
#include "users/ClsUsers.h"

#include <deque>

namespace {
// The audit trail's own fixed byte, apart from those of the other scrambles.
constexpr quint8 kAuditMask = 0x3C;

QByteArray fit(const QByteArray& text, int width) { return text.left(width).leftJustified(width, ' '); }

// The rows of the days first..last: two bound moments, "yyyyMMddHHmm".
const QString kRange = QStringLiteral("audfyh>=? AND audfyh<=?");

// Text comparison works because the digits have fixed width and run from year to minute. The
// single day 5 March 2024 becomes "202403050000" to "202403052359", both ends included.
void bindRange(DatabaseStatement& st, const QDate& first, const QDate& last)
{
    st.Bind(1, first.toString(QStringLiteral("yyyyMMdd")).toLatin1() + "0000", DatabaseStatement::Text);
    st.Bind(2, last.toString(QStringLiteral("yyyyMMdd")).toLatin1() + "2359", DatabaseStatement::Text);
}
} // namespace

// Both objects are kept by reference and must outlive this one; the user's name is read from
// m_users at each AddRecord, so a later login is picked up.
ClsAuditoria::ClsAuditoria(DatabaseConnection& db, const ClsUsers& users) : m_db(db), m_users(users) {}

// Only the low byte of the key takes part: key 0x0105 gives 0x05 ^ 0x3C = 0x39. Unscramble must
// derive the same byte, or stored rows become unreadable.
QByteArray ClsAuditoria::Scramble(const QByteArray& text, qint16 key)
{
    return FGrales::ScrambleWith(text, quint8(key) ^ kAuditMask);
}

QByteArray ClsAuditoria::Unscramble(const QByteArray& hex, qint16 key, bool* ok)
{
    return FGrales::UnscrambleWith(hex, quint8(key) ^ kAuditMask, ok);
}

qint16 ClsAuditoria::AddRecord(const QByteArray& description) { return AddRecordAs(description, m_users.auName); }

qint16 ClsAuditoria::AddRecordAs(const QByteArray& description, const QByteArray& user)
{
    m_lastError.clear();
    QByteArray text = description;
    // Done before the text is fitted, so the 50 bytes kept are counted without the ampersands.
    text.replace('&', QByteArray());
    // One reading of the clock serves both audfec and audfyh, so the shown moment and the one
    // searched cannot differ.
    const QDateTime now = Clock::Now();
    const qint16 k = FGrales::RandomKey();
    const QByteArray fecha = fit(now.toString(QStringLiteral("MM-dd-yyyy HH:mm:ss")).toLatin1(), 20);
    const qint16 m = FGrales::RandomKey();
    try {
        DatabaseStatement st;
        st.Attach(m_db);
        st.Prepare(QStringLiteral(
            "INSERT INTO aud(audfec,audva1,auddes,audusr,audva2,audfyh) VALUES(?,?,?,?,?,?);"));
        st.Reset();
        st.Bind(1, Scramble(fecha, k), DatabaseStatement::Text);
        // The key is never stored as such: with k = 0x15 and m = 0x2A, audva1 holds 0x3F, and
        // GetRecords gets back 0x2A ^ 0x3F = 0x15.
        st.Bind(2, m ^ k, DatabaseStatement::Integer);
        st.Bind(3, Scramble(fit(text, 50), k), DatabaseStatement::Text);
        st.Bind(4, Scramble(fit(user, 20), k), DatabaseStatement::Text);
        st.Bind(5, m, DatabaseStatement::Integer);
        st.Bind(6, now.toString(QStringLiteral("yyyyMMddHHmm")).toLatin1(), DatabaseStatement::Text);
        st.Step();
        st.Close();
    } catch (const DatabaseError& e) {
        m_lastError = e.Message();
        return 0;
    }
    return 1;
}

AuditRecords ClsAuditoria::GetRecords(const QDate& first, const QDate& last) const
{
    AuditRecords out;
    std::deque<AuditRow> ring; // the last kMaxRows + 1 rows, handed over once
    // In the order they were written within each minute, as the index on audfyh gives them.
    auto st = m_db.Query(QStringLiteral("SELECT * FROM aud WHERE ") + kRange + QStringLiteral(" ORDER BY audfyh, rowid;"));
    bindRange(*st, first, last);
    while (st->Step() == 0) {
        const qint16 k = qint16(st->ColumnInt(QStringLiteral("audva2")) ^ st->ColumnInt(QStringLiteral("audva1")));
        ring.push_back(AuditRow{Unscramble(st->ColumnText(QStringLiteral("audfec")), k),
                                Unscramble(st->ColumnText(QStringLiteral("auddes")), k),
                                Unscramble(st->ColumnText(QStringLiteral("audusr")), k)});
        // The 5001st row sets TooMany and still stays; from the 5002nd on, the oldest is dropped.
        // Memory stays bounded and the newest rows survive, oldest first.
        if (ring.size() > size_t(kMaxRows) + 1) {
            ring.pop_front();
            out.TooMany = true;
        } else if (ring.size() > size_t(kMaxRows)) {
            out.TooMany = true;
        }
    }
    st->Close();
    out.Rows = QList<AuditRow>(ring.begin(), ring.end());
    return out;
}

// A range without rows gives 0, which callers can tell from the -1 of a failure.
qint32 ClsAuditoria::Borrar(const QDate& first, const QDate& last, QString* error)
{
    try {
        auto st = m_db.Query(QStringLiteral("DELETE FROM aud WHERE ") + kRange + QLatin1Char(';'));
        bindRange(*st, first, last);
        st->Step();
        const qint32 n = st->Changes();
        st->Close();
        return n;
    } catch (const DatabaseError& e) {
        if (error) *error = e.Message();
        return -1;
    }
}

qint32 ClsAuditoria::Count(const QDate& first, const QDate& last) const
{
    auto st = m_db.Query(QStringLiteral("SELECT count(*) AS n FROM aud WHERE ") + kRange + QLatin1Char(';'));
    bindRange(*st, first, last);
    const qint32 n = st->Step() == 0 ? st->ColumnInt(QStringLiteral("n")) : 0;
    st->Close();
    return n;
}
