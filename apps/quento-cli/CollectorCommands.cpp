#include "CollectorCommands.h"

#include "CliContext.h"
#include "CliSignals.h"
#include "ExitCode.h"
#include "WatchCommand.h"

#include "app/Ansi.h"
#include "app/Clock.h"
#include "app/ClockOffset.h"
#include "app/DamagedFile.h"
#include "app/Release.h"
#include "transport/ResultCode.h"

#include <optional>

namespace CollectorCommands {
const char kSendNowCaption[] = "&Hora actual";
}

namespace {

QString shortDate(const QDate& date) { return date.toString(QStringLiteral("dd/MM/yyyy")); }

// What the status display shows of the collector the engine points at.
struct Status
{
    bool Read = false; // a 36-character status came back
    QString Fecha, Lecturas, Identificacion, Borrado;
    std::optional<qint64> Desvio;
};

Status readStatus(ProcessState& st)
{
    Status out;
    ClsKairon& engine = st.Engine;
    const QByteArray s = engine.Status_Get();
    if (s.size() != 36) return out;
    out.Read = true;
    // The offset against the moment the answer arrived.
    out.Desvio = ClockOffset::Seconds(s, Clock::Now());

    const QDate today = Clock::Today();
    auto mid = [&](int position, int n) { return s.mid(position - 1, n); };
    out.Fecha = QStringLiteral("ERROR");
    if (Release::IsValidMonthDay(mid(4, 2), mid(6, 2))) {
        const QDate d(today.year(), mid(4, 2).toInt(), mid(6, 2).toInt());
        if (d.isValid()) out.Fecha = shortDate(d);
    }
    out.Fecha += QLatin1Char(' ') + Ansi::ToUnicode(mid(8, 2) + ':' + mid(10, 2));
    out.Lecturas = Ansi::ToUnicode(mid(30, 5));
    out.Identificacion = QStringLiteral("-----");
    if (engine.Model() != 6) {
        out.Identificacion = Ansi::ToUnicode(mid(16, 1));
        if (Release::IsValidMonthDay(mid(22, 2), mid(24, 2))) {
            const int month = mid(22, 2).toInt();
            const QDate d(month > today.month() ? today.year() - 1 : today.year(), month, mid(24, 2).toInt());
            out.Borrado = shortDate(d);
        } else {
            out.Borrado = QStringLiteral(" -----");
        }
        out.Borrado += QLatin1Char(' ') + Ansi::ToUnicode(mid(26, 2) + ':' + mid(28, 2));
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
    for (int p = 1; p <= ClsListaRelojes::kSlots; ++p)
        if (st.Registry.Deleted(p) == 0) positions << p;
    return positions;
}

// Points the engine at the collector of `position`.
Entry selectPosition(ProcessState& st, int position)
{
    st.MostrarConfig(position);
    return {position, Ansi::ToUnicode(st.Registry.M_Numero.trimmed()), Ansi::ToUnicode(st.Registry.m_Descrip.trimmed())};
}

int estadoTodos(CliContext& ctx)
{
    const int r = ctx.Begin(Command::LeerEstado);
    if (r != CliContext::Continue) return r;
    ProcessState& st = ctx.State();
    const QList<int> positions = positionsInUse(st);
    if (positions.isEmpty()) return ctx.Fail(QStringLiteral("No hay adquisidores en uso"), ExitCode::NothingToDo);
    bool anyFailed = false;
    for (const int p : positions) {
        const Entry e = selectPosition(st, p);
        ctx.Audit(Commands::Caption(Command::LeerEstado));
        const Status s = readStatus(st);
        if (!s.Read) {
            anyFailed = true;
            ctx.Console().Err(QStringLiteral("Adquisidor %1: %2").arg(p).arg(kNoAnswer));
        }
        ctx.Console().Out(QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6")
                              .arg(p)
                              .arg(e.Identificacion, e.Descripcion, s.Read ? s.Fecha : QStringLiteral("ERROR"),
                                   s.Lecturas, ClockOffset::Text(s.Desvio)));
        if (CliSignals::Interrupted()) return ExitCode::Failed;
    }
    return anyFailed ? ExitCode::Failed : ExitCode::Done;
}

int estado(CliContext& ctx, const CliArgs& args)
{
    if (!args.Positional().isEmpty()) return ctx.Fail(QStringLiteral("Uso: quento-cli estado"), ExitCode::Usage);
    if (args.Has(QStringLiteral("servicio"))) return WatchCommand::PrintHealth(ctx, args);
    if (args.Has(QStringLiteral("json"))) return ctx.Fail(QStringLiteral("--json va con --servicio"), ExitCode::Usage);
    if (args.Has(QStringLiteral("todos"))) {
        if (args.Has(QStringLiteral("adquisidor")))
            return ctx.Fail(QStringLiteral("--todos no va con --adquisidor"), ExitCode::Usage);
        return estadoTodos(ctx);
    }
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
    if (!args.Positional().isEmpty())
        return ctx.Fail(QStringLiteral("Uso: quento-cli borrar-lecturas"), ExitCode::Usage);
    const int r = ctx.BeginCollector(Command::BorrarLecturas, args);
    if (r != CliContext::Continue) return r;
    const qint32 result = ctx.State().Engine.Record_Process(4, 0);
    if (result == ResultCode::Success) {
        ctx.Console().Out(QStringLiteral("Las lecturas han sido borradas"));
        return ExitCode::Done;
    }
    if (result == ResultCode::PortNotOpened)
        return ctx.Fail(QStringLiteral("No se pudo abrir el puerto de comunicaciones"), ExitCode::Failed);
    return ctx.Fail(QStringLiteral("NO se pudieron borrar las lecturas"), ExitCode::Failed);
}

// Sends `moment` to the collector the engine points at.
bool setClock(ProcessState& st, const QDateTime& moment)
{
    const QByteArray xDate = moment.date().toString(QStringLiteral("yyyyMMdd")).toLatin1();
    const int xDWeek = moment.date().dayOfWeek() % 7 + 1; // Sunday 1 .. Saturday 7
    const QByteArray xTime = moment.time().toString(QStringLiteral("HHmm")).toLatin1();
    return st.Engine.SetDateTime(xDate, xDWeek, xTime) == ResultCode::Success;
}

const QString kNotSet = QStringLiteral("No se pudo grabar la Fecha y Hora");

// Every collector in use set to the computer's clock; with `limit`, only those whose
// offset is further off than that many seconds (or cannot be told).
int fechaHoraTodos(CliContext& ctx, std::optional<qint64> limit)
{
    const int r = ctx.Begin(Command::FechaYHora);
    if (r != CliContext::Continue) return r;
    ProcessState& st = ctx.State();
    const QList<int> positions = positionsInUse(st);
    if (positions.isEmpty()) return ctx.Fail(QStringLiteral("No hay adquisidores en uso"), ExitCode::NothingToDo);
    bool anyFailed = false;
    for (const int p : positions) {
        const Entry e = selectPosition(st, p);
        const QString who = QStringLiteral("Adquisidor %1 (%2) %3: ").arg(p).arg(e.Identificacion, e.Descripcion);
        QString desvio;
        if (limit) {
            const Status s = readStatus(st);
            if (!s.Read) {
                anyFailed = true;
                ctx.Console().Out(who + QStringLiteral("falló (no se pudo leer su estado: %1)").arg(kNoAnswer));
                if (CliSignals::Interrupted()) break;
                continue;
            }
            desvio = QStringLiteral(" (desvío %1)").arg(ClockOffset::Text(s.Desvio));
            // A clock whose date cannot be read is set: it is surely wrong.
            if (s.Desvio && qAbs(*s.Desvio) <= *limit) {
                ctx.Console().Out(who + QStringLiteral("sin cambios") + desvio);
                if (CliSignals::Interrupted()) break;
                continue;
            }
        }
        if (ctx.AuditBeforeChange(Commands::Caption(Command::FechaYHora)) != CliContext::Continue) {
            anyFailed = true;
            ctx.Console().Out(who + QStringLiteral("falló (no se pudo registrar en la auditoría)"));
            break; // the next ones could not be recorded either
        }
        if (!setClock(st, Clock::Now())) {
            anyFailed = true;
            ctx.Console().Out(who + QStringLiteral("falló (%1)").arg(kNotSet) + desvio);
        } else {
            ctx.Audit(QByteArray("Fecha y Hora:") + CollectorCommands::kSendNowCaption);
            ctx.Console().Out(who + QStringLiteral("puesto en hora") + desvio);
        }
        if (CliSignals::Interrupted()) break;
    }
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
        std::optional<qint64> limit;
        if (args.Has(QStringLiteral("si-desvio"))) {
            bool ok = false;
            const QString text = args.Value(QStringLiteral("si-desvio")).trimmed();
            limit = text.toLongLong(&ok);
            if (!ok || *limit < 0)
                return ctx.Fail(QStringLiteral("--si-desvio: \"%1\" no es un número de segundos").arg(text),
                                ExitCode::Usage);
        }
        return fechaHoraTodos(ctx, limit);
    }
    if (pos.size() > 2)
        return ctx.Fail(QStringLiteral("Uso: quento-cli fecha-hora [AAAA-MM-DD HH:MM]"), ExitCode::Usage);
    QDateTime moment;
    const bool given = !pos.isEmpty();
    if (given) {
        const QString text = pos.join(QLatin1Char(' ')).simplified();
        moment = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm"));
        if (!moment.isValid())
            return ctx.Fail(QStringLiteral("Fecha y hora inválidas: \"%1\" (se espera AAAA-MM-DD HH:MM)").arg(text),
                            ExitCode::Usage);
    }
    const int r = ctx.BeginCollector(Command::FechaYHora, args);
    if (r != CliContext::Continue) return r;
    if (!given) moment = Clock::Now();
    if (!setClock(ctx.State(), moment)) return ctx.Fail(kNotSet, ExitCode::Failed);
    ctx.Audit(QByteArray("Fecha y Hora:") + (given ? QByteArray("&Aceptar") : QByteArray(CollectorCommands::kSendNowCaption)));
    return ExitCode::Done;
}

int cambiarId(CliContext& ctx, const CliArgs& args)
{
    if (args.Positional().size() != 1) return ctx.Fail(QStringLiteral("Uso: quento-cli cambiar-id C"), ExitCode::Usage);
    const QString n = args.Positional()[0].trimmed();
    if (n.isEmpty())
        return ctx.Fail(QStringLiteral("La identificación del adquisidor No puede quedar vacía"), ExitCode::Usage);
    const QChar c = n[0];
    const bool valid = n.size() == 1 && c.unicode() < 128 && (c.isDigit() || c.isLetter());
    if (!valid)
        return ctx.Fail(QStringLiteral("La identificación de adquisidor es incorrecto(1-32/a-z/A-Z)"), ExitCode::Usage);
    const int r = ctx.BeginCollector(Command::CambiarIdentificacion, args);
    if (r != CliContext::Continue) return r;
    const QByteArray id = n.toLatin1();
    ProcessState& st = ctx.State();
    if (st.Engine.SetClockNumber(id) != ResultCode::Success)
        return ctx.Fail(QStringLiteral("No se pudo cambiar la identificación del adquisidor"), ExitCode::Failed);
    ctx.Audit("Cambiar identificaci\xf3n:" + id);
    const int position = ctx.SelectedPosition();
    if (position >= 1 && position <= ClsListaRelojes::kSlots) {
        st.Registry.GetCurData(position);
        st.Registry.M_Numero = id;
        st.Registry.SetCurData(position);
        if (st.Registry.GrabarRelojes() != 1)
            return ctx.Fail(QStringLiteral("El adquisidor cambió su identificación, pero no se pudo grabar el registro "
                                           "de adquisidores (%1): %2")
                                .arg(st.Registry.FilePath(), st.Registry.LastError()),
                            ExitCode::Failed);
        if (!st.Registry.KeptAside().isEmpty())
            ctx.Console().Err(DamagedFile::KeptAsideText(st.Registry.KeptAside()));
    }
    return ExitCode::Done;
}

} // namespace

namespace CollectorCommands {

CliOption PositionOption() { return {QStringLiteral("adquisidor"), true}; }

QList<CliCommand> All()
{
    const QList<CliOption> o{PositionOption()};
    return {
        {QStringLiteral("estado"), QStringLiteral("lee el estado del adquisidor"),
         QStringLiteral("Uso: quento-cli [--carpeta DIR] --usuario NOMBRE estado [--adquisidor POS]\n"
                        "       quento-cli ... estado --todos\n"
                        "       quento-cli ... estado --servicio [--json]\n"
                        "\n"
                        "Lee el estado del adquisidor y escribe, como la ventana principal:\n"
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
         QStringLiteral("Uso: quento-cli [--carpeta DIR] --usuario NOMBRE borrar-lecturas [--adquisidor POS]\n"
                        "\n"
                        "Borra las lecturas del adquisidor, sin preguntar. No lo puede usar un usuario\n"
                        "de nivel Básico.\n"
                        "\n") +
             kPositionHelp,
         o, borrarLecturas},
        {QStringLiteral("fecha-hora"), QStringLiteral("pone en hora el adquisidor"),
         QStringLiteral("Uso: quento-cli [--carpeta DIR] --usuario NOMBRE fecha-hora [AAAA-MM-DD HH:MM]\n"
                        "       [--adquisidor POS]\n"
                        "       quento-cli ... fecha-hora --todos [--si-desvio SEG]\n"
                        "\n"
                        "Graba en el adquisidor la fecha y hora dadas o, sin ellas, las del equipo. No\n"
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
         QStringLiteral("Uso: quento-cli [--carpeta DIR] --usuario NOMBRE cambiar-id C [--adquisidor POS]\n"
                        "\n"
                        "Da al adquisidor la identificación C (un carácter 0-9, A-Z o a-z) y la guarda\n"
                        "en el registro de adquisidores. No lo puede usar un usuario de nivel Básico.\n"
                        "\n") +
             kPositionHelp,
         o, cambiarId},
    };
}

} // namespace CollectorCommands
