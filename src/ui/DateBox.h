#pragma once

#include <QDateEdit>
#include <QList>

// A date box of the program: shows and takes dates as dd/mm/yyyy (a one-digit day or month
// typed, "1/5/2026", reads as well). What is typed stays as typed until it reads as a date:
// a text that does not is marked on the box and refused by Read, never replaced by another date.
class DateBox : public QDateEdit
{
    Q_OBJECT
public:
    explicit DateBox(const QDate& date, QWidget* parent = nullptr);

    // The date a typed text stands for; invalid when it does not read as a day of the calendar.
    static QDate Parse(const QString& text);

    // The box's date; false, with the box marked, while its text does not read as a date.
    bool Read(QDate* date);
    // True while the box is marked as holding a text that is not a date.
    bool Marked() const { return m_marked; }

    QValidator::State validate(QString& text, int& pos) const override;
    void fixup(QString& text) const override;

protected:
    QDateTime dateTimeFromText(const QString& text) const override;
    QString textFromDateTime(const QDateTime& moment) const override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    // The date of a text, when the box can hold it.
    QDate held(const QString& text) const;
    void mark(bool bad);

    bool m_marked = false;
};

namespace DialogParts {

// The dates of `boxes`, in order; when one of them does not read as a date, tells the
// operator so, puts the focus on it and returns false: the command must not go on.
bool ReadDates(QWidget* parent, const QList<DateBox*>& boxes, QList<QDate>* dates);

// The days a deleting command acts on: the two boxes as they read at the click, checked as
// ReadDates checks them, and the first not after the last (told, with the focus on `first`,
// otherwise). False: the command must not go on.
bool ReadRange(QWidget* parent, DateBox* first, DateBox* last, QDate* from, QDate* to);

// "del 01/12/2026 al 17/12/2026, ambos días incluidos": the days as the boxes write them,
// whatever the system's language.
QString RangeText(const QDate& from, const QDate& to);

} // namespace DialogParts
