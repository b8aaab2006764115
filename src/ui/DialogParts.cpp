#include "ui/DialogParts.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace DialogParts {

QHBoxLayout* ButtonRow(QWidget* parent, const QList<ButtonSpec>& specs, QList<QPushButton*>* buttons)
{
    auto* row = new QHBoxLayout;
    row->addStretch();
    for (const ButtonSpec& item : specs) {
        auto* b = new QPushButton(item.caption, parent);
        b->setObjectName(QString::fromLatin1(item.objectName));
        b->setAutoDefault(false);
        row->addWidget(b);
        if (buttons) buttons->append(b);
    }
    return row;
}

} // namespace DialogParts
