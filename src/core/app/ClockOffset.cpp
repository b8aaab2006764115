/*
 * Turns the date and time digits of a status text into a signed offset in seconds, and renders
 * such an offset for display. Seconds slices the fields with digits, which marks malformed ones as
 * -1, then tries three candidate years and keeps the offset of smallest size.
 */
#include "ClockOffset.h"

#include <QTimeZone>

namespace {

// A field of decimal digits only, or -1.
int digits(const QByteArray& status, int position, int n)
{
    const QByteArray field = status.mid(position - 1, n);
    if (field.size() != n) return -1;
    int value = 0;
    for (const char c : field) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

namespace ClockOffset {

std::optional<qint64> Seconds(const QByteArray& status, const QDateTime& now)
{
    if (status.size() != 36 || !now.isValid()) return std::nullopt;
    const int month = digits(status, 4, 2);
    const int day = digits(status, 6, 2);
    const int hour = digits(status, 8, 2);
    const int minute = digits(status, 10, 2);
    // A field that came back as -1 makes this time invalid, so one isValid check covers bad digits
    // as well as an hour of 24.
    const QTime time(hour, minute);
    if (month < 1 || day < 1 || !time.isValid()) return std::nullopt;

    // The computer's clock read as the collector reads its own: to the minute.
    QDateTime reference = now;
    reference.setTime(QTime(now.time().hour(), now.time().minute()));
    std::optional<qint64> best;
    for (int year = now.date().year() - 1; year <= now.date().year() + 1; ++year) {
        const QDate date(year, month, day); // 29 February only in leap years
        if (!date.isValid()) continue;
        const QDateTime moment(date, time, now.timeZone());
        if (!moment.isValid()) continue;
        const qint64 offset = reference.secsTo(moment);
        // With now at 23:58 on 31 December 2024 and a status of 1 January 00:01, 2025 wins with
        // +180 seconds.
        if (!best || qAbs(offset) < qAbs(*best)) best = offset;
    }
    return best;
}

QString Text(std::optional<qint64> seconds)
{
    if (!seconds) return QStringLiteral("desconocido");
    return QStringLiteral("%1%2 s").arg(*seconds < 0 ? QStringLiteral("-") : QStringLiteral("+")).arg(qAbs(*seconds));
}

} // namespace ClockOffset
