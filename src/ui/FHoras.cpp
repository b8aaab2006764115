/*
 * Calculates worked hours for a range of dates, lists them by person and day, and prints, previews
 * or exports them. Refrescar reads the filter, loads the tag base, computes and hands the result
 * to listResult, which keeps a copy in m_result. Printing, preview, PDF and CSV work from that
 * copy, so they give what was last listed even if the filter boxes have changed since. Until
 * something has been listed, printing and preview do nothing and an export is refused.
 */
#include "ui/FHoras.h"

#include "app/Ansi.h"
#include "app/Clock.h"
#include "app/OwnFiles.h"
#include "hours/HoursExport.h"
#include "readings/ReportQuery.h"
#include "reports/PainterCanvas.h"
#include "session/ProcessState.h"
#include "tags/TagBaseError.h"
#include "ui/DateBox.h"
#include "ui/DialogParts.h"
#include "ui/NameOnlyIconProvider.h"
#include "ui/Pictures.h"
#include "ui/Prompter.h"

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The list's columns, as HoursExport::Columns() names them.
namespace HoursColumn {
// The order has to match the cells built by HoursExport, because sorting reads a cell by its
// number. Code further down also uses plain numbers: 4 is Horas, and 6 is the count of columns.
enum { Persona, Descripcion, Dia, Pares, Horas, Observacion };
}

// A row of the list: a person's day, or the person's total. A click on a heading sorts by that
// column; a person's rows stay together wherever the order is by person (Persona, Descripción,
// Horas: people by their total), the days in date order with the total under them; ordered
// by a day's column (Día, Pares, Observación) the days mix and the totals go last.
class HoursRow : public QTreeWidgetItem
{
public:
    // person is the place of the person in the result, shared by the day rows and the total. Each
    // row also carries the person's whole minutes, not those of its day, so that sorting by Horas
    // moves all of a person's rows together. A total row has no date.
    HoursRow(const QStringList& cells, int person, const PersonHours& p, const QDate& day, bool total)
        : QTreeWidgetItem(cells), m_person(person), m_minutes(p.Minutos), m_day(day), m_total(total)
    {
    }

    // Called by the tree while it sorts. Comparisons returned as they are follow the direction
    // asked; those passed through fixed() keep the same place in both directions.
    bool operator<(const QTreeWidgetItem& other) const override
    {
        // Valid only while the tree holds nothing but HoursRow items; listResult adds no other
        // kind.
        const auto& o = static_cast<const HoursRow&>(other);
        const QTreeWidget* tree = treeWidget();
        const int column = tree ? tree->sortColumn() : 0;
        const bool descending = tree && tree->header()->sortIndicatorOrder() == Qt::DescendingOrder;
        // Rows whose place does not follow the order asked: in a descending sort the list
        // asks other < this, so the answer is turned round to keep the place.
        const auto fixed = [&](bool thisFirst) { return descending ? !thisFirst : thisFirst; };
        switch (column) {
        case HoursColumn::Persona:
        case HoursColumn::Descripcion:
        case HoursColumn::Horas: {
            // Rows of different people are ordered by something that is equal throughout a
            // person's rows, or the groups would mix. The description therefore has to read the
            // same on a person's days and total.
            if (m_person != o.m_person) {
                if (column == HoursColumn::Descripcion && text(column) != o.text(column))
                    return QString::localeAwareCompare(text(column), o.text(column)) < 0;
                // Minutes are compared as numbers; as text, 100 hours would sort before 20. Two
                // people with 480 minutes each fall through to their place in the result, which
                // keeps their rows from interleaving.
                if (column == HoursColumn::Horas && m_minutes != o.m_minutes) return m_minutes < o.m_minutes;
                return m_person < o.m_person;
            }
            // Within one person neither line follows the direction: days come first in date order,
            // then the total.
            if (m_total != o.m_total) return fixed(!m_total);
            return fixed(m_day < o.m_day);
        }
        default:
            // Totals have no day of their own to compare, so they go below the days in either
            // direction, in the order of the result.
            if (m_total || o.m_total) {
                if (m_total != o.m_total) return fixed(!m_total);
                return fixed(m_person < o.m_person);
            }
            if (column == HoursColumn::Dia && m_day != o.m_day) return m_day < o.m_day;
            if (column != HoursColumn::Dia && text(column) != o.text(column))
                return QString::localeAwareCompare(text(column), o.text(column)) < 0;
            // Equal cells are settled by person and then by date, so days with the same text keep
            // a definite order.
            if (m_person != o.m_person) return m_person < o.m_person;
            return m_day < o.m_day;
        }
    }

private:
    int m_person;
    qint64 m_minutes;
    QDate m_day;
    bool m_total;
};

// The wait cursor for the life of the object.
struct WaitCursor
{
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

// Puts the configured rules into one sentence for the user. With a change of day at 04:00, a
// window of 5 and rounding of 15, it reads that the day changes at 04:00, marks within 5 min count
// once and each pair is rounded to 15 min. A rounding of 0 or less reads as no rounding.
QString rulesText(const HoursRules& r)
{
    QString text = QStringLiteral("El día cambia a las %1; marcas repetidas dentro de %2 min cuentan una vez; ")
                       .arg(r.CambioDia.toString(QStringLiteral("HH:mm")))
                       .arg(r.Ventana);
    text += r.Redondeo > 0 ? QStringLiteral("cada par se redondea a %1 min.").arg(r.Redondeo)
                           : QStringLiteral("sin redondeo.");
    return text;
}

} // namespace

// Builds the window without calculating anything; the list stays empty until Refrescar. One
// printer object serves printing and preview for the life of the dialog, so settings chosen in one
// are still there in the other.
FHoras::FHoras(ProcessState& state, QWidget* parent)
    : QDialog(parent), m_state(state), m_printer(std::make_unique<QPrinter>(QPrinter::HighResolution))
{
    setObjectName(QStringLiteral("FHoras"));
    setWindowIcon(Pictures::AppIcon());
    setWindowTitle(HoursExport::Title());
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(DialogParts::Title(this, HoursExport::Title()));

    auto named = [](QWidget* w, const char* name) {
        w->setObjectName(QString::fromLatin1(name));
        return w;
    };
    auto label = [this](const QString& text, const char* name) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    // The month so far: what a payroll clerk asks for most.
    const QDate today = Clock::Now().date();
    // On 15 March the range offered is 1 to 15 March; on the first of a month both dates are the
    // same.
    m_desde = new DateBox(QDate(today.year(), today.month(), 1), this);
    m_hasta = new DateBox(today, this);
    named(m_desde, "DTI");
    named(m_hasta, "DTF");
    m_tag = new QLineEdit(this);
    named(m_tag, "TxtTag");
    m_tag->setMaxLength(qMax<int>(1, m_state.Cfg.Longtag));
    m_legajo = new QLineEdit(this);
    named(m_legajo, "TxtLegajo");
    m_legajo->setMaxLength(20);
    auto* grid = new QGridLayout;
    grid->addWidget(label(QStringLiteral("Desde"), "LblI"), 0, 0);
    grid->addWidget(m_desde, 0, 1);
    grid->addWidget(label(QStringLiteral("Hasta"), "LblF"), 1, 0);
    grid->addWidget(m_hasta, 1, 1);
    grid->addWidget(label(QStringLiteral("Tag"), "LblTag"), 0, 2);
    grid->addWidget(m_tag, 0, 3);
    grid->addWidget(label(QStringLiteral("Legajo"), "LblLegajo"), 1, 2);
    grid->addWidget(m_legajo, 1, 3);
    grid->setColumnStretch(4, 1);
    layout->addLayout(grid);
    QLabel* rules = label(rulesText(m_state.Cfg.Horas), "LblReglas");
    rules->setWordWrap(true);
    layout->addWidget(rules);

    m_list = new QTreeWidget(this);
    named(m_list, "Lv");
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setAllColumnsShowFocus(true);
    m_list->setHeaderLabels(HoursExport::Columns());
    m_list->setMinimumSize(780, 320);
    const int widths[] = {90, 190, 90, 230, 60, 100};
    // One width per column, in the order of HoursColumn; another column needs another width and a
    // higher count in this loop.
    for (int i = 0; i < 6; ++i) m_list->setColumnWidth(i, widths[i]);
    DialogParts::ShareColumns(m_list, 3);
    // Sorted by the heading clicked; at first as the calculation lists people.
    m_list->setSortingEnabled(true);
    m_list->sortByColumn(HoursColumn::Persona, Qt::AscendingOrder);
    m_list->header()->setToolTip(QStringLiteral("Haga Click en una columna para Ordenar"));
    layout->addWidget(m_list, 1);

    auto* totals = new QHBoxLayout;
    m_totales = label(QString(), "LblTotales");
    totals->addWidget(m_totales);
    totals->addSpacing(24);
    m_mensaje = label(QString(), "lblMensaje");
    m_mensaje->setTextInteractionFlags(Qt::TextSelectableByMouse);
    totals->addWidget(m_mensaje, 1);
    layout->addLayout(totals);

    QList<QPushButton*> b;
    layout->addLayout(DialogParts::ButtonRow(this,
                                             {{"mnuRefrescar", QStringLiteral("&Refrescar")},
                                              {"mnuImprimir", QStringLiteral("&Imprimir")},
                                              {"mnuVistaPrevia", QStringLiteral("&Vista previa")},
                                              {"mnuPdf", QStringLiteral("Guardar como P&DF")},
                                              {"mnuCsv", QStringLiteral("E&xportar CSV")},
                                              {"mnuSalir", QStringLiteral("&Salir")}},
                                             &b));
    connect(b[0], &QPushButton::clicked, this, &FHoras::mnuRefrescar_Click);
    connect(b[1], &QPushButton::clicked, this, &FHoras::mnuImprimir_Click);
    connect(b[2], &QPushButton::clicked, this, &FHoras::mnuVistaPrevia_Click);
    connect(b[3], &QPushButton::clicked, this, &FHoras::mnuPdf_Click);
    connect(b[4], &QPushButton::clicked, this, &FHoras::mnuCsv_Click);
    connect(b[5], &QPushButton::clicked, this, &FHoras::mnuSalir_Click);
    DialogParts::FitTitle(this);
    // Only names the tag base file here; its contents are loaded by each Refrescar, so changes
    // made while the window is open are picked up.
    m_tags.Iniciar(m_state.FilePath(QStringLiteral("quento.tar")));
}

// Defined here, where QPrinter is a complete type, as destroying the owned printer requires.
FHoras::~FHoras() = default;

void FHoras::failed(const QString& text) { Prompter::Get().Show(this, text, Prompter::Icon::Critical, Prompter::DefaultTitle()); }

// Turns the boxes into a filter. The refusals made here show their message before returning false,
// so the caller simply stops; the filter may then be half filled and must not be used.
bool FHoras::readFilter(HoursFilter* f)
{
    QList<QDate> range;
    if (!DialogParts::ReadDates(this, {m_desde, m_hasta}, &range)) return false;
    f->Desde = range[0];
    f->Hasta = range[1];
    // Equal dates pass and give a single day.
    if (f->Desde > f->Hasta) {
        failed(QStringLiteral("La fecha Desde es posterior a la fecha Hasta"));
        return false;
    }
    const QString tag = m_tag->text().trimmed();
    const QString legajo = m_legajo->text().trimmed();
    if (!tag.isEmpty() && !legajo.isEmpty()) {
        failed(QStringLiteral("Indique un tag o un legajo, no los dos"));
        return false;
    }
    // Cleared first, because an empty box skips the conversion and would leave whatever the filter
    // held before; the legajo below is treated the same way. With both boxes empty, neither
    // restricts the result.
    f->Tag.clear();
    if (!tag.isEmpty() && !ReportFilter::TagText(tag, m_state.Cfg.Longtag, &f->Tag)) {
        failed(QStringLiteral("El número de tag es erróneo"));
        return false;
    }
    f->Legajo.clear();
    if (!legajo.isEmpty() && !Ansi::Representable(legajo, &f->Legajo)) {
        failed(QStringLiteral("El legajo tiene caracteres que no se pueden guardar"));
        return false;
    }
    return true;
}

// Both kinds of failure travel in result.Error. On either one the function returns before
// listResult, so the earlier list and the result kept for printing stay as they were.
void FHoras::mnuRefrescar_Click()
{
    HoursFilter filter;
    if (!readFilter(&filter)) return;
    HoursResult result;
    {
        WaitCursor wait;
        try {
            m_tags.CargarTarjetas();
        } catch (const TagBaseError& e) {
            result.Error = QStringLiteral("No se pudo leer la base de tags: %1").arg(QString::fromUtf8(e.what()));
        }
        // Skipped when the tag base could not be read; otherwise the assignment would replace the
        // error just stored.
        if (result.Error.isEmpty()) result = WorkedHours::Compute(m_state.Db, m_state.Cfg, m_tags, filter);
    }
    if (!result.Error.isEmpty()) {
        failed(result.Error);
        return;
    }
    m_mensaje->clear();
    listResult(result);
}

// Replaces the list and the kept result together, so what is printed or saved matches what is
// shown.
void FHoras::listResult(const HoursResult& result)
{
    m_result = result;
    m_hasListed = true;
    m_list->clear();
    QList<QTreeWidgetItem*> items;
    QFont bold = m_list->font();
    bold.setBold(true);
    qint64 minutes = 0;
    int person = 0;
    for (const PersonHours& p : result.Personas) {
        for (const WorkedDay& d : p.Dias) {
            auto* item = new HoursRow(HoursExport::DayCells(p, d, m_state.Cfg.FormatoFecha), person, p, d.Dia, false);
            item->setTextAlignment(4, Qt::AlignRight | Qt::AlignVCenter);
            // A day with a missing exit is shown in red across the six columns.
            if (d.FaltaSalida())
                for (int c = 0; c < 6; ++c) item->setForeground(c, Qt::red);
            items << item;
        }
        // The total takes the same number as the days above it, and only then does the number move
        // on to the next person.
        auto* total = new HoursRow(HoursExport::TotalCells(p), person++, p, QDate(), true);
        total->setTextAlignment(4, Qt::AlignRight | Qt::AlignVCenter);
        for (int c = 0; c < 6; ++c) total->setFont(c, bold);
        items << total;
        // Adds the people's totals, not their days: 480 and 510 minutes give 990 for the line
        // under the list.
        minutes += p.Minutos;
    }
    m_list->addTopLevelItems(items);
    // Sorts by the column and direction the heading now shows, so the user's choice outlives a
    // refresh.
    m_list->sortItems(m_list->sortColumn(), m_list->header()->sortIndicatorOrder());
    const qsizetype people = result.Personas.size();
    m_totales->setText(QStringLiteral("%1 %2, %3 h; lecturas inválidas: %4")
                           .arg(people)
                           .arg(people == 1 ? QStringLiteral("persona") : QStringLiteral("personas"))
                           .arg(HoursMinute::Hours(minutes))
                           .arg(result.Invalidas));
}

// Draws the kept result on any printer given: the real one for Imprimir, the one handed over by
// the preview for Vista previa. The inner block ends the canvas and the wait cursor before a
// failure is shown.
bool FHoras::printTo(QPrinter& printer)
{
    QString error;
    bool ok = false;
    {
        WaitCursor wait;
        PainterCanvas canvas(printer);
        ok = HoursExport::Print(canvas, m_result, m_state.Cfg.FormatoFecha, &error);
    }
    if (!ok) failed(QStringLiteral("No se pudo imprimir: %1").arg(error));
    return ok;
}

void FHoras::mnuImprimir_Click()
{
    if (!m_hasListed || m_result.Personas.isEmpty()) return;
    QPrintDialog dialog(m_printer.get(), this);
    dialog.setObjectName(QStringLiteral("CDialog1"));
    NameOnlyIconProvider::ApplyToChildren(dialog);
    if (dialog.exec() != QDialog::Accepted) return;
    if (!printTo(*m_printer)) return;
    // A file name is set when the user chose to print to a file, and the message then names it
    // instead of the printer.
    const QString file = m_printer->outputFileName();
    m_mensaje->setText(file.isEmpty() ? QStringLiteral("Horas enviadas a la impresora.")
                                      : QStringLiteral("Horas impresas en %1.").arg(QDir::toNativeSeparators(file)));
}

void FHoras::mnuVistaPrevia_Click()
{
    if (!m_hasListed || m_result.Personas.isEmpty()) return;
    QPrintPreviewDialog preview(m_printer.get(), this);
    preview.setObjectName(QStringLiteral("VistaPrevia"));
    preview.setWindowTitle(HoursExport::Title());
    // The preview asks for the pages again whenever it has to redraw them, for instance after a
    // change of paper or orientation, so printTo can run several times for one preview. It always
    // draws m_result and does not calculate again.
    connect(&preview, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* p) { printTo(*p); });
    preview.exec();
}

// Common path of the PDF and CSV exports: proposes a name, asks for the file, checks that it may
// be written and saves the kept result. format is a HoursExport::Format passed as an int and
// turned back when saving.
void FHoras::exportTo(const QString& title, const QString& suffix, const QString& filter, int format)
{
    if (!m_hasListed || m_result.Personas.isEmpty()) {
        failed(QStringLiteral("No existen datos para guardar"));
        return;
    }
    // On 15 March 2024 the CSV export proposes HORAS20240315.csv.
    const QString proposed = m_state.FilePath(QStringLiteral("HORAS") +
                                              Clock::Now().date().toString(QStringLiteral("yyyyMMdd")) +
                                              QLatin1Char('.') + suffix);
    const QString path = Prompter::Get().SaveFileName(this, title, proposed, filter, suffix, true);
    // An empty path means the user cancelled, so nothing is said.
    if (path.isEmpty()) return;
    QString target;
    // Must come before the save: besides giving the reason for a refusal, it fills target, the
    // path actually written. The message at the end shows the path the user chose.
    const QString refusal = OwnFiles::RefusalToWrite(path, m_state.StartFolder(), &target);
    if (!refusal.isEmpty()) return failed(refusal);
    QString error;
    bool ok = false;
    {
        WaitCursor wait;
        ok = HoursExport::Save(target, m_result, HoursExport::Format(format), m_state.Cfg.FormatoFecha,
                               m_state.Cfg.SeparadorPlanilla, &error);
    }
    if (!ok) return failed(error);
    m_mensaje->setText(QStringLiteral("Horas guardadas en %1.").arg(QDir::toNativeSeparators(path)));
    // Repeats the message as a tooltip, so a long path can be read whole if the label has no room
    // for it.
    m_mensaje->setToolTip(m_mensaje->text());
}

void FHoras::mnuPdf_Click()
{
    // Suffix, file filter and format are passed separately and have to agree; nothing in exportTo
    // checks one against another.
    exportTo(QStringLiteral("Guardar como PDF"), QStringLiteral("pdf"), QStringLiteral("PDF (*.pdf);;Todos (*)"),
             int(HoursExport::Format::Pdf));
}

void FHoras::mnuCsv_Click()
{
    exportTo(QStringLiteral("Exportar CSV"), QStringLiteral("csv"), QStringLiteral("Planilla CSV (*.csv);;Todos (*)"),
             int(HoursExport::Format::Csv));
}

void FHoras::mnuSalir_Click() { accept(); }
