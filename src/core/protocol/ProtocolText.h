#pragma once

#include <QByteArray>

// Small checks and readings of the texts that go into and come out of frames.
namespace ProtocolText {

inline bool IsDigits(const QByteArray& s)
{
    if (s.isEmpty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Command payloads must not carry frame control bytes.
inline bool PlainText(const QByteArray& s)
{
    for (char c : s)
        if (quint8(c) < 0x20) return false;
    return true;
}

// The value of the leading decimal number of a text (spaces skipped), 0 without one.
inline double LeadingNumber(const QByteArray& s)
{
    int i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    double v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && v < 1e9) v = v * 10 + (s[i++] - '0');
    if (i < s.size() && s[i] == '.') {
        double scale = 0.1;
        for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, scale /= 10) v += (s[i] - '0') * scale;
    }
    return v;
}

} // namespace ProtocolText
