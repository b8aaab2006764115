#pragma once

#include <QByteArray>
#include <QDialog>
#include <QStringList>

#include <functional>

class ProcessState;
class QTreeWidget;
class QTreeWidgetItem;

// A list dialog over the entries of one store (the collectors, the users): the title band, the
// list with a row per entry (its position kept in the first column's Qt::UserRole) and the
// Agregar / Modificar / Borrar / Salir row; a double click is Modificar. After each change the
// list is filled again with the changed entry selected (after Borrar, the row that took the
// deleted one's place), and the audit trail gets "<trail>:<button caption>". What an entry is,
// and how it is added, changed and deleted, is the store's: the subclass says it.
class ListEditor : public QDialog
{
    Q_OBJECT
public:
    // How the dialog looks; each name is the object name tests and help pages find.
    struct Look
    {
        const char* ObjectName;
        QString WindowTitle;
        QString Title;        // the band at the top
        const char* ListName; // the list's object name
        QStringList Headers;
        QByteArray Trail; // the audit line's start, "Usuarios" for "Usuarios:&Agregar"
    };

    ~ListEditor() override;

    // Whether a change was made since the dialog opened (or, where Salir writes, last wrote).
    bool Changed() const { return m_changed; }

public Q_SLOTS:
    void cmdAgregar_Click();
    void cmdModificar_Click();
    void cmdBorrar_Click();
    virtual void cmdSalir_Click();

protected:
    ListEditor(ProcessState& state, const Look& look, QWidget* parent);

    // Fills the list again from the store (with addRow).
    virtual void fill() = 0;
    // Agregar's edit; the new entry's position, or -1 when nothing was added.
    virtual int add() = 0;
    // Modificar's edit of the entry at `position`; the position to select after it, or -1
    // when nothing changed.
    virtual int modify(int position) = 0;
    // Whether the entry may go, telling the operator why not when it may not.
    virtual bool mayDelete(int) { return true; }
    // The entry as Borrar's question names it.
    virtual QString describe(const QTreeWidgetItem* item) const = 0;
    // Deletes the entry; false (told to the operator) when it could not.
    virtual bool remove(int position) = 0;

    QTreeWidget* list() const { return m_list; }
    QTreeWidgetItem* addRow(int position, const QStringList& texts);
    // The position of the selected entry, or 0.
    int selectedPosition() const;
    void select(int position);
    // A warning the operator closes.
    void refuse(const QString& text);
    // The store's Modificar shows `Edit` over this list while the list is open.
    template <typename Edit, typename Store>
    void editWith(Store& store)
    {
        store.SetEditDialog([this, &store] {
            Edit edit(m_state, this);
            edit.exec();
            return store.Operation != -1;
        });
        m_forgetEdit = [&store] { store.SetEditDialog({}); };
    }

    ProcessState& m_state;
    bool m_changed = false;

private:
    void changed(const QByteArray& buttonCaption, int position);

    QTreeWidget* m_list;
    QByteArray m_trail;
    std::function<void()> m_forgetEdit;
};
