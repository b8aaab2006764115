/*
 * Converts between Windows-1252 bytes and Unicode text one unit at a time, so the result is as
 * long as the input. Both directions rest on the same 32-entry table: decoding indexes it,
 * encoding looks up a hash built from it on first use. The representability test encodes, decodes
 * again and compares.
 */
#include "app/Ansi.h"

#include <QHash>

namespace {
// 0x80..0x9F of Windows-1252; 0 marks the five unassigned bytes, kept as their C1 code.
constexpr char16_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
} // namespace

namespace Ansi {

QString ToUnicode(const QByteArray& bytes)
{
    QString out(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const quint8 b = quint8(bytes[i]);
        char16_t u = b;
        if (b >= 0x80 && b <= 0x9F && kHigh[b - 0x80] != 0) u = kHigh[b - 0x80];
        out[i] = QChar(u);
    }
    return out;
}

QByteArray FromUnicode(const QString& text)
{
    static const QHash<char16_t, quint8> reverse = [] {
        QHash<char16_t, quint8> h;
        for (int i = 0; i < 32; ++i)
            if (kHigh[i]) h.insert(kHigh[i], quint8(0x80 + i));
        return h;
    }();
    QByteArray out(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        // U+0081 passes as its own byte because its table slot is 0; U+0080 does not, since byte
        // 0x80 belongs to the euro sign, and becomes '?'.
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF) || (u >= 0x80 && u <= 0x9F && !kHigh[u - 0x80]))
            out[i] = char(u);
        else
            out[i] = char(reverse.value(u, '?'));
    }
    return out;
}

bool Representable(const QString& text, QByteArray* bytes)
{
    *bytes = FromUnicode(text);
    // A typed '?' survives the round trip, while a substituted one differs from the original
    // character.
    return ToUnicode(*bytes) == text;
}

} // namespace Ansi
