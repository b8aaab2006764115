#include "ui/FMEUsuario.h"

#include "app/Ansi.h"
#include "session/Commands.h"
#include "session/ProcessState.h"
#include "ui/DialogParts.h"
#include "ui/FEUsuario.h"
#include "ui/Pictures.h"
#include "ui/Prompter.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

FMEUsuario::FMEUsuario(ProcessState& state, QWidget* parent) : QDialog(parent), m_state(state)
{
    setObjectName(QStringLiteral("FMEUsuario"));
    setWindowIcon(Pictures::AppIcon());
    setWindowTitle(QStringLiteral("Usuario"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(DialogParts::Title(this, QStringLiteral("Usuarios"), true));
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("LvUsr"));
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setHeaderLabels({QStringLiteral("Usuario"), QStringLiteral("Nivel")});
    m_list->setColumnWidth(0, 220);
    m_list->setMinimumSize(380, 220);
    DialogParts::ShareColumns(m_list, 0);
    layout->addWidget(m_list);
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, &FMEUsuario::cmdModificar_Click);

    layout->addLayout(DialogParts::ListCommands(this, &FMEUsuario::cmdAgregar_Click, &FMEUsuario::cmdModificar_Click,
                                                &FMEUsuario::cmdBorrar_Click, &FMEUsuario::cmdSalir_Click));

    m_state.Users.SetEditDialog([this] {
        FEUsuario edit(m_state, this);
        edit.exec();
        return m_state.Users.Operation != -1;
    });
    FillList();
}

FMEUsuario::~FMEUsuario() { m_state.Users.SetEditDialog({}); }

void FMEUsuario::FillList()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_list->clear();
    ClsUsers& users = m_state.Users;
    // Other workstations change users too: the list shows the table as it is now.
    users.CargarUsers();
    for (qint16 p = 1; p <= ClsUsers::kSize; ++p) {
        if (users.Deleted(p) != 0) continue;
        users.GetCurData(p);
        auto* item = new QTreeWidgetItem(m_list);
        item->setText(0, Ansi::ToUnicode(users.Name.trimmed()));
        item->setText(1, Ansi::ToUnicode(Commands::LevelName(users.Level)));
        item->setData(0, Qt::UserRole, int(users.Code));
    }
    QApplication::restoreOverrideCursor();
}

qint16 FMEUsuario::selectedPosition() const
{
    const QTreeWidgetItem* item = m_list->currentItem();
    return item && item->isSelected() ? qint16(item->data(0, Qt::UserRole).toInt()) : qint16(0);
}

void FMEUsuario::select(qint16 position)
{
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_list->topLevelItem(i);
        if (item->data(0, Qt::UserRole).toInt() != position) continue;
        m_list->setCurrentItem(item);
        item->setSelected(true);
    }
}

void FMEUsuario::changed(const QByteArray& buttonCaption, qint16 position)
{
    m_changed = true;
    FillList();
    if (position > 0) select(position);
    m_state.Audit.AddRecord("Usuarios:" + buttonCaption);
}

void FMEUsuario::refuse(const QString& text)
{
    Prompter::Get().Show(this, text, Prompter::Icon::Warning, Prompter::DefaultTitle());
}

void FMEUsuario::cmdAgregar_Click()
{
    ClsUsers& users = m_state.Users;
    if (users.Count() >= ClsUsers::kSize) return refuse(QStringLiteral("No hay lugar para más usuarios"));
    users.Operation = 0;
    qint16 position = 0;
    {
        FEUsuario edit(m_state, this);
        edit.exec();
        position = users.Code;
    }
    if (users.Operation == -1) return FillList();
    changed("&Agregar", position);
}

void FMEUsuario::cmdModificar_Click()
{
    const qint16 position = selectedPosition();
    if (position == 0) return;
    if (!m_state.Users.Modificar(position)) return FillList();
    changed("&Modificar", m_state.Users.Code);
}

void FMEUsuario::cmdBorrar_Click()
{
    const int listed = m_list->topLevelItemCount();
    if (listed == 1) return; // the last user stays
    if (listed == 0) return refuse(QStringLiteral("No hay registros para borrar"));
    const qint16 position = selectedPosition();
    if (position == 0) return;
    const QString refusal = m_state.Users.RefusalToDelete(position);
    if (!refusal.isEmpty()) return refuse(refusal);
    QTreeWidgetItem* item = m_list->currentItem();
    const int row = m_list->indexOfTopLevelItem(item);
    if (!Prompter::Get().AskYesNo(this, QStringLiteral("¿Confirma Baja?"), Prompter::Icon::Question,
                                  Prompter::DefaultTitle(), true,
                                  QStringLiteral("Usuario %1 (%2)").arg(item->text(0), item->text(1))))
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const UserChange change = m_state.Users.DeleteUser(position);
    QApplication::restoreOverrideCursor();
    if (!change.Ok()) {
        FillList();
        return refuse(change.Reason);
    }
    changed("&Borrar", 0);
    DialogParts::SelectNeighbour(m_list, row);
}

void FMEUsuario::cmdSalir_Click() { accept(); }
