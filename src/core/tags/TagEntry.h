#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <array>

// One entry of the tag base, held in the version-2 form whatever file it came from.
// Fixed size, no heap: a table of 100,000 entries is one allocation.
struct TagEntry
{
    static constexpr int kRecordLengthV1 = 98;
    static constexpr int kRecordLengthV2 = 102;
    static constexpr int kDescripWidth = 40;
    static constexpr int kLegajoWidth = 20;
    static constexpr int kReservedWidth = 10;

    // Record length of file version 1 or 2, 0 for any other version.
    static int RecordLength(int version);
    // One whole record of version 1 or 2; a version-1 tag number is widened to a double.
    static TagEntry FromRecord(const char* record, int version);
    // The version-2 record: kRecordLengthV2 bytes appended to `out`, little-endian.
    void AppendRecord(QByteArray& out) const;

    // A new entry as the editor makes it: version 2, reserved texts as spaces, numbers 0.
    static TagEntry Blank(double tag);
    // The tag number as lists show it: upper-case hexadecimal with zeros in front up to
    // `digits`; a wider number keeps all its digits, so two tags never look alike.
    static QByteArray NumberText(double tag, int digits);

    // The texts without the spaces (and NULs) around them.
    QByteArray DescripText() const;
    QByteArray LegajoText() const;
    // Fills a text field: cut to its width or padded with spaces.
    template <std::size_t N> static void Fit(std::array<char, N>& field, const QByteArray& text)
    {
        field.fill(' ');
        const std::size_t n = qMin<std::size_t>(N, std::size_t(text.size()));
        for (std::size_t i = 0; i < n; ++i) field[i] = text[qsizetype(i)];
    }

    // An empty entry: every number zero and every text empty (NULs). Tag number 0 ends searches.
    qint16 Version = 0;
    double Tarjeta = 0;
    std::array<char, kDescripWidth> Descrip{};
    qint16 Grupo = 0;
    qint16 Resaltar = 0;
    qint16 Novedad = 0;
    std::array<char, kLegajoWidth> Legajo{};
    std::array<char, kReservedWidth> Reservado1{};
    std::array<char, kReservedWidth> Reservado2{};
    qint16 Reservado3 = 0;
    qint16 Reservado4 = 0;
    qint16 Reservado5 = 0;
};
