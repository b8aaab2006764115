/*
 * Turns the settings of a delivery destination into compact JSON and back, and decides whether
 * they can be used. SettingsText and ReadSettings share one set of JSON keys, so a key changed in
 * one must change in the other. Problem judges the fields alone, without touching disk or network,
 * and Check builds on it by also reading the credential. The checks answer with a message in
 * Spanish for the user, where an empty string means no objection, and they stop at the first
 * problem found.
 */
#include "delivery/Destination.h"

#include "app/Ansi.h"
#include "delivery/Credential.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QUrl>

// These words are also what ParseKind accepts, so changing one changes the input that is
// understood.
QString Destination::KindName(Kind kind)
{
    switch (kind) {
    case Kind::Webhook: return QStringLiteral("webhook");
    case Kind::ErpNext: return QStringLiteral("erpnext");
    case Kind::Folder: return QStringLiteral("carpeta");
    }
    return {};
}

// Compares against KindName, so both directions share one table. The match is exact, case
// included, and *kind is left untouched when false is returned.
bool Destination::ParseKind(const QString& name, Kind* kind)
{
    // A new kind must be added to this list too, or its name will not be recognised.
    for (Kind k : {Kind::Webhook, Kind::ErpNext, Kind::Folder}) {
        if (KindName(k) == name) {
            *kind = k;
            return true;
        }
    }
    return false;
}

// Name and Type are not part of the text. Empty strings and false flags are left out, and
// ReadSettings turns a missing key back into its default.
QByteArray Destination::SettingsText() const
{
    QJsonObject o;
    auto put = [&](const char* key, const QString& value) {
        if (!value.isEmpty()) o.insert(QLatin1String(key), value);
    };
    put("url", Url);
    put("carpeta", Folder);
    put("credencial", CredentialFile);
    put("credencial_env", CredentialEnv);
    put("campo", Field);
    put("metodo", Method);
    put("campo_empleado", EmployeeField);
    put("ca", CaFile);
    if (SendDirection) o.insert(QLatin1String("sentido"), QStringLiteral("pares"));
    put("latitud", Latitude);
    put("longitud", Longitude);
    if (SkipAutoAttendance) o.insert(QLatin1String("sin_asistencia_auto"), true);
    if (!ShiftTypes.isEmpty()) o.insert(QLatin1String("turnos"), QJsonArray::fromStringList(ShiftTypes));
    put("proxy", Proxy);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Overwrites every setting it knows, so nothing from an earlier load survives. Text that is not a
// JSON object reads as an empty one: the strings come out empty, the flags false and Field
// "legajo".
void Destination::ReadSettings(const QByteArray& text)
{
    const QJsonObject o = QJsonDocument::fromJson(text).object();
    Url = o.value(QLatin1String("url")).toString();
    Folder = o.value(QLatin1String("carpeta")).toString();
    CredentialFile = o.value(QLatin1String("credencial")).toString();
    CredentialEnv = o.value(QLatin1String("credencial_env")).toString();
    Field = o.value(QLatin1String("campo")).toString(QStringLiteral("legajo"));
    Method = o.value(QLatin1String("metodo")).toString();
    EmployeeField = o.value(QLatin1String("campo_empleado")).toString();
    CaFile = o.value(QLatin1String("ca")).toString();
    // Stored as a word rather than a boolean: any value but "pares" reads as false.
    SendDirection = o.value(QLatin1String("sentido")).toString() == QLatin1String("pares");
    Latitude = o.value(QLatin1String("latitud")).toString();
    Longitude = o.value(QLatin1String("longitud")).toString();
    SkipAutoAttendance = o.value(QLatin1String("sin_asistencia_auto")).toBool();
    // The loop below appends, so without this a second load would add to the old list.
    ShiftTypes.clear();
    for (const QJsonValue& v : o.value(QLatin1String("turnos")).toArray()) ShiftTypes << v.toString();
    Proxy = o.value(QLatin1String("proxy")).toString();
}

// The settings are checked first, so no credential is looked up for a destination that would be
// refused anyway. A folder needs no credential and ends there.
QString Destination::Check(const QString& startFolder) const
{
    if (const QString problem = Problem(); !problem.isEmpty()) return problem;
    if (Type == Kind::Folder) return {};
    QString error;
    const QByteArray secret = Credential::Read(CredentialFile, CredentialEnv, startFolder, &error);
    if (secret.isEmpty()) return error;
    if (Type == Kind::ErpNext && !CredentialShapeOk(secret))
        return QStringLiteral("La credencial de %1 debe ser api_key:api_secret (una línea, con \":\" entre las dos)")
            .arg(Name);
    return {};
}

QByteArray Destination::AuditLine(const QString& action) const
{
    return "Destinos: " + Ansi::FromUnicode(action + QLatin1Char(' ') + Name + QStringLiteral(" (") + KindName() +
                                            QLatin1Char(')'));
}

bool Destination::IsLoopbackUrl(const QString& url)
{
    const QUrl u(url);
    const QString host = u.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool Destination::CredentialShapeOk(const QByteArray& secret)
{
    const qsizetype colon = secret.indexOf(':');
    // The colon must be the only one, with text on both sides: "ab:cd" has it at 2 of 5 bytes and
    // passes, while ":cd" (0) and "ab:" (2, the last byte) fail.
    return colon > 0 && colon < secret.size() - 1 && secret.indexOf(':', colon + 1) < 0 &&
           !secret.contains(' ') && !secret.contains('\t');
}

QString Destination::NameProblem(const QString& name)
{
    if (name.trimmed().isEmpty()) return QStringLiteral("El destino necesita un nombre");
    // Counts UTF-16 units, so a character outside the basic plane, such as an emoji, uses two of
    // the 40.
    if (name.size() > 40) return QStringLiteral("El nombre del destino admite hasta 40 caracteres");
    for (const QChar c : name) {
        // A name is a line of "destinos listar" and a cell of its columns.
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
            c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph)
            return QStringLiteral("El nombre del destino no puede llevar caracteres de control (tabulación, salto "
                                  "de línea…)");
    }
    return {};
}

QString Destination::Problem() const
{
    if (const QString problem = NameProblem(Name); !problem.isEmpty()) return problem;
    const auto coordinate = [](const QString& text, double most) {
        bool ok = false;
        const double v = text.toDouble(&ok);
        return text.isEmpty() || (ok && v >= -most && v <= most);
    };
    if (!coordinate(Latitude, 90)) return QStringLiteral("--latitud debe ser un número entre -90 y 90");
    if (!coordinate(Longitude, 180)) return QStringLiteral("--longitud debe ser un número entre -180 y 180");
    if (Latitude.isEmpty() != Longitude.isEmpty()) return QStringLiteral("--latitud y --longitud van juntas");
    // NameProblem is reused only for its control character message, recognised by the word
    // "control" in it; rewording that message would disable this test. Its 40-character limit does
    // not count here.
    for (const QString& shift : ShiftTypes)
        if (shift.trimmed().isEmpty() || NameProblem(shift).contains(QLatin1String("control")))
            return QStringLiteral("--turnos: un tipo de turno no puede estar vacío ni llevar caracteres de control");
    if (Field != QLatin1String("legajo") && Field != QLatin1String("tag"))
        return QStringLiteral("--campo debe ser legajo o tag");
    // The rest concerns addresses and credentials, which a folder does not use.
    if (Type == Kind::Folder) {
        if (Folder.isEmpty()) return QStringLiteral("Un destino carpeta necesita --carpeta");
        return {};
    }
    if (Url.isEmpty()) return QStringLiteral("Un destino %1 necesita --url").arg(KindName());
    const QUrl u(Url, QUrl::StrictMode);
    if (!u.isValid() || u.host().isEmpty()) return QStringLiteral("La dirección no es válida: %1").arg(Url);
    if (u.scheme() == QLatin1String("http")) {
        if (!IsLoopbackUrl(Url))
            return QStringLiteral("http:// sin cifrar sólo se admite hacia este mismo equipo (127.0.0.1, ::1, "
                                  "localhost); use https://");
    } else if (u.scheme() != QLatin1String("https")) {
        return QStringLiteral("La dirección debe empezar con https://");
    }
    // SettingsText writes the address as it is, so a password inside it would end up in the stored
    // settings.
    if (!u.userInfo().isEmpty())
        return QStringLiteral("La dirección no puede llevar usuario ni clave; use --credencial o --credencial-env");
    if (CredentialFile.isEmpty() && CredentialEnv.isEmpty())
        return QStringLiteral("Un destino %1 necesita --credencial ARCHIVO o --credencial-env VAR").arg(KindName());
    if (!Proxy.isEmpty()) {
        // Stored settings hold no secret: a proxy that asks for one takes it from https_proxy.
        const QUrl p(Proxy, QUrl::StrictMode);
        if (!p.isValid() || p.host().isEmpty() ||
            !QStringList{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("socks5"),
                         QStringLiteral("socks5h")}.contains(p.scheme()))
            return QStringLiteral("--proxy debe ser http://EQUIPO:PUERTO (o https://, socks5://): %1").arg(Proxy);
        if (!p.userInfo().isEmpty())
            return QStringLiteral("--proxy no puede llevar usuario ni clave; póngalos en la variable https_proxy del servicio");
    }
    return {};
}
