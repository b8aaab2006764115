#include "CollectorCommands.h"

#include "CliContext.h"
#include "CliSignals.h"
#include "ExitCode.h"
#include "WatchCommand.h"

#include "app/Ansi.h"
#include "app/Clock.h"
#include "app/ClockOffset.h"
#include "app/DamagedFile.h"
#include "session/CollectorSession.h"
#include "transport/ResultCode.h"

#include <optional>

namespace CollectorCommands {
// Goes to SetClock along with the computer's own time, in both forms of fecha-hora; a moment given
// by the operator goes with "&Aceptar" instead.
const char kSendNowCaption[] = "&Hora actual";
}

namespace {

QString shortDate(const QDate& date) { return date.toString(QStringLiteral("dd/MM/yyyy")); }

// What the status display shows of the collector the engine points at.
struct Status
{
    // While this is false the other fields are empty, and callers must test it before showing
    // them.
    bool Read = false; // a 36-character status came back
    QString Fecha, Lecturas, Identificacion, Borrado;
    // Empty is not the same as zero: with a limit, fechaHoraTodos sets a clock whose offset is
    // unknown and leaves one at zero alone.
    std::optional<qint64> Desvio;
};

// Turns the session's answer into the texts to print. The engine must already point at the
// collector, through SelectCollector or selectPosition.
Status readStatus(ProcessState& st)
{
    Status out;
    const OutcomeOf<CollectorStatus> read = CollectorSession(st).Status();
    // A failed read gives back the default Status, with Read still false.
    if (!read) return out;
    const CollectorStatus& s = *read;
    out.Read = true;
    out.Desvio = s.Offset;
    // Stands unless the date below proves to be a real one.
    out.Fecha = QStringLiteral("ERROR");
    if (s.DateValid) {
        // The status tells month and day, so the year is taken from the computer's clock. The
        // result is tested again because a day such as 29 February exists in some years and not in
        // others.
        const QDate d(Clock::Today().year(), s.Month, s.Day);
        if (d.isValid()) out.Fecha = shortDate(d);
    }
    // The hour is added in both cases, so an unusable date reads for example "ERROR 08:15".
    out.Fecha += QLatin1Char(' ') + Ansi::ToUnicode(s.Hour + ':' + s.Minute);
    out.Lecturas = Ansi::ToUnicode(s.Count);
    out.Identificacion = QStringLiteral("-----");
    // Without this part of the answer the identification stays as dashes and the erase text stays
    // empty. With it, an invalid erase date shows dashes followed by the hour.
    if (s.TellsErase) {
        out.Identificacion = Ansi::ToUnicode(s.Identification);
        out.Borrado = s.EraseDateValid ? shortDate(QDate(s.EraseYear, s.EraseMonth, s.EraseDay)) : QStringLiteral(" -----");
        out.Borrado += QLatin1Char(' ') + Ansi::ToUnicode(s.EraseHour + ':' + s.EraseMinute);
    }
    return out;
}

const QString kNoAnswer = QStringLiteral("Error al comunicarse con el adquisidor");

// The registry's identification and description of a position in use.
struct Entry
{
    int Posicion = 0;
    QString Identificacion, Descripcion;
};

// Every collector in use, in position order.
QList<int> positionsInUse(ProcessState& st)
{
    QList<int> positions;
    // Positions count from 1, so kSlots itself is a valid one and the loop includes it.
    for (int p = 1; p <= ClsListaRelojes::kSlots; ++p)
        if (st.Registry.Deleted(p) == 0) positions << p;
    return positions;
}

// Points the engine at the collector of `position`.
Entry selectPosition(ProcessState& st, int position)
{
    // Must come before the registry fields are read: they carry no position of their own and hold
    // the entry selected last.
    st.MostrarConfig(position);
    return {position, Ansi::ToUnicode(st.Registry.M_Numero.trimmed()), Ansi::ToUnicode(st.Registry.m_Descrip.trimmed())};
}

int estadoTodos(CliContext& ctx)
{
    // Begin and not BeginCollector, since no single collector is chosen; the selection and the
    // audit line come once per collector in the loop.
    const int r = ctx.Begin(Command::LeerEstado);
    if (r != CliContext::Continue) return r;
    ProcessState& st = ctx.State();
    const QList<int> positions = positionsInUse(st);
    // An empty registry is told apart from a failure by its own exit code.
    if (positions.isEmpty()) return ctx.Fail(QStringLiteral("No hay adquisidores en uso"), ExitCode::NothingToDo);
    bool anyFailed = false;
    for (const int p : positions) {
        const Entry e = selectPosition(st, p);
        // The result is ignored, as BeginCollector does for commands that just read: a refused
        // line does not stop a reading.
        ctx.Audit(Commands::Caption(Command::LeerEstado));
        const Status s = readStatus(st);
        if (!s.Read) {
            anyFailed = true;
            // The failure goes to standard error and the collector still gets its row below, so
            // the table on standard output keeps one row for each position handled.
            ctx.Console().Err(QStringLiteral("Adquisidor %1: %2").arg(p).arg(kNoAnswer));
        }
        // The texts are filled in by a single arg call, so a description that happens to contain
        // "%4" is not taken for a placeholder. For a collector that did not answer, the date
        // column says ERROR and the readings column is empty.
        ctx.Console().Out(QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6")
                              .arg(p)
                              .arg(e.Identificacion, e.Descripcion, s.Read ? s.Fecha : QStringLiteral("ERROR"),
                                   s.Lecturas, ClockOffset::Text(s.Desvio)));
        // Asked after the row is written, so the collector under way when the stop came is still
        // listed. The result is Failed even if the rows so far are good, because the list may be
        // incomplete.
        if (CliSignals::Interrupted()) return ExitCode::Failed;
    }
    return anyFailed ? ExitCode::Failed : ExitCode::Done;
}

int estado(CliContext& ctx, const CliArgs& args)
{
    // The argument checks come before the login, so a wrong call ends without asking for a
    // password or opening the database.
    if (!args.Positional().isEmpty()) return ctx.UsageError();
    // Handled before the checks below, which therefore do not apply to it: --json is accepted here
    // and refused without --servicio.
    if (args.Has(QStringLiteral("servicio"))) return WatchCommand::PrintHealth(ctx, args);
    if (args.Has(QStringLiteral("json"))) return ctx.Fail(QStringLiteral("--json va con --servicio"), ExitCode::Usage);
    if (args.Has(QStringLiteral("todos"))) {
        // One asks for the whole registry and the other for a single position, so together they
        // are refused instead of letting one win silently.
        if (args.Has(QStringLiteral("adquisidor")))
            return ctx.Fail(QStringLiteral("--todos no va con --adquisidor"), ExitCode::Usage);
        return estadoTodos(ctx);
    }
    // Selects the collector and writes the audit line, so that the status can be read straight
    // away.
    const int r = ctx.BeginCollector(Command::LeerEstado, args);
    if (r != CliContext::Continue) return r;
    const Status s = readStatus(ctx.State());
    if (!s.Read) return ctx.Fail(kNoAnswer, ExitCode::Failed);
    CliConsole& out = ctx.Console();
    out.Out(QStringLiteral("Fecha: ") + s.Fecha);
    out.Out(QStringLiteral("Lecturas: ") + s.Lecturas);
    out.Out(QStringLiteral("Identificación: ") + s.Identificacion);
    out.Out(QStringLiteral("Ultimo Borrado: ") + s.Borrado);
    out.Out(QStringLiteral("Desvío: ") + ClockOffset::Text(s.Desvio));
    return ExitCode::Done;
}

int borrarLecturas(CliContext& ctx, const CliArgs& args)
{
    if (!args.Positional().isEmpty()) return ctx.UsageError();
    // Erasing changes data, so this returns Continue after the audit line is written. The trail
    // therefore holds the attempt even when the erase then fails.
    const int r = ctx.BeginCollector(Command::BorrarLecturas, args);
    if (r != CliContext::Continue) return r;
    // The outcome converts to true on success and otherwise carries a code. Two codes get a
    // message of their own below, and the rest share the general one.
    const Outcome erased = CollectorSession(ctx.State()).Erase();
    if (erased) {
        ctx.Console().Out(QStringLiteral("Las lecturas han sido borradas"));
        return ExitCode::Done;
    }
    // The port did not open, so the operator is pointed to the connection and not to the
    // collector's memory.
    if (erased.Code() == ResultCode::PortNotOpened)
        return ctx.Fail(QStringLiteral("No se pudo abrir el puerto de comunicaciones"), ExitCode::Failed);
    // The collector took the command: what its count showed afterwards is worth telling.
    if (erased.Code() == OutcomeCode::NotErased)
        return ctx.Fail(QStringLiteral("NO se pudieron borrar las lecturas: ") + erased.Reason(), ExitCode::Failed);
    return ctx.Fail(QStringLiteral("NO se pudieron borrar las lecturas"), ExitCode::Failed);
}

const QString kNotSet = QStringLiteral("No se pudo grabar la Fecha y Hora");

// Every collector in use set to the computer's clock; with `limit`, only those whose
// offset is further off than that many seconds (or cannot be told).
int fechaHoraTodos(CliContext& ctx, std::optional<qint64> limit)
{
    // Permission is asked once for the whole run; the audit line is written for each clock that is
    // about to be set.
    const int r = ctx.Begin(Command::FechaYHora);
    if (r != CliContext::Continue) return r;
    ProcessState& st = ctx.State();
    const QList<int> positions = positionsInUse(st);
    if (positions.isEmpty()) return ctx.Fail(QStringLiteral("No hay adquisidores en uso"), ExitCode::NothingToDo);
    bool anyFailed = false;
    for (const int p : positions) {
        const Entry e = selectPosition(st, p);
        // Starts each result line. The collector's texts go in together, after the number, so that
        // a "%" in them is left as it is.
        const QString who = QStringLiteral("Adquisidor %1 (%2) %3: ").arg(p).arg(e.Identificacion, e.Descripcion);
        QString desvio;
        // Without a limit the status is not read, which saves an exchange per collector, and each
        // clock is set whatever it shows.
        if (limit) {
            const Status s = readStatus(st);
            if (!s.Read) {
                anyFailed = true;
                // With no status there is no offset to judge by, so this clock is left as it is
                // and the run goes on with the next.
                ctx.Console().Out(who + QStringLiteral("falló (no se pudo leer su estado: %1)").arg(kNoAnswer));
                // Tested here too, because `continue` would skip the test at the end of the loop.
                if (CliSignals::Interrupted()) break;
                continue;
            }
            // This is the offset read before the clock is set, so the result line tells how far
            // off it was.
            desvio = QStringLiteral(" (desvío %1)").arg(ClockOffset::Text(s.Desvio));
            // A clock whose date cannot be read is set: it is surely wrong.
            if (s.Desvio && qAbs(*s.Desvio) <= *limit) {
                // The limit itself counts as within bounds. With 60, offsets of +60 and -60 are
                // left alone while +120 and -120 are set. No audit line is written for a clock
                // that is skipped.
                ctx.Console().Out(who + QStringLiteral("sin cambios") + desvio);
                if (CliSignals::Interrupted()) break;
                continue;
            }
        }
        // Recorded just before the change, and after the decision that there is one to make.
        if (ctx.AuditBeforeChange(Commands::Caption(Command::FechaYHora)) != CliContext::Continue) {
            anyFailed = true;
            ctx.Console().Out(who + QStringLiteral("falló (no se pudo registrar en la auditoría)"));
            break; // the next ones could not be recorded either
        }
        // The time is taken anew for each collector. One value read before the loop would be late
        // by the length of the exchanges already made.
        if (!CollectorSession(st).SetClock(Clock::Now(), CollectorCommands::kSendNowCaption)) {
            anyFailed = true;
            ctx.Console().Out(who + QStringLiteral("falló (%1)").arg(kNotSet) + desvio);
        } else {
            ctx.Console().Out(who + QStringLiteral("puesto en hora") + desvio);
        }
        // A stop during the exchange is noticed here, after the result of this collector has been
        // told.
        if (CliSignals::Interrupted()) break;
    }
    // A stop gives Failed even when the clocks reached were set, since others may be left undone.
    return anyFailed || CliSignals::Interrupted() ? ExitCode::Failed : ExitCode::Done;
}

int fechaHora(CliContext& ctx, const CliArgs& args)
{
    const QStringList& pos = args.Positional();
    const bool todos = args.Has(QStringLiteral("todos"));
    if (args.Has(QStringLiteral("si-desvio")) && !todos)
        return ctx.Fail(QStringLiteral("--si-desvio va con --todos"), ExitCode::Usage);
    if (todos) {
        if (!pos.isEmpty() || args.Has(QStringLiteral("adquisidor")))
            return ctx.Fail(QStringLiteral("--todos pone la hora del equipo: no va con una fecha ni con --adquisidor"),
                            ExitCode::Usage);
        // Stays empty when --si-desvio is absent, and fechaHoraTodos takes that as "set them all".
        // It differs from a limit of 0, which leaves clocks without an offset alone.
        std::optional<qint64> limit;
        if (args.Has(QStringLiteral("si-desvio"))) {
            bool ok = false;
            const QString text = args.Value(QStringLiteral("si-desvio")).trimmed();
            // Text that is not a number, such as "5m", stores 0 and sets ok to false, so ok has to
            // be tested as well as the sign. The limit holds a value by then and can be read.
            limit = text.toLongLong(&ok);
            if (!ok || *limit < 0)
                return ctx.Fail(QStringLiteral("--si-desvio: \"%1\" no es un número de segundos").arg(text),
                                ExitCode::Usage);
        }
        return fechaHoraTodos(ctx, limit);
    }
    if (pos.size() > 2) return ctx.UsageError();
    QDateTime moment;
    const bool given = !pos.isEmpty();
    if (given) {
        // The moment may come as two arguments or as one in quotes. Joined and with extra spaces
        // removed, both give "2024-05-01 08:30".
        const QString text = pos.join(QLatin1Char(' ')).simplified();
        // The layout has no seconds, so the moment falls on the full minute.
        moment = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm"));
        if (!moment.isValid())
            return ctx.Fail(QStringLiteral("Fecha y hora inválidas: \"%1\" (se espera AAAA-MM-DD HH:MM)").arg(text),
                            ExitCode::Usage);
    }
    const int r = ctx.BeginCollector(Command::FechaYHora, args);
    if (r != CliContext::Continue) return r;
    // Read after the login, which may have waited for a password; taken earlier, the time sent
    // would be late by that wait.
    if (!given) moment = Clock::Now();
    // The caption tells the session which way the time was chosen: by the operator or from the
    // computer's clock.
    if (!CollectorSession(ctx.State()).SetClock(moment, given ? QByteArray("&Aceptar")
                                                              : QByteArray(CollectorCommands::kSendNowCaption)))
        return ctx.Fail(kNotSet, ExitCode::Failed);
    return ExitCode::Done;
}

int cambiarId(CliContext& ctx, const CliArgs& args)
{
    // Exactly one identification is expected; none or several is a wrong call.
    if (args.Positional().size() != 1) return ctx.UsageError();
    const QString n = args.Positional()[0].trimmed();
    if (n.isEmpty())
        return ctx.Fail(QStringLiteral("La identificación del adquisidor No puede quedar vacía"), ExitCode::Usage);
    // Tested before the login and before anything is sent, so a bad identification does not reach
    // the collector or the audit trail.
    if (!CollectorSession::IsValidId(n))
        return ctx.Fail(QStringLiteral("La identificación de adquisidor es incorrecto(1-32/a-z/A-Z)"), ExitCode::Usage);
    const int r = ctx.BeginCollector(Command::CambiarIdentificacion, args);
    if (r != CliContext::Continue) return r;
    ProcessState& st = ctx.State();
    const Outcome changed = CollectorSession(st).SetId(n.toLatin1());
    // Tested before the general failure because the collector has already taken the new
    // identification and the registry file has not. The general message would say that nothing
    // changed, and the operator would go on using the old one.
    if (changed.Code() == OutcomeCode::NotSaved)
        return ctx.Fail(QStringLiteral("El adquisidor cambió su identificación, pero no se pudo grabar el registro "
                                       "de adquisidores (%1): %2")
                            .arg(st.Registry.FilePath(), changed.Reason()),
                        ExitCode::Failed);
    if (!changed) return ctx.Fail(QStringLiteral("No se pudo cambiar la identificación del adquisidor"), ExitCode::Failed);
    // The change is done by now, so a registry file that was kept aside is told as a warning and
    // the exit code stays Done. RelojActivo may lie outside the slots, and such a position gets no
    // warning.
    const int position = ctx.SelectedPosition();
    if (position >= 1 && position <= ClsListaRelojes::kSlots && !st.Registry.KeptAside().isEmpty())
        ctx.Console().Err(DamagedFile::KeptAsideText(st.Registry.KeptAside()));
    return ExitCode::Done;
}

} // namespace

namespace CollectorCommands {

CliOption PositionOption() { return {QStringLiteral("adquisidor"), true}; }

// Each entry gives the name, a one-line summary, the usage, the long help, the options accepted
// and the function to run. The help describes exit codes, columns and limits that the functions
// above carry out, so a change there has to be repeated in these texts.
QList<CliCommand> All()
{
    // Shared by borrar-lecturas and cambiar-id, whose one option is the position; estado and
    // fecha-hora list theirs in place.
    const QList<CliOption> o{PositionOption()};
    return {
        {QStringLiteral("estado"), QStringLiteral("lee el estado del adquisidor"),
         QStringLiteral("Uso: quento-cli [--carpeta DIR] --usuario NOMBRE estado [--adquisidor POS]\n"
                        "       quento-cli ... estado --todos\n"
                        "       quento-cli ... estado --servicio [--json]"),
         QStringLiteral("Lee el estado del adquisidor y escribe, como la ventana principal:\n"
                        "  Fecha: su fecha y hora\n"
                        "  Lecturas: el número de lecturas que guarda\n"
                        "  Identificación: la identificación que informa\n"
                        "  Ultimo Borrado: la fecha y hora del último borrado de lecturas\n"
                        "  Desvío: cuánto adelanta (+) o atrasa (-) su reloj respecto del equipo, en\n"
                        "          segundos; el adquisidor informa la hora sin segundos, así que el\n"
                        "          desvío va en minutos enteros y puede errar hasta un minuto\n"
                        "          (\"desconocido\" si su fecha no es válida)\n"
                        "\n"
                        "  --servicio           no habla con los adquisidores: muestra el estado que dejó\n"
                        "                       el servicio de captura (quento-cli vigilar) tras su último\n"
                        "                       ciclo; con --json, como un arreglo JSON de servicios\n"
                        "  --todos              lee todos los adquisidores en uso, uno tras otro, y escribe\n"
                        "                       una línea por adquisidor: posición, identificación,\n"
                        "                       descripción, fecha y hora, lecturas y desvío, separados\n"
                        "                       por un tabulador; termina con 1 si alguno no respondió\n") +
             kPositionHelp,
         {PositionOption(), {QStringLiteral("todos"), false}, {QStringLiteral("servicio"), false},
          {QStringLiteral("json"), false}},
         estado},
        {QStringLiteral("borrar-lecturas"), QStringLiteral("borra las lecturas guardadas en el adquisidor"),
         QStringLiteral("Uso: quento-cli [--carpeta DIR] --usuario NOMBRE borrar-lecturas [--adquisidor POS]"),
         QStringLiteral("Borra las lecturas del adquisidor, sin preguntar. No lo puede usar un usuario\n"
                        "de nivel Básico.\n"
                        "\n") +
             kPositionHelp,
         o, borrarLecturas},
        {QStringLiteral("fecha-hora"), QStringLiteral("pone en hora el adquisidor"),
         QStringLiteral("Uso: quento-cli [--carpeta DIR] --usuario NOMBRE fecha-hora [AAAA-MM-DD HH:MM]\n"
                        "       [--adquisidor POS]\n"
                        "       quento-cli ... fecha-hora --todos [--si-desvio SEG]"),
         QStringLiteral("Graba en el adquisidor la fecha y hora dadas o, sin ellas, las del equipo. No\n"
                        "lo puede usar un usuario de nivel Básico.\n"
                        "\n"
                        "  --todos              pone en hora del equipo todos los adquisidores en uso, uno\n"
                        "                       tras otro, y escribe una línea por adquisidor: puesto en\n"
                        "                       hora, sin cambios o falló, con el motivo; termina con 1\n"
                        "                       si alguno falló (los demás se ponen en hora igual)\n"
                        "  --si-desvio SEG      con --todos: lee antes el estado de cada uno y solo pone en\n"
                        "                       hora los que adelantan o atrasan más de SEG segundos (o\n"
                        "                       cuya fecha no es válida); el desvío se conoce en minutos\n"
                        "                       enteros, con un error de hasta un minuto\n") +
             kPositionHelp,
         {PositionOption(), {QStringLiteral("todos"), false}, {QStringLiteral("si-desvio"), true}}, fechaHora},
        {QStringLiteral("cambiar-id"), QStringLiteral("cambia la identificación del adquisidor"),
         QStringLiteral("Uso: quento-cli [--carpeta DIR] --usuario NOMBRE cambiar-id C [--adquisidor POS]"),
         QStringLiteral("Da al adquisidor la identificación C (un carácter 0-9, A-Z o a-z) y la guarda\n"
                        "en el registro de adquisidores. No lo puede usar un usuario de nivel Básico.\n"
                        "\n") +
             kPositionHelp,
         o, cambiarId},
    };
}

} // namespace CollectorCommands
