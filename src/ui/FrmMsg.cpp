/*
 * Asks the operator a question in a modal dialog with up to three buttons and returns the number
 * of the clicked one as text. The constructor builds the label and the buttons once; Msg fills
 * them in, runs the dialog and returns what the click handler stored. That answer is a single
 * static string shared by every instance, so each click replaces the previous one.
 */
#include "ui/FrmMsg.h"

#include "ui/Pictures.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QString& answer()
{
    static QString a;
    return a;
}
} // namespace

QString FrmMsg::MsgAnswer() { return answer(); }

FrmMsg::FrmMsg(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("FrmMsg"));
    setWindowTitle(QStringLiteral("quento"));
    setWindowIcon(Pictures::AppIcon());
    setFixedSize(445, 151); // 6675 x 2265 twips
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("LblMsg"));
    m_message->setFrameShape(QFrame::Box);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    QFont bold = m_message->font();
    bold.setBold(true);
    bold.setPointSizeF(9.75);
    m_message->setFont(bold);
    auto* row = new QHBoxLayout;
    for (int i = 0; i < 3; ++i) {
        m_buttons[i] = new QPushButton(this);
        m_buttons[i]->setObjectName(QStringLiteral("mnu%1").arg(i));
        // Captured by value, so each button keeps its own answer: the button at index 0 stores
        // "1", the one at index 2 stores "3".
        const QString value = QString::number(i + 1);
        connect(m_buttons[i], &QPushButton::clicked, this, [this, value] {
            answer() = value;
            accept();
        });
        row->addWidget(m_buttons[i]);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_message, 1);
    layout->addLayout(row);
}

QString FrmMsg::Msg(const QString& text, const QString& b1, const QString& b2, const QString& b3)
{
    m_message->setText(text);
    const QString texts[3] = {b1, b2, b3};
    for (int i = 0; i < 3; ++i) {
        m_buttons[i]->setText(texts[i]);
        m_buttons[i]->setToolTip(texts[i]);
        // Set both ways, since an earlier call may have hidden the button. At least one text must
        // be non-empty: with no button to click, exec() would not return.
        m_buttons[i]->setVisible(!texts[i].isEmpty());
    }
    exec();
    return answer();
}

// QDialog also sends a window close request through here, so that is ignored too.
void FrmMsg::reject()
{
    // No close box: Esc does not close it either; a button is the only way out.
}
