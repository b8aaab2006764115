#include "hours/WorkedHours.h"

#include "config/ClsCfgFile.h"
#include "db/DatabaseConnection.h"
#include "db/DatabaseError.h"
#include "app/FGrales.h"
#include "db/DatabaseStatement.h"
#include "readings/clsRegistro.h"
#include "tags/ClsTarjetas.h"

#include <algorithm>
#include <utility>

namespace HoursMinute {

qint64 Of(const QDate& day, int minuteOfDay) { return day.toJulianDay() * 1440 + minuteOfDay; }

QDate Day(qint64 minute)
{
    // Floor division: minutes before the calendar's start do not occur, but stay sound.
    const qint64 day = minute >= 0 ? minute / 1440 : -((-minute + 1439) / 1440);
    return QDate::fromJulianDay(day);
}

QByteArray ClockBytes(qint64 minute)
{
    const qint64 m = minute - Of(Day(minute), 0);
    const char text[5] = {char('0' + m / 600), char('0' + m / 60 % 10), ':', char('0' + m % 60 / 10), char('0' + m % 10)};
    return QByteArray(text, 5);
}

QString Clock(qint64 minute) { return QString::fromLatin1(ClockBytes(minute)); }

QString Hours(qint64 minutes)
{
    const QString sign = minutes < 0 ? QStringLiteral("-") : QString();
    const qint64 m = qAbs(minutes);
    return sign + QStringLiteral("%1:%2").arg(m / 60).arg(m % 60, 2, 10, QLatin1Char('0'));
}

} // namespace HoursMinute

QString WorkedDay::Observacion() const { return FaltaSalida() ? QStringLiteral("falta salida") : QString(); }

HoursTally::HoursTally(const HoursRules& rules, const QDate& desde, const QDate& hasta)
    : m_rules(rules),
      m_change(rules.CambioDia.isValid() ? rules.CambioDia.hour() * 60 + rules.CambioDia.minute() : 0),
      m_first(HoursMinute::Of(desde, m_change)), m_last(HoursMinute::Of(hasta.addDays(1), m_change) - 1)
{
}

qint64 HoursTally::FirstMinute() const { return m_first - qMax(0, m_rules.Ventana); }

qint64 HoursTally::LastMinute() const { return m_last; }

int HoursTally::Tag(const QByteArray& tag, const QByteArray& legajo, const QByteArray& descripcion)
{
    TagState t;
    t.Text = tag;
    t.Legajo = legajo;
    t.Descripcion = descripcion.trimmed();
    m_tags.push_back(std::move(t));
    return int(m_tags.size()) - 1;
}

void HoursTally::Add(int tag, qint64 minute)
{
    TagState& t = m_tags[std::size_t(tag)];
    if (t.Last >= 0 && minute < t.Last) {
        ++m_invalid; // out of order: only a row whose stored moment was altered
        return;
    }
    // A repeat of the tag's punch before it (which may have been a repeat itself): left out,
    // and the window runs on from it.
    const bool repeat = t.Last >= 0 && minute - t.Last <= m_rules.Ventana;
    t.Last = minute;
    // Before the first day: seen only to find repeats.
    if (repeat || minute < m_first || minute > m_last) return;
    if (t.Person < 0) {
        const QByteArray key = t.Legajo.isEmpty() ? 'T' + t.Text : 'L' + t.Legajo;
        auto it = m_index.constFind(key);
        if (it == m_index.cend()) {
            PersonHours p;
            p.Persona = t.Legajo.isEmpty() ? t.Text : t.Legajo;
            p.PorLegajo = !t.Legajo.isEmpty();
            it = m_index.insert(key, int(m_people.size()));
            m_people << p;
            m_open.emplace_back();
        }
        t.Person = *it;
    }
    PersonHours& person = m_people[t.Person];
    if (person.Descripcion.isEmpty()) person.Descripcion = t.Descripcion;
    Open& open = m_open[std::size_t(t.Person)];
    const QDate day = HoursMinute::Day(minute - m_change);
    if (open.Dia.isValid() && day != open.Dia) close(t.Person, open);
    open.Dia = day;
    open.Punches.push_back(minute);
}

void HoursTally::close(int person, Open& open)
{
    if (open.Punches.empty()) return;
    WorkedDay day = Pair(open.Dia, open.Punches, m_rules.Redondeo);
    m_people[person].Minutos += day.Minutos;
    m_people[person].Dias << std::move(day);
    open.Punches.clear();
    open.Dia = QDate();
}

HoursResult HoursTally::Finish()
{
    for (std::size_t i = 0; i < m_open.size(); ++i) close(int(i), m_open[i]);
    HoursResult out;
    out.Personas = std::move(m_people);
    std::sort(out.Personas.begin(), out.Personas.end(), PersonBefore);
    out.Invalidas = m_invalid;
    m_people.clear();
    m_open.clear();
    m_index.clear();
    m_tags.clear();
    return out;
}

WorkedDay HoursTally::Pair(const QDate& day, const std::vector<qint64>& punches, int rounding)
{
    std::vector<qint64> sorted = punches;
    std::stable_sort(sorted.begin(), sorted.end());
    WorkedDay out;
    out.Dia = day;
    for (std::size_t i = 0; i < sorted.size(); i += 2) {
        WorkedPair pair;
        pair.Entrada = sorted[i];
        if (i + 1 < sorted.size()) {
            pair.Salida = sorted[i + 1];
            pair.Minutos = Round(pair.Salida - pair.Entrada, rounding);
        }
        out.Minutos += pair.Minutos;
        out.Pares << pair;
    }
    return out;
}

int HoursTally::Round(qint64 minutes, int rounding)
{
    if (rounding <= 0) return int(minutes);
    return int((minutes + rounding / 2) / rounding * rounding);
}

bool HoursTally::PersonBefore(const PersonHours& a, const PersonHours& b)
{
    auto digits = [](const QByteArray& t) {
        return !t.isEmpty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const bool da = digits(a.Persona), db = digits(b.Persona);
    if (da != db) return da;
    if (da) {
        // By value: leading zeros do not count, then the shorter number first.
        qsizetype za = 0, zb = 0;
        while (za < a.Persona.size() - 1 && a.Persona[za] == '0') ++za;
        while (zb < b.Persona.size() - 1 && b.Persona[zb] == '0') ++zb;
        const QByteArray va = a.Persona.mid(za), vb = b.Persona.mid(zb);
        if (va.size() != vb.size()) return va.size() < vb.size();
        if (va != vb) return va < vb;
    }
    if (a.Persona != b.Persona) return a.Persona < b.Persona;
    return a.PorLegajo && !b.PorLegajo;
}

namespace WorkedHours {

namespace {

// The first and last moment of a tally as the plain "yyyyMMddHHmm" keys of the readings.
QByteArray key(qint64 minute)
{
    const QDate day = HoursMinute::Day(minute);
    return day.toString(QStringLiteral("yyyyMMdd")).toLatin1() + HoursMinute::ClockBytes(minute).remove(2, 1);
}

// One pass over the stored readings of a tally's moments (of one tag, or all), by moment.
// Each reading is restored from its scrambled columns, as the report shows it; one that
// does not restore, or whose restored moment is not its stored key, or that is the
// opened-collector mark, is left out and counted. Each tag is looked up in the tag base once.
class ReadingWalk
{
public:
    ReadingWalk(DatabaseConnection& db, ClsTarjetas& tags, HoursTally& tally) : m_db(db), m_tags(tags), m_tally(tally)
    {
    }

    // Calls use(tag number, minute) for every usable reading.
    template <typename Use>
    void Run(const QByteArray& onlyTag, Use&& use)
    {
        QString sql = QStringLiteral("SELECT regfyh, regfec, reghor, regnum, regfl2, regdes FROM reg");
        // With a tag, the (regfyh, regnun) index answers without reading the rows it rejects.
        if (!onlyTag.isEmpty()) sql += m_db.IndexHint(QStringLiteral("regIco1"));
        sql += QStringLiteral(" WHERE regfyh>=? AND regfyh<=?");
        if (!onlyTag.isEmpty()) sql += QStringLiteral(" AND regnun=?");
        // Readings of one minute may come in any order: a tag's repeats are alike, and a
        // person's punches of one minute pair the same whichever comes first. Leaving the
        // order of such ties to the database spares a server a sort of every row.
        sql += QStringLiteral(" ORDER BY regfyh;");
        DatabaseStatement st;
        st.Attach(m_db);
        st.PrepareStreamed(sql);
        st.Bind(1, key(m_tally.FirstMinute()), DatabaseStatement::Text);
        st.Bind(2, key(m_tally.LastMinute()), DatabaseStatement::Text);
        if (!onlyTag.isEmpty()) st.Bind(3, onlyTag, DatabaseStatement::Text);
        while (st.Step() == 0) {
            const qint16 k = qint16(st.ColumnInt(4));
            bool ok = true, good = false;
            const QByteArray fyh = st.ColumnText(0);
            const QByteArray fec = FGrales::UnscrambleKeyed(st.ColumnText(1), k, &good);
            ok = good && QByteArrayView(fyh).first(qMin<qsizetype>(8, fyh.size())) == fec;
            const QByteArray hor = FGrales::UnscrambleKeyed(st.ColumnText(2), k, &good);
            ok = ok && good && fyh.size() == 12 && QByteArrayView(fyh).sliced(8) == hor;
            const QByteArray tag = FGrales::UnscrambleKeyed(st.ColumnText(3), k, &good).trimmed();
            qint64 minute = 0;
            int id = -1;
            if (ok && good && minuteOf(fyh, &minute)) id = tagId(tag, st, k);
            if (id < 0) {
                m_tally.AddInvalid();
                continue;
            }
            use(id, minute);
        }
        st.Close();
    }

private:
    // The minute of a "yyyyMMddHHmm" key; false when it is no moment.
    bool minuteOf(const QByteArray& m, qint64* minute)
    {
        if (m.size() != 12 || !std::all_of(m.begin(), m.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
        // Readings come by moment: most share the day of the one before.
        if (m.left(8) != m_lastDay) {
            m_lastDay = m.left(8);
            const QDate day(m.left(4).toInt(), m.mid(4, 2).toInt(), m.mid(6, 2).toInt());
            m_lastStart = day.isValid() ? HoursMinute::Of(day, 0) : -1;
        }
        const int h = (m[8] - '0') * 10 + (m[9] - '0'), mm = (m[10] - '0') * 10 + (m[11] - '0');
        if (m_lastStart < 0 || h > 23 || mm > 59) return false;
        *minute = m_lastStart + h * 60 + mm;
        return true;
    }

    // The tally's number of a tag, -1 when it is no person's: unreadable, or the
    // opened-collector mark (tag zero).
    int tagId(const QByteArray& tag, DatabaseStatement& st, qint16 k)
    {
        const auto known = m_ids.constFind(tag);
        if (known != m_ids.cend()) return *known;
        bool hex = false;
        const qulonglong number = tag.toULongLong(&hex, 16);
        int id = -1;
        if (hex && number != 0) {
            QByteArray legajo, description;
            if (m_tags.FindRecord(double(number)) != 0) {
                legajo = m_tags.Legajo().trimmed();
                description = m_tags.Description(0).trimmed();
            } else {
                bool good = false;
                description = FGrales::UnscrambleKeyed(st.ColumnText(5), k, &good);
                if (!good) description.clear();
            }
            id = m_tally.Tag(tag, legajo, description);
        }
        m_ids.insert(tag, id);
        return id;
    }

    DatabaseConnection& m_db;
    ClsTarjetas& m_tags;
    HoursTally& m_tally;
    QHash<QByteArray, int> m_ids;
    QByteArray m_lastDay;
    qint64 m_lastStart = -1;
};

// A person of the tag base is described as the tag base describes the legajo now, not as a
// reading stored long ago described its tag.
void describe(HoursResult& result)
{
    QHash<QByteArray, QByteArray> byLegajo;
    for (const TagEntry& e : ClsTarjetas::Table()) {
        if (e.Tarjeta == 0) break;
        const QByteArray legajo = e.LegajoText();
        if (!legajo.isEmpty() && byLegajo.value(legajo).isEmpty()) byLegajo.insert(legajo, e.DescripText());
    }
    for (PersonHours& p : result.Personas)
        if (p.PorLegajo && !byLegajo.value(p.Persona).isEmpty()) p.Descripcion = byLegajo.value(p.Persona);
}

} // namespace

QList<QByteArray> TagsOfLegajo(const QByteArray& legajo, int digits)
{
    QList<QByteArray> out;
    for (const TagEntry& e : ClsTarjetas::Table()) {
        if (e.Tarjeta == 0) break;
        if (e.LegajoText() == legajo) out << clsRegistro::TagText(quint32(e.Tarjeta), digits);
    }
    return out;
}

HoursResult Compute(DatabaseConnection& db, const ClsCfgFile& settings, ClsTarjetas& tags, const HoursFilter& filter)
{
    HoursTally tally(settings.Horas, filter.Desde, filter.Hasta);
    QByteArray legajo = filter.Legajo.trimmed();
    QList<QByteArray> personTags;
    if (!filter.Tag.isEmpty()) {
        bool ok = false;
        const qulonglong number = filter.Tag.toULongLong(&ok, 16);
        if (ok && tags.FindRecord(double(number)) != 0 && !tags.Legajo().trimmed().isEmpty())
            legajo = tags.Legajo().trimmed();
        else
            personTags << filter.Tag;
    }
    if (!legajo.isEmpty()) personTags = TagsOfLegajo(legajo, settings.Longtag);
    const bool onePerson = !filter.Tag.isEmpty() || !legajo.isEmpty();
    HoursResult out;
    try {
        ReadingWalk walk(db, tags, tally);
        if (!onePerson) {
            walk.Run({}, [&](int tag, qint64 minute) { tally.Add(tag, minute); });
        } else {
            // One person's readings, tag by tag through the tag index, then in order of moment:
            // a person's punches of a period are few.
            std::vector<std::pair<qint64, int>> punches;
            for (const QByteArray& tag : std::as_const(personTags))
                walk.Run(tag, [&](int id, qint64 minute) { punches.emplace_back(minute, id); });
            std::stable_sort(punches.begin(), punches.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            for (const auto& [minute, id] : punches) tally.Add(id, minute);
        }
        out = tally.Finish();
        describe(out);
    } catch (const DatabaseError& e) {
        out = tally.Finish();
        out.Error = e.Message();
    }
    return out;
}

} // namespace WorkedHours
