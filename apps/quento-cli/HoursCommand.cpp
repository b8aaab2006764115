/*
 * Turns the "horas" command line into a HoursFilter, has WorkedHours compute the result and writes
 * it as text, CSV, PDF or JSON, to a file or to standard output. Checks that need only the
 * arguments come before ctx.Begin; those that need the configuration, such as the tag's length or
 * the default separator, come after it. Steps that can stop the run give back either
 * CliContext::Continue or the exit code to return. Once the hours are computed, the exit code goes
 * through finish, so that damaged readings are not reported as a success.
 */
#include "HoursCommand.h"

#include "CliContext.h"
#include "ExitCode.h"
#include "ListingOptions.h"

#include "hours/HoursExport.h"
#include "hours/WorkedHours.h"
#include "readings/ReportQuery.h"
#include "tags/ClsTarjetas.h"

#include <QRegularExpression>

namespace {

int horas(CliContext& ctx, const CliArgs& args)
{
    if (!args.Positional().isEmpty())
        return ctx.Fail(QStringLiteral("horas no lleva argumentos sueltos: %1").arg(args.Positional().join(' ')),
                        ExitCode::Usage);
    HoursFilter filter;
    if (!args.Has(QStringLiteral("desde")) || !args.Has(QStringLiteral("hasta")))
        return ctx.Fail(QStringLiteral("Faltan --desde AAAA-MM-DD y --hasta AAAA-MM-DD"), ExitCode::Usage);
    // The || stops at the first date that does not parse, so a bad --desde leaves --hasta unread.
    if (!ctx.ParseDate(QStringLiteral("--desde"), args.Value(QStringLiteral("desde")), &filter.Desde) ||
        !ctx.ParseDate(QStringLiteral("--hasta"), args.Value(QStringLiteral("hasta")), &filter.Hasta))
        return ExitCode::Usage;
    // Equal dates pass and ask for a single day, since both ends belong to the range.
    if (filter.Desde > filter.Hasta)
        return ctx.Fail(QStringLiteral("--desde es posterior a --hasta"), ExitCode::Usage);
    if (args.Has(QStringLiteral("tag")) && args.Has(QStringLiteral("legajo")))
        return ctx.Fail(QStringLiteral("--tag y --legajo no van juntas"), ExitCode::Usage);
    // Kept as typed until the configuration is at hand: the digits can be checked now, the length
    // only against Longtag. The pattern wants at least one digit, so an empty --tag fails here,
    // and an empty typedTag further down means that the option was not given.
    QString typedTag;
    if (args.Has(QStringLiteral("tag"))) {
        typedTag = args.Value(QStringLiteral("tag")).trimmed();
        if (!QRegularExpression(QStringLiteral("^[0-9A-Fa-f]+$")).match(typedTag).hasMatch())
            return ctx.Fail(QStringLiteral("El número de tag es erróneo"), ExitCode::Usage);
    }
    if (args.Has(QStringLiteral("legajo"))) {
        const QString legajo = args.Value(QStringLiteral("legajo")).trimmed();
        if (legajo.isEmpty()) return ctx.Fail(QStringLiteral("--legajo no puede quedar vacío"), ExitCode::Usage);
        if (!ctx.ToAnsi(QStringLiteral("El legajo"), legajo, &filter.Legajo)) return ExitCode::Usage;
    }
    HoursExport::Format format = HoursExport::Format::Text;
    if (args.Has(QStringLiteral("formato")) && !HoursExport::ParseFormat(args.Value(QStringLiteral("formato")), &format))
        return ctx.Fail(QStringLiteral("--formato es txt, csv, pdf o json"), ExitCode::Usage);
    // Kept apart from path, so that a blank --salida is an error instead of sending the listing to
    // standard output.
    const bool toFile = args.Has(QStringLiteral("salida"));
    const QString path = args.Value(QStringLiteral("salida")).trimmed();
    if (toFile && path.isEmpty())
        return ctx.Fail(QStringLiteral("El nombre del archivo no puede quedar vacío"), ExitCode::Usage);
    // Refused here, which leaves the switch at the end without a PDF case to handle.
    if (!toFile && format == HoursExport::Format::Pdf)
        return ctx.Fail(QStringLiteral("--formato pdf necesita --salida ARCHIVO"), ExitCode::Usage);
    char separator = 0; // none given: the folder's setting
    if (const int bad = ListingOptions::Separator(ctx, args, format == HoursExport::Format::Csv, &separator);
        bad != CliContext::Continue)
        return bad;

    // The state is read only after Begin has returned Continue; its other codes end the command as
    // they are.
    const int r = ctx.Begin(Command::HorasTrabajadas);
    if (r != CliContext::Continue) return r;
    ctx.Audit(Commands::Caption(Command::HorasTrabajadas));
    ProcessState& st = ctx.State();
    QString target;
    if (toFile)
        if (const int bad = ListingOptions::Target(ctx, path, &target); bad != CliContext::Continue) return bad;
    // The digits were checked above, so what remains is the length: the limit is the folder's
    // Longtag.
    if (!typedTag.isEmpty() && !ReportFilter::TagText(typedTag, st.Cfg.Longtag, &filter.Tag))
        return ctx.Fail(QStringLiteral("El número de tag es erróneo (más de %1 dígitos)").arg(st.Cfg.Longtag),
                        ExitCode::Usage);

    ClsTarjetas tagBase;
    if (const int bad = ListingOptions::LoadTagBase(ctx, &tagBase); bad != CliContext::Continue) return bad;
    if (separator == 0) separator = st.Cfg.SeparadorPlanilla;
    const HoursResult hours = WorkedHours::Compute(st.Db, st.Cfg, tagBase, filter);
    // Checked before anything is written, so a failed computation leaves neither a partial listing
    // nor a touched file.
    if (!hours.Error.isEmpty()) return ctx.Fail(hours.Error, ExitCode::Failed);
    // Damaged readings leave their days uncertain: the listing is written, marked, and the
    // run does not end as a success.
    const auto finish = [&](int code) {
        // Without damaged readings the code passes unchanged. With them it is replaced whatever it
        // was: 3 damaged readings turn Done (0) or NothingToDo (4) into Failed (1).
        if (hours.Danadas == 0) return code;
        ctx.Console().Err(QStringLiteral("Lecturas dañadas: %1; los días marcados «lectura dañada» pueden estar "
                                         "incompletos")
                              .arg(hours.Danadas));
        return int(ExitCode::Failed);
    };
    if (toFile) {
        QString error;
        // Tells a listing with nobody in it from a file that could not be written; Save returns
        // false for both.
        bool nothing = false;
        if (!HoursExport::Save(target, hours, format, st.Cfg.FormatoFecha, separator, &error, &nothing))
            return finish(ctx.Fail(error, nothing ? ExitCode::NothingToDo : ExitCode::Failed));
        return finish(ExitCode::Done);
    }
    // A person at a time, as the file: the whole listing is never held in memory.
    CliConsole& console = ctx.Console();
    // Unlike the file branch, an empty listing on standard output ends as Done, not as
    // NothingToDo.
    switch (format) {
    case HoursExport::Format::Json:
        HoursExport::WriteJson(hours, [&](const QByteArray& piece) {
            console.OutUtf8(piece);
            return true;
        });
        // The JSON pieces go out as they come, with no line ends added, so the last line is closed
        // here.
        console.OutUtf8("\n");
        break;
    case HoursExport::Format::Csv: {
        // True only for the first piece, the one that starts with the three-byte UTF-8 mark;
        // cutting later pieces would lose data.
        bool head = true;
        HoursExport::WriteCsv(hours, separator, [&](const QByteArray& piece) {
            // Without the byte-order mark, which only a file needs.
            const QByteArray lines = head ? piece.mid(3) : piece;
            head = false;
            // Each line loses its last byte, the '\r' left by the split: "a;b\r\nc;d\r\n" gives
            // "a;b\r", "c;d\r" and an empty tail, which is skipped. This relies on pieces that end
            // at a line end; a line cut in two would lose a character.
            for (const QByteArray& line : lines.split('\n'))
                if (!line.isEmpty()) console.Out(QString::fromUtf8(line.chopped(1)));
            return true;
        });
        break;
    }
    // Only Text arrives here. Its bytes are ANSI, not UTF-8, hence OutAnsi. A blank line of the
    // listing survives the test below, because after the split it still holds its '\r'.
    default:
        HoursExport::WriteText(hours, st.Cfg.FormatoFecha, [&](const QByteArray& piece) {
            for (const QByteArray& line : piece.split('\n'))
                if (!line.isEmpty()) console.OutAnsi(line.chopped(1));
            return true;
        });
    }
    return finish(ExitCode::Done);
}

} // namespace

namespace HoursCommand {

// The option names in the table must stay the same strings that horas passes to Has and Value; the
// flag beside each says that it takes a value.
CliCommand Command()
{
    return {QStringLiteral("horas"), QStringLiteral("horas trabajadas por persona y día"),
            QStringLiteral(
                "Uso: quento-cli [--carpeta DIR] --usuario NOMBRE horas --desde AAAA-MM-DD --hasta AAAA-MM-DD\n"
                "       [--tag T | --legajo L] [--formato txt|csv|pdf|json]\n"
                "       [--separador punto-y-coma|coma|tab] [--salida ARCHIVO]"),
            QStringLiteral(
                "Junta las marcas de cada persona (el legajo de la base de tags; el tag si no\n"
                "tiene) en pares de entrada y salida por día de trabajo y suma las horas, con\n"
                "las reglas de quento.ini, sección [HORAS]: CAMBIODIA (hora en que cambia el\n"
                "día de trabajo, 00:00), VENTANA (minutos en que las marcas repetidas de un tag\n"
                "cuentan una vez, 2) y REDONDEO (de cada par: 0, 5, 10 o 15 minutos, 0).\n"
                "Un día con una marca sin pareja lleva la observación \"falta salida\"; uno con\n"
                "una lectura guardada dañada, \"lectura dañada\", y el estado de salida es 1.\n"
                "\n"
                "  --desde, --hasta     primer y último día de trabajo\n"
                "  --tag T              sólo la persona del tag T (hexadecimal)\n"
                "  --legajo L           sólo la persona del legajo L\n"
                "  --formato F          txt (un listado), csv (planilla: UTF-8, una fila por\n"
                "                       persona y día), pdf (las páginas impresas; necesita\n"
                "                       --salida) o json\n"
                "  --separador S        con csv: el separador de columnas; sin la opción, el de\n"
                "                       quento.ini ([PLANILLA] SEPARADOR, \";\" si no está)\n"
                "  --salida ARCHIVO     escribe el resultado en el archivo, reemplazándolo\n"
                "\n"
                "Un archivo se escribe entero o no se toca. Con --salida y ningún día de nadie,\n"
                "el estado de salida es 4 y el archivo no se toca.\n"),
            {{QStringLiteral("desde"), true},
             {QStringLiteral("hasta"), true},
             {QStringLiteral("tag"), true},
             {QStringLiteral("legajo"), true},
             {QStringLiteral("formato"), true},
             {QStringLiteral("separador"), true},
             {QStringLiteral("salida"), true}},
            horas};
}

} // namespace HoursCommand
