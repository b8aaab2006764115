#pragma once

#include <QByteArray>
#include <QSortFilterProxyModel>

class TagBaseModel;

// The rows of the tag base editor that match the search text: by tag (hexadecimal digits),
// description or employee number, without regard to case and accents. Sorting is handed
// to the list itself, so the order shown is the order saved.
class TagBaseFilter : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit TagBaseFilter(TagBaseModel* source, QObject* parent = nullptr);

    void SetSearch(const QString& text);
    const QString& Search() const { return m_search; }

    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // The source row of a row of this view, -1 for none.
    int SourceRow(int row) const;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    TagBaseModel* m_source;
    QString m_search;
    QByteArray m_folded; // the search text in Windows-1252, folded
    QByteArray m_hex;    // the search text in upper case, for tag numbers
};
