#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// How far a collector's clock is from the computer's, read from its 36-character status
// text. The status carries month, day, hour and minute only (positions 4-11): no year and
// no seconds, so the collector's clock is known to the minute. The offset compares like
// with like: the computer's time cut to its minute against the collector's minute, which
// puts the true offset within a minute either side of the figure. The year is the one that
// puts the collector's date nearest to "now" (a clock a little ahead on 31 December shows
// January).
namespace ClockOffset {

// Seconds the collector is ahead of `now` (negative when behind), a whole number of
// minutes; nothing when the status is not 36 characters or its date or time is not real.
std::optional<qint64> Seconds(const QByteArray& status, const QDateTime& now);

// "+180 s", "-60 s", "+0 s"; "desconocido" without an offset.
QString Text(std::optional<qint64> seconds);

} // namespace ClockOffset
