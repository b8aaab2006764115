#include "hours/WorkedHours.h"

#include "config/ClsCfgFile.h"
#include "db/DatabaseError.h"
#include "readings/ReportQuery.h"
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

QString Clock(qint64 minute)
{
    const int m = int(minute - Of(Day(minute), 0));
    return QStringLiteral("%1:%2").arg(m / 60, 2, 10, QLatin1Char('0')).arg(m % 60, 2, 10, QLatin1Char('0'));
}

QString Hours(qint64 minutes)
{
    const QString sign = minutes < 0 ? QStringLiteral("-") : QString();
    const qint64 m = qAbs(minutes);
    return sign + QStringLiteral("%1:%2").arg(m / 60).arg(m % 60, 2, 10, QLatin1Char('0'));
}

} // namespace HoursMinute

QString WorkedDay::Observacion() const { return FaltaSalida() ? QStringLiteral("falta salida") : QString(); }

HoursTally::HoursTally(const HoursRules& rules, const QDate& desde, const QDate& hasta)
    : m_rules(rules), m_desde(desde), m_hasta(hasta),
      m_change(rules.CambioDia.isValid() ? rules.CambioDia.hour() * 60 + rules.CambioDia.minute() : 0),
      m_first(HoursMinute::Of(desde, m_change))
{
}

qint64 HoursTally::FirstMinute() const { return m_first - qMax(0, m_rules.Ventana); }

qint64 HoursTally::LastMinute() const { return HoursMinute::Of(m_hasta.addDays(1), m_change) - 1; }

void HoursTally::Add(const QByteArray& legajo, const QByteArray& descripcion, const QByteArray& tag, qint64 minute)
{
    auto known = m_tags.find(tag);
    if (known == m_tags.end()) {
        known = m_tags.insert(tag, TagState{});
    } else {
        // A repeat of the tag's punch before it (which may have been a repeat itself): left
        // out, and the window runs on from it.
        const bool repeat = minute >= known->Last && minute - known->Last <= m_rules.Ventana;
        if (minute < known->Last) {
            ++m_invalid; // out of order: only a row whose stored moment was altered
            return;
        }
        known->Last = minute;
        if (repeat) return;
    }
    known->Last = minute;
    // Before the first day: seen only to find repeats.
    if (minute < m_first || minute > LastMinute()) return;
    if (known->Person < 0) {
        const QByteArray key = legajo.isEmpty() ? 'T' + tag : 'L' + legajo;
        auto it = m_index.constFind(key);
        if (it == m_index.cend()) {
            PersonHours p;
            p.Persona = legajo.isEmpty() ? tag : legajo;
            p.PorLegajo = !legajo.isEmpty();
            it = m_index.insert(key, int(m_people.size()));
            m_people << p;
            m_open.emplace_back();
        }
        known->Person = *it;
    }
    PersonHours& person = m_people[known->Person];
    if (person.Descripcion.isEmpty()) person.Descripcion = descripcion.trimmed();
    Open& open = m_open[std::size_t(known->Person)];
    const QDate day = HoursMinute::Day(minute - m_change);
    if (open.Dia.isValid() && day != open.Dia) close(known->Person, open);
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

// The minute of a report row's moment ("yyyyMMddHHmm"); false when it is no moment.
bool minuteOf(const ReportRow& row, qint64* minute)
{
    const QByteArray& m = row.Momento;
    if (m.size() != 12 || !std::all_of(m.begin(), m.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    const QDate day = QDate::fromString(QString::fromLatin1(m.left(8)), QStringLiteral("yyyyMMdd"));
    const int h = m.mid(8, 2).toInt(), mm = m.mid(10, 2).toInt();
    if (!day.isValid() || h > 23 || mm > 59) return false;
    *minute = HoursMinute::Of(day, h * 60 + mm);
    return true;
}

// The opened-collector mark: a reading of tag zero, nobody's punch.
bool openedMark(const QByteArray& tag)
{
    const QByteArray t = tag.trimmed();
    return t.isEmpty() || std::all_of(t.begin(), t.end(), [](char c) { return c == '0'; });
}

ReportFilter readingsOf(const HoursTally& tally)
{
    ReportFilter f;
    const qint64 first = tally.FirstMinute(), last = tally.LastMinute();
    f.Desde = HoursMinute::Day(first);
    f.HoraInicial = QTime(0, 0).addSecs(int(first - HoursMinute::Of(f.Desde, 0)) * 60);
    f.Hasta = HoursMinute::Day(last);
    f.HoraFinal = QTime(0, 0).addSecs(int(last - HoursMinute::Of(f.Hasta, 0)) * 60);
    return f;
}

struct Punch
{
    qint64 Minute;
    ReportRow Row;
};

// Every usable row of the query, in the order it gives them; the others counted.
template <typename Use>
void walk(ReportQuery& query, const ReportFilter& filter, HoursTally& tally, Use&& use)
{
    query.Start(filter);
    ReportRow row;
    for (;;) {
        try {
            if (!query.Next(&row)) break;
        } catch (const ReadingError&) {
            tally.AddInvalid(); // damaged: the walk goes on with the next row
            continue;
        }
        qint64 minute = 0;
        if (!minuteOf(row, &minute) || openedMark(row.Tag) || minute < tally.FirstMinute() ||
            minute > tally.LastMinute()) {
            tally.AddInvalid();
            continue;
        }
        use(minute, row);
    }
    query.Close();
}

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
    ReportFilter readings = readingsOf(tally);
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
        ReportQuery query(db, settings, tags);
        if (!onePerson) {
            walk(query, readings, tally, [&](qint64 minute, const ReportRow& row) {
                tally.Add(row.Legajo, row.Descripcion, row.Tag, minute);
            });
        } else {
            // One person's readings, tag by tag through the tag index, then in order of moment:
            // a person's punches of a period are few.
            std::vector<Punch> punches;
            for (const QByteArray& tag : std::as_const(personTags)) {
                readings.Tag = tag;
                walk(query, readings, tally, [&](qint64 minute, const ReportRow& row) {
                    if (row.Legajo == legajo) punches.push_back({minute, row});
                });
            }
            std::stable_sort(punches.begin(), punches.end(),
                             [](const Punch& a, const Punch& b) { return a.Minute < b.Minute; });
            for (const Punch& p : punches) tally.Add(p.Row.Legajo, p.Row.Descripcion, p.Row.Tag, p.Minute);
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
