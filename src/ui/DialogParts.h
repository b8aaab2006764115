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

// A row of command buttons, right-aligned. Enter presses the button at `defaultButton`; with
// -1 no button takes Enter by itself (the dialog acts only on the button clicked). The
// buttons come back in order.
QHBoxLayout* ButtonRow(QWidget* parent, const QList<ButtonSpec>& specs, QList<QPushButton*>* buttons,
                       int defaultButton = -1);

} // namespace DialogParts
