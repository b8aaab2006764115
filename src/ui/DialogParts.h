#pragma once

#include <QList>
#include <QString>

class QHBoxLayout;
class QPushButton;
class QWidget;

// Pieces every dialog of the program builds the same way.
namespace DialogParts {

struct ButtonSpec
{
    const char* objectName;
    QString caption;
};

// A row of command buttons, right-aligned, none of them taking Enter by itself (the
// program's dialogs act only on the button clicked). The buttons come back in order.
QHBoxLayout* ButtonRow(QWidget* parent, const QList<ButtonSpec>& specs, QList<QPushButton*>* buttons);

} // namespace DialogParts
