#include "ui/DialogParts.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace DialogParts {

QHBoxLayout* ButtonRow(QWidget* parent, const QList<ButtonSpec>& specs, QList<QPushButton*>* buttons,
                       int defaultButton)
{
    auto* row = new QHBoxLayout;
    row->addStretch();
    for (qsizetype i = 0; i < specs.size(); ++i) {
        auto* b = new QPushButton(specs[i].caption, parent);
        b->setObjectName(QString::fromLatin1(specs[i].objectName));
        b->setAutoDefault(false);
        b->setDefault(i == defaultButton);
        row->addWidget(b);
        if (buttons) buttons->append(b);
    }
    return row;
}

} // namespace DialogParts
