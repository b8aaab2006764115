#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>

// The columns of one stored reading as the database holds them: the plain moment key and
// tag, and the texts scrambled with the row's key. A column not read (a copy that lacks
// it) is left null.
struct StoredColumns
{
    QByteArray Fyh; // plain "yyyyMMddHHmm"
    QByteArray Nun; // plain tag text
    QByteArray Fec; // scrambled "yyyyMMdd"
    QByteArray Hor; // scrambled "HHmm"
    QByteArray Rel; // scrambled collector identification
    QByteArray Num; // scrambled tag text
    QByteArray Des; // scrambled description
    qint16 Key = 0;
};

// A stored reading read back: the punch it holds, or what is wrong with it. The one rule by
// which the report, the worked hours and the delivery take a stored row:
// - its date and time restore, read as a day of the calendar and a minute of it, and agree
//   with the moment the row is filed under; otherwise its date is damaged, or it is filed
//   under another minute than it holds;
// - its tag restores and reads as a hexadecimal number; otherwise its tag is damaged;
// - its collector and description restore; otherwise the row is damaged;
// - the opened-collector mark (an all-zero tag, which the download describes with
//   kOpenedCollector, or that description) is no person's punch.
class StoredPunch
{
public:
    // What the download writes as the description of the reading of an opened collector.
    static constexpr char kOpenedCollector[] = "ADQUISIDOR ABIERTO!";

    enum class Defect {
        None,
        DamagedDate,     // the date or time does not restore, or is no moment
        OtherMinute,     // restores to another moment than the one it is filed under
        DamagedTag,      // the tag does not restore or is no hexadecimal number
        DamagedText,     // the collector or the description does not restore
        OpenedCollector, // the opened-collector mark: sound, but no person's punch
    };

    static StoredPunch Read(const StoredColumns& columns);

    Defect Kind = Defect::None;
    QByteArray Moment;      // "yyyyMMddHHmm" as filed (the plain key)
    QDate Day;              // the restored day (invalid when damaged)
    int MinuteOfDay = 0;    // the restored minute of that day
    QByteArray Fec;         // restored, as stored
    QByteArray Hor;         // restored "HHmm"
    QByteArray Reloj;       // restored
    QByteArray Tag;         // restored tag text
    quint64 TagNumber = 0;  // the tag text read as hexadecimal
    QByteArray Descripcion; // restored, as stored (padded)

    // A defect that means the stored row was altered or corrupted.
    bool Damaged() const { return Kind != Defect::None && Kind != Defect::OpenedCollector; }
    // A person's punch: neither damaged nor the opened-collector mark.
    bool Usable() const { return Kind == Defect::None; }
    // "la fecha no se puede leer (guardada como 202612171200)" for the damaged ones; empty
    // otherwise.
    QString Problem() const;
    // "lectura dañada: " and the problem; empty when not damaged.
    QString Reason() const;
    // The tag as the operator finds it: the restored one, or the plain one when that is damaged.
    QByteArray PlainTag;
};
