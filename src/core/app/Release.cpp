/*
 * Keeps the start-up folder in one static string that the whole process shares, and checks a month
 * and day given without a year.
 */
#include "app/Release.h"

#include "app/Clock.h"

#include <QDate>
#include <QDir>

namespace {
QString& startFolder()
{
    static QString folder;
    return folder;
}

bool isDigits(const QByteArray& s)
{
    if (s.isEmpty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}
} // namespace

namespace Release {

const QString& StartFolder() { return startFolder(); }

void SetStartFolder(const QString& folder) { startFolder() = folder; }

QString MakeStartFolder(const QString& currentDir)
{
    QString folder = QDir::toNativeSeparators(currentDir.trimmed());
    if (!folder.endsWith(QDir::separator())) folder += QDir::separator();
    return folder;
}

bool IsValidMonthDay(const QByteArray& month, const QByteArray& day)
{
    const QByteArray m = month.trimmed();
    const QByteArray d = day.trimmed();
    // At most four digits keep toInt in range; "0012" still passes as 12.
    if (!isDigits(m) || !isDigits(d) || m.size() > 4 || d.size() > 4) return false;
    const int mv = m.toInt();
    const int dv = d.toInt();
    if (mv < 1 || mv > 12 || dv < 1 || dv > 31) return false;
    const QDate today = Clock::Today();
    // In March, month 12 falls in last year, while 31 March is this year even if still to come. 29
    // February passes only when the chosen year is a leap year.
    const int year = mv > today.month() ? today.year() - 1 : today.year();
    return QDate::isValid(year, mv, dv);
}

} // namespace Release
