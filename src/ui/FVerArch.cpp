/*
 * Shows the readings that match a range of dates and times, an identification and a tag, and
 * saves, prints, previews, exports or mails them. mnuRefrescar_Click() builds a ReportFilter from
 * the controls and list() fills the tree from it, keeping the filter in m_listed. The output
 * methods run a new query over m_listed instead of copying the tree, so they follow the last
 * listing and its sort order, not later edits of the controls. sortBy() changes the order in both
 * the tree and m_listed. LookAtDisk() repeats the last listing quietly when the data or the tag
 * file has changed.
 */
#include "ui/FVerArch.h"

#include "app/Ansi.h"
#include "app/Clock.h"
#include "app/FileStamp.h"
#include "app/OwnFiles.h"
#include "session/ProcessState.h"
#include "db/DatabaseError.h"
#include "reports/MailLauncher.h"
#include "reports/PainterCanvas.h"
#include "reports/ReportExport.h"
#include "reports/ReportFormat.h"
#include "reports/ReportPrinting.h"
#include "tags/TagBaseError.h"
#include "ui/DateBox.h"
#include "ui/DialogParts.h"
#include "ui/DiskWatch.h"
#include "ui/NameOnlyIconProvider.h"
#include "ui/Pictures.h"
#include "ui/Prompter.h"
#include "ui/SpanishTexts.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

const QString kTitle = QStringLiteral("Informe de Lecturas");
// Where column 0 of an item keeps the reading's moment, apart from the text shown. list() stores
// it and ReadingItem compares it as text, so its form must sort as text in order of time.
constexpr int kMomentRole = Qt::UserRole;

// A listed reading. The date column sorts by the reading's moment: date texts such as
// dd/mm/yyyy would misorder; the other columns by their text, then by moment.
class ReadingItem : public QTreeWidgetItem
{
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // Used by sortItems(). Column 0 compares moments directly; in another column two rows with the
    // same text fall back to the moment, so equal descriptions come out in order of time. Text is
    // compared character by character, which puts "10" before "9".
    bool operator<(const QTreeWidgetItem& other) const override
    {
        // An item outside a tree has no sort column and is compared by moment.
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        const QString m = data(0, kMomentRole).toString();
        const QString o = other.data(0, kMomentRole).toString();
        if (column > 0) {
            const int c = text(column).compare(other.text(column));
            if (c != 0) return c < 0;
        }
        return m < o;
    }
};

// The identifications a collector may have, after "Todos".
QStringList identifications()
{
    QStringList out{QStringLiteral("Todos")};
    for (char c = '1'; c <= '9'; ++c) out << QString(QLatin1Char(c));
    for (char c = 'A'; c <= 'Z'; ++c) out << QString(QLatin1Char(c));
    for (char c = 'a'; c <= 'z'; ++c) out << QString(QLatin1Char(c));
    return out;
}

// Shows "3 de 8" when 3 rows are listed out of 8 that match, and just "8" when all are listed.
// list() also compares this text to find out whether a quiet reload brought anything new.
QString totalText(const ReportRows& rows)
{
    return rows.Total > rows.Rows.size() ? QStringLiteral("%1 de %2").arg(rows.Rows.size()).arg(rows.Total)
                                         : QString::number(rows.Rows.size());
}

// The wait cursor for the life of the object.
struct WaitCursor
{
    // Qt keeps override cursors on a stack, so each one set needs one restore. Doing it in the
    // destructor covers early returns, such as the one in list(), and exceptions too.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

} // namespace

// Builds the controls, reads the tag file and starts watching it; no readings are listed until
// Refrescar. The printer is created once and shared by printing and preview, so a setup chosen in
// the print dialog is still there the next time.
FVerArch::FVerArch(ProcessState& state, QWidget* parent)
    : QDialog(parent), m_state(state), m_printer(std::make_unique<QPrinter>(QPrinter::HighResolution)),
      m_changes(state.Db)
{
    setObjectName(QStringLiteral("FVerArch"));
    setWindowIcon(Pictures::AppIcon());
    setWindowTitle(kTitle);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(DialogParts::Title(this, kTitle));

    auto named = [](QWidget* w, const char* name) {
        w->setObjectName(QString::fromLatin1(name));
        return w;
    };
    const QDate today = Clock::Now().date();
    // With the times below, the range first offered runs from yesterday at 00:00 to today at
    // 23:59.
    m_desde = new DateBox(today.addDays(-1), this);
    m_hasta = new DateBox(today, this);
    m_horaDesde = new QTimeEdit(QTime(0, 0), this);
    // The whole last day: 00:00 would leave out everything after its first minute.
    m_horaHasta = new QTimeEdit(QTime(23, 59), this);
    named(m_desde, "DTI");
    named(m_hasta, "DTF");
    named(m_horaDesde, "HI");
    named(m_horaHasta, "HF");
    for (QTimeEdit* t : {m_horaDesde, m_horaHasta}) t->setDisplayFormat(QStringLiteral("HH:mm"));
    m_novedad = new QCheckBox(QStringLiteral("Novedad"), this);
    m_resaltar = new QCheckBox(QStringLiteral("Resaltar"), this);
    named(m_novedad, "ChkNovedad");
    named(m_resaltar, "ChkResaltar");
    m_numero = new QComboBox(this);
    named(m_numero, "CmbNumero");
    m_numero->addItems(identifications());
    m_numero->setCurrentIndex(0);
    m_touch = new QLineEdit(this);
    named(m_touch, "TxtTouch");
    // A configured length of 0 would leave a box that accepts nothing, hence the minimum of 1.
    m_touch->setMaxLength(qMax<int>(1, m_state.Cfg.Longtag));

    auto* grid = new QGridLayout;
    auto label = [this](const QString& text, const char* name) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    grid->addWidget(label(QStringLiteral("Desde"), "LblI"), 0, 0);
    grid->addWidget(m_desde, 0, 1);
    grid->addWidget(m_horaDesde, 0, 2);
    grid->addWidget(label(QStringLiteral("Hasta"), "LblF"), 1, 0);
    grid->addWidget(m_hasta, 1, 1);
    grid->addWidget(m_horaHasta, 1, 2);
    grid->addWidget(m_novedad, 0, 3);
    grid->addWidget(m_resaltar, 1, 3);
    grid->addWidget(label(QStringLiteral("Identificación"), "LblIdentificacion"), 0, 4);
    grid->addWidget(m_numero, 0, 5);
    grid->addWidget(label(QStringLiteral("Tag"), "LblTouch"), 1, 4);
    grid->addWidget(m_touch, 1, 5);
    // Column 6 holds no control. It takes up the spare width, so the filter controls stay together
    // at the left.
    grid->setColumnStretch(6, 1);
    layout->addLayout(grid);

    m_list = new QTreeWidget(this);
    named(m_list, "Lv");
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setAllColumnsShowFocus(true);
    m_list->setToolTip(QStringLiteral("Haga Click en una columna para Ordenar"));
    m_list->setHeaderLabels(ReportFormat::Columns());
    // The header reports clicks just when its sections are clickable. Sorting goes through
    // sortBy() rather than the tree's own sorting, because m_listed has to learn the order too.
    m_list->header()->setSectionsClickable(true);
    connect(m_list->header(), &QHeaderView::sectionClicked, this, &FVerArch::sortBy);
    m_list->setMinimumSize(750, 320);
    // 750 / 15 gives a unit of 50, so the widths are 150, 100, 50, 100 and 300. They add up to
    // 700, within the list's minimum width of 750.
    const int w = qRound(750 / 15.0);
    const int widths[] = {3 * w, 2 * w, w, 2 * w, 6 * w};
    // In those proportions, but never narrower than the column's heading.
    for (int i = 0; i < 5; ++i) m_list->setColumnWidth(i, widths[i]);
    DialogParts::ShareColumns(m_list, 4);
    layout->addWidget(m_list, 1);

    auto* totals = new QHBoxLayout;
    totals->addWidget(label(QStringLiteral("Total"), "Label2"));
    m_total = label(QStringLiteral("0/0"), "TTotal");
    totals->addWidget(m_total);
    totals->addSpacing(24);
    m_mensaje = label(QString(), "lblMensaje");
    m_mensaje->setTextInteractionFlags(Qt::TextSelectableByMouse);
    totals->addWidget(m_mensaje, 1);
    layout->addLayout(totals);

    QList<QPushButton*> b;
    layout->addLayout(DialogParts::ButtonRow(this,
                                             {{"mnuRefrescar", QStringLiteral("&Refrescar")},
                                              {"mnuGuardar", QStringLiteral("&Guardar")},
                                              {"mnuImprimir", QStringLiteral("&Imprimir")},
                                              {"mnuVistaPrevia", QStringLiteral("&Vista previa")},
                                              {"mnuPdf", QStringLiteral("Guardar como P&DF")},
                                              {"mnuCsv", QStringLiteral("E&xportar CSV")},
                                              {"mnuMail", QStringLiteral("&Enviar")},
                                              {"mnuSalir", QStringLiteral("&Salir")}},
                                             &b));
    // The indexes follow the order of the captions above; a button inserted there shifts the ones
    // after it.
    connect(b[0], &QPushButton::clicked, this, &FVerArch::mnuRefrescar_Click);
    connect(b[1], &QPushButton::clicked, this, &FVerArch::mnuGuardar_Click);
    connect(b[2], &QPushButton::clicked, this, &FVerArch::mnuImprimir_Click);
    connect(b[3], &QPushButton::clicked, this, &FVerArch::mnuVistaPrevia_Click);
    connect(b[4], &QPushButton::clicked, this, &FVerArch::mnuPdf_Click);
    connect(b[5], &QPushButton::clicked, this, &FVerArch::mnuCsv_Click);
    connect(b[6], &QPushButton::clicked, this, &FVerArch::mnuMail_Click);
    connect(b[7], &QPushButton::clicked, this, &FVerArch::mnuSalir_Click);

    // The tag base must be given its file before loadTags() reads it.
    m_tags.Iniciar(m_state.FilePath(QStringLiteral("quento.tar")));
    // A tag file that cannot be read is reported, but the dialog still opens and readings can be
    // listed.
    try {
        loadTags();
    } catch (const TagBaseError& e) {
        failed(QStringLiteral("No se pudo leer la base de tags: %1").arg(QString::fromUtf8(e.what())));
    }
    m_diskWatch = new DiskWatch(this, {m_state.FilePath(QStringLiteral("quento.tar"))});
    connect(m_diskWatch, &DiskWatch::look, this, &FVerArch::LookAtDisk);
}

void FVerArch::loadTags()
{
    // The stamp is taken before the file is read. If the file changes during the reading, the
    // stored stamp is the older one, and the next LookAtDisk() sees a difference and loads it
    // again; taken afterwards, that change would go unnoticed.
    m_tagsStamp = FileStamp::Of(m_state.FilePath(QStringLiteral("quento.tar")));
    m_tags.CargarTarjetas();
}

// Runs at each look signal of the disk watch. It does nothing before the first listing, as
// m_listed holds no filter of the user's yet.
void FVerArch::LookAtDisk()
{
    if (!m_hasListed || !m_diskWatch->WindowFree()) return;
    bool tags = false;
    if (FileStamp::Of(m_state.FilePath(QStringLiteral("quento.tar"))) != m_tagsStamp) {
        try {
            loadTags();
            tags = true;
        } catch (const TagBaseError&) {
            return; // told at the next Refrescar
        }
    }
    // Reloaded tags alone are reason enough to list again, because the query takes m_tags as one
    // of its sources. The filter is the last one listed, so edits made since in the controls are
    // not applied behind the user's back.
    if (m_changes.Changed() || tags) list(m_listed, true);
}

// Defined here, where QPrinter is a complete type, which the unique_ptr needs in order to delete
// the printer.
FVerArch::~FVerArch() = default;

// Returns true when the path may not be written, the user having been told already, so callers
// simply return. Otherwise target receives the path to write to; callers write to target but name
// the user's own path in their messages.
bool FVerArch::refused(const QString& path, QString* target)
{
    const QString refusal = OwnFiles::RefusalToWrite(path, m_state.StartFolder(), target);
    if (refusal.isEmpty()) return false;
    failed(refusal);
    return true;
}

void FVerArch::failed(const QString& text) { Prompter::Get().Show(this, text, Prompter::Icon::Critical, Prompter::DefaultTitle()); }

// Copies the controls into f. On false the reason has been shown and f may be filled in part, so
// it must not be used.
bool FVerArch::readFilter(ReportFilter* f)
{
    QList<QDate> range;
    // The dates come back in the order of the boxes given: the start first, then the end.
    if (!DialogParts::ReadDates(this, {m_desde, m_hasta}, &range)) return false;
    f->Desde = range[0];
    f->Hasta = range[1];
    f->HoraInicial = m_horaDesde->time();
    f->HoraFinal = m_horaHasta->time();
    f->Novedad = m_novedad->isChecked();
    f->Resaltar = m_resaltar->isChecked();
    f->Identificacion = m_numero->currentText().toLatin1();
    f->Tag.clear();
    const QString typed = m_touch->text().trimmed();
    // An empty box is valid and leaves Tag empty. Typed text is converted with the configured tag
    // length, and a text that cannot be converted stops the listing.
    if (!typed.isEmpty() && !ReportFilter::TagText(typed, m_state.Cfg.Longtag, &f->Tag)) {
        failed(QStringLiteral("El número de tag es erróneo"));
        return false;
    }
    return true;
}

void FVerArch::mnuRefrescar_Click()
{
    ReportFilter filter;
    if (!readFilter(&filter)) return;
    list(filter, false);
}

// Replaces the rows of the tree with those of filter. A quiet call, made by LookAtDisk(), shows no
// message, and leaves the tree as it is when the query fails or brings nothing new. A call from
// Refrescar replaces the list, drops the sort order and reports errors.
void FVerArch::list(const ReportFilter& filter, bool quiet)
{
    ReportRows rows;
    {
        WaitCursor wait;
        // Marked before the query and not after it, so that a change arriving while the query runs
        // is not taken as already shown.
        m_changes.Seen();
        // This limit and the 5000 named in the message at the end of the method belong together.
        rows = ReportQuery(m_state.Db, m_state.Cfg, m_tags).Latest(filter, 5001);
        // Seven texts a row: the five columns, the moment, and a number for the marks, 0 for none,
        // 1 for bold, 2 for red and 3 for both. The last two are not displayed, but let the
        // comparison with m_shown notice a row whose marks or moment changed while its texts did
        // not.
        QList<QStringList> shown;
        shown.reserve(rows.Rows.size());
        for (const ReportRow& r : rows.Rows)
            shown << QStringList{Ansi::ToUnicode(r.Fecha), Ansi::ToUnicode(r.Hora), Ansi::ToUnicode(r.Reloj),
                                 Ansi::ToUnicode(r.Tag),   Ansi::ToUnicode(r.Descripcion), QString::fromLatin1(r.Momento),
                                 QString::number(int(r.Bold) + 2 * int(r.Red))};
        // Returning here keeps the selection and scroll position when nothing changed. The total
        // is compared as well, since it can grow through readings beyond those listed.
        if (quiet && (!rows.Error.isEmpty() || (shown == m_shown && m_total->text() == totalText(rows)))) return;
        // A quiet reload keeps the order and the selected row; Refrescar starts unsorted.
        QStringList current;
        // The row is remembered by its texts and not by its pointer, because clear() deletes the
        // items.
        if (quiet && m_list->currentItem())
            for (int c = 0; c < 5; ++c) current << m_list->currentItem()->text(c);
        if (!quiet) {
            m_mensaje->clear();
            // -1 means unsorted: the rows stay in the order of the query, and written() adds no
            // words about sorting.
            m_sortColumn = -1;
            m_list->header()->setSortIndicatorShown(false);
        }
        m_list->clear();
        // On a quiet reload filter is m_listed itself, so its sort fields survive. From Refrescar
        // it is a fresh filter, which also discards the order set earlier by sortBy().
        m_listed = filter;
        m_hasListed = true;
        m_shown = shown;
        QList<QTreeWidgetItem*> items;
        items.reserve(rows.Rows.size());
        for (const QStringList& texts : std::as_const(shown)) {
            // items.size() is the index of the row being built, as each pass appends one item at
            // its end. An item skipped or appended earlier would pair texts with the wrong row's
            // marks.
            const ReportRow& r = rows.Rows.at(items.size());
            // The first five texts alone go into the columns; the moment is stored in the item's
            // data on the next line.
            auto* item = new ReadingItem(texts.mid(0, 5));
            item->setData(0, kMomentRole, QString::fromLatin1(r.Momento));
            if (r.Bold) {
                QFont f = m_list->font();
                f.setBold(true);
                for (int c = 0; c < 5; ++c) item->setFont(c, f);
            }
            if (r.Red)
                for (int c = 0; c < 5; ++c) item->setForeground(c, Qt::red);
            items << item;
        }
        // Added in one call, after which the tree owns the items.
        m_list->addTopLevelItems(items);
        m_total->setText(totalText(rows));
        // Sorted after the items are in the tree, because ReadingItem asks its tree for the sort
        // column.
        if (m_sortColumn >= 0) m_list->sortItems(m_sortColumn, m_sortOrder);
        // Selects the first row whose five texts equal the remembered ones. If several are
        // identical the first in the present order wins, and if the row is gone nothing is
        // selected.
        for (QTreeWidgetItem* item : std::as_const(items)) {
            bool same = !current.isEmpty();
            for (int c = 0; same && c < 5; ++c) same = item->text(c) == current.at(c);
            if (same) {
                m_list->setCurrentItem(item);
                break;
            }
        }
    }
    // The messages come after the block, when the wait cursor has already been restored.
    if (quiet) return;
    if (!rows.Error.isEmpty()) {
        failed(rows.Error);
        return;
    }
    if (rows.TooMany)
        Prompter::Get().Show(this, QStringLiteral("Existen mas de 5000 elementos, se mostrarán solo los últimos."),
                             Prompter::Icon::Critical, QStringLiteral("Error"));
}

void FVerArch::sortBy(int column)
{
    // A second click on the same column turns ascending into descending, and a third turns it
    // back. A different column starts ascending, and so does the first click after Refrescar,
    // because m_sortColumn is then -1.
    m_sortOrder = column == m_sortColumn && m_sortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    m_sortColumn = column;
    // Saving, printing and exporting write every row in this order, also those not listed.
    m_listed.SortColumn = column;
    m_listed.SortDescending = m_sortOrder == Qt::DescendingOrder;
    // The items compare by the header's sort column: set it first.
    m_list->header()->setSortIndicatorShown(true);
    m_list->header()->setSortIndicator(column, m_sortOrder);
    m_list->sortItems(column, m_sortOrder);
}

// Writes the listed readings as text. It asks by itself about an existing file because the
// readings can also be added to it, a choice that exportTo() does not offer.
void FVerArch::mnuGuardar_Click()
{
    // Tests the tree, though the rows are written from a new query: an empty tree means there is
    // no listing to save.
    if (m_list->topLevelItemCount() == 0) {
        failed(QStringLiteral("No existen datos para guardar"));
        return;
    }
    const QString proposed = m_state.FilePath(
        QStringLiteral("EX") + Clock::Now().date().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".txt"));
    const QString path = Prompter::Get().SaveFileName(this, QStringLiteral("&Guardar"), proposed,
                                                      QStringLiteral("Lecturas (*.txt);;Todos (*)"),
                                                      QStringLiteral("txt"), false);
    QString target;
    // A cancelled dialog gives an empty path, and a name that is still the bare pattern is treated
    // the same way.
    if (path.isEmpty() || path == QLatin1String("*.txt") || refused(path, &target)) return;
    ReportFile::Mode mode = ReportFile::Mode::Replace;
    // Looks at target, the path that will really be written, while the question names the path the
    // user chose.
    if (QFile::exists(target)) {
        const QString answer =
            Prompter::Get().Msg(this, QStringLiteral("El archivo ") + path + QStringLiteral(" ya Existe."),
                                QStringLiteral("&Agregar"), QStringLiteral("&Reemplazar"), QStringLiteral("&Cancelar"));
        // The answers are numbered in the order of the buttons: "1" appends and "2" replaces.
        // Anything else, such as Cancelar, leaves without writing.
        if (answer == QLatin1String("1")) mode = ReportFile::Mode::Append;
        else if (answer != QLatin1String("2")) return;
    }
    ReportExport::Result r;
    {
        WaitCursor wait;
        ReportQuery query(m_state.Db, m_state.Cfg, m_tags);
        // The query is handed over together with m_listed, so the file gets the matching readings
        // in the sorted order, including those beyond the list's limit.
        r = ReportExport::Save(target, mode, query, m_listed, ReportExport::Format::Text, m_state.Cfg.Delimitador);
    }
    if (!r.Ok) return failed(r.Error);
    if (mode == ReportFile::Mode::Append)
        written(r.Rows, QStringLiteral("agregada"), QStringLiteral(" a ") + QDir::toNativeSeparators(path));
    else
        written(r.Rows, QStringLiteral("guardada"), QStringLiteral(" en ") + QDir::toNativeSeparators(path));
}

// Puts the result of a save, export or print in the message line. The participle comes in the
// feminine singular and gets the same plural ending as "lectura"; where starts with its own space.
void FVerArch::written(qint64 rows, const QString& participle, const QString& where)
{
    // "1 lectura guardada", "2 lecturas guardadas".
    const QString s = rows == 1 ? QString() : QStringLiteral("s");
    // The path is joined with + and not through arg(), so a "%1" in a file name is kept as it is.
    // With 2 rows sorted upwards the line reads "2 lecturas guardadas en", the path, ", ordenadas
    // por", the heading and "(ascendente)."
    QString text = SpanishTexts::Count(rows) + QStringLiteral(" lectura") + s + QLatin1Char(' ') + participle + s + where;
    if (m_sortColumn >= 0)
        text += QStringLiteral(", ordenada%1 por %2 %3")
                    .arg(s, m_list->headerItem()->text(m_sortColumn),
                         m_sortOrder == Qt::AscendingOrder ? QStringLiteral("(ascendente)") : QStringLiteral("(descendente)"));
    m_mensaje->setText(text + QLatin1Char('.'));
    // The tooltip repeats the text, which can be longer than the label is wide when it names a
    // path.
    m_mensaje->setToolTip(m_mensaje->text());
}

// Draws the report on the given printer, for real printing and for the preview alike. It reports
// its own failures, so callers need just the result. rows may be null, and otherwise receives the
// count even after a failure.
bool FVerArch::printTo(QPrinter& printer, qint64* rows)
{
    QString error;
    bool ok = false;
    qint64 printed = 0;
    {
        // The block ends the canvas, the query and the wait cursor before any error message is
        // shown.
        WaitCursor wait;
        PainterCanvas canvas(printer);
        ReportQuery query(m_state.Db, m_state.Cfg, m_tags);
        // Start() and the Next() calls made from inside Print() can both raise a DatabaseError.
        // Caught here, it leaves ok false and becomes the text of the message.
        try {
            query.Start(m_listed);
            // Print() pulls the rows one at a time through this callback until it returns false,
            // so the report does not have to be held in memory here. Rows are counted as they are
            // handed over.
            ok = ReportPrinting::Print(
                canvas,
                [&](ReportRow* row) {
                    if (!query.Next(row)) return false;
                    ++printed;
                    return true;
                },
                &error);
        } catch (const DatabaseError& e) {
            error = e.Message();
        }
    }
    if (!ok) failed(QStringLiteral("No se pudo imprimir el informe: %1").arg(error));
    if (rows) *rows = printed;
    return ok;
}

void FVerArch::mnuImprimir_Click()
{
    if (m_list->topLevelItemCount() == 0) return;
    QPrintDialog dialog(m_printer.get(), this);
    dialog.setObjectName(QStringLiteral("CDialog1"));
    NameOnlyIconProvider::ApplyToChildren(dialog);
    if (dialog.exec() != QDialog::Accepted) return; // cancelled: nothing is printed
    qint64 rows = 0;
    if (!printTo(*m_printer, &rows)) return;
    // A file name on the printer means the output went to a file, and the message then says where.
    // Otherwise it names the printer, or just "la impresora" when the printer has no name.
    const QString file = m_printer->outputFileName();
    const QString printer = m_printer->printerName();
    if (!file.isEmpty())
        written(rows, QStringLiteral("impresa"), QStringLiteral(" en ") + QDir::toNativeSeparators(file));
    else
        written(rows, QStringLiteral("enviada"),
                printer.isEmpty() ? QStringLiteral(" a la impresora") : QStringLiteral(" a la impresora ") + printer);
}

void FVerArch::mnuVistaPrevia_Click()
{
    if (m_list->topLevelItemCount() == 0) return;
    QPrintPreviewDialog preview(m_printer.get(), this);
    preview.setObjectName(QStringLiteral("VistaPrevia"));
    preview.setWindowTitle(kTitle);
    // The signal comes whenever the preview needs its pages drawn, and each time the query runs
    // again from the start. The pages go to the printer passed with the signal, and no row count
    // is asked for.
    connect(&preview, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* p) { printTo(*p); });
    preview.exec();
}

// Common to the PDF and CSV exports. format is a ReportExport::Format passed as an int and cast
// back below, so callers must pass one of that enumeration's values. An existing file is replaced,
// never appended to.
void FVerArch::exportTo(const QString& title, const QString& suffix, const QString& filter, int format)
{
    if (m_list->topLevelItemCount() == 0) {
        failed(QStringLiteral("No existen datos para guardar"));
        return;
    }
    const QString proposed = m_state.FilePath(QStringLiteral("EX") +
                                              Clock::Now().date().toString(QStringLiteral("yyyyMMdd")) +
                                              QLatin1Char('.') + suffix);
    const QString path = Prompter::Get().SaveFileName(this, title, proposed, filter, suffix, true);
    QString target;
    if (path.isEmpty() || refused(path, &target)) return;
    ReportExport::Result r;
    {
        WaitCursor wait;
        ReportQuery query(m_state.Db, m_state.Cfg, m_tags);
        // The spreadsheet form has a separator of its own, the one spreadsheets expect.
        const QByteArray separator = ReportExport::Format(format) == ReportExport::Format::Csv
                                         ? QByteArray(1, m_state.Cfg.SeparadorPlanilla)
                                         : m_state.Cfg.Delimitador;
        r = ReportExport::Save(target, ReportFile::Mode::Replace, query, m_listed, ReportExport::Format(format),
                               separator);
    }
    if (!r.Ok) return failed(r.Error);
    written(r.Rows, QStringLiteral("guardada"), QStringLiteral(" en ") + QDir::toNativeSeparators(path));
}

void FVerArch::mnuPdf_Click()
{
    exportTo(QStringLiteral("Guardar como PDF"), QStringLiteral("pdf"), QStringLiteral("PDF (*.pdf);;Todos (*)"),
             int(ReportExport::Format::Pdf));
}

void FVerArch::mnuCsv_Click()
{
    exportTo(QStringLiteral("Exportar CSV"), QStringLiteral("csv"), QStringLiteral("Planilla CSV (*.csv);;Todos (*)"),
             int(ReportExport::Format::Csv));
}

// Saves the listing as text under a fixed name, replacing the file of the previous mail, and hands
// it to the mail launcher.
void FVerArch::mnuMail_Click()
{
    if (m_list->topLevelItemCount() == 0) {
        failed(QStringLiteral("No existen datos para Enviar"));
        return;
    }
    QString path;
    // path receives the target to write, and the same path is then given to the launcher.
    if (refused(m_state.FilePath(QStringLiteral("mailfile.txt")), &path)) return;
    QString error;
    {
        WaitCursor wait;
        ReportQuery query(m_state.Db, m_state.Cfg, m_tags);
        const ReportExport::Result r = ReportExport::Save(path, ReportFile::Mode::Replace, query, m_listed,
                                                          ReportExport::Format::Text, m_state.Cfg.Delimitador);
        // The two failures differ: if saving failed just its reason is told, but if the launcher
        // failed the report already exists, so the message adds where to find it and that it can
        // be attached by hand.
        if (!r.Ok) error = r.Error;
        else if (!MailLauncher::Send(path, &error))
            error += QStringLiteral("\nEl informe quedó en %1: puede adjuntarlo a un mensaje a mano.")
                         .arg(QDir::toNativeSeparators(path));
    }
    // Shown outside the block, so that the wait cursor is gone when the message appears.
    if (!error.isEmpty()) failed(error);
}

void FVerArch::mnuSalir_Click() { accept(); }
