/*
 * Turns each row into one unambiguous run of bytes and feeds it to a running SHA-256. AddRow() and
 * Canonical() share append(), so a value shown alone has the same form as in the digest. The order
 * of the calls to AddRow() counts.
 */
#include "db/TableChecksum.h"

TableChecksum::TableChecksum() : m_hash(QCryptographicHash::Sha256) {}

QByteArray TableChecksum::Canonical(const QVariant& value)
{
    QByteArray out;
    append(out, value);
    return out;
}

void TableChecksum::append(QByteArray& out, const QVariant& value)
{
    // Tested before the type: a null integer would otherwise be written as zero.
    if (value.isNull()) {
        out += 'N';
        return;
    }
    switch (value.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong: out += 'I' + QByteArray::number(value.toLongLong()) + ';'; return;
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    // Kept apart from the signed types: 18446744073709551615 would come out as -1 through
    // toLongLong().
    case QMetaType::ULongLong: out += 'I' + QByteArray::number(value.toULongLong()) + ';'; return;
    case QMetaType::Float:
    case QMetaType::Double:
        // The shortest text that reads back as the same double: a real that changed on the way
        // changes the digest.
        out += 'R' + QByteArray::number(value.toDouble(), 'g', QLocale::FloatingPointShortest) + ';';
        return;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        out += 'B' + QByteArray::number(bytes.size()) + ':' + bytes;
        return;
    }
    default: {
        const QByteArray utf8 = value.toString().toUtf8();
        // The length is in bytes, not characters: "ñ" gives T2: and its two bytes.
        out += 'T' + QByteArray::number(utf8.size()) + ':' + utf8;
        return;
    }
    }
}

void TableChecksum::AddRow(const QVariantList& values)
{
    m_row.clear();
    // A row of 5 and NULL becomes R2:I5;N.
    m_row += 'R' + QByteArray::number(values.size()) + ':';
    for (const QVariant& v : values) append(m_row, v);
    m_hash.addData(m_row);
    ++m_rows;
}

QByteArray TableChecksum::Hex() const { return m_hash.resultView().toByteArray().toHex(); }
