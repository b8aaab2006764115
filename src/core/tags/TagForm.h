#pragma once

#include "tags/TagEntry.h"

#include <QString>

// The checks of the tag base's entry form, apart from the window that shows it: what the
// operator typed in, what the form keeps of it, and why an entry is refused.
namespace TagForm {

// Tag numbers a tag base entry may hold. Tag 0 would end every lookup that reaches it, and
// 80000000 upward are beyond the tag numbers collectors send.
constexpr double kFirstTag = 1;
constexpr double kLastTag = 2147483647;

enum class Fault {
    None,
    TagEmpty,      // "Debe Especifiar el número de Tag"
    DescripEmpty,  // "La descripción no puede quedar vacía"
    TagNotNumber,  // "El número ingresado es incorrecto"
    TagOutOfRange, // 0, or 80000000 and above
};

struct Fields
{
    QString touch;
    QString descrip;
    QString grupo;
    QString legajo;
};

struct Checked
{
    Fault fault = Fault::None;
    // The texts as the form shows them after the checks: the tag zero-padded to the digit
    // count and in upper case, the group with three digits (or empty), the employee
    // number without spaces around it.
    QString touch;
    QString grupo;
    QString legajo;
    double tag = 0;
    bool keepTag = false; // a changed entry keeps its tag number
    qint16 grupoValue = 0;
};

// Runs the checks in the form's order. `digits` is the configured tag digit count. For a
// changed entry (`newEntry` false) the tag cannot be edited: its text is not checked and
// the entry keeps its number, even one a file made elsewhere holds out of range.
Checked Check(const Fields& in, int digits, bool newEntry = true);

// The message that refuses an entry for `fault` (empty for Fault::None).
QString Message(Fault fault);

// `base` with the form's values: the tag number, the description (trimmed, cut to its
// field), group, marks and employee number; everything else of `base` is kept.
TagEntry Apply(const TagEntry& base, const Checked& checked, const QString& descrip, bool resaltar, bool novedad);

// The group as the list shows it: three digits, zeros in front ("000" pattern).
QString GroupText(qint16 grupo);

} // namespace TagForm
