#include "CollectorCommands.h"

#include "CliContext.h"
#include "ExitCode.h"

#include "app/Ansi.h"
#include "app/Clock.h"
#include "app/DamagedFile.h"
#include "app/Release.h"
#include "transport/ResultCode.h"

namespace CollectorCommands {
const char kSendNowCaption[] = "&Hora actual";
}

namespace {

QString shortDate(const QDate& date) { return date.toString(QStringLiteral("dd/MM/yyyy")); }

int estado(CliContext& ctx, const CliArgs& args)
{
    if (!args.Positional().isEmpty()) return ctx.Fail(QStringLiteral("Uso: quento-cli estado"), ExitCode::Usage);
    const int r = ctx.BeginCollector(Command::LeerEstado, args);
    if (r != CliContext::Continue) return r;
    ClsKairon& engine = ctx.State().Engine;
    const QByteArray s = engine.Status_Get();
    if (s.size() != 36) return ctx.Fail(QStringLiteral("Error al comunicarse con el adquisidor"), ExitCode::Failed);

    const QDate today = Clock::Today();
    auto mid = [&](int position, int n) { return s.mid(position - 1, n); };
    QString fecha = QStringLiteral("ERROR");
    if (Release::IsValidMonthDay(mid(4, 2), mid(6, 2))) {
        const QDate d(today.year(), mid(4, 2).toInt(), mid(6, 2).toInt());
        if (d.isValid()) fecha = shortDate(d);
    }
    fecha += QLatin1Char(' ') + Ansi::ToUnicode(mid(8, 2) + ':' + mid(10, 2));
    QString identificacion = QStringLiteral("-----");
    QString borrado;
    if (engine.Model() != 6) {
        identificacion = Ansi::ToUnicode(mid(16, 1));
        if (Release::IsValidMonthDay(mid(22, 2), mid(24, 2))) {
            const int month = mid(22, 2).toInt();
            const QDate d(month > today.month() ? today.year() - 1 : today.year(), month, mid(24, 2).toInt());
            borrado = shortDate(d);
        } else {
            borrado = QStringLiteral(" -----");
        }
        borrado += QLatin1Char(' ') + Ansi::ToUnicode(mid(26, 2) + ':' + mid(28, 2));
    }
    CliConsole& out = ctx.Console();
    out.Out(QStringLiteral("Fecha: ") + fecha);
    out.Out(QStringLiteral("Lecturas: ") + Ansi::ToUnicode(mid(30, 5)));
    out.Out(QStringLiteral("Identificación: ") + identificacion);
    out.Out(QStringLiteral("Ultimo Borrado: ") + borrado);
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

int fechaHora(CliContext& ctx, const CliArgs& args)
{
    const QStringList& pos = args.Positional();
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
    const QByteArray xDate = moment.date().toString(QStringLiteral("yyyyMMdd")).toLatin1();
    const int xDWeek = moment.date().dayOfWeek() % 7 + 1; // Sunday 1 .. Saturday 7
    const QByteArray xTime = moment.time().toString(QStringLiteral("HHmm")).toLatin1();
    if (ctx.State().Engine.SetDateTime(xDate, xDWeek, xTime) != ResultCode::Success)
        return ctx.Fail(QStringLiteral("No se pudo grabar la Fecha y Hora"), ExitCode::Failed);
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
                        "\n"
                        "Lee el estado del adquisidor y escribe, como la ventana principal:\n"
                        "  Fecha: su fecha y hora\n"
                        "  Lecturas: el número de lecturas que guarda\n"
                        "  Identificación: la identificación que informa\n"
                        "  Ultimo Borrado: la fecha y hora del último borrado de lecturas\n"
                        "\n") +
             kPositionHelp,
         o, estado},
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
                        "\n"
                        "Graba en el adquisidor la fecha y hora dadas o, sin ellas, las del equipo. No\n"
                        "lo puede usar un usuario de nivel Básico.\n"
                        "\n") +
             kPositionHelp,
         o, fechaHora},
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
