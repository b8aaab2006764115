#include "ui/DialogParts.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace DialogParts {

QHBoxLayout* ButtonRow(QWidget* parent, const QList<ButtonSpec>& specs, QList<QPushButton*>* buttons)
{
    auto* row = new QHBoxLayout;
    row->addStretch();
    for (const ButtonSpec& spec : specs) {
        auto* b = new QPushButton(spec.caption, parent);
        b->setObjectName(QString::fromLatin1(spec.objectName));
        b->setAutoDefault(false);
        row->addWidget(b);
        if (buttons) buttons->append(b);
    }
    return row;
}

} // namespace DialogParts
