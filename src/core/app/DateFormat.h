#pragma once

#include <QByteArray>
#include <QDate>

namespace DateFormat {

// Formats a date with a stored date pattern: "dd" day, "mm" month (two digits each),
// "d"/"m" without padding, "yyyy"/"yy" the year (letters in any case), "\x" the
// character x itself, "/" the date separator "/"; anything else stands as it is.
QByteArray Format(const QDate& date, const QByteArray& pattern);

} // namespace DateFormat
