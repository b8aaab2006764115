#include "db/TableChecksum.h"

TableChecksum::TableChecksum() : m_hash(QCryptographicHash::Sha256) {}

QByteArray TableChecksum::Canonical(const QVariant& value)
{
    if (value.isNull()) return QByteArrayLiteral("N");
    switch (value.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong: return 'I' + QByteArray::number(value.toLongLong()) + ';';
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong: return 'I' + QByteArray::number(value.toULongLong()) + ';';
    case QMetaType::Float:
    case QMetaType::Double:
        // QByteArray::number(d, 'g', QLocale::FloatingPointShortest) reads back as the same
        // double, so a real that changed on the way changes the digest.
        return 'R' + QByteArray::number(value.toDouble(), 'g', QLocale::FloatingPointShortest) + ';';
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return 'B' + QByteArray::number(bytes.size()) + ':' + bytes;
    }
    default: {
        const QByteArray utf8 = value.toString().toUtf8();
        return 'T' + QByteArray::number(utf8.size()) + ':' + utf8;
    }
    }
}

void TableChecksum::AddRow(const QVariantList& values)
{
    m_hash.addData(QByteArray('R' + QByteArray::number(values.size()) + ':'));
    for (const QVariant& v : values) m_hash.addData(Canonical(v));
    ++m_rows;
}

QByteArray TableChecksum::Hex() const { return m_hash.resultView().toByteArray().toHex(); }
