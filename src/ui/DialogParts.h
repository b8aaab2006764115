#pragma once

#include <QHBoxLayout>
#include <QList>
#include <QPushButton>
#include <QString>

class ProcessState;
class QAbstractItemView;
class QComboBox;
class QDialog;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTreeWidget;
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

// The Agregar / Modificar / Borrar / Salir row of a list dialog ("cmd0" to "cmd3"), each button
// calling its handler on `owner`.
template <typename Owner>
QHBoxLayout* ListCommands(Owner* owner, void (Owner::*agregar)(), void (Owner::*modificar)(),
                          void (Owner::*borrar)(), void (Owner::*salir)())
{
    QList<QPushButton*> b;
    QHBoxLayout* row = ButtonRow(owner,
                                 {{"cmd0", QStringLiteral("&Agregar")},
                                  {"cmd1", QStringLiteral("&Modificar")},
                                  {"cmd2", QStringLiteral("&Borrar")},
                                  {"cmd3", QStringLiteral("&Salir")}},
                                 &b);
    QObject::connect(b[0], &QPushButton::clicked, owner, agregar);
    QObject::connect(b[1], &QPushButton::clicked, owner, modificar);
    QObject::connect(b[2], &QPushButton::clicked, owner, borrar);
    QObject::connect(b[3], &QPushButton::clicked, owner, salir);
    return row;
}

// Makes the dialog at least as wide as its window title needs in the title bar, beside the
// window's icon and buttons, so the title is not cut. Call it once the title is set.
void FitTitle(QDialog* dialog);

// A long drop-down list opens as a list of `rows` rows that scrolls, not as a column as high
// as the screen.
void LimitDropDown(QComboBox* combo, int rows = 12);

// A key typed on a list of one-character entries (closed or open) chooses the entry that is
// exactly that character, "b" the entry "b" and never "B"; a key no entry matches changes
// nothing. Without it the list's search ignores case and would pick another entry.
void ExactKeys(QComboBox* combo);

// The columns of a list share its width: `stretch` (the descriptive column) takes what the
// list gains or loses; every other keeps at least the width its heading needs, so no
// heading is cut, and the list is never narrower than all the headings together.
void ShareColumns(QAbstractItemView* list, int stretch);

// The bold title at the top of a dialog, object name "lblTitle". With `band`, the label is a
// band in the title colours (white on blue) across the dialog.
QLabel* Title(QWidget* parent, const QString& text, bool band = false);

// The selected collector as a dialog that acts on it names it: "Adquisidor 3: Recepción".
QString SelectedCollector(const ProcessState& state);
// The first line of such a dialog, under its title (object name "lblAdquisidor"), so the
// operator sees which collector the command goes to before it goes.
QLabel* CollectorLine(QWidget* parent, const ProcessState& state);

// A failure told with its reason beneath: "No se pudo grabar la Fecha y Hora" and, on a
// paragraph of its own, "No se pudo abrir el puerto COM1 (/dev/ttyS0): permiso denegado…".
QString WithReason(const QString& failure, const QString& reason);

// A text box's value when it is a whole number written with digits only (spaces around
// allowed); false for anything else ("12x", "-1", "", "1.5").
bool WholeNumber(const QString& text, qint64* value);

// After a row of `list` was taken away: selects the row that took its place, or the last row
// when it was the last, so the operator stays where he was in the list.
void SelectNeighbour(QTreeWidget* list, int removedRow);

// What to do with changes not yet saved when a list dialog closes: the question "Los cambios
// no fueron grabados." with Grabar / Descartar / Cancelar.
enum class Unsaved { Save, Discard, Stay };
Unsaved AskUnsaved(QWidget* parent);

} // namespace DialogParts
