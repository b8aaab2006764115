/*
 * Shows the tag base in a searchable, sortable table and lets the user add, modify, remove, import
 * and export tags. The entries are copied from the file into a model, the edits change that model,
 * and the table sees it through a filter, so row numbers must be mapped between the two. Nothing
 * reaches the base file until Salir writes all the entries back. Audit texts for edits wait in a
 * pending list and are recorded after that write, while an export is recorded at once. If the base
 * cannot be read the dialog turns read-only, which blocks editing and saving but still allows
 * leaving.
 */
#include "ui/FMETouchs.h"

#include "app/Ansi.h"
#include "app/IoError.h"
#include "app/OwnFiles.h"
#include "session/ProcessState.h"
#include "reports/ReportFile.h"
#include "tags/ClsTarjetas.h"
#include "tags/TagCsv.h"
#include "ui/DialogParts.h"
#include "ui/FETouch.h"
#include "ui/FormP.h"
#include "ui/Pictures.h"
#include "ui/Prompter.h"
#include "ui/TagBaseFilter.h"
#include "ui/TagBaseModel.h"

#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// Serves as window title and also as the prefix of the audit texts, so a change here changes what
// the audit records say.
const char kTitle[] = "Base de Tags";
// The minimum width of the table in pixels, and the base from which the column widths are worked
// out.
constexpr int kListWidth = 720;
// How many bad rows of an import the message lists one by one.
constexpr int kListedImportErrors = 25;

// Joins the title and a button caption, ampersand included: the caption &Baja gives "Base de
// Tags:&Baja".
QByteArray auditText(const char* caption) { return QByteArray(kTitle) + ':' + caption; }

} // namespace

// Builds the controls, connects them and loads the base last, since load updates the count label
// and, on failure, disables buttons by their index.
FMETouchs::FMETouchs(ProcessState& state, FormP* owner) : QDialog(owner), m_state(state)
{
    setObjectName(QStringLiteral("FMETouchs"));
    setWindowIcon(Pictures::AppIcon());
    setWindowTitle(QString::fromLatin1(kTitle));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(DialogParts::Title(this, QString::fromLatin1(kTitle)));

    auto* searchRow = new QHBoxLayout;
    auto* searchLabel = new QLabel(QStringLiteral("B&uscar:"), this);
    searchLabel->setObjectName(QStringLiteral("LblBuscar"));
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("TxtBuscar"));
    m_search->setPlaceholderText(QStringLiteral("Tag, descripción o legajo"));
    m_search->setClearButtonEnabled(true);
    searchLabel->setBuddy(m_search);
    searchRow->addWidget(searchLabel);
    searchRow->addWidget(m_search, 1);
    layout->addLayout(searchRow);

    m_model = new TagBaseModel(m_state.Cfg.Longtag, this);
    m_filter = new TagBaseFilter(m_model, this);
    m_list = new QTableView(this);
    m_list->setObjectName(QStringLiteral("ListBase"));
    m_list->setModel(m_filter);
    m_list->setToolTip(QStringLiteral("Haga Click en una columna para Ordenar"));
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setShowGrid(false);
    m_list->setWordWrap(false);
    m_list->verticalHeader()->hide();
    // Rows of one height: a long list is laid out without measuring each row.
    m_list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_list->verticalHeader()->setDefaultSectionSize(m_list->fontMetrics().height() + 6);
    m_list->horizontalHeader()->setSectionsClickable(true);
    m_list->horizontalHeader()->setHighlightSections(false);
    m_list->setMinimumSize(kListWidth, 360);
    // Every column in view at once, the employee number too: in hundredths of the width.
    const int widths[] = {15, 40, 9, 10, 10, 14};
    // Integer arithmetic rounds down: 720 * 9 / 100 gives 64. The six widths come to 704 pixels, a
    // little under the full 720. The array is indexed by column, so a column added to the model
    // needs a width here too.
    for (int c = 0; c < TagBaseModel::ColumnCount; ++c) m_list->setColumnWidth(c, kListWidth * widths[c] / 100);
    DialogParts::ShareColumns(m_list, TagBaseModel::Descripcion);
    layout->addWidget(m_list, 1);

    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("LblCantidad"));
    layout->addWidget(m_count);

    auto* buttons = new QHBoxLayout;
    auto* importar = new QPushButton(QStringLiteral("&Importar..."), this);
    importar->setObjectName(QStringLiteral("mnuImportar"));
    importar->setToolTip(QStringLiteral("Agrega o reemplaza tags desde un archivo CSV (UTF-8, con fila de títulos)"));
    auto* exportar = new QPushButton(QStringLiteral("&Exportar..."), this);
    exportar->setObjectName(QStringLiteral("mnuExportar"));
    exportar->setToolTip(QStringLiteral("Guarda la lista en un archivo CSV (UTF-8)"));
    for (QPushButton* b : {importar, exportar}) {
        // Keeps Enter, pressed in the search box for instance, from setting off an import or
        // export, as Qt would otherwise let these buttons act as the dialog's default.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    buttons->addLayout(DialogParts::ButtonRow(this,
                                              {{"mnu0", QStringLiteral("&Nuevo")},
                                               {"mnu1", QStringLiteral("&Modificar")},
                                               {"mnu2", QStringLiteral("&Baja")},
                                               {"mnu3", QStringLiteral("&Salir")}},
                                              &m_buttons),
                       1);
    layout->addLayout(buttons);
    connect(m_buttons[0], &QPushButton::clicked, this, &FMETouchs::mnuNuevo_Click);
    connect(m_buttons[1], &QPushButton::clicked, this, &FMETouchs::mnuModificar_Click);
    connect(m_buttons[2], &QPushButton::clicked, this, &FMETouchs::mnuBaja_Click);
    connect(m_buttons[3], &QPushButton::clicked, this, &FMETouchs::mnuSalir_Click);
    connect(importar, &QPushButton::clicked, this, &FMETouchs::mnuImportar_Click);
    connect(exportar, &QPushButton::clicked, this, &FMETouchs::mnuExportar_Click);
    // Appended after the four buttons of the row, so Importar is index 4 and Exportar index 5.
    // Other methods pick buttons by these numbers, and the order must not change without them.
    m_buttons << importar << exportar;

    connect(m_list, &QTableView::doubleClicked, this, [this] { mnuModificar_Click(); });
    connect(m_list->horizontalHeader(), &QHeaderView::sectionClicked, this, &FMETouchs::headerClicked);
    // A search changes which rows are shown but not the model, so none of the model signals
    // connected below would refresh the count.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_filter->SetSearch(text);
        updateCount();
    });
    // Edits made through the model, from this dialog or from the tag form, keep the count current
    // without each caller asking for it.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(m_model, signal, this, &FMETouchs::updateCount);
    connect(m_model, &QAbstractItemModel::modelReset, this, &FMETouchs::updateCount);

    load();
}

FMETouchs::~FMETouchs() = default;

// Reads the base file into the shared table of ClsTarjetas and hands the model its own copy of the
// entries. The wait cursor is taken off before a message is shown, on the normal path and on the
// failing one.
void FMETouchs::load()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_base = std::make_unique<ClsTarjetas>();
    m_base->Iniciar(m_state.FilePath(QStringLiteral("quento.tar")));
    try {
        if (m_base->CargarTarjetas() == 1) {
            // Entries with tag number 0 or below (the end entries among them) are not listed.
            std::vector<TagEntry> listed;
            listed.reserve(ClsTarjetas::Table().size());
            for (const TagEntry& e : ClsTarjetas::Table())
                if (e.Tarjeta > 0) listed.push_back(e);
            m_model->SetEntries(std::move(listed));
        }
        // Called directly because a load that does not return 1 skips SetEntries, and the label
        // would then stay blank.
        updateCount();
        QApplication::restoreOverrideCursor();
        // A file of an unknown layout lists no tag; saving keeps a copy of it first.
        const QString damage = ClsTarjetas::DamageOf(m_state.FilePath(QStringLiteral("quento.tar")));
        if (!damage.isEmpty()) Prompter::Get().Show(this, damage, Prompter::Icon::Warning, Prompter::DefaultTitle());
    } catch (const std::exception& e) {
        QApplication::restoreOverrideCursor();
        // Whatever the list then shows must not be written over a file that is still there.
        m_readOnly = true;
        // Turns off Nuevo, Modificar, Baja and Importar. Salir (3) and Exportar (5) stay enabled.
        for (QPushButton* b : {m_buttons[0], m_buttons[1], m_buttons[2], m_buttons[4]}) b->setEnabled(false);
        updateCount();
        Prompter::Get().Show(this, QStringLiteral("No se pudo leer la base de tags: ") + QString::fromLocal8Bit(e.what()),
                             Prompter::Icon::Critical, Prompter::DefaultTitle());
    }
}

// Gives the selected tag as a row of the model, not of the table: with a search active, the first
// row shown may be row 40 of the model. Returns -1 when nothing is selected.
int FMETouchs::SelectedRow() const
{
    const QModelIndexList rows = m_list->selectionModel()->selectedRows();
    if (rows.isEmpty()) return -1;
    return m_filter->mapToSource(rows.first()).row();
}

// Takes a row of the model and selects it in the table, ignoring a number out of range.
void FMETouchs::SelectRow(int row)
{
    if (row < 0 || row >= m_model->rowCount()) return;
    QModelIndex shown = m_filter->mapFromSource(m_model->index(row, 0));
    // The search is hiding this row. Clearing the box runs the textChanged handler straight away,
    // which resets the filter, so the row has to be mapped a second time to get a usable index.
    if (!shown.isValid()) {
        m_search->clear();
        shown = m_filter->mapFromSource(m_model->index(row, 0));
    }
    m_list->selectionModel()->setCurrentIndex(shown, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_list->scrollTo(shown);
}

QString FMETouchs::CountText() const { return m_count->text(); }

void FMETouchs::updateCount()
{
    const int all = m_model->rowCount();
    const int shown = m_filter->rowCount();
    // The noun follows the total, not the number shown: one match among 340 reads "1 de 340 tags",
    // and with no search it is "340 tags".
    const QString noun = all == 1 ? QStringLiteral("tag") : QStringLiteral("tags");
    m_count->setText(shown == all ? QStringLiteral("%1 %2").arg(all).arg(noun)
                                  : QStringLiteral("%1 de %2 %3").arg(shown).arg(all).arg(noun));
}

void FMETouchs::headerClicked(int column)
{
    // A click on the column already sorted ascending turns it to descending; a click on another
    // column, or on one sorted descending, sorts ascending.
    const Qt::SortOrder order = column == m_model->SortColumn() && m_model->SortOrder() == Qt::AscendingOrder
                                    ? Qt::DescendingOrder
                                    : Qt::AscendingOrder;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_filter->sort(column, order);
    QApplication::restoreOverrideCursor();
    m_list->horizontalHeader()->setSortIndicatorShown(true);
    m_list->horizontalHeader()->setSortIndicator(column, order);
    // Sorting moves the current tag to another place, so the table scrolls to keep it in view.
    const QModelIndex current = m_list->selectionModel()->currentIndex();
    if (current.isValid()) m_list->scrollTo(current);
}

void FMETouchs::mnuNuevo_Click()
{
    if (m_readOnly) return;
    // Operation tells the form what it was opened for: 0 to add, 1 to modify. It must be set
    // before the form is built.
    m_base->Operation = 0;
    FETouch form(*this);
    form.exec();
    // Whatever the state of these buttons when the form closes, Modificar, Baja and Salir end up
    // enabled. The read-only check above keeps this from undoing what load disabled.
    for (QPushButton* b : {m_buttons[1], m_buttons[2], m_buttons[3]}) b->setEnabled(true);
    // One audit text covers the whole visit to the form, however many changes it made, and a visit
    // without changes leaves none.
    if (form.Changes() > 0) m_pendingAudit << auditText("&Nuevo");
}

void FMETouchs::mnuModificar_Click()
{
    // Double-clicking the table also arrives here, so the checks cover it as well as the button.
    // Without a selected row it does nothing.
    if (m_readOnly || m_model->rowCount() == 0 || SelectedRow() < 0) return;
    m_base->Operation = 1;
    FETouch form(*this);
    form.exec();
    // Operation is tested again after the form closes: the visit is recorded as a modification
    // only if it is still 1 and something changed.
    if (m_base->Operation == 1 && form.Changes() > 0) m_pendingAudit << auditText("&Modificar");
}

// Removes the selected tag from the model after a confirmation that names it. The file keeps the
// tag until Salir writes the list.
void FMETouchs::mnuBaja_Click()
{
    if (m_readOnly) return;
    if (m_model->rowCount() == 0) {
        Prompter::Get().Show(this, QStringLiteral("No hay registros para borrar"), Prompter::Icon::Warning,
                             Prompter::DefaultTitle());
        return;
    }
    const int row = SelectedRow();
    if (row < 0) {
        Prompter::Get().Show(this, QStringLiteral("Seleccione en la lista el tag a dar de baja"),
                             Prompter::Icon::Information, Prompter::DefaultTitle());
        return;
    }
    // The number and description are taken in their display form, so the question names the tag in
    // the same text the model gives for showing it.
    const QString number = m_model->data(m_model->index(row, TagBaseModel::Orden), Qt::DisplayRole).toString();
    const QString description =
        m_model->data(m_model->index(row, TagBaseModel::Descripcion), Qt::DisplayRole).toString().trimmed();
    if (!Prompter::Get().AskYesNo(this, QStringLiteral(" ¿ Confirma el cambio ? "), Prompter::Icon::Question,
                                  Prompter::DefaultTitle(), true,
                                  description.isEmpty()
                                      ? QStringLiteral("Baja del tag %1").arg(number)
                                      : QStringLiteral("Baja del tag %1: %2").arg(number, description)))
        return;
    // The row shown below the one taken away takes its place in the selection.
    const int shownRow = m_filter->mapFromSource(m_model->index(row, 0)).row();
    m_model->Remove(row);
    const int shownLeft = m_filter->rowCount();
    // Removing shown row 1 of five selects the new row 1, which used to be below it. Removing the
    // last, row 4, leaves four rows, and qMin(4, 3) picks row 3. With no rows left to show,
    // nothing is selected.
    if (shownRow >= 0 && shownLeft > 0)
        SelectRow(m_filter->mapToSource(m_filter->index(qMin(shownRow, shownLeft - 1), 0)).row());
    m_pendingAudit << auditText("&Baja");
}

// Writes the whole list to the base file and then closes. In read-only mode it goes straight to
// closing.
void FMETouchs::mnuSalir_Click()
{
    if (!m_readOnly) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const qint16 saved = m_base->GrabarEntradas(m_model->Entries());
        QApplication::restoreOverrideCursor();
        // A failed write returns before anything is marked or cleared, so the dialog stays open
        // with the edits and their pending audit texts intact.
        if (saved != 1) {
            Prompter::Get().Show(this, m_base->LastError(), Prompter::Icon::Critical, Prompter::DefaultTitle());
            return;
        }
        // From here the model no longer counts as changed, which is what mayLeaveUnsaved tests.
        m_model->MarkSaved();
        if (!m_base->KeptAside().isEmpty())
            Prompter::Get().Show(this, QStringLiteral("La base de tags anterior se guardó en %1").arg(m_base->KeptAside()),
                                 Prompter::Icon::Information, Prompter::DefaultTitle());
        // The changes are audited once the file holds them.
        for (const QByteArray& text : std::as_const(m_pendingAudit)) m_state.Audit.AddRecord(text);
        m_pendingAudit.clear();
    }
    // Tells reject that leaving is already settled, so a later call does not ask about unsaved
    // changes.
    m_leaving = true;
    // The base object is released only here because the steps above still read its error text and
    // the path of the kept copy.
    m_base.reset();
    accept();
}

// True when the dialog may close: in read-only mode, with no unsaved changes, or when the user
// agrees to lose them.
bool FMETouchs::mayLeaveUnsaved()
{
    if (m_readOnly || !m_model->Dirty()) return true;
    return Prompter::Get().AskYesNo(this,
                                    QStringLiteral("Los cambios de la Base de Tags no se grabaron (se graban con "
                                                   "\"Salir\").\n¿ Desea salir sin grabarlos ?"),
                                    Prompter::Icon::Question, Prompter::DefaultTitle(), true);
}

// Qt brings Escape and the window's close button here. Leaving this way writes neither the base
// nor the pending audit texts.
void FMETouchs::reject()
{
    if (!m_leaving && !mayLeaveUnsaved()) return;
    m_leaving = true;
    m_base.reset();
    QDialog::reject();
}

// Exports every entry of the model, including those hidden by the search and edits not yet saved.
// It has no read-only check, so it works even after a failed load.
void FMETouchs::mnuExportar_Click()
{
    const QString path = Prompter::Get().SaveFileName(this, QStringLiteral("Exportar Base de Tags"),
                                                      m_state.FilePath(QStringLiteral("tags.csv")),
                                                      QStringLiteral("Archivo CSV (*.csv)"));
    if (path.isEmpty()) return;
    // Judged and then written at the same resolved path.
    QString target;
    // An empty refusal means the path is accepted, and target then receives the resolved path the
    // file is written to. The closing message shows the path as the user chose it.
    const QString refusal = OwnFiles::RefusalToWrite(path, m_state.StartFolder(), &target);
    if (!refusal.isEmpty()) {
        Prompter::Get().Show(this, refusal, Prompter::Icon::Critical, Prompter::DefaultTitle());
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QByteArray bytes = TagCsv::Export(m_model->Entries(), m_model->Digits(), m_state.Cfg.SeparadorPlanilla);
    QString error;
    // The callback reports success only if all the bytes were taken, so a short write counts as a
    // failure and ends in the error message.
    const bool ok = ReportFile::Write(
        target, ReportFile::Mode::Replace,
        [&bytes](QIODevice& out, QString*) { return out.write(bytes) == bytes.size(); }, &error);
    QApplication::restoreOverrideCursor();
    if (!ok) {
        Prompter::Get().Show(this, error, Prompter::Icon::Critical, Prompter::DefaultTitle());
        return;
    }
    // Recorded at once and not left pending, since the exported file already exists whatever
    // happens later to the edits in the list.
    m_state.Audit.AddRecord(auditText("&Exportar"));
    Prompter::Get().Show(this, QStringLiteral("Tags exportados (%1) a %2").arg(m_model->rowCount()).arg(path),
                         Prompter::Icon::Information, Prompter::DefaultTitle());
}

// Reads a CSV file, checks it as a whole and only then offers to add its tags to the list or
// replace the list with them. Each refusal or cancellation returns before the model is touched.
void FMETouchs::mnuImportar_Click()
{
    if (m_readOnly) return;
    const QString path = Prompter::Get().OpenFileName(this, QStringLiteral("Importar Base de Tags"),
                                                      m_state.StartFolder(),
                                                      QStringLiteral("Archivo CSV (*.csv *.CSV *.txt *.TXT)"));
    if (path.isEmpty()) return;
    if (const QString refusal = OwnFiles::RefusalToRead(path, m_state.StartFolder()); !refusal.isEmpty()) {
        Prompter::Get().Show(this, refusal, Prompter::Icon::Critical, Prompter::DefaultTitle());
        return;
    }
    QByteArray bytes;
    QString unread;
    if (!IoError::ReadWhole(path, &bytes, &unread)) {
        Prompter::Get().Show(this, unread, Prompter::Icon::Critical, Prompter::DefaultTitle());
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    TagCsv::Imported imported = TagCsv::Import(bytes);
    QApplication::restoreOverrideCursor();
    // Which encoding the file was taken for: a wrong guess shows as wrong letters.
    const QString readAs = TagCsv::EncodingName(imported.encoding);
    // A single bad row rejects the whole file, so the list never receives part of an import. The
    // message details at most 25 of them.
    if (!imported.errors.isEmpty()) {
        Prompter::Get().Show(this, TagCsv::Refusal(imported, QFileInfo(path).fileName(), kListedImportErrors),
                             Prompter::Icon::Critical, Prompter::DefaultTitle());
        return;
    }
    if (imported.entries.empty()) {
        Prompter::Get().Show(this, QStringLiteral("El archivo no tiene tags para importar"), Prompter::Icon::Information,
                             Prompter::DefaultTitle());
        return;
    }
    // The answer comes back as the number of the button: "1" adds and "2" replaces. Qt fills the
    // lowest numbered marker first, so the tag count goes to %1 although %2 comes earlier in the
    // sentence.
    const QString answer = Prompter::Get().Msg(
        this,
        QStringLiteral("El archivo, leído como %2, tiene %1 tags. ¿ Agregarlos a la lista (los tags que ya están se "
                       "actualizan) o reemplazar la lista por ellos ?")
            .arg(imported.entries.size())
            .arg(readAs),
        QStringLiteral("&Agregar"), QStringLiteral("&Reemplazar"), QStringLiteral("&Cancelar"));
    if (answer != QLatin1String("1") && answer != QLatin1String("2")) return;

    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The merge works on a copy and the model takes the result in one replacement, so the table
    // never shows a half-merged list.
    std::vector<TagEntry> entries = m_model->Entries();
    const TagCsv::Merged merged =
        TagCsv::Merge(entries, std::move(imported.entries), answer == QLatin1String("2"));
    m_model->ReplaceAll(std::move(entries));
    QApplication::restoreOverrideCursor();
    // Waits for Salir like the other edits: closing without saving drops the imported tags and
    // this text together.
    m_pendingAudit << auditText("&Importar");
    // Only the entries were moved out of the import result, so its encoding can still be read for
    // the summary.
    Prompter::Get().Show(this, TagCsv::Outcome(merged, imported.encoding) + QStringLiteral(". Se graban con \"Salir\"."),
                         Prompter::Icon::Information, Prompter::DefaultTitle());
}
