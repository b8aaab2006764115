/*
 * Holds the tag entries in one vector and presents them as table cells, a row number being an
 * index into that vector. Sorting reduces each entry to a small key, orders the keys and rebuilds
 * the vector to match; Add uses the same comparison to find a new entry's place. Adding, replacing
 * and removing mark the list dirty, loading clears the mark and sorting leaves it alone. Text,
 * Replace and Remove use their row unchecked, so callers must pass an existing one.
 */
#include "ui/TagBaseModel.h"

#include "app/Ansi.h"
#include "tags/TagForm.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Windows-1252 byte -> the byte it sorts and matches as: ASCII letters in lower case, the
// accented letters as their plain ones.
const std::array<char, 256>& foldTable()
{
    static const std::array<char, 256> table = [] {
        std::array<char, 256> t{};
        // Starting from the identity means a byte in no group, such as a digit or a space, folds
        // to itself.
        for (int i = 0; i < 256; ++i) t[std::size_t(i)] = char(i);
        for (int c = 'A'; c <= 'Z'; ++c) t[std::size_t(c)] = char(c - 'A' + 'a');
        // The first character of each string is the plain letter and the bytes after it fold to
        // it: the "n" group sends 0xD1 and 0xF1 to 'n'.
        const char* groups[] = {"a\xC0\xC1\xC2\xC3\xC4\xC5\xE0\xE1\xE2\xE3\xE4\xE5",
                                "c\xC7\xE7",
                                "e\xC8\xC9\xCA\xCB\xE8\xE9\xEA\xEB",
                                "i\xCC\xCD\xCE\xCF\xEC\xED\xEE\xEF",
                                "n\xD1\xF1",
                                "o\xD2\xD3\xD4\xD5\xD6\xF2\xF3\xF4\xF5\xF6",
                                "u\xD9\xDA\xDB\xDC\xF9\xFA\xFB\xFC",
                                "y\xDD\xFD\xFF"};
        for (const char* g : groups)
            for (const char* p = g + 1; *p; ++p) t[quint8(*p)] = g[0];
        return t;
    }();
    return table;
}

// What a row sorts by, in one small contiguous record: sorting moves these, not the rows.
struct SortKey
{
    // The zero fill is needed: putFolded writes no terminator and compareKeys reads the whole
    // array, so a text sorts before a longer one that starts with it. Descrip has to fit in the 44
    // bytes, and Legajo with two to spare for its prefix.
    std::array<char, 44> text{}; // folded text, NUL-padded; employee numbers of digits only by value
    double number = 0;
    int row = 0;
};

// Copies the field folded, without the spaces and NULs at either end, so "  Ñu " gives "nu".
// Blanks inside the text stay. `out` needs room for N bytes.
template <std::size_t N> void putFolded(char* out, const std::array<char, N>& field)
{
    const auto& fold = foldTable();
    std::size_t begin = 0;
    std::size_t end = N;
    auto blank = [](char c) { return c == ' ' || c == '\0'; };
    while (begin < end && blank(field[begin])) ++begin;
    while (end > begin && blank(field[end - 1])) --end;
    for (std::size_t i = begin; i < end; ++i) *out++ = fold[quint8(field[i])];
}

SortKey keyOf(const TagEntry& e, int column, int row)
{
    SortKey k;
    k.row = row;
    switch (column) {
    case TagBaseModel::Orden: k.number = e.Tarjeta; break;
    case TagBaseModel::Grupo: k.number = e.Grupo; break;
    // Only the value 1 counts as set, the same test that makes Text show an "X".
    case TagBaseModel::Resaltar: k.number = e.Resaltar == 1 ? 1 : 0; break;
    case TagBaseModel::Novedad: k.number = e.Novedad == 1 ? 1 : 0; break;
    case TagBaseModel::Descripcion: putFolded(k.text.data(), e.Descrip); break;
    case TagBaseModel::Legajo: {
        const QByteArray t = e.LegajoText();
        bool digits = !t.isEmpty();
        for (const char c : t) digits = digits && c >= '0' && c <= '9';
        if (digits) {
            // Numbers first, by value: by length once leading zeros are gone, then by digits.
            qsizetype i = 0;
            while (i < t.size() - 1 && t[i] == '0') ++i;
            // "0042" becomes 1, 2, "42" and "7" becomes 1, 1, "7", so 7 comes before 42. The loop
            // above leaves the last digit alone, which keeps "000" as "0".
            k.text[0] = 1;
            k.text[1] = char(t.size() - i);
            std::memcpy(k.text.data() + 2, t.constData() + i, std::size_t(t.size() - i));
        } else {
            // The leading 2 puts texts after all numbers; an empty employee number also takes this
            // branch.
            k.text[0] = 2;
            putFolded(k.text.data() + 1, e.Legajo);
        }
        break;
    }
    }
    return k;
}

int compareKeys(const SortKey& a, const SortKey& b, int column)
{
    if (column == TagBaseModel::Descripcion || column == TagBaseModel::Legajo) {
        // memcmp compares bytes as unsigned, which the prefix and length bytes rely on as much as
        // the letters do.
        const int c = std::memcmp(a.text.data(), b.text.data(), a.text.size());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    return a.number < b.number ? -1 : (b.number < a.number ? 1 : 0);
}

int compareNumber(double a, double b) { return a < b ? -1 : (b < a ? 1 : 0); }

} // namespace

TagBaseModel::TagBaseModel(int digits, QObject* parent) : QAbstractTableModel(parent), m_digits(digits) {}

int TagBaseModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

int TagBaseModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QString TagBaseModel::Text(int row, int column) const
{
    const TagEntry& e = m_rows[std::size_t(row)];
    switch (column) {
    case Orden: return QString::fromLatin1(TagEntry::NumberText(e.Tarjeta, m_digits));
    case Descripcion: return Ansi::ToUnicode(e.DescripText());
    case Grupo: return TagForm::GroupText(e.Grupo);
    case Resaltar: return e.Resaltar == 1 ? QStringLiteral("X") : QString();
    case Novedad: return e.Novedad == 1 ? QStringLiteral("X") : QString();
    case Legajo: return Ansi::ToUnicode(e.LegajoText());
    }
    return {};
}

QVariant TagBaseModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size())) return {};
    if (role == Qt::DisplayRole) return Text(index.row(), index.column());
    if (role == TagRole) return m_rows[std::size_t(index.row())].Tarjeta;
    return {};
}

QVariant TagBaseModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case Orden: return QStringLiteral("Orden");
    case Descripcion: return QStringLiteral("Descripción");
    case Grupo: return QStringLiteral("Grupo");
    case Resaltar: return QStringLiteral("Resaltar");
    case Novedad: return QStringLiteral("Novedad");
    case Legajo: return QStringLiteral("Legajo");
    }
    return {};
}

QByteArray TagBaseModel::Folded(const QByteArray& ansi)
{
    const auto& fold = foldTable();
    // One byte out for each byte in, with nothing trimmed, unlike putFolded.
    QByteArray out(ansi.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < ansi.size(); ++i) out[i] = fold[quint8(ansi[i])];
    return out;
}

int TagBaseModel::Compare(const TagEntry& a, const TagEntry& b, int column)
{
    // The row is no part of the comparison, so 0 serves for both. Two keys are built on each call,
    // which is why sort() prepares its keys beforehand.
    return compareKeys(keyOf(a, column, 0), keyOf(b, column, 0), column);
}

void TagBaseModel::sort(int column, Qt::SortOrder order)
{
    // A column outside the table leaves the rows and the remembered sort as they were.
    if (column < 0 || column >= ColumnCount) return;
    m_sortColumn = column;
    m_sortOrder = order;
    // Has to be emitted before any row moves, so that views and proxies can note their positions
    // under the old numbering.
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<SortKey> keys;
    keys.reserve(m_rows.size());
    for (std::size_t i = 0; i < m_rows.size(); ++i) keys.push_back(keyOf(m_rows[i], column, int(i)));
    std::stable_sort(keys.begin(), keys.end(), [&](const SortKey& x, const SortKey& y) {
        const int c = compareKeys(x, y, column);
        // Descending swaps the test instead of reversing the result, so equal rows keep their
        // order in both directions.
        return order == Qt::AscendingOrder ? c < 0 : c > 0;
    });
    // Maps old row to new: if the sorted keys hold rows 2, 0, 1, then old row 2 is now 0, old 0 is
    // 1 and old 1 is 2.
    std::vector<int> newRowOf(m_rows.size());
    std::vector<TagEntry> sorted;
    sorted.reserve(m_rows.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        sorted.push_back(m_rows[std::size_t(keys[i].row)]);
        newRowOf[std::size_t(keys[i].row)] = int(i);
    }
    m_rows = std::move(sorted);
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& i : before) after << index(newRowOf[std::size_t(i.row())], i.column());
    // Without this, selections and other persistent indexes would stay on the row number and point
    // at a different entry.
    changePersistentIndexList(before, after);
    // Only the order changed: that alone is no change the operator is asked to keep.
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TagBaseModel::SetEntries(std::vector<TagEntry> entries)
{
    beginResetModel();
    m_rows = std::move(entries);
    // The loaded order is kept and the former sort forgotten, so Add appends until the next sort.
    m_sortColumn = -1;
    m_sortOrder = Qt::AscendingOrder;
    m_dirty = false;
    endResetModel();
}

void TagBaseModel::ReplaceAll(std::vector<TagEntry> entries)
{
    beginResetModel();
    m_rows = std::move(entries);
    m_dirty = true;
    endResetModel();
    // Unlike SetEntries, the sort in force is kept and applied to the new rows, after the reset
    // has ended because sort() emits its own layout signals.
    if (m_sortColumn >= 0) sort(m_sortColumn, m_sortOrder);
}

int TagBaseModel::Add(const TagEntry& entry)
{
    int row = int(m_rows.size());
    if (m_sortColumn >= 0) {
        // upper_bound puts the entry after those that compare equal, where a stable sort would
        // leave a row added last.
        const auto at = std::upper_bound(m_rows.begin(), m_rows.end(), entry, [&](const TagEntry& x, const TagEntry& y) {
            const int c = Compare(x, y, m_sortColumn);
            return m_sortOrder == Qt::AscendingOrder ? c < 0 : c > 0;
        });
        row = int(at - m_rows.begin());
    }
    beginInsertRows({}, row, row);
    m_rows.insert(m_rows.begin() + row, entry);
    endInsertRows();
    m_dirty = true;
    return row;
}

bool TagBaseModel::Replace(int row, const TagEntry& entry)
{
    QByteArray was, now;
    // Equality is judged on the records the two entries write. When they match, neither the dirty
    // mark nor a signal is set off; otherwise the entry changes in place and keeps its row.
    m_rows[std::size_t(row)].AppendRecord(was);
    entry.AppendRecord(now);
    if (was == now) return false;
    m_rows[std::size_t(row)] = entry;
    m_dirty = true;
    Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1));
    return true;
}

void TagBaseModel::Remove(int row)
{
    beginRemoveRows({}, row, row);
    m_rows.erase(m_rows.begin() + row);
    endRemoveRows();
    m_dirty = true;
}

int TagBaseModel::RowOfTag(double tag) const
{
    // A plain scan, since the rows may be in any column's order.
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].Tarjeta == tag) return int(i);
    return -1;
}

int TagBaseModel::RowOfLegajo(const QByteArray& legajo, int except) const
{
    // Entries without an employee number never count as sharing one. Otherwise the bytes must
    // match exactly: "007" and "7" sort as equal but are different here. An `except` of -1 leaves
    // no row out.
    if (legajo.isEmpty()) return -1;
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (int(i) != except && m_rows[i].LegajoText() == legajo) return int(i);
    return -1;
}
