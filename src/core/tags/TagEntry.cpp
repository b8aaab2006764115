/*
 * Converts tag base entries between their fixed-width little-endian records and the struct held in
 * memory. Reading takes both record layouts but leaves the struct in the version-2 form, and
 * writing knows that layout alone, so a version-1 record read and appended again comes out four
 * bytes longer. Text fields travel as raw bytes, padding included; blanks are stripped only when a
 * text is asked for.
 */
#include "tags/TagEntry.h"

#include <cmath>
#include <cstring>

namespace {

qint16 Int16At(const char* p)
{
    // Each byte passes through quint8 because a signed char of 0x80 or more would spread ones over
    // the high byte. FE FF gives 0xFFFE, which is -2.
    return qint16(quint16(quint8(p[0]) | (quint8(p[1]) << 8)));
}

quint64 UInt64At(const char* p, int bytes)
{
    quint64 v = 0;
    // Runs from the last byte down, so the first ends up lowest: 01 02 00 00 gives 0x201, or 513.
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | quint8(p[i]);
    return v;
}

template <std::size_t N> void CopyText(std::array<char, N>& field, const char* p)
{
    std::memcpy(field.data(), p, N);
}

template <std::size_t N> QByteArray TrimmedText(const std::array<char, N>& field)
{
    std::size_t begin = 0;
    // A field of blanks alone ends with begin equal to end and gives an empty text; blanks between
    // words stay.
    std::size_t end = N;
    auto blank = [](char c) { return c == ' ' || c == '\0'; };
    while (begin < end && blank(field[begin])) ++begin;
    while (end > begin && blank(field[end - 1])) --end;
    return QByteArray(field.data() + begin, qsizetype(end - begin));
}

void PutInt16(QByteArray& out, qint16 v)
{
    const quint16 u = quint16(v);
    out.append(char(u & 0xFF)).append(char(u >> 8));
}

template <std::size_t N> void PutText(QByteArray& out, const std::array<char, N>& field)
{
    out.append(field.data(), qsizetype(N));
}

} // namespace

int TagEntry::RecordLength(int version)
{
    if (version == 1) return kRecordLengthV1;
    if (version == 2) return kRecordLengthV2;
    return 0;
}

TagEntry TagEntry::FromRecord(const char* record, int version)
{
    TagEntry e;
    e.Version = 2;
    // Skips the record's own version number: the `version` argument alone picks the layout, and
    // anything but 1 is read as version 2. The record must hold RecordLength(version) bytes, since
    // nothing here checks its size.
    const char* p = record + 2;
    if (version == 1) {
        // The detour through qint32 keeps the sign: stored FFFFFFFF becomes -1, not 4294967295.
        e.Tarjeta = double(qint32(quint32(UInt64At(p, 4))));
        p += 4;
    } else {
        const quint64 bits = UInt64At(p, 8);
        // These eight bytes are already a double, so the bits are copied, not converted.
        std::memcpy(&e.Tarjeta, &bits, sizeof bits);
        p += 8;
    }
    CopyText(e.Descrip, p);
    p += kDescripWidth;
    e.Grupo = Int16At(p);
    e.Resaltar = Int16At(p + 2);
    e.Novedad = Int16At(p + 4);
    p += 6;
    CopyText(e.Legajo, p);
    p += kLegajoWidth;
    CopyText(e.Reservado1, p);
    CopyText(e.Reservado2, p + kReservedWidth);
    p += 2 * kReservedWidth;
    e.Reservado3 = Int16At(p);
    e.Reservado4 = Int16At(p + 2);
    e.Reservado5 = Int16At(p + 4);
    return e;
}

void TagEntry::AppendRecord(QByteArray& out) const
{
    PutInt16(out, Version);
    quint64 bits = 0;
    std::memcpy(&bits, &Tarjeta, sizeof bits);
    for (int i = 0; i < 8; ++i) out.append(char((bits >> (8 * i)) & 0xFF));
    PutText(out, Descrip);
    PutInt16(out, Grupo);
    PutInt16(out, Resaltar);
    PutInt16(out, Novedad);
    PutText(out, Legajo);
    PutText(out, Reservado1);
    PutText(out, Reservado2);
    PutInt16(out, Reservado3);
    PutInt16(out, Reservado4);
    PutInt16(out, Reservado5);
}

TagEntry TagEntry::Blank(double tag)
{
    TagEntry e;
    e.Version = 2;
    e.Tarjeta = tag;
    Fit(e.Descrip, {});
    Fit(e.Legajo, {});
    Fit(e.Reservado1, {});
    Fit(e.Reservado2, {});
    return e;
}

QByteArray TagEntry::NumberText(double tag, int digits)
{
    // Files made elsewhere may hold numbers no tag has: they are shown as they are.
    if (!(tag >= 0 && tag < 18446744073709551616.0) || tag != std::floor(tag)) return QByteArray::number(tag, 'g', 17);
    // The check above also catches NaN and keeps this cast within range. Tag 2748 with 8 digits
    // gives 00000ABC.
    const QByteArray hex = QByteArray::number(quint64(tag), 16).toUpper();
    return hex.size() >= digits ? hex : hex.rightJustified(digits, '0');
}

QByteArray TagEntry::DescripText() const { return TrimmedText(Descrip); }

QByteArray TagEntry::LegajoText() const { return TrimmedText(Legajo); }
