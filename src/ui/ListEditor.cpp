/*
 * Runs the add, modify and delete commands of a list dialog, leaving the work on the entries to
 * virtual methods of the subclass. A command finds the entry's position, calls the subclass, and
 * on success goes through changed(), which marks the dialog, fills the list again and writes the
 * audit line. Positions link rows to entries: each row carries its own, and 0 stands for no
 * selection.
 */
#include "ui/ListEditor.h"

#include "session/ProcessState.h"
#include "ui/DialogParts.h"
#include "ui/Pictures.h"
#include "ui/Prompter.h"

#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

// The list is still empty after this constructor: fill() is pure virtual here, so the subclass has
// to call it once its own part is built.
ListEditor::ListEditor(ProcessState& state, const Look& look, QWidget* parent)
    : QDialog(parent), m_state(state), m_trail(look.Trail)
{
    setObjectName(QString::fromLatin1(look.ObjectName));
    setWindowIcon(Pictures::AppIcon());
    setWindowTitle(look.WindowTitle);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(DialogParts::Title(this, look.Title, true));
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QString::fromLatin1(look.ListName));
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setHeaderLabels(look.Headers);
    layout->addWidget(m_list);
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, &ListEditor::cmdModificar_Click);
    layout->addLayout(DialogParts::ListCommands(this, &ListEditor::cmdAgregar_Click, &ListEditor::cmdModificar_Click,
                                                &ListEditor::cmdBorrar_Click, &ListEditor::cmdSalir_Click));
}

ListEditor::~ListEditor()
{
    // The function that editWith gives the store captures this dialog, so it is taken back before
    // the dialog goes. Without an editWith call there is nothing to undo.
    if (m_forgetEdit) m_forgetEdit();
}

QTreeWidgetItem* ListEditor::addRow(int position, const QStringList& texts)
{
    auto* item = new QTreeWidgetItem(m_list, texts);
    // Positions must start at 1, because selectedPosition() returns 0 for "none".
    item->setData(0, Qt::UserRole, position);
    return item;
}

int ListEditor::selectedPosition() const
{
    const QTreeWidgetItem* item = m_list->currentItem();
    // Qt can have a current item that is not selected, so both are tested.
    return item && item->isSelected() ? item->data(0, Qt::UserRole).toInt() : 0;
}

void ListEditor::select(int position)
{
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_list->topLevelItem(i);
        if (item->data(0, Qt::UserRole).toInt() != position) continue;
        m_list->setCurrentItem(item);
        item->setSelected(true);
        return;
    }
}

void ListEditor::refuse(const QString& text)
{
    Prompter::Get().Show(this, text, Prompter::Icon::Warning, Prompter::DefaultTitle());
}

void ListEditor::changed(const QByteArray& buttonCaption, int position)
{
    m_changed = true;
    // The refill comes first, since select() searches the new rows. Position 0 selects nothing and
    // leaves that to the caller, as cmdBorrar_Click does.
    fill();
    if (position > 0) select(position);
    m_state.Audit.AddRecord(m_trail + ':' + buttonCaption);
}

void ListEditor::cmdAgregar_Click()
{
    const int position = add();
    // Only a negative result means nothing was added; 0 would still count as a change, with no row
    // selected.
    if (position >= 0) changed("&Agregar", position);
}

void ListEditor::cmdModificar_Click()
{
    const int position = selectedPosition();
    if (position == 0) return;
    const int after = modify(position);
    if (after >= 0) changed("&Modificar", after);
}

void ListEditor::cmdBorrar_Click()
{
    if (m_list->topLevelItemCount() == 0) return refuse(QStringLiteral("No hay registros para borrar"));
    const int position = selectedPosition();
    if (position == 0 || !mayDelete(position)) return;
    QTreeWidgetItem* item = m_list->currentItem();
    // The row number is noted before the deletion, because the refill in changed() may not keep
    // the item.
    const int row = m_list->indexOfTopLevelItem(item);
    if (!Prompter::Get().AskYesNo(this, QStringLiteral("¿Confirma Baja?"), Prompter::Icon::Question,
                                  Prompter::DefaultTitle(), true, describe(item)))
        return;
    if (!remove(position)) return;
    changed("&Borrar", 0);
    // Must follow changed(), so that the neighbour is picked among the new rows.
    DialogParts::SelectNeighbour(m_list, row);
}

void ListEditor::cmdSalir_Click() { accept(); }
