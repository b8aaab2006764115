/*
 * Builds the parts that dialogs share (button rows, titles, column widths, combo behaviour), reads
 * whole numbers, and words the messages and the collector's name. The functions keep no state
 * between calls: they set up the widgets they are handed, or create new ones under the parent
 * given, which then owns them. Sizing helpers measure what is already there, so titles, headings
 * and layouts must be in place before they run. What lives on after a call is the key filter,
 * which belongs to its combo box and answers key presses from then on.
 */
#include "ui/DialogParts.h"

#include "app/Ansi.h"
#include "session/ProcessState.h"

#include "ui/Prompter.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTableView>
#include <QTreeView>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

namespace {

// One instance serves both the closed combo and its open list; `watched` tells them apart. It is a
// child of the combo, so the pointer it keeps stays valid as long as the filter exists.
class ExactKeyFilter : public QObject
{
public:
    explicit ExactKeyFilter(QComboBox* combo) : QObject(combo), m_combo(combo) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        // Arrows, Enter, Escape, the space bar and Ctrl, Alt or Meta combinations pass through, so
        // moving, opening and shortcuts still work. Shift is left out of the mask because it is
        // what turns "b" into "B".
        if (text.size() != 1 || !text.at(0).isPrint() || text.at(0).isSpace() ||
            (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
            return false;
        const int row = m_combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (row < 0) {
            QApplication::beep();
        } else if (watched == m_combo->view()) {
            // In the open list the key moves the highlight; the combo's own value changes once the
            // operator accepts the entry.
            m_combo->view()->setCurrentIndex(m_combo->model()->index(row, m_combo->modelColumn()));
        } else {
            // Setting the index from code emits currentIndexChanged but not activated, so a
            // handler that must react to typed keys has to use the former.
            m_combo->setCurrentIndex(row);
        }
        // Swallowed even when no entry matched; otherwise the combo's own search, which ignores
        // case, would still act on the key.
        return true;
    }

private:
    QComboBox* m_combo;
};

} // namespace

namespace DialogParts {

// The row comes back without a parent, so the caller must add it to a layout. Buttons are appended
// to `buttons`, which may be null; pass an empty list if its indexes are to match those of
// `specs`.
QHBoxLayout* ButtonRow(QWidget* parent, const QList<ButtonSpec>& specs, QList<QPushButton*>* buttons,
                       int defaultButton)
{
    auto* row = new QHBoxLayout;
    row->addStretch();
    for (qsizetype i = 0; i < specs.size(); ++i) {
        auto* b = new QPushButton(specs[i].caption, parent);
        b->setObjectName(QString::fromLatin1(specs[i].objectName));
        // Inside a dialog Qt makes push buttons auto-default, and Enter would press one of them
        // even with `defaultButton` at -1.
        b->setAutoDefault(false);
        b->setDefault(i == defaultButton);
        row->addWidget(b);
        if (buttons) buttons->append(b);
    }
    return row;
}

void FitTitle(QDialog* dialog)
{
    // Title bars use the desktop's title font, often bold; the icon and the window's three
    // buttons take about six text heights beside it.
    QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    font.setBold(true);
    const QFontMetrics metrics(font);
    // A title 200 pixels wide in a font 20 high needs 200 + 120 + 24 = 344 pixels.
    const int needed = metrics.horizontalAdvance(dialog->windowTitle()) + 6 * metrics.height() + 24;
    if (dialog->minimumSizeHint().width() < needed) dialog->setMinimumWidth(needed);
}

void LimitDropDown(QComboBox* combo, int rows)
{
    combo->setMaxVisibleItems(rows);
    // Styles that open a non-editable list over the whole screen take the row limit only
    // when told to use a plain list popup.
    combo->setStyleSheet(QStringLiteral("combobox-popup: 0;"));
}

// Call it after any setView on the combo: the filter is installed on the view present now, and a
// later one would not have it.
void ExactKeys(QComboBox* combo)
{
    auto* filter = new ExactKeyFilter(combo);
    combo->installEventFilter(filter);
    // The open list: after the drop-down's own filter, so this one sees the keys first.
    combo->view()->installEventFilter(filter);
}

void ShareColumns(QAbstractItemView* list, int stretch)
{
    QHeaderView* header = nullptr;
    if (auto* tree = qobject_cast<QTreeView*>(list)) header = tree->header();
    else if (auto* table = qobject_cast<QTableView*>(list)) header = table->horizontalHeader();
    // A view that is neither a tree nor a table has no header to share out and is left as it was.
    if (!header) return;
    // With this left on, the last column would also take spare width and compete with the
    // stretched one.
    header->setStretchLastSection(false);
    // The stretched column counts with its heading's width, the others with their present width or
    // their heading's, whichever is larger. Heading hints of 60, 90 and 70 with widths of 136, 408
    // and 136, stretching column 1, give 90 + 136 + 136 = 362.
    int total = header->sectionSizeHint(stretch);
    for (int c = 0; c < header->count(); ++c) {
        if (c == stretch) continue;
        header->setSectionResizeMode(c, QHeaderView::Interactive);
        header->resizeSection(c, qMax(header->sectionSize(c), header->sectionSizeHint(c)));
        total += header->sectionSize(c);
    }
    header->setSectionResizeMode(stretch, QHeaderView::Stretch);
    // Room for the vertical scroll bar is reserved from the start, so its appearance does not
    // squeeze the columns.
    const int frame = 2 * list->frameWidth() + list->verticalScrollBar()->sizeHint().width();
    if (list->minimumWidth() < total + frame) list->setMinimumWidth(total + frame);
}

QLabel* Title(QWidget* parent, const QString& text, bool band)
{
    auto* title = new QLabel(text, parent);
    title->setObjectName(QStringLiteral("lblTitle"));
    QFont big = title->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.4);
    title->setFont(big);
    if (band) {
        // A label does not paint its own background unless told to, and the band colour would not
        // show.
        title->setAutoFillBackground(true);
        QPalette p = title->palette();
        p.setColor(QPalette::Window, QColor(102, 152, 203));
        p.setColor(QPalette::WindowText, Qt::white);
        title->setPalette(p);
        title->setContentsMargins(8, 6, 8, 6);
    }
    return title;
}

bool WholeNumber(const QString& text, qint64* value)
{
    const QString t = text.trimmed();
    // Eighteen digits fit a qint64 whatever they are, so the conversion below cannot overflow.
    // Leading zeros count towards the limit, and `value` is left untouched on false.
    if (t.isEmpty() || t.size() > 18) return false;
    for (const QChar c : t)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    *value = t.toLongLong();
    return true;
}

void SelectNeighbour(QTreeWidget* list, int removedRow)
{
    const int count = list->topLevelItemCount();
    if (count == 0) return;
    // With five rows, removing row 4 leaves four, and the bound gives row 3; removing row 1 gives
    // row 1, the one that moved up.
    QTreeWidgetItem* item = list->topLevelItem(qBound(0, removedRow, count - 1));
    list->setCurrentItem(item);
    item->setSelected(true);
    list->scrollToItem(item);
}

Unsaved AskUnsaved(QWidget* parent)
{
    const QString answer = Prompter::Get().Msg(parent, QStringLiteral("Los cambios no fueron grabados."),
                                               QStringLiteral("&Grabar"), QStringLiteral("&Descartar"),
                                               QStringLiteral("&Cancelar"));
    if (answer == QLatin1String("1")) return Unsaved::Save;
    if (answer == QLatin1String("2")) return Unsaved::Discard;
    // Any answer other than the first two buttons keeps the dialog open, so changes are not
    // dropped by accident.
    return Unsaved::Stay;
}

QString WithReason(const QString& failure, const QString& reason)
{
    const QString why = reason.trimmed();
    if (why.isEmpty()) return failure;
    // "permiso denegado" becomes "Permiso denegado."; the full stop is taken off again for the
    // comparison with the failure, which ignores case.
    QString sentence = why.at(0).toUpper() + why.mid(1);
    if (!sentence.endsWith(QLatin1Char('.'))) sentence += QLatin1Char('.');
    // A reason that only says the failure again adds nothing.
    if (sentence.chopped(1).compare(failure.trimmed(), Qt::CaseInsensitive) == 0) return failure;
    return failure + QStringLiteral("\n\n") + sentence;
}

QString SelectedCollector(const ProcessState& state)
{
    const int n = state.Cfg.RelojActivo;
    const ClsListaRelojes& reg = state.Registry;
    // The slot number is checked against the range before it is used to ask the registry. An
    // unregistered collector is named by the engine's device id, as in "Adquisidor 7 (sin
    // registrar)", and an empty id reads as "1".
    const bool registered = n >= 1 && n <= ClsListaRelojes::kSlots && reg.Deleted(n) == 0;
    const QString id = Ansi::ToUnicode(registered ? reg.M_Numero : state.Engine.DeviceId()).trimmed();
    const QString description = registered ? Ansi::ToUnicode(reg.m_Descrip).trimmed() : QString();
    QString text = QStringLiteral("Adquisidor %1").arg(id.isEmpty() ? QStringLiteral("1") : id);
    if (!description.isEmpty()) text += QStringLiteral(": ") + description;
    else if (!registered) text += QStringLiteral(" (sin registrar)");
    return text;
}

QLabel* CollectorLine(QWidget* parent, const ProcessState& state)
{
    // The text is taken once, here; the label does not follow a later change of the selected
    // collector.
    auto* line = new QLabel(SelectedCollector(state), parent);
    line->setObjectName(QStringLiteral("lblAdquisidor"));
    // The description is stored data: left to detect the format, the label would render one that
    // contains tags as rich text.
    line->setTextFormat(Qt::PlainText);
    QFont bold = line->font();
    bold.setBold(true);
    line->setFont(bold);
    return line;
}

} // namespace DialogParts
