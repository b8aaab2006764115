/*
 * Lists the audit records of a range of days and deletes them by range. Both the Refrescar button
 * and the disk watch end in `list`, which reads the records, rebuilds the rows, sorts them and
 * applies the text filter; the watch asks for a quiet run that changes nothing when the rows are
 * the same. The days last listed are kept apart from the date boxes, so a reload in the background
 * repeats what is on the screen while the operator edits the dates. Sort column and order are
 * members, so they outlast each rebuild. Deleting works on the boxes, not on the listed rows.
 */
#include "ui/FAud.h"

#include "app/Ansi.h"
#include "app/Clock.h"
#include "session/ProcessState.h"
#include "db/DatabaseError.h"
#include "ui/DateBox.h"
#include "ui/DialogParts.h"
#include "ui/DiskWatch.h"
#include "ui/Pictures.h"
#include "ui/Prompter.h"
#include "ui/SpanishTexts.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The date column sorts by the moment (and, within one second, by the order the rows were
// written), not by its "MM-dd-yyyy" text.
class AuditItem : public QTreeWidgetItem
{
public:
    // The key is the moment as yyyyMMddHHmmss followed by an eight-digit sequence. Its fixed width
    // is what lets a plain string comparison give the order in time.
    AuditItem(QTreeWidget* list, const QString& key) : QTreeWidgetItem(list), m_key(key) {}
    bool operator<(const QTreeWidgetItem& other) const override
    {
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        // The cast relies on the items of this list all being AuditItem; adding a plain
        // QTreeWidgetItem would break the sort.
        if (column == 0) return m_key < static_cast<const AuditItem&>(other).m_key;
        return text(column).localeAwareCompare(other.text(column)) < 0;
    }

private:
    QString m_key;
};

} // namespace

FAud::FAud(ProcessState& state, QWidget* parent) : QDialog(parent), m_state(state), m_changes(state.Db)
{
    setObjectName(QStringLiteral("FAud"));
    setWindowIcon(Pictures::AppIcon());
    setWindowTitle(QStringLiteral("Auditoría"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(DialogParts::Title(this, QStringLiteral("Auditoría"), true));

    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("Lst"));
    m_list->setRootIsDecorated(false);
    m_list->setHeaderLabels({QStringLiteral("Fecha"), QStringLiteral("Descripción"), QStringLiteral("Usuario")});
    m_list->setToolTip(QStringLiteral("Haga Click en una columna para Ordenar"));
    const int width = 680;
    m_list->setMinimumSize(width + 20, 300);
    m_list->setColumnWidth(0, width * 2 / 10);
    m_list->setColumnWidth(1, width * 6 / 10);
    m_list->setColumnWidth(2, width * 2 / 10);
    // The list's own sorting stays off. Clicks arrive through sectionClicked, and headerClicked
    // does the sorting and keeps the order in the members.
    m_list->header()->setSectionsClickable(true);
    m_list->header()->setSortIndicatorShown(true);
    // Must follow the labels and the column widths, since it measures both. Column 1 becomes the
    // stretched one, so its width of 408 is just a starting value, while the outer two keep at
    // least 136 each.
    DialogParts::ShareColumns(m_list, 1);
    connect(m_list->header(), &QHeaderView::sectionClicked, this, &FAud::headerClicked);
    layout->addWidget(m_list);

    const QDate today = Clock::Now().date();
    auto* row = new QHBoxLayout;
    const auto label = [this](const char* name, const QString& text) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    m_desde = new DateBox(today.addDays(-1), this);
    m_desde->setObjectName(QStringLiteral("DTI"));
    m_hasta = new DateBox(today, this);
    m_hasta->setObjectName(QStringLiteral("DTF"));
    m_filtro = new QLineEdit(this);
    m_filtro->setObjectName(QStringLiteral("TxtFiltro"));
    m_filtro->setPlaceholderText(QStringLiteral("descripción o usuario"));
    m_filtro->setClearButtonEnabled(true);
    // Filtering works on the rows already listed, at each change of the text, without reading the
    // database.
    connect(m_filtro, &QLineEdit::textChanged, this, &FAud::applyFilter);
    row->addWidget(label("LblDesde", QStringLiteral("Desde")));
    row->addWidget(m_desde);
    row->addWidget(label("LblHasta", QStringLiteral("Hasta")));
    row->addWidget(m_hasta);
    row->addSpacing(16);
    row->addWidget(label("LblFiltro", QStringLiteral("Buscar")));
    row->addWidget(m_filtro, 1);
    layout->addLayout(row);

    QList<QPushButton*> b;
    layout->addLayout(DialogParts::ButtonRow(this,
                                             {{"mnuRefrescar", QStringLiteral("&Refrescar")},
                                              {"mnuBaja", QStringLiteral("&Borrar")},
                                              {"mnuSalir", QStringLiteral("&Salir")}},
                                             &b));
    connect(b[0], &QPushButton::clicked, this, &FAud::mnuRefrescar_Click);
    connect(b[1], &QPushButton::clicked, this, &FAud::mnuBaja_Click);
    connect(b[2], &QPushButton::clicked, this, &FAud::mnuSalir_Click);

    mnuRefrescar_Click();
    // No files are given, so looks come from the window's activation and the periodic poll. It is
    // created after the first listing, and LookAtDisk, which uses this pointer, is connected last.
    m_diskWatch = new DiskWatch(this, {});
    connect(m_diskWatch, &DiskWatch::look, this, &FAud::LookAtDisk);
}

// A box that does not read as a date leaves the list as it was. Unlike the deletion, this does not
// go through ReadRange, so the order of the two days is not checked here.
void FAud::mnuRefrescar_Click()
{
    QList<QDate> range;
    if (!DialogParts::ReadDates(this, {m_desde, m_hasta}, &range)) return;
    list(range[0], range[1], false);
}

void FAud::LookAtDisk()
{
    // The listed days are valid once a listing has succeeded. The database is asked last, when the
    // window could really reload, and the reload uses the listed days, so a half-typed date in a
    // box is neither read nor marked.
    if (!m_listedFirst.isValid() || !m_diskWatch->WindowFree() || !m_changes.Changed()) return;
    list(m_listedFirst, m_listedLast, true);
}

// Reads first and touches the list afterwards, so a failed read leaves the old rows standing.
// Messages wait until the wait cursor is gone; a quiet run shows none.
void FAud::list(const QDate& first, const QDate& last, bool quiet)
{
    AuditRecords records;
    QString failure;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Ahead of the read, so that a write landing while the records are being read still counts as
    // a change at the next look.
    m_changes.Seen();
    try {
        records = m_state.Audit.GetRecords(first, last);
    } catch (const DatabaseError& e) {
        failure = e.Message();
    }
    QList<QStringList> shown;
    for (const AuditRow& row : std::as_const(records.Rows))
        shown << QStringList{Ansi::ToUnicode(row.Fecha.trimmed()), Ansi::ToUnicode(row.Descripcion.trimmed()),
                             Ansi::ToUnicode(row.Usuario.trimmed())};
    // Compared in the order read, whatever the sort on screen. Leaving here keeps the selection
    // and scroll position untouched, which a rebuild would lose.
    if (quiet && (!failure.isEmpty() || shown == m_shown)) {
        QApplication::restoreOverrideCursor();
        return;
    }
    if (failure.isEmpty()) {
        // The current line is remembered by its displayed texts, because clear() deletes the
        // items. On a run that is not quiet this stays empty and matches no row. Among identical
        // rows the last one becomes current.
        QStringList current;
        if (quiet && m_list->currentItem())
            for (int c = 0; c < 3; ++c) current << m_list->currentItem()->text(c);
        m_list->setSortingEnabled(false);
        m_list->clear();
        m_shown = shown;
        int sequence = 0;
        for (const QStringList& texts : std::as_const(shown)) {
            const QDateTime moment = QDateTime::fromString(texts.at(0), QStringLiteral("MM-dd-yyyy HH:mm:ss"));
            // A first row "12-17-2026 08:05:09" gets the key "20261217080509" + "00000000"; the
            // next row ends in 1. A text that is not a moment gets fourteen zeros, so it sorts
            // below the dated rows and comes last in descending order.
            const QString key = (moment.isValid() ? moment.toString(QStringLiteral("yyyyMMddHHmmss"))
                                                  : QStringLiteral("00000000000000")) +
                                QStringLiteral("%1").arg(sequence++, 8, 10, QLatin1Char('0'));
            auto* item = new AuditItem(m_list, key);
            // Shown in the program's date format; the stored text when it is not a moment.
            QStringList cells = texts;
            if (moment.isValid()) cells[0] = moment.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
            for (int c = 0; c < 3; ++c) item->setText(c, cells.at(c));
            if (cells == current) m_list->setCurrentItem(item);
        }
        // Stored on success alone, so the days remembered are those the rows belong to.
        m_listedFirst = first;
        m_listedLast = last;
        m_list->sortItems(m_sortColumn, m_sortOrder);
        m_list->header()->setSortIndicator(m_sortColumn, m_sortOrder);
        // Needed after each rebuild: new items start visible, and the window title carries their
        // count.
        applyFilter();
    }
    QApplication::restoreOverrideCursor();
    if (quiet) return;
    if (!failure.isEmpty()) {
        Prompter::Get().Show(this, failure, Prompter::Icon::Critical, Prompter::DefaultTitle());
        return;
    }
    if (records.TooMany)
        Prompter::Get().Show(this, QStringLiteral("Existen mas de 5000 elementos, se mostrarán solo los últimos."),
                             Prompter::Icon::Critical, QStringLiteral("Error"));
}

void FAud::applyFilter()
{
    // Matches description and user, ignoring case; the date column is not searched. Rows that do
    // not match are hidden, not removed, so they still count in the total.
    const QString wanted = m_filtro->text().trimmed();
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_list->topLevelItem(i);
        const bool match = wanted.isEmpty() || item->text(1).contains(wanted, Qt::CaseInsensitive) ||
                           item->text(2).contains(wanted, Qt::CaseInsensitive);
        item->setHidden(!match);
    }
    showCaption();
}

int FAud::VisibleCount() const
{
    int n = 0;
    // isHidden reports the flag set by the filter, not whether the row is scrolled into view, so
    // the count holds even before the window is shown.
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) n += m_list->topLevelItem(i)->isHidden() ? 0 : 1;
    return n;
}

void FAud::showCaption()
{
    QString caption = QStringLiteral("Auditoría-Total:%1").arg(m_list->topLevelItemCount());
    // Reads "Auditoría-Total:120 (7 con el filtro)" with a filter, and stops after the total
    // without one.
    if (!m_filtro->text().trimmed().isEmpty()) caption += QStringLiteral(" (%1 con el filtro)").arg(VisibleCount());
    setWindowTitle(caption);
}

void FAud::headerClicked(int column)
{
    // The list opens by date, descending. A click on Fecha turns it ascending, and a click on
    // Usuario then starts that column ascending.
    if (column == m_sortColumn)
        m_sortOrder = m_sortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    else
        m_sortOrder = Qt::AscendingOrder;
    m_sortColumn = column;
    m_list->sortItems(m_sortColumn, m_sortOrder);
    m_list->header()->setSortIndicator(m_sortColumn, m_sortOrder);
}

void FAud::mnuBaja_Click()
{
    // The days the boxes show at the click, not those listed before: what the operator reads
    // on the screen is what is deleted. All the rows of those days go, also those the filter
    // hides or that the list could not hold.
    QDate first, last;
    if (!DialogParts::ReadRange(this, m_desde, m_hasta, &first, &last)) return;
    qint32 rows = 0;
    try {
        // Counting reports trouble by throwing, whereas Borrar below returns a negative number and
        // fills `error`; each needs its own handling.
        rows = m_state.Audit.Count(first, last);
    } catch (const DatabaseError& e) {
        Prompter::Get().Show(this, e.Message(), Prompter::Icon::Critical, Prompter::DefaultTitle());
        return;
    }
    if (rows == 0) {
        Prompter::Get().Show(this, QStringLiteral("No hay registros para borrar"), Prompter::Icon::Warning,
                             Prompter::DefaultTitle());
        return;
    }
    // For one row: "Auditoría del 01/12/2026 al 17/12/2026, ambos días incluidos: se borrará 1
    // registro."
    const QString what = QStringLiteral("Auditoría ") + DialogParts::RangeText(first, last) +
                         (rows == 1 ? QStringLiteral(": se borrará 1 registro.")
                                    : QStringLiteral(": se borrarán %1 registros.").arg(SpanishTexts::Count(rows)));
    if (!Prompter::Get().AskYesNo(this, QStringLiteral(" ¿ Confirma el cambio ? "), Prompter::Icon::Question,
                                  Prompter::DefaultTitle(), true, what))
        return;
    QString error;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const qint32 deleted = m_state.Audit.Borrar(first, last, &error);
    QApplication::restoreOverrideCursor();
    if (deleted < 0) {
        Prompter::Get().Show(this, QStringLiteral("No se pudo borrar la auditoría: %1").arg(error),
                             Prompter::Icon::Critical, Prompter::DefaultTitle());
    } else {
        // Written after the deletion, so that the line survives when today is among the deleted
        // days. The text is in single-byte characters, \xed being "í"; the literal is split
        // because the following "a" is a hex digit and would be taken into the escape.
        m_state.Audit.AddRecord("Auditor\xed" "a:&Borrar");
    }
    // The deleted days listed: what remains of them (the deletion's own line, when today is one).
    list(first, last, false);
}

void FAud::mnuSalir_Click() { accept(); }
