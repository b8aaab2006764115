#pragma once

#include "db/DatabaseChanges.h"
#include "ui/DateBox.h"

#include <QDate>
#include <QDialog>

class DiskWatch;
class ProcessState;
class QLineEdit;
class QTreeWidget;

// The audit trail of a range of days, newest first, with a text filter; Borrar deletes the
// days the boxes show when it is clicked, and lists them afterwards.
class FAud : public QDialog
{
    Q_OBJECT
public:
    explicit FAud(ProcessState& state, QWidget* parent = nullptr);

    QTreeWidget* Lst() const { return m_list; }
    DateBox* DTI() const { return m_desde; }
    DateBox* DTF() const { return m_hasta; }
    QLineEdit* TxtFiltro() const { return m_filtro; }
    // The items the filter leaves visible.
    int VisibleCount() const;

    // Lists the listed days again when another program (or this one) wrote the trail since;
    // the text filter, the order and the selected line stay. Silent on a failure.
    void LookAtDisk();

public Q_SLOTS:
    void mnuRefrescar_Click();
    void mnuBaja_Click();
    void mnuSalir_Click();

private:
    // Lists the days; `quiet`: only when the rows differ from the list, and no message.
    void list(const QDate& first, const QDate& last, bool quiet);
    void applyFilter();
    void headerClicked(int column);
    void showCaption();

    ProcessState& m_state;
    QTreeWidget* m_list;
    DateBox* m_desde;
    DateBox* m_hasta;
    QLineEdit* m_filtro;
    // The days the list holds, as of the last refresh.
    QDate m_listedFirst;
    QDate m_listedLast;
    QList<QStringList> m_shown; // the listed rows' texts, in the order read
    DiskWatch* m_diskWatch = nullptr;
    DatabaseChanges m_changes;
    int m_sortColumn = 0;
    Qt::SortOrder m_sortOrder = Qt::DescendingOrder;
};
