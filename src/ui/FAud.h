#pragma once

#include "ui/DateBox.h"

#include <QDate>
#include <QDialog>

class ProcessState;
class QLineEdit;
class QTreeWidget;

// The audit trail of a range of days, newest first, with a text filter; Borrar deletes the
// range that is listed.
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

public Q_SLOTS:
    void mnuRefrescar_Click();
    void mnuBaja_Click();
    void mnuSalir_Click();

private:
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
    int m_sortColumn = 0;
    Qt::SortOrder m_sortOrder = Qt::DescendingOrder;
};
