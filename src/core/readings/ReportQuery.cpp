#include "readings/ReportQuery.h"

#include "app/Ansi.h"
#include "app/DateFormat.h"
#include "app/FGrales.h"
#include "app/StoredPunch.h"
#include "config/ClsCfgFile.h"
#include "db/DatabaseConnection.h"
#include "db/DatabaseError.h"
#include "db/DatabaseStatement.h"
#include "readings/clsRegistro.h"
#include "tags/ClsTarjetas.h"

#include <QRegularExpression>
#include <deque>

namespace {

QByteArray moment(const QDate& d, const QTime& t)
{
    return d.toString(QStringLiteral("yyyyMMdd")).toLatin1() + t.toString(QStringLiteral("HHmm")).toLatin1();
}

// Rows of a sort by description are read this many at a time by their ids.
constexpr int kBatch = 400;

// The ORDER BY of a sort the database can make: the column's key, then the moment in the same
// direction; rows of the same moment stay oldest stored first, as the list leaves them.
QString orderBy(const ReportFilter& filter, bool server)
{
    const QString dir = filter.SortDescending ? QStringLiteral(" DESC") : QString();
    // Texts compare by their bytes, as the list compares them; a server's collation would not.
    const QString bytes = server ? QStringLiteral(" COLLATE \"C\"") : QString();
    QString key;
    switch (filter.SortColumn) {
    case 1: key = QStringLiteral("substr(regfyh,9,4)") + dir + QLatin1Char(','); break;
    case 2: key = QStringLiteral("regnre") + bytes + dir + QLatin1Char(','); break;
    case 3: key = QStringLiteral("regnun") + bytes + dir + QLatin1Char(','); break;
    default: break;
    }
    return QStringLiteral(" ORDER BY ") + key + QStringLiteral("regfyh") + dir + QStringLiteral(", regnun, rowid");
}

} // namespace

bool ReportFilter::TagText(const QString& typed, int digits, QByteArray* out)
{
    const QString t = typed.trimmed();
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]+$"));
    if (!hex.match(t).hasMatch() || t.size() > digits) return false;
    *out = t.toUpper().rightJustified(digits, QLatin1Char('0')).toLatin1();
    return true;
}

ReportQuery::ReportQuery(DatabaseConnection& db, const ClsCfgFile& settings, ClsTarjetas& tags)
    : m_db(db), m_settings(settings), m_tags(tags)
{
}

ReportQuery::~ReportQuery() = default;

QString ReportQuery::where(const ReportFilter& filter, QList<QByteArray>* params) const
{
    QString sql = QStringLiteral(" WHERE regfyh>=? AND regfyh<=?");
    *params = {moment(filter.Desde, filter.HoraInicial), moment(filter.Hasta, filter.HoraFinal)};
    if (!filter.Tag.isEmpty()) {
        sql += QStringLiteral(" AND regnun=?");
        *params << filter.Tag.toUpper();
    }
    if (filter.Novedad) sql += QStringLiteral(" AND (regfl1=1 OR regfl1=21)");
    if (filter.Resaltar) sql += QStringLiteral(" AND (regfl1=20 OR regfl1=21)");
    if (filter.Identificacion != "Todos") {
        sql += QStringLiteral(" AND regnre=?");
        *params << filter.Identificacion;
    }
    return sql;
}

std::unique_ptr<DatabaseStatement> ReportQuery::select(const QString& sql, const QList<QByteArray>& params) const
{
    auto st = std::make_unique<DatabaseStatement>();
    st->Attach(m_db);
    st->PrepareStreamed(sql + QLatin1Char(';'));
    for (int i = 0; i < params.size(); ++i) st->Bind(qint16(i + 1), params[i], DatabaseStatement::Text);
    return st;
}

void ReportQuery::Start(const ReportFilter& filter, bool newestFirst, int limit)
{
    Close();
    if (!newestFirst && filter.SortColumn == 4) {
        orderByDescription(filter);
        return;
    }
    QList<QByteArray> params;
    // With a tag, the (regfyh, regnun) index answers the filter without reading the rows
    // it rejects; left to itself SQLite would walk the date index and read every row. A
    // server's planner weighs the indexes by itself and takes no hint.
    QString sql = QStringLiteral("SELECT rowid AS regrowid, * FROM reg");
    if (!filter.Tag.isEmpty()) sql += m_db.IndexHint(QStringLiteral("regIco1"));
    sql += where(filter, &params);
    sql += newestFirst ? QStringLiteral(" ORDER BY regfyh DESC, regnun DESC, rowid DESC") : orderBy(filter, m_db.IsServer());
    if (limit > 0) sql += QStringLiteral(" LIMIT %1").arg(limit);
    m_st = select(sql, params);
    m_columns.clear();
    // An empty stored date gives empty texts: what these start as.
    m_lastFec.clear();
    m_lastFecha.clear();
    m_lastDay.clear();
}

void ReportQuery::orderByDescription(const ReportFilter& filter)
{
    // Every matching row once, oldest first, to learn its description; then the ids in the
    // list's order: by description, then by moment in the same direction, rows of the same
    // moment in the order stored.
    struct Key
    {
        int Description;
        qint64 Moment;
        qint64 Id;
    };
    std::vector<Key> keys;
    QHash<QString, int> known;
    QStringList texts;
    ReportFilter stored = filter;
    stored.SortColumn = -1;
    Start(stored);
    ReportRow row;
    qint64 id = 0;
    while (m_st->Step() == 0 && read(*m_st, &row, &id)) {
        const QString text = Ansi::ToUnicode(row.Descripcion);
        auto it = known.constFind(text);
        if (it == known.cend()) {
            it = known.insert(text, int(texts.size()));
            texts << text;
        }
        keys.push_back({*it, row.Momento.toLongLong(), id});
    }
    Close();
    // Each description's place among them all.
    QList<int> byText(texts.size());
    for (int i = 0; i < byText.size(); ++i) byText[i] = i;
    std::sort(byText.begin(), byText.end(), [&](int a, int b) { return texts[a].compare(texts[b]) < 0; });
    QList<int> rank(texts.size());
    for (int i = 0; i < byText.size(); ++i) rank[byText[i]] = i;
    const bool down = filter.SortDescending;
    std::stable_sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        const int ra = rank[a.Description], rb = rank[b.Description];
        if (ra != rb) return down ? ra > rb : ra < rb;
        return down ? a.Moment > b.Moment : a.Moment < b.Moment;
    });
    m_order.reserve(keys.size());
    for (const Key& k : keys) m_order.push_back(k.Id);
}

bool ReportQuery::nextByDescription(ReportRow* row)
{
    while (m_next < m_order.size()) {
        if (m_batch.isEmpty()) {
            const std::size_t end = std::min(m_order.size(), m_next + kBatch);
            QStringList ids;
            for (std::size_t i = m_next; i < end; ++i) ids << QString::number(m_order[i]);
            auto st = select(QStringLiteral("SELECT rowid AS regrowid, * FROM reg WHERE rowid IN (%1)").arg(ids.join(QLatin1Char(','))), {});
            ReportRow r;
            qint64 id = 0;
            while (st->Step() == 0 && read(*st, &r, &id)) m_batch.insert(id, r);
            st->Close();
            if (m_batch.isEmpty()) {
                // Every row of the batch was deleted meanwhile by another program.
                m_next = end;
                continue;
            }
        }
        // A row deleted meanwhile is left out.
        const auto it = m_batch.find(m_order[m_next++]);
        if (it == m_batch.end()) continue;
        *row = std::move(*it);
        m_batch.erase(it);
        return true;
    }
    return false;
}

bool ReportQuery::Next(ReportRow* row)
{
    if (!m_order.empty()) return nextByDescription(row);
    if (!m_st || m_st->Step() != 0) return false;
    qint64 id = 0;
    return read(*m_st, row, &id);
}

bool ReportQuery::read(DatabaseStatement& st, ReportRow* row, qint64* rowId)
{
    // Every statement here selects the same columns: their positions are found once a walk.
    if (m_columns.isEmpty()) {
        for (const char* name :
             {"regrowid", "regfl2", "regfec", "reghor", "regrel", "regnum", "regdes", "regfyh", "regfl1", "regnun"})
            m_columns.append(st.ColumnIndex(QString::fromLatin1(name)));
    }
    const int Id = m_columns[0], Fl2 = m_columns[1], Fec = m_columns[2], Hor = m_columns[3], Rel = m_columns[4],
              Num = m_columns[5], Des = m_columns[6], Fyh = m_columns[7], Fl1 = m_columns[8], Nun = m_columns[9];
    *rowId = st.ColumnInt(Id);
    StoredColumns c;
    c.Key = qint16(st.ColumnInt(Fl2));
    c.Fyh = st.ColumnText(Fyh);
    c.Nun = st.ColumnText(Nun);
    c.Fec = st.ColumnText(Fec);
    c.Hor = st.ColumnText(Hor);
    c.Rel = st.ColumnText(Rel);
    c.Num = st.ColumnText(Num);
    c.Des = st.ColumnText(Des);
    const StoredPunch p = StoredPunch::Read(c);
    // A row that does not read back stops the report: a listing, a saved file or a printout
    // that left it out, or showed it marked, would pass on for whole a list that is not.
    // A row filed under another minute than it holds is listed with the values it holds,
    // as every reading shows what was downloaded; the searches saw its key.
    if (p.Damaged() && p.Kind != StoredPunch::Defect::OtherMinute)
        throw ReadingError(QStringLiteral("Una lectura guardada está dañada: %1").arg(p.Problem()).toStdString());
    ReportRow r;
    r.Reloj = p.Reloj;
    r.Tag = p.Tag;
    const QByteArray& fec = p.Fec;
    const QByteArray& hor = p.Hor;
    if (fec != m_lastFec) {
        // Rows come by moment: most share the date of the row before.
        m_lastFec = fec;
        m_lastFecha = DateFormat::Format(p.Day, m_settings.FormatoFecha).trimmed();
        m_lastDay = DateFormat::Format(p.Day, "yyyyMMdd");
    }
    r.Fecha = m_lastFecha;
    r.Hora = hor.left(2) + ':' + hor.mid(2);
    r.Momento = m_lastDay + hor.left(4);
    const bool found = m_tags.FindRecord(double(p.TagNumber)) != 0;
    r.Legajo = found ? m_tags.Legajo().trimmed() : QByteArray();
    if (m_settings.ModoVirtual == 1) {
        r.Descripcion = m_tags.Description(0);
        r.Bold = m_tags.Resaltar() == 1;
        if (m_tags.Novedad() == 1) r.Red = r.Bold = true;
    } else {
        r.Descripcion = p.Descripcion;
        const qint64 marks = st.ColumnInt(Fl1);
        r.Bold = marks == 20 || marks == 21;
        if (marks == 1 || marks == 21) r.Red = r.Bold = true;
    }
    if (p.Kind == StoredPunch::Defect::OpenedCollector || r.Descripcion.trimmed() == StoredPunch::kOpenedCollector)
        r.Red = true;
    *row = std::move(r);
    return true;
}

void ReportQuery::Close()
{
    if (m_st) m_st->Close();
    m_st.reset();
    m_order.clear();
    m_next = 0;
    m_batch.clear();
}

qint64 ReportQuery::Count(const ReportFilter& filter)
{
    QList<QByteArray> params;
    const QString sql = QStringLiteral("SELECT count(*) AS n FROM reg") + where(filter, &params) + QLatin1Char(';');
    DatabaseStatement st;
    st.Attach(m_db);
    st.Prepare(sql);
    for (int i = 0; i < params.size(); ++i) st.Bind(qint16(i + 1), params[i], DatabaseStatement::Text);
    const qint64 n = st.Step() == 0 ? st.ColumnInt(QStringLiteral("n")) : 0;
    st.Close();
    return n;
}

ReportRows ReportQuery::Latest(const ReportFilter& filter, int keep)
{
    ReportRows out;
    std::deque<ReportRow> ring;
    try {
        // Only the latest rows are ever shown: take them newest first (one more than the
        // list holds tells that there are more) and hand them over oldest first.
        Start(filter, true, keep + 1);
        ReportRow row;
        while (Next(&row)) ring.push_front(std::move(row));
        Close();
        if (ring.size() > size_t(keep)) {
            ring.pop_front();
            out.Total = Count(filter);
        } else {
            out.Total = qint64(ring.size());
        }
        out.TooMany = out.Total > keep - 1;
    } catch (const DatabaseError& e) {
        out.Error = e.Message();
    } catch (const ReadingError& e) {
        out.Error = QString::fromUtf8(e.what());
    }
    Close();
    out.Rows = QList<ReportRow>(ring.begin(), ring.end());
    return out;
}
