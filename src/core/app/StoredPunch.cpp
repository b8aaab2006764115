/*
 * Restores the texts of a stored row with the row's key and judges them in a fixed order: date,
 * filed minute, tag, remaining texts, opened-collector mark. The first defect found sets Kind and
 * ends the reading, so fields worked out later keep their defaults. Problem and Reason then put
 * that Kind into words.
 */
#include "app/StoredPunch.h"

#include "app/FGrales.h"

#include <algorithm>

namespace {

bool digits(const QByteArray& t, qsizetype n)
{
    return t.size() == n && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The day and minute of "yyyyMMdd" and "HHmm"; false when they are no moment.
bool moment(const QByteArray& fec, const QByteArray& hor, QDate* day, int* minute)
{
    // Exact lengths and plain digits come first, so the conversions below cannot meet a sign, a
    // space or a short text.
    if (!digits(fec, 8) || !digits(hor, 4)) return false;
    *day = QDate(fec.left(4).toInt(), fec.mid(4, 2).toInt(), fec.mid(6, 2).toInt());
    const int h = hor.left(2).toInt(), m = hor.mid(2).toInt();
    if (!day->isValid() || h > 23 || m > 59) return false;
    *minute = h * 60 + m;
    return true;
}

} // namespace

StoredPunch StoredPunch::Read(const StoredColumns& c)
{
    StoredPunch p;
    p.Moment = c.Fyh.trimmed();
    p.PlainTag = c.Nun.trimmed();
    bool good = true;
    const auto restore = [&](const QByteArray& column, bool* ok) {
        return FGrales::UnscrambleKeyed(column, c.Key, ok);
    };
    // A copy without the scrambled moment is judged by the key it is filed under.
    bool fecOk = true, horOk = true;
    // Null means the column was not read. A Moment of "202612171200" then gives Fec "20261217" and
    // Hor "1200".
    p.Fec = c.Fec.isNull() ? p.Moment.left(8) : restore(c.Fec, &fecOk);
    p.Hor = c.Hor.isNull() ? p.Moment.mid(8) : restore(c.Hor, &horOk);
    bool tagOk = true;
    p.Tag = c.Num.isNull() ? c.Nun : restore(c.Num, &tagOk);
    bool relOk = true, desOk = true;
    // A missing collector column leaves relOk true, so its absence is not counted as damage.
    p.Reloj = c.Rel.isNull() ? QByteArray() : restore(c.Rel, &relOk);
    p.Descripcion = restore(c.Des, &desOk);
    good = fecOk && horOk;
    if (!good || !moment(p.Fec, p.Hor, &p.Day, &p.MinuteOfDay)) {
        p.Kind = Defect::DamagedDate;
        // The day may already be set when the time is what failed, as with hour 25, so it is
        // cleared again.
        p.Day = QDate();
        return p;
    }
    // Day and MinuteOfDay keep the restored moment here, not the one the row is filed under.
    if (p.Fec + p.Hor != p.Moment) {
        p.Kind = Defect::OtherMinute;
        return p;
    }
    bool hex = false;
    const QByteArray tag = p.Tag.trimmed();
    // "1A" gives 26. An empty tag leaves hex false, and one too large for 64 bits fails the
    // conversion, so both end as DamagedTag.
    p.TagNumber = tag.isEmpty() ? 0 : tag.toULongLong(&hex, 16);
    if (!tagOk || !hex) {
        p.Kind = Defect::DamagedTag;
        return p;
    }
    // Replaced only now that the tag has proved readable; the earlier returns leave the plain
    // column's text.
    p.PlainTag = tag;
    if (!relOk || !desOk) {
        p.Kind = Defect::DamagedText;
        return p;
    }
    // The download gives the all-zero tag of an opened collector the mark as its description.
    if (tag.count('0') == tag.size() || p.Descripcion.trimmed() == kOpenedCollector) p.Kind = Defect::OpenedCollector;
    return p;
}

QString StoredPunch::Reason() const
{
    const QString problem = Problem();
    return problem.isEmpty() ? QString() : QStringLiteral("lectura dañada: ") + problem;
}

QString StoredPunch::Problem() const
{
    QString what;
    switch (Kind) {
    case Defect::DamagedDate: what = QStringLiteral("la fecha no se puede leer"); break;
    case Defect::OtherMinute:
        what = QStringLiteral("su fecha es %1 %2").arg(QString::fromLatin1(Fec), QString::fromLatin1(Hor));
        break;
    case Defect::DamagedTag: what = QStringLiteral("el tag no se puede leer"); break;
    case Defect::DamagedText: what = QStringLiteral("el adquisidor o la descripción no se pueden leer"); break;
    case Defect::None:
    case Defect::OpenedCollector: return {};
    }
    // A row filed under 202612171200 that restores to 12:01 reads "su fecha es 20261217 1201
    // (guardada como 202612171200)".
    return QStringLiteral("%1 (guardada como %2)").arg(what, QString::fromLatin1(Moment));
}
