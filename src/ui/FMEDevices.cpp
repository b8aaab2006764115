#include "ui/FMEDevices.h"

#include "app/Ansi.h"
#include "session/ProcessState.h"
#include "ui/DialogParts.h"
#include "ui/FEDevice.h"
#include "ui/Pictures.h"
#include "ui/Prompter.h"

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

QString ui(const QByteArray& bytes) { return Ansi::ToUnicode(bytes); }

// Where the collector is reached: its serial port, or the link kind and address.
QString reachedAt(const ClsListaRelojes& reg)
{
    if (reg.m_TipoInterface == 1 || reg.m_TipoInterface == 2)
        return QStringLiteral("%1 %2:%3")
            .arg(reg.m_TipoInterface == 1 ? QStringLiteral("udp") : QStringLiteral("tcp"), ui(reg.m_IP))
            .arg(reg.m_PortRemoto);
    return ui(reg.m_Puerto);
}

} // namespace

FMEDevices::FMEDevices(ProcessState& state, QWidget* parent) : QDialog(parent), m_state(state)
{
    setObjectName(QStringLiteral("FMEDevices"));
    setWindowIcon(Pictures::AppIcon());
    setWindowTitle(QStringLiteral("Adquisidores"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(DialogParts::Title(this, QStringLiteral("Adquisidores"), true));
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("Lst"));
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setHeaderLabels({QStringLiteral("Orden"), QStringLiteral("Adquisidor"), QStringLiteral("Descripción"),
                             QStringLiteral("Puerto"), QStringLiteral("Archivo")});
    const int width = 600;
    const int u = qRound(width / 24.0);
    for (const auto& [column, units] : {std::pair{0, 3}, {1, 2}, {2, 4}, {3, 4}, {4, 6}})
        m_list->setColumnWidth(column, units * u);
    m_list->setMinimumSize(width + 20, 230);
    DialogParts::ShareColumns(m_list, 2);
    layout->addWidget(m_list);
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, &FMEDevices::cmdModificar_Click);

    layout->addLayout(DialogParts::ListCommands(this, &FMEDevices::cmdAgregar_Click, &FMEDevices::cmdModificar_Click,
                                                &FMEDevices::cmdBorrar_Click, &FMEDevices::cmdSalir_Click));

    // The registry's Modificar shows the edit dialog over this list.
    m_state.Registry.SetEditDialog([this] {
        FEDevice edit(m_state, this);
        edit.exec();
        return m_state.Registry.Operation != -1;
    });
    RefreshList();
    if (m_list->topLevelItemCount() > 0) select(m_list->topLevelItem(0)->text(0).toInt());
}

FMEDevices::~FMEDevices() { m_state.Registry.SetEditDialog({}); }

void FMEDevices::RefreshList()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_list->clear();
    ClsListaRelojes& reg = m_state.Registry;
    for (int p = 1; p <= ClsListaRelojes::kSlots; ++p) {
        if (reg.Deleted(p) != 0) continue;
        reg.GetCurData(p);
        auto* item = new QTreeWidgetItem(m_list);
        item->setText(0, QStringLiteral("%1").arg(reg.m_Prg, 3, 10, QLatin1Char('0')));
        item->setText(1, ui(reg.M_Numero));
        item->setText(2, ui(reg.m_Descrip));
        item->setText(3, reachedAt(reg));
        item->setText(4, ui(reg.M_Archivo) + (reg.m_ArchivoFecha != 0 ? QStringLiteral(".txt") : QString()));
    }
    // A network address is longer than a port name: the column grows to show it whole.
    m_list->resizeColumnToContents(3);
    QApplication::restoreOverrideCursor();
}

int FMEDevices::selectedPosition() const
{
    const QTreeWidgetItem* item = m_list->currentItem();
    return item && item->isSelected() ? item->text(0).toInt() : 0;
}

void FMEDevices::select(int position)
{
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_list->topLevelItem(i);
        if (item->text(0).toInt() != position) continue;
        m_list->setCurrentItem(item);
        item->setSelected(true);
        return;
    }
}

void FMEDevices::changed(const QByteArray& buttonCaption, int position)
{
    m_changed = true;
    RefreshList();
    if (position > 0) select(position);
    m_state.Audit.AddRecord("Adquisidores:" + buttonCaption);
}

void FMEDevices::cmdAgregar_Click()
{
    ClsListaRelojes& reg = m_state.Registry;
    int free = 0;
    for (int p = 1; p <= ClsListaRelojes::kSlots && free == 0; ++p)
        if (reg.Deleted(p) == 1) free = p;
    if (free == 0) {
        Prompter::Get().Show(this, QStringLiteral("No hay posiciones libres en el registro"), Prompter::Icon::Warning,
                             Prompter::DefaultTitle());
        return;
    }
    reg.Operation = 0;
    FEDevice edit(m_state, this);
    edit.exec();
    if (reg.Operation == -1) return;
    changed("&Agregar", reg.m_Prg);
}

void FMEDevices::cmdModificar_Click()
{
    const int position = selectedPosition();
    if (position == 0) return;
    if (!m_state.Registry.Modificar(position)) return;
    changed("&Modificar", position);
}

void FMEDevices::cmdBorrar_Click()
{
    if (m_list->topLevelItemCount() == 0) {
        Prompter::Get().Show(this, QStringLiteral("No hay registros para borrar"), Prompter::Icon::Warning,
                             Prompter::DefaultTitle());
        return;
    }
    const int position = selectedPosition();
    if (position == 0) return;
    QTreeWidgetItem* item = m_list->currentItem();
    const int row = m_list->indexOfTopLevelItem(item);
    const QString what = item->text(2).trimmed().isEmpty()
                             ? QStringLiteral("Adquisidor %1").arg(item->text(1).trimmed())
                             : QStringLiteral("Adquisidor %1: %2").arg(item->text(1).trimmed(), item->text(2).trimmed());
    if (!Prompter::Get().AskYesNo(this, QStringLiteral("¿Confirma Baja?"), Prompter::Icon::Question,
                                  Prompter::DefaultTitle(), true, what))
        return;
    m_state.Registry.Borrar(position);
    changed("&Borrar", 0);
    DialogParts::SelectNeighbour(m_list, row);
}

bool FMEDevices::save()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool saved = m_state.Registry.GrabarRelojes() == 1;
    QApplication::restoreOverrideCursor();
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
    if (save()) accept();
}

void FMEDevices::reject()
{
    if (m_changed) {
        const DialogParts::Unsaved answer = DialogParts::AskUnsaved(this);
        if (answer == DialogParts::Unsaved::Stay) return;
        if (answer == DialogParts::Unsaved::Save && !save()) return;
    }
    QDialog::reject();
}
