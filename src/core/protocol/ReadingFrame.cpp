#include "protocol/ReadingFrame.h"

#include "protocol/ProtocolText.h"

namespace {

// 1-based slice, empty where the text is too short.
QByteArray Mid(const QByteArray& s, int pos, int len = -1) { return s.mid(pos - 1, len); }

using ProtocolText::IsDigits;

bool InRange(const QByteArray& field, int low, int high)
{
    if (!IsDigits(field)) return false;
    const int v = field.toInt();
    return v >= low && v <= high;
}

// A numeric tag as its value without leading zeros, kept as text so no length overflows.
QByteArray WithoutLeadingZeros(const QByteArray& digits)
{
    int i = 0;
    while (i < digits.size() - 1 && digits[i] == '0') ++i;
    return digits.mid(i);
}

// A fixed-width field of a short frame keeps its width so the later positions hold.
QByteArray Field(const QByteArray& s, int width) { return s.leftJustified(width, ' ', true); }

} // namespace

namespace ReadingFrame {

bool HasReader(const QByteArray& frame)
{
    const char reader = frame.size() >= 5 ? frame.at(4) : char(0);
    return reader >= '1' && reader <= '4';
}

Reading Convert(const QByteArray& frame, FrameFamily family, const QByteArray& deviceId, const QDate& today,
                bool notAReading)
{
    // Fields are cut from the bytes before ETX and checksum, so a short frame cannot lend
    // them to a date or time field.
    const QByteArray body = frame.size() > 2 ? frame.chopped(2) : QByteArray(1, Frame::STX);
    QByteArray reader, month, day, hour, minute, tag;
    bool markedInvalid = false;
    if (family == FrameFamily::LengthPrefixed) {
        reader = "2" + Mid(body, 5, 1);
        markedInvalid = Mid(body, 6, 1) == "0";
        month = Mid(body, 11, 2);
        day = Mid(body, 13, 2);
        hour = Mid(body, 15, 2);
        minute = Mid(body, 17, 2);
        tag = Mid(body, 24, 5);
    } else {
        reader = Mid(body, 2, 2);
        month = Mid(body, 4, 2);
        day = Mid(body, 6, 2);
        hour = Mid(body, 8, 2);
        minute = Mid(body, 10, 2);
        tag = Mid(body, 12);
    }

    const bool valid = InRange(month, 1, 12) && InRange(day, 1, 31) && InRange(hour, 0, 23)
                       && InRange(minute, 0, 59) && IsDigits(tag) && !markedInvalid && !notAReading;
    if (IsDigits(tag)) tag = WithoutLeadingZeros(tag);

    int year = today.year();
    if (IsDigits(month) && month.toInt() > today.month()) --year;

    Reading r;
    r.Valid = valid;
    QByteArray& raw = r.Raw;
    raw.reserve(24 + tag.size());
    raw += valid ? '0' : '1';
    raw += QByteArray::number(year).rightJustified(4, '0', true);
    raw += Field(month, 2) + Field(day, 2) + Field(hour, 2) + Field(minute, 2);
    raw += '0';
    raw += deviceId.trimmed();
    raw += Field(reader, 2);
    raw += tag;
    return r;
}

} // namespace ReadingFrame
