#pragma once

#include <QByteArray>
#include <QDialog>
#include <QList>

#include <memory>

class ClsTarjetas;
class FormP;
class ProcessState;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class TagBaseFilter;
class TagBaseModel;

// "Base de Tags": lists every entry of the tag base and keeps the changes made here (new,
// changed, removed, imported entries) in its list until "Salir" writes the file.
class FMETouchs : public QDialog
{
    Q_OBJECT
public:
    explicit FMETouchs(ProcessState& state, FormP* owner = nullptr);
    ~FMETouchs() override;

    // The editor's tag base object; its Operation tells the entry form what to do.
    ClsTarjetas& Base() { return *m_base; }
    ProcessState& State() { return m_state; }
    TagBaseModel* Model() const { return m_model; }
    TagBaseFilter* Filter() const { return m_filter; }
    QTableView* ListBase() const { return m_list; }
    QLineEdit* Search() const { return m_search; }

    // The list row (of the whole list, not of the rows shown) that is selected, or -1.
    int SelectedRow() const;
    // Selects a list row and shows it (clearing the search when it hides the row).
    void SelectRow(int row);
    // The count line under the list.
    QString CountText() const;

public Q_SLOTS:
    void mnuNuevo_Click();
    void mnuModificar_Click();
    void mnuBaja_Click();
    void mnuSalir_Click();
    void mnuImportar_Click();
    void mnuExportar_Click();

protected:
    // The close box and Esc: asks before unsaved changes are lost.
    void reject() override;

private:
    void load();
    void headerClicked(int column);
    void updateCount();
    // Whether leaving without "Salir" may go on: asks when there are unsaved changes.
    bool mayLeaveUnsaved();

    ProcessState& m_state;
    std::unique_ptr<ClsTarjetas> m_base;
    TagBaseModel* m_model = nullptr;
    TagBaseFilter* m_filter = nullptr;
    QTableView* m_list = nullptr;
    QLineEdit* m_search = nullptr;
    QLabel* m_count = nullptr;
    QList<QPushButton*> m_buttons;
    // Audit texts of the changes in the list, written once the file holds them.
    QList<QByteArray> m_pendingAudit;
    // The file could not be read: nothing may be written over it.
    bool m_readOnly = false;
    bool m_leaving = false;
};
