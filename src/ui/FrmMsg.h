#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// The program's own three-button message. The answer of the last one stays in MsgAnswer().
class FrmMsg : public QDialog
{
    Q_OBJECT
public:
    explicit FrmMsg(QWidget* parent = nullptr);

    // Shows the message with up to three buttons (an empty text hides its button) and
    // returns "1", "2" or "3" for the one clicked.
    QString Msg(const QString& text, const QString& b1, const QString& b2, const QString& b3);

    static QString MsgAnswer();

    QLabel* Message() const { return m_message; }
    QPushButton* Button(int n) const { return m_buttons[n - 1]; }

protected:
    void reject() override;

private:
    QLabel* m_message;
    QPushButton* m_buttons[3];
};
