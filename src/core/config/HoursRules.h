#pragma once

#include <QByteArray>
#include <QString>
#include <QTime>

class IniFile;

// How the worked hours are counted, kept in quento.ini, section [HORAS]:
//   CAMBIODIA=HH:MM  the hour at which one work day ends and the next begins (00:00): with
//                    12:00 a night shift from 22:00 to 06:00 belongs to the day it began;
//   VENTANA=N        punches of one tag that follow each other within N minutes count once (2);
//   REDONDEO=N       each pair's minutes rounded to the nearest multiple of N: 0 (none), 5, 10
//                    or 15 (0).
// A value the file holds wrong reads as its default; a key is written only when the file
// says something else (or nothing, and the value is not the default).
struct HoursRules
{
    static const QByteArray kSection;
    static constexpr int kMaxVentana = 60;

    QTime CambioDia{0, 0};
    int Ventana = 2;
    int Redondeo = 0;

    // "HH:MM", 00:00 to 23:59.
    static bool ParseCambioDia(const QByteArray& text, QTime* out);
    static bool ValidVentana(int minutes) { return minutes >= 0 && minutes <= kMaxVentana; }
    static bool ValidRedondeo(int minutes) { return minutes == 0 || minutes == 5 || minutes == 10 || minutes == 15; }
    // Why the rules cannot be kept, in the operator's words; empty when they can.
    QString Problem() const;

    void Read(const IniFile& ini);
    void Write(IniFile& ini) const;

    bool operator==(const HoursRules&) const = default;
};
