#pragma once

#include <QTimeEdit>

// A time box of the program: shows and takes a time of day as HH:mm ("6:30" reads as well).
// What is typed goes in as text, over whatever is selected, and stays as typed until it reads
// as a time: a text that does not is marked on the box and refused by Read, never replaced by
// another time.
class TimeBox : public QTimeEdit
{
    Q_OBJECT
public:
    explicit TimeBox(const QTime& time, QWidget* parent = nullptr);

    // The time a typed text stands for; invalid when it is not hours 0-23 and minutes 00-59.
    static QTime Parse(const QString& text);

    // The box's time; false, with the box marked, while its text does not read as a time.
    bool Read(QTime* time);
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
    void mark(bool bad);

    bool m_marked = false;
};

namespace DialogParts {

// The time of `box`; when it does not read as one, tells the operator so, puts the focus on
// it and returns false: the command must not go on.
bool ReadTime(QWidget* parent, TimeBox* box, QTime* time);

} // namespace DialogParts
