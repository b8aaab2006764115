#include "ui/DateBox.h"

#include "ui/Prompter.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>

namespace {
const QString kFormat = QStringLiteral("dd/MM/yyyy");
} // namespace

DateBox::DateBox(const QDate& date, QWidget* parent) : QDateEdit(parent)
{
    setDisplayFormat(kFormat);
    setCalendarPopup(true);
    setDate(date);
    setToolTip(QStringLiteral("Fecha como dd/mm/aaaa"));
    // The spin box puts its last date back, or rewrites the text, whenever the cursor crosses
    // into another part of the date: it follows the cursor (for the arrow keys, which step the
    // part under it) only while the text is a whole date as the box writes it; until then the
    // text is the operator's ("31/1/2025" on the way to "31/12/2025" stays as typed).
    disconnect(lineEdit(), SIGNAL(cursorPositionChanged(int, int)), this, nullptr);
    connect(lineEdit(), &QLineEdit::cursorPositionChanged, this, [this](int from, int to) {
        const QDate typed = held(text());
        if (typed.isValid() && text() == typed.toString(kFormat))
            QMetaObject::invokeMethod(this, "_q_editorCursorPositionChanged", Qt::DirectConnection, Q_ARG(int, from),
                                      Q_ARG(int, to));
    });
    // A date typed whole, or picked in the calendar, takes the mark away.
    const auto unmark = [this] {
        if (m_marked && held(text()).isValid()) mark(false);
    };
    connect(lineEdit(), &QLineEdit::textChanged, this, unmark);
    connect(this, &QDateTimeEdit::dateChanged, this, unmark);
}

QDate DateBox::held(const QString& text) const
{
    // A day the box cannot hold would be shown as its nearest one: it is no date here.
    const QDate d = Parse(text);
    return d.isValid() && d >= minimumDate() && d <= maximumDate() ? d : QDate();
}

QDate DateBox::Parse(const QString& text)
{
    static const QRegularExpression shape(QStringLiteral("^\\s*(\\d{1,2})/(\\d{1,2})/(\\d{4})\\s*$"));
    const QRegularExpressionMatch m = shape.match(text);
    if (!m.hasMatch()) return {};
    return QDate(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt());
}

bool DateBox::Read(QDate* date)
{
    const QDate typed = held(text());
    mark(!typed.isValid());
    if (!typed.isValid()) return false;
    if (typed != this->date()) setDate(typed);
    // "1/5/2026" is shown as the box writes dates.
    if (text() != typed.toString(kFormat)) lineEdit()->setText(typed.toString(kFormat));
    *date = typed;
    return true;
}

QValidator::State DateBox::validate(QString& text, int&) const
{
    if (held(text).isValid()) return QValidator::Acceptable;
    // Digits and slashes may still become a date as the operator types on.
    static const QRegularExpression partial(QStringLiteral("^\\s*[0-9/]{0,10}\\s*$"));
    return partial.match(text).hasMatch() ? QValidator::Intermediate : QValidator::Invalid;
}

void DateBox::fixup(QString&) const
{
    // Nothing is completed or replaced behind the operator's back.
}

QDateTime DateBox::dateTimeFromText(const QString& text) const
{
    const QDate d = held(text);
    return d.isValid() ? QDateTime(d, QTime(0, 0)) : dateTime();
}

QString DateBox::textFromDateTime(const QDateTime& moment) const { return moment.date().toString(kFormat); }

void DateBox::focusInEvent(QFocusEvent* event)
{
    // Coming back to a box marked as holding no date, the spin box would show its last date
    // again: the text that was typed stays, to be corrected.
    const QString typed = text();
    QDateEdit::focusInEvent(event);
    if (m_marked && text() != typed) {
        lineEdit()->setText(typed);
        lineEdit()->selectAll();
    }
}

void DateBox::focusOutEvent(QFocusEvent* event)
{
    if (!held(text()).isValid()) {
        // The spin box would put its last date back: keep what was typed, marked.
        mark(true);
        QWidget::focusOutEvent(event);
        return;
    }
    QDate typed;
    Read(&typed);
    QDateEdit::focusOutEvent(event);
}

void DateBox::keyPressEvent(QKeyEvent* event)
{
    // The spin box would type a digit into one part of the date (the day, the month or the
    // year) however much is selected; the box takes the text as a line of text instead, so
    // typing over a selection replaces it. Arrows and the calendar keep working by parts.
    const QString typed = event->text();
    const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    QLineEdit* edit = lineEdit();
    if (plain && typed.size() == 1 && (typed[0].isDigit() || typed[0] == QLatin1Char('/'))) {
        edit->insert(typed);
        event->accept();
        return;
    }
    if (plain && (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete)) {
        if (event->key() == Qt::Key_Backspace) edit->backspace();
        else edit->del();
        event->accept();
        return;
    }
    QDateEdit::keyPressEvent(event);
}

bool DateBox::focusNextPrevChild(bool next)
{
    // Tab leaves the box, as it leaves a text box, instead of walking the parts of a date
    // that may not be one yet.
    return QWidget::focusNextPrevChild(next);
}

void DateBox::mark(bool bad)
{
    if (bad == m_marked) return;
    m_marked = bad;
    setStyleSheet(bad ? QStringLiteral("QDateEdit { background: #ffd6d6; color: #a00000; }") : QString());
    setToolTip(bad ? QStringLiteral("«%1» no es una fecha: escríbala como dd/mm/aaaa").arg(text())
                   : QStringLiteral("Fecha como dd/mm/aaaa"));
}

namespace DialogParts {

bool ReadDates(QWidget* parent, const QList<DateBox*>& boxes, QList<QDate>* dates)
{
    dates->clear();
    for (DateBox* box : boxes) {
        QDate d;
        if (!box->Read(&d)) {
            Prompter::Get().Show(parent,
                                 QStringLiteral("«%1» no es una fecha válida. Escríbala como dd/mm/aaaa, por "
                                                "ejemplo 01/05/2026.")
                                     .arg(box->text().trimmed()),
                                 Prompter::Icon::Exclamation, Prompter::DefaultTitle());
            box->setFocus();
            box->selectAll();
            return false;
        }
        dates->append(d);
    }
    return true;
}

bool ReadRange(QWidget* parent, DateBox* first, DateBox* last, QDate* from, QDate* to)
{
    QList<QDate> range;
    if (!ReadDates(parent, {first, last}, &range)) return false;
    // A reversed range would delete nothing and report it as if it had worked.
    if (range[0] > range[1]) {
        Prompter::Get().Show(parent, QStringLiteral("La fecha Desde no puede ser posterior a la fecha Hasta"),
                             Prompter::Icon::Exclamation, Prompter::DefaultTitle());
        first->setFocus();
        return false;
    }
    *from = range[0];
    *to = range[1];
    return true;
}

QString RangeText(const QDate& from, const QDate& to)
{
    return QStringLiteral("del %1 al %2, ambos días incluidos").arg(from.toString(kFormat), to.toString(kFormat));
}

} // namespace DialogParts
