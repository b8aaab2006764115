/*
 * Expands a date pattern in one pass from left to right. Each step measures the run of equal
 * letters at the current position, writes the matching date part and moves past what it used. An
 * invalid date gives an empty result.
 */
#include "app/DateFormat.h"

namespace {
int runOf(const QByteArray& p, qsizetype i, char lower)
{
    // Setting bit 0x20 folds ASCII capitals to lower case, so "Dd" counts as a run of two.
    int n = 0;
    while (i + n < p.size() && (p[i + n] | 0x20) == lower) ++n;
    return n;
}

QByteArray padded(int v, int width) { return QByteArray::number(v).rightJustified(width, '0'); }
} // namespace

namespace DateFormat {

QByteArray Format(const QDate& date, const QByteArray& pattern)
{
    if (!date.isValid()) return {};
    QByteArray out;
    for (qsizetype i = 0; i < pattern.size();) {
        const char c = pattern[i];
        const char lc = char(c | 0x20);
        if (c == '\\') {
            if (i + 1 < pattern.size()) out.append(pattern[i + 1]);
            i += 2;
        } else if (lc == 'd') {
            const int n = runOf(pattern, i, 'd');
            out.append(n >= 2 ? padded(date.day(), 2) : QByteArray::number(date.day()));
            // At most two letters are consumed per step: "ddd" on day 5 gives "05" and then "5".
            i += qMin(n, 2);
        } else if (lc == 'm') {
            const int n = runOf(pattern, i, 'm');
            out.append(n >= 2 ? padded(date.month(), 2) : QByteArray::number(date.month()));
            i += qMin(n, 2);
        } else if (lc == 'y') {
            const int n = runOf(pattern, i, 'y');
            if (n >= 4) {
                out.append(padded(date.year(), 4));
                i += 4;
            } else {
                // One to three letters give two digits, so "yyy" in 2024 yields "24".
                out.append(padded(date.year() % 100, 2));
                i += n;
            }
        } else {
            out.append(c);
            ++i;
        }
    }
    return out;
}

} // namespace DateFormat
