#pragma once

#include "config/HoursRules.h"

#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QList>
#include <QString>

#include <vector>

class ClsCfgFile;
class ClsTarjetas;
class DatabaseConnection;

// A moment as a whole number of minutes (days since the calendar's start times 1440 plus
// the minute of the day): wall-clock as the collector recorded it, no time zone, no summer
// time, so a night shift is the plain difference of its two punches.
namespace HoursMinute {
qint64 Of(const QDate& day, int minuteOfDay);
QDate Day(qint64 minute);
// "HH:MM".
QString Clock(qint64 minute);
QByteArray ClockBytes(qint64 minute);
// "H:MM" of a number of minutes (hours beyond 24 stay hours).
QString Hours(qint64 minutes);
} // namespace HoursMinute

// An entry and its exit. A pair without exit is the odd last punch of a day: it counts no time.
struct WorkedPair
{
    qint64 Entrada = 0;
    qint64 Salida = -1; // -1: no exit punch
    int Minutos = 0;    // rounded as the rules say
    bool HasSalida() const { return Salida >= 0; }
};

// A person's work day: its pairs in order, the time worked and what is wrong with it.
struct WorkedDay
{
    QDate Dia;
    QList<WorkedPair> Pares;
    qint64 Minutos = 0;
    // A stored reading of this person and day is damaged: the day may lack a punch.
    bool Danada = false;
    bool FaltaSalida() const { return !Pares.isEmpty() && !Pares.last().HasSalida(); }
    // "", "falta salida", "lectura dañada" or both.
    QString Observacion() const;
};

struct PersonHours
{
    QByteArray Persona;     // the tag base's legajo of the person's tags, or the tag
    bool PorLegajo = false; // Persona is a legajo (a tag may read the same as a legajo)
    QByteArray Descripcion; // as the readings report shows it (Windows-1252)
    QList<WorkedDay> Dias;
    qint64 Minutos = 0;
};

struct HoursResult
{
    QList<PersonHours> Personas; // by person: legajos that are numbers by their value, then as text
    qint64 Invalidas = 0;        // readings left out: damaged, unreadable, or not of a person
    qint64 Danadas = 0;          // of those, the damaged ones (see StoredPunch)
    QString Error;               // not empty when reading the readings failed
};

// Which readings count: the work days from Desde to Hasta, of everyone or of one person.
struct HoursFilter
{
    QDate Desde;
    QDate Hasta;
    // One person: the one of this legajo, or the one this stored tag text stands for (its
    // legajo's when the tag base gives it one). Both empty: every person.
    QByteArray Legajo;
    QByteArray Tag;
};

// The pairing of the punches of every person, fed in order of moment. Holds only what is
// open: each person's current work day and each tag's last punch. A finished day goes to
// its person's list at once.
//
// The rules a payroll clerk expects:
// - A punch belongs to the work day on which it falls once the change hour is taken off
//   its moment: with CambioDia 06:00, a punch at 05:59 belongs to the day before.
// - A punch of a tag within Ventana minutes of that tag's previous punch (counted or not)
//   is a repeat and is left out, also across a change of day: it stays with the first one.
// - Within a person's day, the punches of all the person's tags pair in order as entry,
//   exit, entry, exit…; an odd last punch is an entry without exit, "falta salida".
// - Each pair's minutes are rounded to the nearest multiple of Redondeo (halves up); the
//   day is the sum of its rounded pairs.
// - A period is whole work days: a day is the same whatever period asked for it. Punches
//   of the Ventana minutes before the first day serve only to find repeats.
class HoursTally
{
public:
    HoursTally(const HoursRules& rules, const QDate& desde, const QDate& hasta);

    // The first and the last moment to read (both included).
    qint64 FirstMinute() const;
    qint64 LastMinute() const;

    // A tag met for the first time, with its legajo (empty when the tag base gives it none)
    // and a description; the number its punches are added with.
    int Tag(const QByteArray& tag, const QByteArray& legajo, const QByteArray& descripcion);
    void Add(int tag, qint64 minute);
    void AddInvalid() { ++m_invalid; }
    // A damaged reading filed under `minute` (-1: no moment) of a tag (-1: none readable):
    // left out and counted, and the day it is filed under marked "lectura dañada".
    void AddDamaged(int tag, qint64 minute);
    HoursResult Finish();

    // The pairs of one day's punches (in order of moment) under the rounding.
    static WorkedDay Pair(const QDate& day, const std::vector<qint64>& punches, int rounding);
    // The rounded minutes of a pair: the nearest multiple of `rounding` (0: none), halves up.
    static int Round(qint64 minutes, int rounding);
    // Orders persons: all-digit keys by value first, then the others as text; a legajo
    // before a tag that reads the same.
    static bool PersonBefore(const PersonHours& a, const PersonHours& b);

private:
    struct Open
    {
        QDate Dia;
        std::vector<qint64> Punches;
    };
    struct TagState
    {
        QByteArray Text;
        QByteArray Legajo;
        QByteArray Descripcion;
        qint64 Last = -1; // the tag's last punch, counted or not; -1 none yet
        int Person = -1;  // position in m_people, once the tag has a counted punch
    };
    void close(int person, Open& open);
    int personOf(TagState& t);

    HoursRules m_rules;
    int m_change = 0; // the change hour, minutes after midnight
    qint64 m_first = 0;
    qint64 m_last = 0;
    QList<PersonHours> m_people;
    QHash<QByteArray, int> m_index;  // 'L' legajo or 'T' tag -> position in m_people
    std::vector<Open> m_open;        // by the same position
    std::vector<TagState> m_tags;
    qint64 m_invalid = 0;
    qint64 m_damaged = 0;
    QList<std::pair<int, QDate>> m_damagedDays; // person, work day
};

namespace WorkedHours {

// The worked hours of the stored readings: one forward-only pass over them by moment (one
// person's: tag by tag), each restored from its scrambled columns as the report shows it.
// Readings that cannot be a person's punch are left out and counted: the opened-collector
// mark, and the damaged ones (StoredPunch), which also mark their day "lectura dañada". Errors of
// the database come back in the result's Error.
HoursResult Compute(DatabaseConnection& db, const ClsCfgFile& settings, ClsTarjetas& tags, const HoursFilter& filter);

// The stored tag texts of the tag base's entries with this legajo.
QList<QByteArray> TagsOfLegajo(const QByteArray& legajo, int digits);

} // namespace WorkedHours
