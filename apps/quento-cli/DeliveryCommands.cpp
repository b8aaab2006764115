/*
 * Builds the command-line entries that maintain delivery destinations and run a delivery pass over
 * the queue of stored readings. The handler for destinations checks its arguments, passes the gate
 * in CliContext::Begin, loads or creates a Destination, overlays the given options on it, writes
 * the audit line and then changes the Outbox. The sending handler and the wrapper put around a
 * download command both end in one shared function that runs the pass, reports it, and derives the
 * exit code from what is left pending or parked. Database, settings and start folder come from the
 * context's state.
 */
#include "DeliveryCommands.h"

#include "CliContext.h"
#include "ExitCode.h"
#include "TestSwitches.h"

#include "app/Ansi.h"
#include "db/DatabaseError.h"
#include "delivery/Delivery.h"
#include "delivery/Outbox.h"
#include "hours/DeliveryDirections.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>

namespace {

const QString kUsage = QStringLiteral(
    "Uso: quento-cli destinos listar | agregar --nombre N --tipo webhook|erpnext|carpeta [datos] |\n"
    "       modificar N [datos] | borrar N | probar N");

// The list serves twice: it declares the command's options, and destinos walks it to refuse them
// on actions that take none, so an option added here is covered by both. "desde" is read in
// destinos, not in applyOptions, because it queues stored readings and sets no field of the
// destination.
QList<CliOption> destinationOptions()
{
    QList<CliOption> o;
    for (const char* name : {"nombre", "tipo", "url", "carpeta", "credencial", "credencial-env", "campo", "desde",
                             "metodo", "campo-empleado", "ca", "proxy", "activo", "sentido", "latitud", "longitud",
                             "sin-asistencia-automatica", "turnos"})
        o.append({QString::fromLatin1(name), true});
    return o;
}

// The options over `d`; false after telling what is wrong.
bool applyOptions(CliContext& ctx, const CliArgs& args, Destination* d)
{
    // Presence and value are asked separately: an option given with an empty value empties its
    // field, so --proxy "" clears the stored proxy, while an option not given leaves the field as
    // it was loaded.
    auto has = [&](const char* name) { return args.Has(QString::fromLatin1(name)); };
    auto value = [&](const char* name) { return args.Value(QString::fromLatin1(name)).trimmed(); };
    // The name as typed: a control character is refused, not trimmed away unseen.
    if (has("nombre")) {
        const QString typed = args.Value(QStringLiteral("nombre"));
        d->Name = Destination::NameProblem(typed).isEmpty() ? typed.trimmed() : typed;
    }
    if (has("tipo") && !Destination::ParseKind(value("tipo"), &d->Type)) {
        ctx.Console().Err(QStringLiteral("--tipo debe ser webhook, erpnext o carpeta"));
        return false;
    }
    if (has("url")) d->Url = value("url");
    if (has("carpeta")) d->Folder = value("carpeta");
    // Each of the two blocks below clears the other's field, so with both options given the later
    // block would silently win.
    if (has("credencial") && has("credencial-env")) {
        ctx.Console().Err(QStringLiteral("--credencial y --credencial-env no van juntas"));
        return false;
    }
    // A destination keeps one source for its secret. Without the clear, a stored variable name
    // would survive a change to a file, and credentialText, which looks at the variable first,
    // would go on showing it.
    if (has("credencial")) {
        d->CredentialFile = value("credencial");
        d->CredentialEnv.clear();
    }
    if (has("credencial-env")) {
        d->CredentialEnv = value("credencial-env");
        d->CredentialFile.clear();
    }
    if (has("campo")) d->Field = value("campo");
    if (has("metodo")) d->Method = value("metodo");
    if (has("campo-empleado")) d->EmployeeField = value("campo-empleado");
    if (has("ca")) d->CaFile = value("ca");
    if (has("proxy")) d->Proxy = value("proxy");
    if (has("activo")) {
        if (value("activo") != QLatin1String("si") && value("activo") != QLatin1String("no")) {
            ctx.Console().Err(QStringLiteral("--activo debe ser si o no"));
            return false;
        }
        d->Enabled = value("activo") == QLatin1String("si");
    }
    if (has("sentido")) {
        if (value("sentido") != QLatin1String("no") && value("sentido") != QLatin1String("pares")) {
            ctx.Console().Err(QStringLiteral("--sentido debe ser no o pares"));
            return false;
        }
        d->SendDirection = value("sentido") == QLatin1String("pares");
    }
    if (has("latitud")) d->Latitude = value("latitud");
    if (has("longitud")) d->Longitude = value("longitud");
    if (has("sin-asistencia-automatica")) {
        const QString v = value("sin-asistencia-automatica");
        if (v != QLatin1String("si") && v != QLatin1String("no")) {
            ctx.Console().Err(QStringLiteral("--sin-asistencia-automatica debe ser si o no"));
            return false;
        }
        d->SkipAutoAttendance = v == QLatin1String("si");
    }
    // The given list replaces the stored one. "A, ,B" leaves A and B, since the blank item is
    // dropped after trimming, and an empty value leaves no shift types.
    if (has("turnos")) {
        d->ShiftTypes.clear();
        for (const QString& t : args.Value(QStringLiteral("turnos")).split(QLatin1Char(','), Qt::SkipEmptyParts))
            if (!t.trimmed().isEmpty()) d->ShiftTypes << t.trimmed();
    }
    // Checked once after all the options are in place, so the order they were typed in does not
    // matter and a modified destination is judged together with its stored fields. On false, *d
    // may already be partly changed; the caller must drop it, as destinos does by returning before
    // any write.
    const QString problem = d->Problem();
    if (!problem.isEmpty()) {
        ctx.Console().Err(problem);
        return false;
    }
    return true;
}

// A name stored before control characters were refused, kept to its line and its column.
QString oneCell(QString text)
{
    // The listing separates columns with tabs and rows with line ends, so each such character
    // becomes one space: "Norte", a tab and "Sur" show as "Norte Sur". The text is a copy, and the
    // stored name stays as it is.
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line ||
            c.category() == QChar::Separator_Paragraph)
            c = QLatin1Char(' ');
    return text;
}

QString where(const Destination& d) { return d.Type == Destination::Kind::Folder ? d.Folder : d.Url; }

// Tells where the secret is found, not the secret itself. The prefix keeps a variable apart from a
// file of the same name: variable CLAVE shows as "env:CLAVE", file CLAVE as "CLAVE".
QString credentialText(const Destination& d)
{
    if (!d.CredentialEnv.isEmpty()) return QStringLiteral("env:") + d.CredentialEnv;
    return d.CredentialFile;
}

// Runs one action on the destinations. Mistakes in the action, its operands or the date end before
// Begin, and a DatabaseError thrown by any Outbox call ends as a message with ExitCode::Failed.
int destinos(CliContext& ctx, const CliArgs& args)
{
    const QStringList& pos = args.Positional();
    const QString action = pos.value(0);
    const bool named = action == QLatin1String("modificar") || action == QLatin1String("borrar") ||
                       action == QLatin1String("probar");
    const bool plain = action == QLatin1String("listar") || action == QLatin1String("agregar");
    // The size counts the action word itself: "listar" must stand alone, "borrar Norte" makes two.
    // With no words at all, value(0) gives an empty action that matches neither group and ends in
    // the usage error.
    if (!((plain && pos.size() == 1) || (named && pos.size() == 2))) return ctx.UsageError();
    const bool changes = action == QLatin1String("agregar") || action == QLatin1String("modificar");
    if (!changes) {
        for (const CliOption& o : destinationOptions())
            if (args.Has(o.Name)) return ctx.Fail(QStringLiteral("%1 no lleva opciones").arg(action), ExitCode::Usage);
    }
    // Stays an invalid date unless --desde was given and parsed; the test before Backfill relies
    // on that.
    QDate from;
    if (args.Has(QStringLiteral("desde")) &&
        !ctx.ParseDate(QStringLiteral("--desde"), args.Value(QStringLiteral("desde")), &from))
        return ExitCode::Usage;

    const int begun = ctx.Begin(Command::Destinos);
    if (begun != CliContext::Continue) return begun;
    DatabaseConnection& db = ctx.State().Db;
    CliConsole& out = ctx.Console();
    try {
        if (action == QLatin1String("listar")) {
            if (!Outbox::HasTables(db)) return ExitCode::Done;
            for (const Destination& d : Outbox::List(db))
                out.Out(QStringList{oneCell(d.Name), d.KindName(), d.Enabled ? QStringLiteral("sí") : QStringLiteral("no"), where(d),
                                    credentialText(d), QString::number(Outbox::Count(db, d.Id, Outbox::Pending)),
                                    QString::number(Outbox::Count(db, d.Id, Outbox::Parked))}
                            .join(QLatin1Char('\t')));
            return ExitCode::Done;
        }
        // Exactly one of the two branches below fills it or returns, so the dereferences further
        // down hold a value.
        std::optional<Destination> d;
        if (named) {
            d = Outbox::Find(db, pos[1]);
            if (!d) return ctx.Fail(QStringLiteral("No hay un destino llamado \"%1\"").arg(pos[1]), ExitCode::Failed);
        } else {
            d.emplace();
            if (!args.Has(QStringLiteral("nombre")) || !args.Has(QStringLiteral("tipo")))
                return ctx.Fail(QStringLiteral("agregar necesita --nombre y --tipo"), ExitCode::Usage);
        }
        // Ends before the audit line and the writes, as it changes nothing in the database. An
        // empty text from Probe means the destination answered.
        if (action == QLatin1String("probar")) {
            DeliveryOptions o;
            o.StartFolder = ctx.State().StartFolder();
            o.ReadSettings(ctx.State().FilePath(QStringLiteral("quento.ini")));
            const QString problem = Delivery::Probe(*d, o);
            if (!problem.isEmpty()) return ctx.Fail(QStringLiteral("%1: %2").arg(d->Name, problem), ExitCode::Failed);
            out.Out(QStringLiteral("%1: responde").arg(d->Name));
            return ExitCode::Done;
        }
        // Taken before applyOptions overwrites the name. A modification that keeps its name must
        // skip the lookup below, or the destination would be found as its own duplicate.
        const QString oldName = d->Name;
        if (changes) {
            if (!applyOptions(ctx, args, &*d)) return ExitCode::Usage;
            if (d->Name != oldName && Outbox::Find(db, d->Name))
                return ctx.Fail(QStringLiteral("Ya hay un destino llamado \"%1\"").arg(d->Name), ExitCode::Failed);
            // What applyOptions refuses ends as a usage error, what this check finds as a failure.
            // Both come before the audit line, so a refused change is not recorded as made.
            if (const QString problem = d->Check(ctx.State().StartFolder()); !problem.isEmpty())
                return ctx.Fail(problem, ExitCode::Failed);
        }
        // The line is built after the options are applied, so it describes the destination as it
        // is about to be stored, or for borrar the one about to go. If it cannot be written, the
        // change is not made.
        const int audited = ctx.AuditBeforeChange(d->AuditLine(action));
        if (audited != CliContext::Continue) return audited;
        if (action == QLatin1String("borrar")) {
            Outbox::Remove(db, d->Id);
            return ExitCode::Done;
        }
        if (action == QLatin1String("agregar"))
            Outbox::Add(db, *d);
        else
            Outbox::Update(db, *d);
        // Only agregar and modificar get this far. The call must follow Add or Update because it
        // queues stored readings under d->Id, which for a new destination is relied on to be set
        // by Add.
        if (from.isValid()) out.Out(QStringLiteral("En cola: %1").arg(Outbox::Backfill(db, d->Id, from)));
    } catch (const DatabaseError& e) {
        return ctx.Fail(QStringLiteral("Error en la base de datos: %1").arg(e.Message()), ExitCode::Failed);
    }
    return ExitCode::Done;
}

// One delivery pass and its report. The exit code: 0 when nothing is left pending nor parked,
// ExitCode::Parked when refused readings wait aside, 1 when readings are still pending or the
// queue could not be read.
int deliver(CliContext& ctx, const QString& only, bool retry, bool json)
{
    DeliveryOptions o;
    o.StartFolder = ctx.State().StartFolder();
    o.ReadSettings(ctx.State().FilePath(QStringLiteral("quento.ini")));
    o.Only = only;
    o.RetryParked = retry;
    // Lives in this scope so that it lasts until RunOnce returns, since the pass is handed a
    // function taken from it.
    DeliveryDirections directions(ctx.State().Db, ctx.State().Cfg, o.StartFolder);
    o.Direction = directions.Function();
    // Empty but in the test build's program (the kill tests).
    o.Step = TestSwitches::DeliveryStep();
    QList<DeliverySummary> all;
    try {
        if (!only.isEmpty() && !Outbox::Find(ctx.State().Db, only))
            return ctx.Fail(QStringLiteral("No hay un destino llamado \"%1\"").arg(only), ExitCode::Failed);
        all = Delivery::RunOnce(ctx.State().Db, o);
    } catch (const DatabaseError& e) {
        return ctx.Fail(QStringLiteral("no se pudo leer la cola: %1").arg(e.Message()), ExitCode::Failed);
    }
    // Gathered over the whole list, so one destination with something left is enough. A
    // destination whose counts could not be read counts as pending, which keeps an unreadable
    // queue from ending as success.
    bool pending = false, parked = false;
    QJsonArray items;
    for (const DeliverySummary& s : all) {
        pending = pending || s.Pending != 0 || s.Unknown;
        parked = parked || s.Parked != 0;
        if (json) {
            QJsonObject item;
            item.insert(QStringLiteral("nombre"), s.Name);
            item.insert(QStringLiteral("entregadas"), s.Delivered);
            // A count that could not be read is none, not a number.
            item.insert(QStringLiteral("pendientes"), s.Unknown ? QJsonValue() : QJsonValue(s.Pending));
            item.insert(QStringLiteral("apartadas"), s.Unknown ? QJsonValue() : QJsonValue(s.Parked));
            item.insert(QStringLiteral("error"), s.Error);
            items.append(item);
        } else if (s.Unknown) {
            ctx.Console().Out(QStringLiteral("%1: entregadas %2, %3").arg(s.Name).arg(s.Delivered).arg(s.Error));
        } else {
            ctx.Console().Out(QStringLiteral("%1: entregadas %2, pendientes %3, apartadas %4%5")
                                  .arg(s.Name)
                                  .arg(s.Delivered)
                                  .arg(s.Pending)
                                  .arg(s.Parked)
                                  .arg(s.Error.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(s.Error)));
        }
    }
    // Written once after the loop, as a single compact line; a pass with no destinations gives
    // {"destinos":[]}.
    if (json) {
        QJsonObject root;
        root.insert(QStringLiteral("destinos"), items);
        ctx.Console().Out(QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact)));
    }
    // Pending outranks parked: with 2 pending at one destination and 3 parked at another the pass
    // ends as Failed, and ExitCode::Parked is returned only when nothing is pending anywhere.
    return pending ? ExitCode::Failed : parked ? ExitCode::Parked : ExitCode::Done;
}

// Both audit lines, the menu's and the one for --reintentar, are written before the pass begins;
// if either fails, nothing is sent.
int enviar(CliContext& ctx, const CliArgs& args)
{
    if (!args.Positional().isEmpty()) return ctx.UsageError();
    const int begun = ctx.Begin(Command::Envios);
    if (begun != CliContext::Continue) return begun;
    // The menu's line, as the desktop writes it when the window opens.
    if (const int audited = ctx.AuditBeforeChange(Commands::Caption(Command::Envios)); audited != CliContext::Continue)
        return audited;
    if (args.Has(QStringLiteral("reintentar"))) {
        // \xed is the single byte for í in Latin-1 and Windows-1252, so the text does not depend
        // on the encoding of the source file. The escape ends at the "o", which is no hexadecimal
        // digit.
        const int audited = ctx.AuditBeforeChange("Env\xedos: reintentar");
        if (audited != CliContext::Continue) return audited;
    }
    return deliver(ctx, args.Value(QStringLiteral("destino")), args.Has(QStringLiteral("reintentar")),
                   args.Has(QStringLiteral("json")));
}

} // namespace

namespace DeliveryCommands {

// The help texts restate rules kept elsewhere: the option list of destinationOptions and the exit
// codes deliver returns. A change to either needs its text changed here too.
QList<CliCommand> All()
{
    return {
        {QStringLiteral("destinos"), QStringLiteral("los sistemas que reciben las lecturas (nivel Administrador)"),
         kUsage,
         QStringLiteral(
                      "Cada lectura grabada por una descarga queda en la cola de cada destino activo,\n"
                      "en la misma transacción que la graba; \"enviar\" la entrega.\n"
                      "\n"
                      "  listar               una línea por destino: nombre, tipo, activo, dirección o\n"
                      "                       carpeta, credencial, pendientes y apartadas\n"
                      "  probar N             comprueba la credencial y que el destino responda, sin\n"
                      "                       entregar nada\n"
                      "Datos (en modificar, lo que no se indica queda como estaba):\n"
                      "  --nombre N           nombre del destino (hasta 40 caracteres)\n"
                      "  --tipo T             webhook (lotes JSON firmados), erpnext (\"Employee\n"
                      "                       Checkin\") o carpeta (un CSV por lote)\n"
                      "  --url URL            https://…; http:// sólo hacia este equipo\n"
                      "  --carpeta DIR        la carpeta de los CSV (tipo carpeta)\n"
                      "  --credencial ARCHIVO la primera línea es el secreto: la clave de la firma, o\n"
                      "                       api_key:api_secret; el archivo debe tener permisos 0600.\n"
                      "                       Un nombre relativo se busca en $CREDENTIALS_DIRECTORY\n"
                      "                       (LoadCredential= de systemd) y luego en la carpeta\n"
                      "  --credencial-env VAR el secreto está en esa variable de entorno\n"
                      "  --campo legajo|tag   qué identifica al empleado (legajo)\n"
                      "  --desde AAAA-MM-DD   pone en cola las lecturas ya grabadas desde ese día\n"
                      "  --metodo M           erpnext: el método (por omisión el de hrms; las\n"
                      "                       instalaciones antiguas usan erpnext.hr.doctype…)\n"
                      "  --campo-empleado C   erpnext: employee_fieldname (attendance_device_id)\n"
                      "  --ca ARCHIVO         certificados PEM de confianza además de los del sistema\n"
                      "  --proxy URL          el proxy de este destino (http://EQUIPO:PUERTO); vacío:\n"
                      "                       el de https_proxy / http_proxy, salvo no_proxy\n"
                      "  --activo si|no       un destino inactivo no recibe lecturas nuevas en cola\n"
                      "  --sentido no|pares   erpnext: log_type IN/OUT según los pares de la jornada\n"
                      "                       de la persona (no: sin log_type)\n"
                      "  --latitud G --longitud G  erpnext: coordenadas fijas de las marcaciones\n"
                      "  --sin-asistencia-automatica si|no  erpnext: skip_auto_attendance\n"
                      "  --turnos \"A,B\"       erpnext: tras una pasada que entregó, adelanta \"Last\n"
                      "                       Sync of Checkin\" de esos tipos de turno\n"
                      "\n"
                      "Los secretos nunca se guardan en la base, en quento.ini ni en la auditoría.\n"),
         destinationOptions(), destinos},
        {QStringLiteral("enviar"), QStringLiteral("entrega las lecturas en cola a los destinos"),
         QStringLiteral(
             "Uso: quento-cli [--carpeta DIR] --usuario NOMBRE enviar [--destino N] [--reintentar] [--json]"),
         QStringLiteral(
             "Una pasada: entrega los lotes en orden y los marca entregados sólo cuando el\n"
             "destino los confirmó. Un fallo pasajero (5xx, 408, 409, 425, 429, sin respuesta)\n"
             "se reintenta con esperas crecientes; un rechazo (otro 4xx, 3xx) aparta el lote\n"
             "con el motivo (erpnext: sólo la lectura rechazada).\n"
             "\n"
             "  --destino N          sólo ese destino (aunque esté inactivo)\n"
             "  --reintentar         vuelve a poner en cola lo apartado y no respeta las esperas\n"
             "  --json               el resumen como {\"destinos\":[{\"nombre\",\"entregadas\",\n"
             "                       \"pendientes\",\"apartadas\",\"error\"}]}\n"
             "\n"
             "Estado de salida: 0 no quedó nada pendiente ni apartado, 1 quedan lecturas\n"
             "pendientes (o no se pudo leer la cola), 7 no queda nada pendiente pero hay\n"
             "lecturas apartadas.\n"),
         {{QStringLiteral("destino"), true}, {QStringLiteral("reintentar"), false}, {QStringLiteral("json"), false}},
         enviar},
    };
}

// Wraps a command instead of changing its handler: the original runs first and its exit code
// decides whether a pass follows. The download code thus needs to know nothing of delivery.
CliCommand WithSend(CliCommand download)
{
    download.Options.append({QStringLiteral("enviar"), false});
    download.Help += QStringLiteral("\nCon --enviar, al terminar la descarga hace una pasada de \"enviar\" (también\n"
                                    "cuando un adquisidor falló: lo grabado por los demás sale igual) y escribe su\n"
                                    "resumen. El estado de salida es el de la descarga si falló; si no, el de\n"
                                    "\"enviar\" (1 quedan lecturas sin entregar, 7 hay lecturas apartadas).\n");
    // The capture copies the original handler before the assignment replaces it; calling
    // download.Run from inside the lambda instead would not reach the original.
    download.Run = [run = download.Run](CliContext& ctx, const CliArgs& args) {
        const int code = run(ctx, args);
        if (!args.Has(QStringLiteral("enviar"))) return code;
        // Nothing to send when the command never got to the database (usage, login, level).
        if (code == ExitCode::Usage || code == ExitCode::Refused || !ctx.State().Db.IsOpen()) return code;
        // Sending passes its own gate, apart from the download's. When that gate stops it, a good
        // download ends as Refused, while a failed one keeps its own code.
        if (ctx.Begin(Command::Envios) != CliContext::Continue) return code == ExitCode::Done ? ExitCode::Refused : code;
        const int sent = deliver(ctx, {}, false, false);
        // The download's own failure is what the run tells first.
        if (code == ExitCode::NothingToDo) return sent == ExitCode::Done ? code : sent;
        return code != ExitCode::Done ? code : sent;
    };
    return download;
}

} // namespace DeliveryCommands
