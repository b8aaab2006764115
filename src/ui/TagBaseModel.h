#pragma once

#include "tags/TagEntry.h"

#include <QAbstractTableModel>
#include <QByteArray>

#include <vector>

// The tag base editor's list: one row per entry, the entries kept whole (tag numbers as
// numbers, every field as loaded), shown in the editor's six columns. Sorting reorders the
// entries themselves, so the order shown is the order saved.
class TagBaseModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { Orden, Descripcion, Grupo, Resaltar, Novedad, Legajo, ColumnCount };
    // The tag number of a row, as a double, in every column.
    static constexpr int TagRole = Qt::UserRole;

    // `digits`: the configured tag digit count the list pads tag numbers to.
    explicit TagBaseModel(int digits, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Stable: rows that compare equal keep their order. Tags and groups compare as numbers,
    // employee numbers made only of digits too, texts without regard to case and accents.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    void SetEntries(std::vector<TagEntry> entries);
    const std::vector<TagEntry>& Entries() const { return m_rows; }
    const TagEntry& Entry(int row) const { return m_rows[std::size_t(row)]; }
    int Digits() const { return m_digits; }

    // A new row: at the end, or where the current sort puts it. Returns its row.
    int Add(const TagEntry& entry);
    // False when the entry was already exactly that.
    bool Replace(int row, const TagEntry& entry);
    void Remove(int row);
    // Everything else: the whole list at once (an import that replaces it, say).
    void ReplaceAll(std::vector<TagEntry> entries);

    // The first row holding the tag number, or -1.
    int RowOfTag(double tag) const;
    // The first row other than `except` whose employee number is `legajo`, or -1.
    int RowOfLegajo(const QByteArray& legajo, int except) const;

    // The text a cell shows.
    QString Text(int row, int column) const;

    // Changed since loaded or since the last MarkSaved.
    bool Dirty() const { return m_dirty; }
    void MarkSaved() { m_dirty = false; }

    int SortColumn() const { return m_sortColumn; }
    Qt::SortOrder SortOrder() const { return m_sortOrder; }

    // Compares two entries by a column as the list sorts it: <0, 0, >0.
    static int Compare(const TagEntry& a, const TagEntry& b, int column);
    // Text folded for comparing and searching: lower case, Spanish accents removed.
    static QByteArray Folded(const QByteArray& ansi);

private:
    std::vector<TagEntry> m_rows;
    int m_digits;
    bool m_dirty = false;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};
