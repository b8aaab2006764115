/*
 * Reads, checks and writes the three rules for counting worked hours. Read starts from the
 * defaults and replaces only those for which the file has a valid value; Write parses the same
 * document again to find which keys really need a new line. Problem checks values set by other
 * means and gives the first fault as text for the operator.
 */
#include "config/HoursRules.h"

#include "config/IniFile.h"

#include <QRegularExpression>

const QByteArray HoursRules::kSection = "HORAS";

namespace {

const char kCambioDia[] = "CAMBIODIA";
const char kVentana[] = "VENTANA";
const char kRedondeo[] = "REDONDEO";

// A whole number of minutes as stored: decimal digits, spaces around allowed; -1 otherwise.
int minutesOf(const QByteArray& text)
{
    const QByteArray t = text.trimmed();
    // Four digits at most, so toInt cannot overflow. The -1 fails both range checks, and Read then
    // keeps the default.
    if (t.isEmpty() || t.size() > 4) return -1;
    for (char c : t)
        if (c < '0' || c > '9') return -1;
    return t.toInt();
}

} // namespace

bool HoursRules::ParseCambioDia(const QByteArray& text, QTime* out)
{
    // The hour needs two digits: "07:30" passes, "7:30" and "24:00" do not. On a mismatch *out is
    // left untouched.
    static const QRegularExpression form(QStringLiteral("^([01][0-9]|2[0-3]):[0-5][0-9]$"));
    const QString t = QString::fromLatin1(text.trimmed());
    if (!form.match(t).hasMatch()) return false;
    *out = QTime::fromString(t, QStringLiteral("HH:mm"));
    return out->isValid();
}

QString HoursRules::Problem() const
{
    if (!CambioDia.isValid()) return QStringLiteral("La hora de cambio de día no es válida (HH:MM)");
    if (!ValidVentana(Ventana))
        return QStringLiteral("La ventana de marcas repetidas va de 0 a %1 minutos").arg(kMaxVentana);
    if (!ValidRedondeo(Redondeo)) return QStringLiteral("El redondeo es 0 (ninguno), 5, 10 o 15 minutos");
    return {};
}

void HoursRules::Read(const IniFile& ini)
{
    *this = HoursRules{};
    QTime change;
    if (ParseCambioDia(ini.ReadValue(kSection, kCambioDia, {}), &change)) CambioDia = change;
    const int window = minutesOf(ini.ReadValue(kSection, kVentana, {}));
    if (ValidVentana(window)) Ventana = window;
    const int rounding = minutesOf(ini.ReadValue(kSection, kRedondeo, {}));
    // REDONDEO=7 parses as 7 but is no allowed step, so the 0 set by the reset stays.
    if (ValidRedondeo(rounding)) Redondeo = rounding;
}

void HoursRules::Write(IniFile& ini) const
{
    // A file that already says the value, in whatever spelling, is left as written.
    HoursRules stored;
    stored.Read(ini);
    const HoursRules fresh;
    auto put = [&](const char* key, bool same, bool isDefault, const QByteArray& value) {
        // A present key is rewritten only when its parsed value differs, so "VENTANA=02" stays for
        // 2. A missing key is added only for a value other than the default.
        if (ini.Has(kSection, key) ? !same : !isDefault) ini.WriteValue(kSection, key, value);
    };
    put(kCambioDia, stored.CambioDia == CambioDia, fresh.CambioDia == CambioDia,
        CambioDia.toString(QStringLiteral("HH:mm")).toLatin1());
    put(kVentana, stored.Ventana == Ventana, fresh.Ventana == Ventana, QByteArray::number(Ventana));
    put(kRedondeo, stored.Redondeo == Redondeo, fresh.Redondeo == Redondeo, QByteArray::number(Redondeo));
}
