/*
 * Checks what was typed for a tag base entry and turns it into a stored one. Check normalises the
 * texts, stops at the first fault and hands its result to Apply, which writes it over a copy of
 * the base entry. A group that cannot be read is no fault; it simply becomes 0.
 */
#include "tags/TagForm.h"

#include "app/Ansi.h"

#include <cmath>

namespace TagForm {

namespace {

bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

} // namespace

QString GroupText(qint16 grupo)
{
    // As the "000" pattern writes it: a minus sign in front of the three digits.
    const QString digits = QStringLiteral("%1").arg(std::abs(int(grupo)), 3, 10, QLatin1Char('0'));
    // Group -5 gives "-005", so a negative group is four characters wide.
    return grupo < 0 ? QLatin1Char('-') + digits : digits;
}

Checked Check(const Fields& in, int digits, bool newEntry)
{
    Checked out;
    // Filled in before any check, so a refused entry still carries its texts back.
    out.legajo = in.legajo.trimmed();
    out.touch = in.touch;
    out.grupo = in.grupo;
    if (in.touch.trimmed().isEmpty()) {
        out.fault = Fault::TagEmpty;
        return out;
    }
    if (in.descrip.trimmed().isEmpty()) {
        out.fault = Fault::DescripEmpty;
        return out;
    }

    out.grupo = in.grupo.trimmed();
    if (!out.grupo.isEmpty()) {
        bool ok = false;
        const double g = out.grupo.toDouble(&ok);
        // The limit is half a unit above the largest qint16, so rounding cannot overflow it:
        // 32767.4 is stored as 32767, and 12.5 as 13.
        if (ok && std::isfinite(g) && std::fabs(g) < 32767.5) {
            out.grupoValue = qint16(std::lround(g));
            out.grupo = GroupText(out.grupoValue);
        } else {
            out.grupoValue = 0;
            out.grupo = QStringLiteral("000");
        }
    }

    if (!newEntry) {
        // `tag` stays 0 on this path, so Apply must look at keepTag before using it.
        out.keepTag = true;
        return out;
    }
    QString touch = in.touch.trimmed().toUpper();
    if (touch.size() < digits) touch = touch.rightJustified(digits, QLatin1Char('0'));
    out.touch = touch;
    double value = 0;
    for (const QChar c : touch) {
        // A minus sign, an inner space or the x of "0x1F" ends here.
        if (!isHexDigit(c)) {
            out.fault = Fault::TagNotNumber;
            return out;
        }
        // For "1F" this makes 1, then 1 * 16 + 15 = 31. A double does not wrap as an integer
        // would, so an overlong number still reaches the range check as too large.
        value = value * 16 + (c <= QLatin1Char('9') ? c.unicode() - '0' : c.unicode() - 'A' + 10);
    }
    if (value < kFirstTag || value > kLastTag) {
        out.fault = Fault::TagOutOfRange;
        return out;
    }
    out.tag = value;
    return out;
}

QString Message(Fault fault)
{
    switch (fault) {
    case Fault::None: return {};
    case Fault::TagEmpty: return QStringLiteral("Debe Especifiar el número de Tag");
    case Fault::DescripEmpty: return QStringLiteral("La descripción no puede quedar vacía");
    case Fault::TagNotNumber: return QStringLiteral("El número ingresado es incorrecto");
    case Fault::TagOutOfRange:
        return QStringLiteral("El número ingresado es incorrecto: el tag debe estar entre 1 y 7FFFFFFF");
    }
    return {};
}

// Does not look at `checked.fault`: call it only after Check found none, or a refused new entry
// would be stored with tag 0.
TagEntry Apply(const TagEntry& base, const Checked& checked, const QString& descrip, bool resaltar, bool novedad)
{
    TagEntry e = base;
    e.Version = 2;
    if (!checked.keepTag) e.Tarjeta = checked.tag;
    // Converted before fitting because Fit cuts by bytes.
    TagEntry::Fit(e.Descrip, Ansi::FromUnicode(descrip.trimmed()));
    e.Grupo = checked.grupoValue;
    e.Resaltar = resaltar ? 1 : 0;
    e.Novedad = novedad ? 1 : 0;
    TagEntry::Fit(e.Legajo, Ansi::FromUnicode(checked.legajo));
    return e;
}

} // namespace TagForm
