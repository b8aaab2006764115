/*
 * Lists the data collectors of the registry and supplies the steps that differ from the shared
 * list editor: filling the rows, adding, modifying, describing and removing. Edits go to the
 * registry object in memory, and a row is identified by its registry position rather than by its
 * place in the list. The file is written only by save, which runs when leaving through Salir or
 * when the user picks saving on closing with changes. A failed save keeps the dialog open with the
 * list read again from the registry.
 */
#include "ui/FMEDevices.h"

#include "app/Ansi.h"
#include "session/ProcessState.h"
#include "ui/DialogParts.h"
#include "ui/FEDevice.h"
#include "ui/Prompter.h"

#include <QApplication>
#include <QDir>
#include <QTreeWidget>

namespace {

QString ui(const QByteArray& bytes) { return Ansi::ToUnicode(bytes); }

} // namespace

FMEDevices::FMEDevices(ProcessState& state, QWidget* parent)
    : ListEditor(state,
                 {"FMEDevices", QStringLiteral("Adquisidores"), QStringLiteral("Adquisidores"), "Lst",
                  {QStringLiteral("Orden"), QStringLiteral("Adquisidor"), QStringLiteral("Descripción"),
                   QStringLiteral("Puerto"), QStringLiteral("Archivo")},
                  "Adquisidores"},
                 parent)
{
    QTreeWidget* lst = list();
    const int width = 600;
    const int u = qRound(width / 24.0);
    // The unit is 600 / 24 = 25 pixels, so the columns start at 75, 50, 100, 100 and 150.
    for (const auto& [column, units] : {std::pair{0, 3}, {1, 2}, {2, 4}, {3, 4}, {4, 6}})
        lst->setColumnWidth(column, units * u);
    lst->setMinimumSize(width + 20, 230);
    DialogParts::ShareColumns(lst, 2);
    // The registry's Modificar shows the edit dialog over this list.
    editWith<FEDevice>(m_state.Registry);
    RefreshList();
    // The first column's user data holds the registry position, which is what select expects. An
    // empty registry leaves nothing selected.
    if (lst->topLevelItemCount() > 0) select(lst->topLevelItem(0)->data(0, Qt::UserRole).toInt());
}

FMEDevices::~FMEDevices() = default;

void FMEDevices::RefreshList()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    list()->clear();
    ClsListaRelojes& reg = m_state.Registry;
    for (int p = 1; p <= ClsListaRelojes::kSlots; ++p) {
        if (reg.Deleted(p) != 0) continue;
        // Loads the slot into the registry's own fields, which the row below is built from, so it
        // has to come first on each turn.
        reg.GetCurData(p);
        // Positions are padded to three digits, so 7 shows as 007. The .txt ending appears only
        // when the collector has a file date.
        addRow(reg.m_Prg, {QStringLiteral("%1").arg(reg.m_Prg, 3, 10, QLatin1Char('0')), ui(reg.M_Numero),
                           ui(reg.m_Descrip), reg.m_Link.Shown(),
                           ui(reg.M_Archivo) + (reg.m_ArchivoFecha != 0 ? QStringLiteral(".txt") : QString())});
    }
    // A network address is longer than a port name: the column grows to show it whole.
    list()->resizeColumnToContents(3);
    QApplication::restoreOverrideCursor();
}

int FMEDevices::add()
{
    ClsListaRelojes& reg = m_state.Registry;
    int free = 0;
    // Stops at the first free slot, and free stays 0 when the registry is full.
    for (int p = 1; p <= ClsListaRelojes::kSlots && free == 0; ++p)
        if (reg.Deleted(p) == 1) free = p;
    if (free == 0) {
        refuse(QStringLiteral("No hay posiciones libres en el registro"));
        return -1;
    }
    reg.Operation = 0;
    FEDevice edit(m_state, this);
    edit.exec();
    // The registry carries the outcome of the dialog: Operation at -1 means nothing was added,
    // otherwise m_Prg is the position of the new collector.
    return reg.Operation == -1 ? -1 : reg.m_Prg;
}

int FMEDevices::modify(int position) { return m_state.Registry.Modificar(position) ? position : -1; }

QString FMEDevices::describe(const QTreeWidgetItem* item) const
{
    return item->text(2).trimmed().isEmpty()
               ? QStringLiteral("Adquisidor %1").arg(item->text(1).trimmed())
               : QStringLiteral("Adquisidor %1: %2").arg(item->text(1).trimmed(), item->text(2).trimmed());
}

bool FMEDevices::remove(int position)
{
    m_state.Registry.Borrar(position);
    return true;
}

bool FMEDevices::save()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool saved = m_state.Registry.GrabarRelojes() == 1;
    QApplication::restoreOverrideCursor();
    // The selected position is read before the refresh, because RefreshList clears the rows and
    // the selection with them.
    if (!saved) {
        // A save refused over another program's changes took them in: the list shows them.
        const int position = selectedPosition();
        RefreshList();
        if (position > 0) select(position);
        Prompter::Get().Show(this,
                             QStringLiteral("No se pudo grabar el registro de adquisidores (%1): %2")
                                 .arg(QDir::toNativeSeparators(m_state.Registry.FilePath()), m_state.Registry.LastError()),
                             Prompter::Icon::Critical, Prompter::DefaultTitle());
        return false;
    }
    m_changed = false;
    return true;
}

void FMEDevices::cmdSalir_Click()
{
    // The dialog closes only after a successful write, so a failure leaves the edits at hand for
    // another try.
    if (save()) accept();
}

void FMEDevices::reject()
{
    // Stay and a failed save both keep the dialog open; the remaining answer falls through and
    // closes it without writing.
    if (m_changed) {
        const DialogParts::Unsaved answer = DialogParts::AskUnsaved(this);
        if (answer == DialogParts::Unsaved::Stay) return;
        if (answer == DialogParts::Unsaved::Save && !save()) return;
    }
    QDialog::reject();
}
