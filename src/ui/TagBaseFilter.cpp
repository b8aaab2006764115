/*
 * Hides the rows of a TagBaseModel that do not match the search text. SetSearch prepares the text
 * once in two forms, and filterAcceptsRow looks for them in each row.
 */
#include "ui/TagBaseFilter.h"

#include "app/Ansi.h"
#include "ui/TagBaseModel.h"

TagBaseFilter::TagBaseFilter(TagBaseModel* source, QObject* parent) : QSortFilterProxyModel(parent), m_source(source)
{
    setSourceModel(source);
    setDynamicSortFilter(false);
}

void TagBaseFilter::SetSearch(const QString& text)
{
    const QString t = text.trimmed();
    if (t == m_search) return;
    m_search = t;
    // Both sides are folded alike: "NAN" becomes "nan" and so finds "Ñandú", folded to "nandu".
    m_folded = TagBaseModel::Folded(Ansi::FromUnicode(t));
    m_hex = t.toUpper().toLatin1();
    // One layout change, not a removal signal for each run of hidden rows: with a long
    // list those would be thousands.
    invalidate();
}

void TagBaseFilter::sort(int column, Qt::SortOrder order) { m_source->sort(column, order); }

int TagBaseFilter::SourceRow(int row) const
{
    if (row < 0 || row >= rowCount()) return -1;
    return mapToSource(index(row, 0)).row();
}

bool TagBaseFilter::filterAcceptsRow(int sourceRow, const QModelIndex&) const
{
    if (m_search.isEmpty()) return true;
    const TagEntry& e = m_source->Entry(sourceRow);
    // Searched in the same padded text the Orden column shows.
    if (TagEntry::NumberText(e.Tarjeta, m_source->Digits()).contains(m_hex)) return true;
    if (TagBaseModel::Folded(e.DescripText()).contains(m_folded)) return true;
    return TagBaseModel::Folded(e.LegajoText()).contains(m_folded);
}
