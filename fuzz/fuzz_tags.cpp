// Arbitrary bytes as quento.tar: loading must take anything without touching the file, the
// index must answer every search as walking the table does, and the editor's rows made from
// the table must save and load back as the same entries.
#include "tags/ClsTarjetas.h"

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace {

bool WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Takes the table walk as the reference: the index must give the same position, and FindRecord
// must return 1 or 0 to match and leave CurrentIndex there, also after a miss.
void CheckSearch(ClsTarjetas& tags, double q)
{
    const qsizetype linear = ClsTarjetas::LinearIndexOf(q);
    if (ClsTarjetas::IndexOf(q) != linear) std::abort();
    if (tags.FindRecord(q) != (linear >= 0 ? 1 : 0) || tags.CurrentIndex() != linear) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    const QString input = dir.filePath("quento.tar");
    const QString saved = dir.filePath("saved.tar");
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (!WriteAll(input, bytes)) return 0;

    ClsTarjetas tags;
    tags.Iniciar(input);
    if (tags.CargarTarjetas() != 1) std::abort();
    if (ReadAll(input) != bytes) std::abort();

    // This must be a copy, since the table is shared and the second load below replaces it.
    const std::vector<TagEntry> table = ClsTarjetas::Table();
    // The first two bytes form a signed little-endian number: 02 00 is 2 and FF FF is -1. Shorter
    // input counts as version 0.
    int version = size >= 2 ? qint16(quint16(data[0] | (data[1] << 8))) : 0;
    const int length = TagEntry::RecordLength(version);
    // A length of 0 means no records can be read, and the test also avoids dividing by it. Integer
    // division drops an incomplete last record.
    const std::size_t records = length ? size / std::size_t(length) : 0;
    if (table.size() != records + 1 || table.back().Tarjeta != 0) std::abort();

    for (const TagEntry& e : table) CheckSearch(tags, e.Tarjeta);
    // NaN equals nothing and -0.0 equals 0.0, two cases where an index could easily part from a
    // plain comparison.
    for (const double q : {0.0, -0.0, std::numeric_limits<double>::quiet_NaN(), 1.0, 6699.0, 2147483647.0})
        CheckSearch(tags, q);

    // The rows the editor would list: whole tag numbers in range, in decimal.
    QList<TagRow> rows;
    std::vector<TagEntry> listed;
    for (const TagEntry& e : table) {
        // Written as a negated condition so that NaN, which fails each comparison, is skipped too.
        // 12.5 is dropped because its floor is 12.
        if (!(e.Tarjeta > 0 && e.Tarjeta <= 2147483647.0 && e.Tarjeta == std::floor(e.Tarjeta))) continue;
        // Only a flag of exactly 1 becomes "X", so a stored 2 turns blank. The final check
        // therefore compares flags as "is 1" and not by value.
        rows.append(TagRow{QByteArray::number(qint64(e.Tarjeta)), e.DescripText(), QByteArray::number(e.Grupo),
                           e.Resaltar == 1 ? "X" : "", e.Novedad == 1 ? "X" : "", e.LegajoText()});
        // Kept in step with rows, so position i means the same entry in both.
        listed.push_back(e);
    }
    tags.Iniciar(saved);
    if (tags.GrabarTarjetas(rows, 1) != 1) std::abort();
    if (tags.CargarTarjetas() != 1) std::abort();
    const std::vector<TagEntry>& back = ClsTarjetas::Table();
    // The extra one is the closing entry with tag 0.
    if (back.size() < listed.size() + 1) std::abort();
    // Matching by position also requires the save and load to keep the row order.
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const TagEntry& a = listed[i];
        const TagEntry& b = back[i];
        if (a.Tarjeta != b.Tarjeta || a.DescripText() != b.DescripText() || a.LegajoText() != b.LegajoText()
            || a.Grupo != b.Grupo || (a.Resaltar == 1) != (b.Resaltar == 1) || (a.Novedad == 1) != (b.Novedad == 1))
            std::abort();
    }
    return 0;
}
