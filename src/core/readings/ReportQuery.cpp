#include "readings/ReportQuery.h"

#include "app/Ansi.h"
#include "app/DateFormat.h"
#include "app/FGrales.h"
#include "config/ClsCfgFile.h"
#include "db/DatabaseConnection.h"
#include "db/DatabaseError.h"
#include "db/DatabaseStatement.h"
#include "readings/clsRegistro.h"
#include "tags/ClsTarjetas.h"

#include <QRegularExpression>
#include <deque>

namespace {

const char kOpenedCollector[] = "ADQUISIDOR ABIERTO!";

QByteArray moment(const QDate& d, const QTime& t)
{
    return d.toString(QStringLiteral("yyyyMMdd")).toLatin1() + t.toString(QStringLiteral("HHmm")).toLatin1();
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

void ReportQuery::Start(const ReportFilter& filter, bool newestFirst, int limit)
{
    Close();
    QList<QByteArray> params;
    // With a tag, the (regfyh, regnun) index answers the filter without reading the rows
    // it rejects; left to itself SQLite would walk the date index and read every row. A
    // server's planner weighs the indexes by itself and takes no hint.
    QString sql = QStringLiteral("SELECT * FROM reg");
    if (!filter.Tag.isEmpty()) sql += m_db.IndexHint(QStringLiteral("regIco1"));
    sql += where(filter, &params);
    sql += newestFirst ? QStringLiteral(" ORDER BY regfyh DESC, regnun DESC, rowid DESC")
                       : QStringLiteral(" ORDER BY regfyh, regnun, rowid");
    if (limit > 0) sql += QStringLiteral(" LIMIT %1").arg(limit);
    m_st = std::make_unique<DatabaseStatement>();
    m_st->Attach(m_db);
    m_st->PrepareStreamed(sql + QLatin1Char(';'));
    m_columns.clear();
    // An empty stored date gives empty texts: what these start as.
    m_lastFec.clear();
    m_lastFecha.clear();
    m_lastDay.clear();
    for (int i = 0; i < params.size(); ++i) m_st->Bind(qint16(i + 1), params[i], DatabaseStatement::Text);
}

bool ReportQuery::Next(ReportRow* row)
{
    if (!m_st || m_st->Step() != 0) return false;
    DatabaseStatement& st = *m_st;
    if (m_columns.isEmpty()) {
        for (const char* name : {"regfl2", "regfec", "reghor", "regrel", "regnum", "regdes", "regfyh", "regfl1"})
            m_columns.append(st.ColumnIndex(QString::fromLatin1(name)));
    }
    enum { Fl2, Fec, Hor, Rel, Num, Des, Fyh, Fl1 };
    const qint16 key = qint16(st.ColumnInt(m_columns[Fl2]));
    bool ok = true;
    auto restore = [&](int column) {
        bool good = false;
        const QByteArray text = FGrales::UnscrambleKeyed(st.ColumnText(m_columns[column]), key, &good);
        ok = ok && good;
        return text;
    };
    const QByteArray fec = restore(Fec);
    const QByteArray hor = restore(Hor);
    ReportRow r;
    r.Reloj = restore(Rel);
    r.Tag = restore(Num);
    const QByteArray des = restore(Des);
    if (!ok)
        throw ReadingError(QStringLiteral("Una lectura guardada está dañada (fecha %1)")
                               .arg(QString::fromLatin1(st.ColumnText(m_columns[Fyh])))
                               .toStdString());
    if (fec != m_lastFec) {
        // Rows come by moment: most share the date of the row before.
        clsRegistro date(m_settings);
        date.parseFecha("0" + fec);
        const QDate day = date.getFecha();
        m_lastFec = fec;
        m_lastFecha = DateFormat::Format(day, m_settings.FormatoFecha).trimmed();
        m_lastDay = day.isValid() ? DateFormat::Format(day, "yyyyMMdd") : fec;
    }
    r.Fecha = m_lastFecha;
    r.Hora = hor.left(2) + ':' + hor.mid(2);
    r.Momento = m_lastDay + hor.left(4);
    bool hexOk = false;
    const qulonglong number = r.Tag.trimmed().toULongLong(&hexOk, 16);
    if (!hexOk)
        throw ReadingError(
            QStringLiteral("Una lectura guardada tiene un tag ilegible: %1").arg(Ansi::ToUnicode(r.Tag)).toStdString());
    const bool found = m_tags.FindRecord(double(number)) != 0;
    r.Legajo = found ? m_tags.Legajo().trimmed() : QByteArray();
    if (m_settings.ModoVirtual == 1) {
        r.Descripcion = m_tags.Description(0);
        r.Bold = m_tags.Resaltar() == 1;
        if (m_tags.Novedad() == 1) r.Red = r.Bold = true;
    } else {
        r.Descripcion = des;
        const qint64 marks = st.ColumnInt(m_columns[Fl1]);
        r.Bold = marks == 20 || marks == 21;
        if (marks == 1 || marks == 21) r.Red = r.Bold = true;
    }
    if (r.Descripcion.trimmed() == kOpenedCollector) r.Red = true;
    *row = std::move(r);
    return true;
}

void ReportQuery::Close()
{
    if (m_st) m_st->Close();
    m_st.reset();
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
