#include "hours/WorkedHours.h"

#include "config/ClsCfgFile.h"
#include "db/DatabaseConnection.h"
#include "db/DatabaseError.h"
#include "app/FGrales.h"
#include "app/StoredPunch.h"
#include "db/DatabaseStatement.h"
#include "readings/clsRegistro.h"
#include "tags/ClsTarjetas.h"

#include <QStringList>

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

QString WorkedDay::Observacion() const
{
    QStringList out;
    if (FaltaSalida()) out << QStringLiteral("falta salida");
    if (Danada) out << QStringLiteral("lectura dañada");
    return out.join(QStringLiteral(", "));
}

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
    PersonHours& person = m_people[personOf(t)];
    if (person.Descripcion.isEmpty()) person.Descripcion = t.Descripcion;
    Open& open = m_open[std::size_t(t.Person)];
    const QDate day = HoursMinute::Day(minute - m_change);
    if (open.Dia.isValid() && day != open.Dia) close(t.Person, open);
    open.Dia = day;
    open.Punches.push_back(minute);
}

int HoursTally::personOf(TagState& t)
{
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
    return t.Person;
}

void HoursTally::AddDamaged(int tag, qint64 minute)
{
    ++m_invalid;
    // Only what is filed under the period is this period's to tell.
    if (minute >= 0 && (minute < m_first || minute > m_last)) return;
    ++m_damaged;
    if (tag < 0 || minute < 0) return;
    TagState& t = m_tags[std::size_t(tag)];
    const int person = personOf(t);
    if (m_people[person].Descripcion.isEmpty()) m_people[person].Descripcion = t.Descripcion;
    m_damagedDays.append({person, HoursMinute::Day(minute - m_change)});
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
    for (const auto& [person, day] : std::as_const(m_damagedDays)) {
        QList<WorkedDay>& days = m_people[person].Dias;
        auto at = std::lower_bound(days.begin(), days.end(), day,
                                   [](const WorkedDay& d, const QDate& wanted) { return d.Dia < wanted; });
        if (at != days.end() && at->Dia == day) {
            at->Danada = true;
        } else {
            // A day whose only reading is damaged is shown all the same, marked.
            WorkedDay marked;
            marked.Dia = day;
            marked.Danada = true;
            days.insert(at, marked);
        }
    }
    m_damagedDays.clear();
    HoursResult out;
    out.Personas = std::move(m_people);
    std::sort(out.Personas.begin(), out.Personas.end(), PersonBefore);
    out.Invalidas = m_invalid;
    out.Danadas = m_damaged;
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

// The first and last moment of a tally as the plain "yyyyMMddHHmm" keys of the readings. A
// moment past the keys' four-digit years stands for every key on its side: with a change
// hour, the end of 9999-12-31's work day lies in the year 10000, whose text sorts before 2026.
QByteArray key(qint64 minute)
{
    static const qint64 kFirst = HoursMinute::Of(QDate(1, 1, 1), 0);
    static const qint64 kLast = HoursMinute::Of(QDate(9999, 12, 31), 23 * 60 + 59);
    if (minute < kFirst) return "000000000000";
    if (minute > kLast) return "999912312359";
    const QDate day = HoursMinute::Day(minute);
    return day.toString(QStringLiteral("yyyyMMdd")).toLatin1() + HoursMinute::ClockBytes(minute).remove(2, 1);
}

// One pass over the stored readings of a tally's moments (of one tag, or all), by moment.
// Each reading is read back by the one rule of stored readings (StoredPunch): a damaged one
// is handed to the tally as damaged, the opened-collector mark is left out and counted.
// Each tag is looked up in the tag base once.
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
        QString sql = QStringLiteral("SELECT regfyh, regnun, regfec, reghor, regrel, regnum, regdes, regfl2 FROM reg");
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
        StoredColumns c;
        while (st.Step() == 0) {
            c.Fyh = st.ColumnText(0);
            c.Nun = st.ColumnText(1);
            c.Fec = st.ColumnText(2);
            c.Hor = st.ColumnText(3);
            c.Rel = st.ColumnText(4);
            c.Num = st.ColumnText(5);
            c.Des = st.ColumnText(6);
            c.Key = qint16(st.ColumnInt(7));
            const StoredPunch p = StoredPunch::Read(c);
            if (p.Damaged()) {
                // Told on the day and of the person it is filed under, as far as they read.
                qint64 minute = -1;
                if (!minuteOf(p.Moment, &minute)) minute = -1;
                use(-1, minute, &p);
                continue;
            }
            if (!p.Usable()) {
                m_tally.AddInvalid();
                continue;
            }
            use(tagId(p.Tag.trimmed(), p.TagNumber, p.Descripcion), qint64(HoursMinute::Of(p.Day, p.MinuteOfDay)),
                nullptr);
        }
        st.Close();
    }

    // The tally's number of the tag a damaged reading is filed under (its plain tag); -1
    // when that is no tag.
    int DamagedTag(const StoredPunch& p)
    {
        bool hex = false;
        const QByteArray tag = p.PlainTag.trimmed();
        const qulonglong number = tag.toULongLong(&hex, 16);
        return hex && !tag.isEmpty() ? tagId(tag, number, {}) : -1;
    }

private:
    // The minute of a "yyyyMMddHHmm" key; false when it is no moment.
    bool minuteOf(const QByteArray& m, qint64* minute)
    {
        if (m.size() != 12 || !std::all_of(m.begin(), m.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
        const QDate day(m.left(4).toInt(), m.mid(4, 2).toInt(), m.mid(6, 2).toInt());
        const int h = m.mid(8, 2).toInt(), mm = m.mid(10, 2).toInt();
        if (!day.isValid() || h > 23 || mm > 59) return false;
        *minute = HoursMinute::Of(day, h * 60 + mm);
        return true;
    }

    // The tally's number of a tag.
    int tagId(const QByteArray& tag, qulonglong number, const QByteArray& storedDescription)
    {
        const auto known = m_ids.constFind(tag);
        if (known != m_ids.cend()) return *known;
        QByteArray legajo, description;
        if (m_tags.FindRecord(double(number)) != 0) {
            legajo = m_tags.Legajo().trimmed();
            description = m_tags.Description(0).trimmed();
        } else {
            description = storedDescription;
        }
        const int id = m_tally.Tag(tag, legajo, description);
        m_ids.insert(tag, id);
        return id;
    }

    DatabaseConnection& m_db;
    ClsTarjetas& m_tags;
    HoursTally& m_tally;
    QHash<QByteArray, int> m_ids;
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
            walk.Run({}, [&](int tag, qint64 minute, const StoredPunch* damaged) {
                if (damaged) tally.AddDamaged(walk.DamagedTag(*damaged), minute);
                else tally.Add(tag, minute);
            });
        } else {
            // One person's readings, tag by tag through the tag index, then in order of moment:
            // a person's punches of a period are few.
            std::vector<std::pair<qint64, int>> punches;
            for (const QByteArray& tag : std::as_const(personTags))
                walk.Run(tag, [&](int id, qint64 minute, const StoredPunch* damaged) {
                    if (damaged) tally.AddDamaged(walk.DamagedTag(*damaged), minute);
                    else punches.emplace_back(minute, id);
                });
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
