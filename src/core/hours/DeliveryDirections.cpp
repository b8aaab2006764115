/*
 * Finds a punch's direction by computing the worked hours of its person for that one work day and
 * looking its minute up among the resulting pairs. The minutes of a person's day are kept in
 * m_days, so a second punch of the same day costs only a lookup. The tag base is loaded when the
 * first day has to be computed.
 */
#include "hours/DeliveryDirections.h"

#include "config/ClsCfgFile.h"
#include "hours/WorkedHours.h"
#include "tags/ClsTarjetas.h"

DeliveryDirections::DeliveryDirections(DatabaseConnection& db, const ClsCfgFile& settings, const QString& startFolder)
    : m_db(db), m_settings(settings), m_tagFile(startFolder + QStringLiteral("quento.tar"))
{
}

// Defined here, where ClsTarjetas is complete: the header only declares it, and the unique_ptr
// needs the whole type to delete it.
DeliveryDirections::~DeliveryDirections() = default;

QByteArray DeliveryDirections::Of(const QByteArray& tag, const QByteArray& legajo, const QByteArray& moment)
{
    if (moment.size() != 12) return {};
    const QDate date = QDate::fromString(QString::fromLatin1(moment.left(8)), QStringLiteral("yyyyMMdd"));
    if (!date.isValid()) return {};
    const qint64 minute = HoursMinute::Of(date, moment.mid(8, 2).toInt() * 60 + moment.mid(10, 2).toInt());
    const QTime change = m_settings.Horas.CambioDia;
    const int changeMinutes = change.isValid() ? change.hour() * 60 + change.minute() : 0;
    // A punch before the change hour belongs to the day before: with a change at 05:00, 02:30 on
    // the 10th becomes 21:30 on the 9th.
    const QDate day = HoursMinute::Day(minute - changeMinutes);
    // The letter keeps a tag and a legajo of the same digits apart.
    const QByteArray person = (legajo.isEmpty() ? 'T' + tag : 'L' + legajo) + '/' + day.toString(Qt::ISODate).toLatin1();
    auto it = m_days.constFind(person);
    if (it == m_days.cend()) {
        if (!m_tags) {
            m_tags = std::make_unique<ClsTarjetas>();
            m_tags->Iniciar(m_tagFile);
            m_tags->CargarTarjetas();
        }
        HoursFilter filter;
        filter.Desde = filter.Hasta = day;
        if (legajo.isEmpty())
            filter.Tag = tag;
        else
            filter.Legajo = legajo;
        QHash<qint64, QByteArray> directions;
        const HoursResult hours = WorkedHours::Compute(m_db, m_settings, *m_tags, filter);
        for (const PersonHours& p : hours.Personas)
            for (const WorkedDay& d : p.Dias)
                for (const WorkedPair& pair : d.Pares) {
                    directions.insert(pair.Entrada, "IN");
                    if (pair.HasSalida()) directions.insert(pair.Salida, "OUT");
                }
        it = m_days.insert(person, directions);
    }
    return it->value(minute);
}

std::function<QByteArray(const QByteArray&, const QByteArray&, const QByteArray&)> DeliveryDirections::Function()
{
    return [this](const QByteArray& tag, const QByteArray& legajo, const QByteArray& moment) {
        return Of(tag, legajo, moment);
    };
}
