/*
 * Lists the occupied slots of the shared user table and supplies the add, edit and delete steps
 * that its list editor base needs. Everything goes through m_state.Users, which works like a
 * cursor: once a position is loaded, Code, Name and Level describe that user. A timer compares the
 * database with what was last seen and refills the list when another program has changed it.
 * FillList rereads the table and resets that marker together, so the list and the marker stay in
 * step.
 */
#include "ui/FMEUsuario.h"

#include "app/Ansi.h"
#include "session/Commands.h"
#include "session/ProcessState.h"
#include "ui/DialogParts.h"
#include "ui/FEUsuario.h"

#include "db/DatabaseChanges.h"

#include <QApplication>
#include <QTimer>
#include <QTreeWidget>

FMEUsuario::FMEUsuario(ProcessState& state, QWidget* parent)
    : ListEditor(state,
                 {"FMEUsuario", QStringLiteral("Usuario"), QStringLiteral("Usuarios"), "LvUsr",
                  {QStringLiteral("Usuario"), QStringLiteral("Nivel")}, "Usuarios"},
                 parent)
{
    list()->setColumnWidth(0, 220);
    list()->setMinimumSize(380, 220);
    DialogParts::ShareColumns(list(), 0);
    editWith<FEUsuario>(m_state.Users);
    FillList();
    // Users added or deleted by another program (quento-cli, another workstation) show up
    // while the list is open; never under a form or question of this dialog.
    m_changes = std::make_unique<DatabaseChanges>(m_state.Db);
    // FillList ran above while m_changes was still null and could not mark anything, so the
    // starting point is set here.
    m_changes->Seen();
    auto* look = new QTimer(this);
    look->setObjectName(QStringLiteral("refresco"));
    connect(look, &QTimer::timeout, this, [this] {
        // This dialog may itself be the active modal widget, so only a different one holds the
        // refresh back. A skipped tick marks nothing as seen, and a later tick still finds the
        // change.
        if (QApplication::activeModalWidget() && QApplication::activeModalWidget() != this) return;
        if (m_state.Db.ConnectionLost() || !m_changes->Changed()) return;
        // Refilling clears the list and its selection, so the position is kept and selected again.
        // Positions start at 1, so 0 or less means there is nothing to restore.
        const int position = selectedPosition();
        FillList();
        if (position > 0) select(position);
    });
    look->start(kLookMs);
}

FMEUsuario::~FMEUsuario() = default;

void FMEUsuario::FillList()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    list()->clear();
    ClsUsers& users = m_state.Users;
    // Other workstations change users too: the list shows the table as it is now.
    users.CargarUsers();
    if (m_changes) m_changes->Seen(); // what this list shows is what is there now
    for (qint16 p = 1; p <= ClsUsers::kSize; ++p) {
        if (users.Deleted(p) != 0) continue;
        // Loads slot p into the shared fields that addRow reads next. After the loop they hold the
        // last user listed, not the selected one.
        users.GetCurData(p);
        addRow(users.Code,
               {Ansi::ToUnicode(users.Name.trimmed()), Ansi::ToUnicode(Commands::LevelName(users.Level))});
    }
    QApplication::restoreOverrideCursor();
}

int FMEUsuario::add()
{
    ClsUsers& users = m_state.Users;
    if (users.Count() >= ClsUsers::kSize) {
        refuse(QStringLiteral("No hay lugar para más usuarios"));
        return -1;
    }
    users.Operation = 0;
    qint16 position = 0;
    {
        FEUsuario edit(m_state, this);
        edit.exec();
        position = users.Code;
    }
    // The form reports back through Operation: -1 means no new row, so the list is reread. With
    // any other value the position copied from Code is returned.
    if (users.Operation != -1) return position;
    FillList();
    return -1;
}

int FMEUsuario::modify(int position)
{
    if (m_state.Users.Modificar(qint16(position))) return m_state.Users.Code;
    FillList();
    return -1;
}

bool FMEUsuario::mayDelete(int position)
{
    // Refused without a message, unlike the refusals below, which show their reason.
    if (list()->topLevelItemCount() == 1) return false; // the last user stays
    const QString refusal = m_state.Users.RefusalToDelete(position);
    if (!refusal.isEmpty()) refuse(refusal);
    return refusal.isEmpty();
}

QString FMEUsuario::describe(const QTreeWidgetItem* item) const
{
    return QStringLiteral("Usuario %1 (%2)").arg(item->text(0), item->text(1));
}

bool FMEUsuario::remove(int position)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const UserChange change = m_state.Users.DeleteUser(position);
    // The wait cursor goes before refuse can put up its message.
    QApplication::restoreOverrideCursor();
    if (change.Ok()) return true;
    FillList();
    refuse(change.Reason);
    return false;
}
