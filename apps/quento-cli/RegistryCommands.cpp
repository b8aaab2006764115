/*
 * Lists the registered devices, changes one of them, or stores which one is selected. A change
 * works on the registry's current fields: they are loaded from a slot or filled with starting
 * values, applyOptions writes the command line's values over them, ownFileRefusal judges the
 * resulting file, and SetCurData puts the entry in its slot. GrabarRelojes then saves the
 * registry. The checks come before SetCurData so that a refused entry does not reach its slot.
 */
#include "RegistryCommands.h"

#include "CliContext.h"
#include "ExitCode.h"
#include "JsonOutput.h"

#include "app/Ansi.h"
#include "app/DamagedFile.h"
#include "app/InputRules.h"
#include "app/OwnFiles.h"
#include "registry/DeviceEntry.h"

#include <QDir>
#include <QRegularExpression>

namespace {

const QString kPosicion = QStringLiteral("posicion");
const QString kControlText = QStringLiteral("--%1 no admite tabuladores, fines de línea ni otros caracteres de control");

// Prints one line per used slot, or a single JSON object once the loop is done. With no slot in
// use the first form prints nothing and the second an object with an empty array.
int adquisidores(CliContext& ctx, const CliArgs& args)
{
    if (!args.Positional().isEmpty())
        return ctx.Fail(QStringLiteral("adquisidores no lleva argumentos"), ExitCode::Usage);
    const bool json = args.Has(QStringLiteral("json"));
    // Login rather than Begin: the listing names no command whose level would be asked for, as
    // adquisidor does for its changes.
    const int begun = ctx.Login();
    if (begun != CliContext::Continue) return begun;
    const ClsListaRelojes& reg = ctx.State().Registry;
    QJsonArray list;
    for (int p = 1; p <= ClsListaRelojes::kSlots; ++p) {
        // Slots run from 1 to kSlots inclusive. The position printed is the slot number itself, so
        // a free slot shows up as a gap in the numbers and the others keep theirs.
        if (reg.Deleted(p) == 1) continue;
        const DeviceEntry& e = reg.Slot(p);
        const LinkSettings link = e.UsedLink();
        // A date pattern is shown with its extension, so YYYYmmdd appears as YYYYmmdd.txt, while a
        // fixed name such as devdat.txt is shown as stored.
        const QByteArray file = DeviceEntry::Trimmed(e.Archivo) + (e.ArchivoFecha == 1 ? ".txt" : "");
        if (json) {
            list.append(QJsonObject{{QStringLiteral("posicion"), p},
                                    {QStringLiteral("identificacion"), Ansi::ToUnicode(DeviceEntry::Trimmed(e.Numero))},
                                    {QStringLiteral("modelo"), int(e.Modelo)},
                                    {QStringLiteral("puerto"), Ansi::ToUnicode(link.Port)},
                                    {QStringLiteral("velocidad"), Ansi::ToUnicode(link.Speed)},
                                    {QStringLiteral("enlace"), LinkSettings::KindName(link.Kind)},
                                    {QStringLiteral("direccion"), Ansi::ToUnicode(link.Address)},
                                    {QStringLiteral("puerto_local"), int(link.LocalPort)},
                                    {QStringLiteral("puerto_remoto"), int(link.RemotePort)},
                                    {QStringLiteral("archivo"), Ansi::ToUnicode(file)},
                                    {QStringLiteral("archivo_con_fecha"), e.ArchivoFecha == 1},
                                    {QStringLiteral("directorio"), Ansi::ToUnicode(DeviceEntry::Trimmed(e.Path))},
                                    {QStringLiteral("descripcion"), Ansi::ToUnicode(DeviceEntry::Trimmed(e.Descrip))}});
            continue;
        }
        // Twelve columns in the order the help gives, so a change here needs one there. A tab can
        // divide them because applyOptions refuses control characters in the texts it stores.
        const QStringList fields{QString::number(p),
                                 Ansi::ToUnicode(DeviceEntry::Trimmed(e.Numero)),
                                 QString::number(e.Modelo),
                                 Ansi::ToUnicode(link.Port),
                                 Ansi::ToUnicode(link.Speed),
                                 LinkSettings::KindName(link.Kind),
                                 Ansi::ToUnicode(link.Address),
                                 QString::number(link.LocalPort),
                                 QString::number(link.RemotePort),
                                 Ansi::ToUnicode(file),
                                 Ansi::ToUnicode(DeviceEntry::Trimmed(e.Path)),
                                 Ansi::ToUnicode(DeviceEntry::Trimmed(e.Descrip))};
        ctx.Console().Out(fields.join(QLatin1Char('\t')));
    }
    if (json) JsonOutput::Print(ctx.Console(), QJsonObject{{QStringLiteral("adquisidores"), list}});
    return ExitCode::Done;
}

// The options of "adquisidor" applied to the registry's current entry. False after a usage message.
bool applyOptions(CliContext& ctx, const CliArgs& args, bool isNew, ClsListaRelojes& reg)
{
    auto bad = [&](const QString& message) {
        ctx.Console().Err(message);
        return false;
    };
    // Trims, converts and measures a text option. The width is compared after conversion, in bytes
    // of the stored form. *out may already hold the refused value when this returns false, so the
    // caller has to drop the entry.
    auto text = [&](const QString& option, int width, QByteArray* out) {
        const QString value = args.Value(option).trimmed();
        if (!ctx.ToAnsi(QStringLiteral("--%1").arg(option), value, out)) return false;
        if (!InputRules::IsPrintable(*out)) return bad(kControlText.arg(option));
        if (out->size() > width) return bad(QStringLiteral("--%1 admite hasta %2 caracteres").arg(option).arg(width));
        return true;
    };
    // Both limits are inclusive. An empty, non-numeric or overflowing value leaves ok false and
    // gets the same message as one out of range: --modelo 7 and --modelo x are both told 0 to 6.
    auto number = [&](const QString& option, qint64 low, qint64 high, qint64* out) {
        bool ok = false;
        *out = args.Value(option).trimmed().toLongLong(&ok);
        if (!ok || *out < low || *out > high)
            return bad(QStringLiteral("--%1 debe ser un número de %2 a %3").arg(option).arg(low).arg(high));
        return true;
    };

    // Each block acts only if its option was given, which is how modificar leaves the other values
    // as they were.
    if (args.Has(QStringLiteral("id"))) {
        const QString id = args.Value(QStringLiteral("id")).trimmed();
        if (id.isEmpty()) return bad(QStringLiteral("La identificación del adquisidor No puede quedar vacía"));
        if (!QRegularExpression(QStringLiteral("^[0-9A-Za-z]$")).match(id).hasMatch())
            return bad(QStringLiteral("La identificación de adquisidor es incorrecto(1-32/a-z/A-Z)"));
        reg.M_Numero = id.toLatin1();
    }
    qint64 n = 0;
    if (args.Has(QStringLiteral("modelo"))) {
        if (!number(QStringLiteral("modelo"), 0, 6, &n)) return false;
        // The cast loses nothing because number has held n to 0 to 6; the casts further down rest
        // on their own limits in the same way.
        reg.m_Modelo = qint16(n);
    }
    if (args.Has(QStringLiteral("puerto"))) {
        // Upper case first, so com3 passes as COM3. The pattern takes one or two digits without a
        // leading zero: COM0, COM07 and COM100 are refused.
        const QString port = args.Value(QStringLiteral("puerto")).trimmed().toUpper();
        if (!QRegularExpression(QStringLiteral("^COM[1-9][0-9]?$")).match(port).hasMatch())
            return bad(QStringLiteral("--puerto debe ser COM1 a COM99"));
        reg.m_Link.Port = port.toLatin1();
    }
    if (args.Has(QStringLiteral("velocidad"))) {
        if (!number(QStringLiteral("velocidad"), 1, 99999, &n)) return false;
        // Stored as text but rebuilt from the number, so 09600 is kept as 9600.
        reg.m_Link.Speed = QByteArray::number(n);
    }
    if (args.Has(QStringLiteral("enlace"))) {
        if (!LinkSettings::KindFromName(args.Value(QStringLiteral("enlace")).trimmed(), &reg.m_Link.Kind))
            return bad(QStringLiteral("--enlace debe ser serie, udp o tcp"));
    }
    if (args.Has(QStringLiteral("ip"))) {
        if (!text(QStringLiteral("ip"), DeviceEntry::kIPWidth, &reg.m_Link.Address)) return false;
        // An empty value passes and clears the stored address; only a value with text in it has to
        // look like an address or a host name.
        if (!reg.m_Link.Address.isEmpty() && !InputRules::IsNetworkAddress(reg.m_Link.Address))
            return bad(QStringLiteral("--ip debe ser una dirección IPv4 o IPv6 o un nombre de equipo"));
    }
    if (args.Has(QStringLiteral("puerto-local"))) {
        if (!number(QStringLiteral("puerto-local"), 0, 65535, &n)) return false;
        reg.m_Link.LocalPort = qint32(n);
    }
    if (args.Has(QStringLiteral("puerto-remoto"))) {
        if (!number(QStringLiteral("puerto-remoto"), 0, 65535, &n)) return false;
        reg.m_Link.RemotePort = qint32(n);
    }
    const bool datePattern = args.Has(QStringLiteral("archivo-fecha"));
    if (args.Has(QStringLiteral("archivo"))) {
        QByteArray name;
        if (!text(QStringLiteral("archivo"), DeviceEntry::kArchivoWidth, &name)) return false;
        if (name.isEmpty()) return bad(QStringLiteral("Falta Especificar Datos: --archivo"));
        reg.M_Archivo = name;
        // The name and whether it is a date pattern go together, as in the edit dialog.
        reg.m_ArchivoFecha = datePattern ? 1 : 0;
    } else if (datePattern) {
        // The pattern option came without a name. A new entry, or one with a fixed name, gets
        // YYYYmmdd, since a name like devdat.txt is no date pattern; an entry that already had a
        // pattern keeps its own.
        if (isNew || reg.m_ArchivoFecha != 1) reg.M_Archivo = "YYYYmmdd";
        reg.m_ArchivoFecha = 1;
    }
    if (args.Has(QStringLiteral("directorio"))) {
        QString folder = args.Value(QStringLiteral("directorio")).trimmed();
        if (!folder.isEmpty()) {
            // A relative folder is taken from where the command is run and stored in full, so it
            // means the same place in later runs. On Windows, lecturas typed in C:\datos becomes
            // C:/datos/lecturas, then gains its final slash, then turns into backslashes. The test
            // for the slash keeps a root such as C:/ from getting two.
            folder = QDir::cleanPath(QDir::current().absoluteFilePath(folder));
            if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
            folder = QDir::toNativeSeparators(folder);
        }
        QByteArray bytes;
        if (!ctx.ToAnsi(QStringLiteral("--directorio"), folder, &bytes)) return false;
        if (!InputRules::IsPrintable(bytes)) return bad(kControlText.arg(QStringLiteral("directorio")));
        // Measured on the completed path, so even a short relative folder can be too long.
        if (bytes.size() > DeviceEntry::kPathWidth)
            return bad(QStringLiteral("--directorio admite hasta %1 caracteres").arg(DeviceEntry::kPathWidth));
        reg.m_Path = bytes;
    }
    if (args.Has(QStringLiteral("descripcion")) &&
        !text(QStringLiteral("descripcion"), DeviceEntry::kDescripWidth, &reg.m_Descrip))
        return false;
    if (args.Has(QStringLiteral("tipo-numero"))) {
        if (!number(QStringLiteral("tipo-numero"), -32768, 32767, &n)) return false;
        reg.m_TipoNumero = qint16(n);
    }
    return true;
}

QList<CliOption> deviceOptions();

// The readings file of the current entry may not be one of the program's own files.
QString ownFileRefusal(const ClsListaRelojes& reg, const QString& startFolder)
{
    // A stored entry may hold an empty or relative folder. Both are resolved against the start
    // folder here, not against the current directory as --directorio is, so an empty one is judged
    // as the start folder itself.
    QString folder = QDir::fromNativeSeparators(Ansi::ToUnicode(reg.m_Path.trimmed()));
    if (folder.isEmpty()) folder = QDir::fromNativeSeparators(startFolder);
    else if (QDir::isRelativePath(folder)) folder = QDir(startFolder).absoluteFilePath(folder);
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    const QString name = Ansi::ToUnicode(reg.M_Archivo.trimmed());
    QString refusal = OwnFiles::RefusalToDownload(folder, name, startFolder);
    // With a date pattern the name is judged a second time with .txt added: pattern abc is checked
    // as abc and again as abc.txt.
    if (refusal.isEmpty() && reg.m_ArchivoFecha == 1)
        refusal = OwnFiles::RefusalToWrite(folder + name + QStringLiteral(".txt"), startFolder);
    return refusal;
}

// Serves both the slot argument and --posicion. On false the message is already printed and
// *position may hold a number out of range, so it must not be used. The 100 in the text is typed
// out and has to follow kSlots.
bool parsePosition(CliContext& ctx, const QString& text, int* position)
{
    bool ok = false;
    *position = text.trimmed().toInt(&ok);
    if (ok && *position >= 1 && *position <= ClsListaRelojes::kSlots) return true;
    ctx.Console().Err(QStringLiteral("La posición del adquisidor debe ser un número de 1 a 100: \"%1\"").arg(text));
    return false;
}

// Adds, changes or deletes one entry. What can be judged from the command line alone is judged
// before Begin; what depends on the registry, such as whether a slot is free, comes after it.
int adquisidor(CliContext& ctx, const CliArgs& args)
{
    const QStringList& pos = args.Positional();
    const QString action = pos.value(0);
    const bool add = action == QLatin1String("agregar");
    // pos.value(0) gives an empty string when there are no arguments, which ends in the usage
    // error. The other two actions need a slot, so pos[1] below exists whenever it is read:
    // modificar 5 passes, agregar 5 does not.
    if (!(add && pos.size() == 1) &&
        !((action == QLatin1String("modificar") || action == QLatin1String("borrar")) && pos.size() == 2))
        return ctx.UsageError();
    int position = 0;
    // Zero is no valid slot, so a position still at 0 after these checks means that agregar has to
    // look for one.
    if (!add && !parsePosition(ctx, pos[1], &position)) return ExitCode::Usage;
    if (add && args.Has(kPosicion) && !parsePosition(ctx, args.Value(kPosicion), &position)) return ExitCode::Usage;
    if (!add && args.Has(kPosicion))
        return ctx.Fail(QStringLiteral("--posicion sólo vale para agregar"), ExitCode::Usage);
    if (action == QLatin1String("borrar")) {
        // The same list is the command's option table, so an option added there is refused here
        // without further work.
        for (const CliOption& o : deviceOptions())
            if (args.Has(o.Name)) return ctx.Fail(QStringLiteral("borrar no lleva opciones de datos"), ExitCode::Usage);
    } else {
        // A first pass on a throwaway registry, just for its verdict and messages; the same
        // options are applied to the real entry after Begin.
        ClsListaRelojes scratch; // the data are checked before anyone logs in
        if (!applyOptions(ctx, args, add, scratch)) return ExitCode::Usage;
    }

    const int begun = ctx.Begin(Command::Adquisidores);
    if (begun != CliContext::Continue) return begun;
    ClsListaRelojes& reg = ctx.State().Registry;
    const int audited = ctx.AuditBeforeChange(Commands::Caption(Command::Adquisidores));
    if (audited != CliContext::Continue) return audited;

    QByteArray button;
    if (add) {
        if (position == 0) {
            // The first free slot wins: with 1 and 2 in use and 3 free, position becomes 3 and the
            // loop stops.
            for (int p = 1; p <= ClsListaRelojes::kSlots && position == 0; ++p)
                if (reg.Deleted(p) == 1) position = p;
            if (position == 0) return ctx.Fail(QStringLiteral("No hay posiciones libres en el registro"), ExitCode::Failed);
        } else if (reg.Deleted(position) == 0) {
            return ctx.Fail(QStringLiteral("La posición %1 ya está en uso").arg(position), ExitCode::Failed);
        }
        // A new entry as the edit dialog starts it, then what the options say.
        reg.m_Version = DeviceEntry::kCurrentVersion;
        reg.m_Prg = qint16(position);
        // The current fields may hold another entry's values, so they are reset before the options
        // go over them. The help quotes several of these starting values, so both change together.
        reg.M_Numero = "1";
        reg.m_Modelo = 2;
        reg.m_Link = LinkSettings();
        reg.m_Link.Port = "COM2";
        reg.m_Link.Speed = "9600";
        reg.m_Link.LocalPort = 7001;
        reg.m_Link.RemotePort = 7001;
        reg.M_Borrar = 0;
        reg.M_Archivo = "devdat.txt";
        reg.m_ArchivoFecha = 0;
        reg.m_FHora = 0;
        reg.M_Activo = 1;
        reg.m_TipoNumero = 2;
        reg.m_Descrip.clear();
        reg.m_Path.clear();
        reg.m_tipo = 0;
        reg.m_ArchivoHabil.clear();
        if (!applyOptions(ctx, args, true, reg)) return ExitCode::Usage;
        // Judged after the options, since folder and name may come from them or from the starting
        // values, and before SetCurData, which would put the entry in its slot.
        if (const QString refusal = ownFileRefusal(reg, ctx.State().StartFolder()); !refusal.isEmpty())
            return ctx.Fail(refusal, ExitCode::Failed);
        reg.SetCurData(position);
        button = "&Agregar";
    } else if (reg.Deleted(position) == 1) {
        // Reached for modificar and borrar alike, so neither acts on a free slot.
        return ctx.Fail(QStringLiteral("No hay un adquisidor en la posición %1").arg(position), ExitCode::Failed);
    } else if (action == QLatin1String("modificar")) {
        // Loads the stored entry into the current fields, which is what lets omitted options keep
        // their values.
        reg.GetCurData(position);
        if (!applyOptions(ctx, args, false, reg)) return ExitCode::Usage;
        if (const QString refusal = ownFileRefusal(reg, ctx.State().StartFolder()); !refusal.isEmpty())
            return ctx.Fail(refusal, ExitCode::Failed);
        reg.m_Version = DeviceEntry::kCurrentVersion;
        reg.SetCurData(position);
        button = "&Modificar";
    } else {
        reg.Borrar(position);
        button = "&Borrar";
    }
    // The three actions meet here for a single save. Success is 1, not 0 as with SaveCfg.
    if (reg.GrabarRelojes() != 1)
        return ctx.Fail(QStringLiteral("No se pudo grabar el registro de adquisidores (%1): %2")
                            .arg(reg.FilePath(), reg.LastError()),
                        ExitCode::Failed);
    // Sent to the error output, so that standard output has just the slot number agregar prints.
    if (!reg.KeptAside().isEmpty()) ctx.Console().Err(DamagedFile::KeptAsideText(reg.KeptAside()));
    // Written only after the save has worked, in addition to the entry made before the change;
    // button tells which action it was.
    ctx.Audit("Adquisidores:" + button);
    if (add) ctx.Console().Out(QString::number(position));
    return ExitCode::Done;
}

// Keeps the choice in the settings, not in the registry, so the registry file is not saved here. A
// free slot is refused before anything changes, leaving the earlier choice in place.
int seleccionar(CliContext& ctx, const CliArgs& args)
{
    if (args.Positional().size() != 1) return ctx.UsageError();
    int position = 0;
    if (!parsePosition(ctx, args.Positional()[0], &position)) return ExitCode::Usage;
    const int begun = ctx.Login();
    if (begun != CliContext::Continue) return begun;
    ProcessState& st = ctx.State();
    if (st.Registry.Deleted(position) == 1)
        return ctx.Fail(QStringLiteral("No hay un adquisidor en la posición %1").arg(position), ExitCode::Failed);
    // MostrarConfig has to come first, as SaveCfg writes the settings it has just changed; 0 means
    // they were saved.
    st.MostrarConfig(position);
    if (st.Cfg.SaveCfg() != 0)
        return ctx.Fail(QStringLiteral("No se pudo grabar la configuración: %1").arg(st.Cfg.LastError()),
                        ExitCode::Failed);
    return ExitCode::Done;
}

// Serves as the option table of adquisidor and as the list borrar refuses. Names in the loop take
// a value, while archivo-fecha is a bare flag.
QList<CliOption> deviceOptions()
{
    QList<CliOption> o;
    for (const char* name : {"id", "modelo", "puerto", "velocidad", "enlace", "ip", "puerto-local", "puerto-remoto",
                             "archivo", "directorio", "descripcion", "tipo-numero", "posicion"})
        o << CliOption{QString::fromLatin1(name), true};
    o << CliOption{QStringLiteral("archivo-fecha"), false};
    return o;
}

} // namespace

namespace RegistryCommands {

QList<CliCommand> All()
{
    // The three actions of adquisidor share one option table, so a limit such as --posicion being
    // for agregar alone is enforced in the handler and not here.
    return {
        {QStringLiteral("adquisidores"), QStringLiteral("lista los adquisidores registrados"),
         QStringLiteral(
             "Uso: quento-cli [--carpeta DIR] --usuario NOMBRE adquisidores [--json]"),
         QStringLiteral(
             "Lista los adquisidores en uso, uno por línea, con los campos separados por un\n"
             "tabulador: posición, identificación, modelo, puerto, velocidad, enlace (serie,\n"
             "udp, tcp), dirección, puerto local, puerto remoto, archivo (con \".txt\" cuando\n"
             "es un patrón de fecha), directorio y descripción.\n"
             "\n"
             "  --json               la lista como {\"adquisidores\":[{\"posicion\",\n"
             "                       \"identificacion\", \"modelo\", \"puerto\", \"velocidad\",\n"
             "                       \"enlace\", \"direccion\", \"puerto_local\",\n"
             "                       \"puerto_remoto\", \"archivo\", \"archivo_con_fecha\",\n"
             "                       \"directorio\", \"descripcion\"}]}\n"),
         {{QStringLiteral("json"), false}}, adquisidores},
        {QStringLiteral("adquisidor"), QStringLiteral("agrega, modifica o borra un adquisidor (nivel Administrador)"),
         QStringLiteral(
             "Uso: quento-cli [--carpeta DIR] --usuario NOMBRE adquisidor agregar [--posicion POS] [datos]\n"
             "     quento-cli [--carpeta DIR] --usuario NOMBRE adquisidor modificar POS [datos]\n"
             "     quento-cli [--carpeta DIR] --usuario NOMBRE adquisidor borrar POS"),
         QStringLiteral(
             "Datos (en modificar, lo que no se indica queda como estaba):\n"
             "  --id C               identificación: un carácter 0-9, A-Z o a-z (1)\n"
             "  --modelo N           modelo 0 a 6 (2)\n"
             "  --puerto COMn        puerto serie (COM2)\n"
             "  --velocidad B        velocidad de la línea (9600)\n"
             "  --enlace E           serie, udp o tcp (serie)\n"
             "  --ip A               dirección de red del enlace udp o tcp\n"
             "  --puerto-local P     puerto de red local (7001)\n"
             "  --puerto-remoto P    puerto de red remoto (7001)\n"
             "  --archivo NOMBRE     archivo de lecturas (devdat.txt); sin --archivo-fecha\n"
             "                       es un nombre fijo\n"
             "  --archivo-fecha      el nombre es un patrón de fecha (YYYYmmdd si no se da\n"
             "                       --archivo): un archivo por día, con \".txt\"\n"
             "  --directorio D       carpeta de los archivos de lecturas\n"
             "  --descripcion T      descripción\n"
             "  --tipo-numero N      2: números de tag hexadecimales; otro valor: decimales (2)\n"
             "\n"
             "agregar usa la primera posición libre, o la de --posicion, y la escribe en la\n"
             "salida. El archivo de adquisidores se graba después de cada cambio.\n"),
         deviceOptions(), adquisidor},
        {QStringLiteral("seleccionar"), QStringLiteral("elige el adquisidor de los comandos (RelojActivo)"),
         QStringLiteral("Uso: quento-cli [--carpeta DIR] --usuario NOMBRE seleccionar POS"),
         QStringLiteral("Guarda POS como el adquisidor seleccionado (RelojActivo de quento.ini): los\n"
                        "comandos de adquisidor actúan sobre él cuando no se da --adquisidor.\n"),
         {}, seleccionar},
    };
}

} // namespace RegistryCommands
