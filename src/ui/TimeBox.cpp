#include "ui/TimeBox.h"

#include "ui/Prompter.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>

namespace {
const QString kFormat = QStringLiteral("HH:mm");
const QString kHint = QStringLiteral("Hora como hh:mm (de 00:00 a 23:59)");
} // namespace

TimeBox::TimeBox(const QTime& time, QWidget* parent) : QTimeEdit(parent)
{
    setDisplayFormat(kFormat);
    setTime(time);
    setToolTip(kHint);
    // As in the date box: the spin box rewrites the text whenever the cursor crosses into the
    // other part; it follows the cursor only while the text is a whole time as the box writes it.
    disconnect(lineEdit(), SIGNAL(cursorPositionChanged(int, int)), this, nullptr);
    connect(lineEdit(), &QLineEdit::cursorPositionChanged, this, [this](int from, int to) {
        const QTime typed = Parse(text());
        if (typed.isValid() && text() == typed.toString(kFormat))
            QMetaObject::invokeMethod(this, "_q_editorCursorPositionChanged", Qt::DirectConnection, Q_ARG(int, from),
                                      Q_ARG(int, to));
    });
    const auto unmark = [this] {
        if (m_marked && Parse(text()).isValid()) mark(false);
    };
    connect(lineEdit(), &QLineEdit::textChanged, this, unmark);
    connect(this, &QDateTimeEdit::timeChanged, this, unmark);
}

QTime TimeBox::Parse(const QString& text)
{
    static const QRegularExpression shape(QStringLiteral("^\\s*(\\d{1,2}):(\\d{2})\\s*$"));
    const QRegularExpressionMatch m = shape.match(text);
    if (!m.hasMatch()) return {};
    const int h = m.captured(1).toInt(), min = m.captured(2).toInt();
    return h <= 23 && min <= 59 ? QTime(h, min) : QTime();
}

bool TimeBox::Read(QTime* time)
{
    const QTime typed = Parse(text());
    mark(!typed.isValid());
    if (!typed.isValid()) return false;
    if (typed != this->time()) setTime(typed);
    if (text() != typed.toString(kFormat)) lineEdit()->setText(typed.toString(kFormat));
    *time = typed;
    return true;
}

QValidator::State TimeBox::validate(QString& text, int&) const
{
    if (Parse(text).isValid()) return QValidator::Acceptable;
    // Digits and a colon may still become a time as the operator types on.
    static const QRegularExpression partial(QStringLiteral("^\\s*[0-9:]{0,5}\\s*$"));
    return partial.match(text).hasMatch() ? QValidator::Intermediate : QValidator::Invalid;
}

void TimeBox::fixup(QString&) const
{
    // Nothing is completed or replaced behind the operator's back.
}

QDateTime TimeBox::dateTimeFromText(const QString& text) const
{
    const QTime t = Parse(text);
    return t.isValid() ? QDateTime(date(), t) : dateTime();
}

QString TimeBox::textFromDateTime(const QDateTime& moment) const { return moment.time().toString(kFormat); }

void TimeBox::focusInEvent(QFocusEvent* event)
{
    const QString typed = text();
    QTimeEdit::focusInEvent(event);
    if (m_marked && text() != typed) {
        lineEdit()->setText(typed);
        lineEdit()->selectAll();
    }
}

void TimeBox::focusOutEvent(QFocusEvent* event)
{
    if (!Parse(text()).isValid()) {
        // The spin box would put its last time back: keep what was typed, marked.
        mark(true);
        QWidget::focusOutEvent(event);
        return;
    }
    QTime typed;
    Read(&typed);
    QTimeEdit::focusOutEvent(event);
}

void TimeBox::keyPressEvent(QKeyEvent* event)
{
    // Typed as a line of text, so "06:30" over a selection replaces it instead of going into
    // the hour or the minutes one digit at a time. Arrows still step the part under the cursor.
    const QString typed = event->text();
    const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    QLineEdit* edit = lineEdit();
    if (plain && typed.size() == 1 && (typed[0].isDigit() || typed[0] == QLatin1Char(':'))) {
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
    QTimeEdit::keyPressEvent(event);
}

bool TimeBox::focusNextPrevChild(bool next) { return QWidget::focusNextPrevChild(next); }

void TimeBox::mark(bool bad)
{
    if (bad == m_marked) return;
    m_marked = bad;
    setStyleSheet(bad ? QStringLiteral("QTimeEdit { background: #ffd6d6; color: #a00000; }") : QString());
    setToolTip(bad ? QStringLiteral("«%1» no es una hora: escríbala como hh:mm, de 00:00 a 23:59").arg(text()) : kHint);
}

namespace DialogParts {

bool ReadTime(QWidget* parent, TimeBox* box, QTime* time)
{
    if (box->Read(time)) return true;
    Prompter::Get().Show(parent,
                         QStringLiteral("«%1» no es una hora válida. Escríbala como hh:mm, por ejemplo 06:30.")
                             .arg(box->text().trimmed()),
                         Prompter::Icon::Exclamation, Prompter::DefaultTitle());
    box->setFocus();
    box->selectAll();
    return false;
}

} // namespace DialogParts
