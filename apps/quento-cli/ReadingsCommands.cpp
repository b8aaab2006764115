/*
 * Lists the stored readings of a period, or deletes them, as two commands handed out in one table.
 * Both check their options before calling Begin, so most typing mistakes are reported without a
 * login. The report gathers its options in a ReportFilter, loads the tag base and drives one
 * ReportQuery, either row by row to the console or through ReportExport::Save to a file. Checks
 * that depend on the folder's settings, such as the tag length, have to wait until after Begin.
 */
#include "ReadingsCommands.h"

#include "CliContext.h"
#include "ExitCode.h"
#include "ListingOptions.h"

#include "app/Ansi.h"
#include "db/DatabaseError.h"
#include "readings/ClsReader.h"
#include "readings/ReportQuery.h"
#include "readings/clsRegistro.h"
#include "reports/ReportExport.h"
#include "reports/ReportFormat.h"
#include "tags/ClsTarjetas.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace {

const QString kDesde = QStringLiteral("desde");
const QString kHasta = QStringLiteral("hasta");

// Reads the two days that both commands require. On false the operator has already been told, so
// callers just return ExitCode::Usage. --hasta is parsed only if --desde was good, so one bad date
// is reported at a time.
bool dateRange(CliContext& ctx, const CliArgs& args, QDate* desde, QDate* hasta)
{
    if (!args.Has(kDesde) || !args.Has(kHasta)) {
        ctx.Console().Err(QStringLiteral("Faltan --desde AAAA-MM-DD y --hasta AAAA-MM-DD"));
        return false;
    }
    return ctx.ParseDate(QStringLiteral("--desde"), args.Value(kDesde), desde) &&
           ctx.ParseDate(QStringLiteral("--hasta"), args.Value(kHasta), hasta);
}

int informe(CliContext& ctx, const CliArgs& args)
{
    if (!args.Positional().isEmpty())
        return ctx.Fail(QStringLiteral("informe no lleva argumentos sueltos: %1").arg(args.Positional().join(' ')),
                        ExitCode::Usage);
    ReportFilter filter;
    if (!dateRange(ctx, args, &filter.Desde, &filter.Hasta)) return ExitCode::Usage;
    // When an hour is not given the filter keeps its initial one, which the help gives as 00:00
    // for the first day and 23:59 for the last.
    if (args.Has(QStringLiteral("hora-desde")) &&
        !ctx.ParseTime(QStringLiteral("--hora-desde"), args.Value(QStringLiteral("hora-desde")), &filter.HoraInicial))
        return ExitCode::Usage;
    if (args.Has(QStringLiteral("hora-hasta")) &&
        !ctx.ParseTime(QStringLiteral("--hora-hasta"), args.Value(QStringLiteral("hora-hasta")), &filter.HoraFinal))
        return ExitCode::Usage;
    if (args.Has(QStringLiteral("adquisidor"))) {
        const QString id = args.Value(QStringLiteral("adquisidor")).trimmed();
        // Exactly one ASCII letter or digit passes: 7 and b do, 12 and an empty value do not. That
        // also makes the toLatin1 below lossless.
        if (!QRegularExpression(QStringLiteral("^[0-9A-Za-z]$")).match(id).hasMatch())
            return ctx.Fail(QStringLiteral("--adquisidor es la identificación del adquisidor: un carácter 0-9, A-Z o a-z"),
                            ExitCode::Usage);
        filter.Identificacion = id.toLatin1();
    }
    QString typedTag;
    if (args.Has(QStringLiteral("tag"))) {
        typedTag = args.Value(QStringLiteral("tag")).trimmed();
        // Only the kind of digits is checked here. How many are allowed depends on Longtag, read
        // after Begin, so the typed text is kept until then.
        if (!QRegularExpression(QStringLiteral("^[0-9A-Fa-f]+$")).match(typedTag).hasMatch())
            return ctx.Fail(QStringLiteral("El número de tag es erróneo"), ExitCode::Usage);
    }
    filter.Novedad = args.Has(QStringLiteral("novedad"));
    filter.Resaltar = args.Has(QStringLiteral("resaltar"));
    ReportExport::Format format = ReportExport::Format::Text;
    // Without --formato the format stays Text. The combination checks below rely on it, so it is
    // settled before them.
    if (args.Has(QStringLiteral("formato")) && !ReportExport::ParseFormat(args.Value(QStringLiteral("formato")), &format))
        return ctx.Fail(QStringLiteral("--formato es txt, csv o pdf"), ExitCode::Usage);
    const bool append = args.Has(QStringLiteral("guardar"));
    const bool toFile = append || args.Has(QStringLiteral("salida"));
    // If both options are given, --guardar is the one read here and the next check refuses the
    // pair. If neither is, toFile is false and path goes unused.
    const QString path = args.Value(append ? QStringLiteral("guardar") : QStringLiteral("salida")).trimmed();
    if (append && args.Has(QStringLiteral("salida")))
        return ctx.Fail(QStringLiteral("--guardar y --salida no van juntas"), ExitCode::Usage);
    if (toFile && path.isEmpty())
        return ctx.Fail(QStringLiteral("El nombre del archivo no puede quedar vacio"), ExitCode::Usage);
    if (!append && args.Has(QStringLiteral("reemplazar")))
        return ctx.Fail(QStringLiteral("--reemplazar sólo vale con --guardar"), ExitCode::Usage);
    // Only the text form has plain lines that can be added to a file already holding some; csv and
    // pdf are written through --salida.
    if (append && format != ReportExport::Format::Text)
        return ctx.Fail(QStringLiteral("--guardar escribe el archivo de lecturas; para csv o pdf use --salida"),
                        ExitCode::Usage);
    if (!toFile && format == ReportExport::Format::Pdf)
        return ctx.Fail(QStringLiteral("--formato pdf necesita --salida ARCHIVO"), ExitCode::Usage);
    char separator = 0; // none given: the folder's setting
    // Zero stays as the mark for no choice until the settings are read, after Begin.
    if (const int bad = ListingOptions::Separator(ctx, args, format == ReportExport::Format::Csv, &separator);
        bad != CliContext::Continue)
        return bad;

    const int r = ctx.Begin(Command::InformeDeLecturas);
    if (r != CliContext::Continue) return r;
    // The listing goes on whatever becomes of this entry, while borrarBase stops unless
    // AuditBeforeChange returns Continue.
    ctx.Audit(Commands::Caption(Command::InformeDeLecturas));
    ProcessState& st = ctx.State();
    // Judged and then written at the same resolved path.
    QString target;
    // Judged before the tag base is loaded and the query built, so a refused path ends the command
    // before any reading is read.
    if (toFile)
        if (const int bad = ListingOptions::Target(ctx, path, &target); bad != CliContext::Continue) return bad;
    // TagText fits the typed digits to the folder's tag length and fails when there are too many.
    // With Longtag 4, A2B becomes 0A2B, as the help says, while A2B3C has five digits and is
    // refused.
    if (!typedTag.isEmpty() && !ReportFilter::TagText(typedTag, st.Cfg.Longtag, &filter.Tag))
        return ctx.Fail(QStringLiteral("El número de tag es erróneo (más de %1 dígitos)").arg(st.Cfg.Longtag),
                        ExitCode::Usage);

    ClsTarjetas tagBase;
    if (const int bad = ListingOptions::LoadTagBase(ctx, &tagBase); bad != CliContext::Continue) return bad;
    // Every matching reading, oldest first, read one at a time: no limit on their number.
    ReportQuery query(st.Db, st.Cfg, tagBase);
    // A separator from the command line wins over the folder's. This comes before d is built,
    // since d is what Save receives.
    if (separator == 0) separator = st.Cfg.SeparadorPlanilla;
    // The text form's fields go between the configured delimiters, the spreadsheet's columns
    // between its separators.
    const QByteArray d = format == ReportExport::Format::Csv ? QByteArray(1, separator) : st.Cfg.Delimitador;
    // Console output goes row by row as the query yields it, so an error midway leaves the lines
    // already printed and ends with Failed. A period without readings ends with Done here, unlike
    // the file branch.
    if (!toFile) {
        try {
            query.Start(filter);
            ReportRow row;
            // Printed after Start, so a query that fails at once leaves no header, and before the
            // first Next, so an empty period still shows one. chopped(2) drops the two bytes of
            // the line ending, as Out is called once per line.
            if (format == ReportExport::Format::Csv)
                ctx.Console().Out(QString::fromUtf8(ReportFormat::CsvHeader(separator).chopped(2)));
            while (query.Next(&row)) {
                // CSV rows are UTF-8 and are decoded for Out; text rows go to OutAnsi as bytes.
                if (format == ReportExport::Format::Csv)
                    ctx.Console().Out(QString::fromUtf8(ReportFormat::CsvLine(row, separator).chopped(2)));
                else
                    ctx.Console().OutAnsi(ReportFormat::TextLine(row, d));
            }
        } catch (const DatabaseError& e) {
            return ctx.Fail(e.Message(), ExitCode::Failed);
        } catch (const ReadingError& e) {
            return ctx.Fail(QString::fromUtf8(e.what()), ExitCode::Failed);
        }
        return ExitCode::Done;
    }
    // Only --guardar without --reemplazar appends. So --guardar a.txt gives Append, adding
    // --reemplazar gives Replace, and --salida a.csv gives Replace because append is false.
    const ReportFile::Mode mode = append && !args.Has(QStringLiteral("reemplazar")) ? ReportFile::Mode::Append
                                                                                    : ReportFile::Mode::Replace;
    const ReportExport::Result saved = ReportExport::Save(target, mode, query, filter, format, d);
    // Tested ahead of Ok, so that a period without readings gets its own exit code, 4 in the help,
    // instead of passing for a failure.
    if (saved.Nothing) return ctx.Fail(saved.Error, ExitCode::NothingToDo);
    if (!saved.Ok) return ctx.Fail(saved.Error, ExitCode::Failed);
    return ExitCode::Done;
}

// Deletes without asking, so the steps before it are the only stop: both dates, then Begin for
// this command, then an audit entry that has to succeed.
int borrarBase(CliContext& ctx, const CliArgs& args)
{
    if (!args.Positional().isEmpty()) return ctx.UsageError();
    QDate desde, hasta;
    if (!dateRange(ctx, args, &desde, &hasta)) return ExitCode::Usage;
    const int r = ctx.Begin(Command::BorrarBaseDeDatos);
    if (r != CliContext::Continue) return r;
    // A database that refuses writes would report "Total 0" as if there had been nothing to delete.
    const int audited = ctx.AuditBeforeChange(Commands::Caption(Command::BorrarBaseDeDatos));
    if (audited != CliContext::Continue) return audited;
    ProcessState& st = ctx.State();
    ClsReader reader(st.Db, st.Engine, st.Cfg, st.StartFolder());
    const qint32 n = reader.Borrar(desde, hasta);
    // A second entry, written once the deletion has run; the first was made before it.
    ctx.Audit("Borrar base de datos:&Borrar");
    ctx.Console().Out(QStringLiteral("Total %1").arg(n));
    return ExitCode::Done;
}

} // namespace

namespace ReadingsCommands {

QList<CliCommand> All()
{
    // Option names here have to match the literals the handlers pass to Has and Value. The help
    // repeats rules that live in the handlers, such as which options go together, so a change to
    // one needs a change to the other.
    return {
        {QStringLiteral("informe"), QStringLiteral("lista las lecturas guardadas en la base de datos"),
         QStringLiteral(
             "Uso: quento-cli [--carpeta DIR] --usuario NOMBRE informe --desde AAAA-MM-DD --hasta AAAA-MM-DD\n"
             "       [--hora-desde HH:MM] [--hora-hasta HH:MM] [--adquisidor C] [--tag T]\n"
             "       [--novedad] [--resaltar] [--formato txt|csv|pdf]\n"
             "       [--separador punto-y-coma|coma|tab]\n"
             "       [--salida ARCHIVO | --guardar ARCHIVO [--reemplazar]]"),
         QStringLiteral(
             "Escribe todas las lecturas del período, de la más antigua a la más reciente, una\n"
             "por línea: tag, fecha, hora, adquisidor y, si la hay, la descripción, separados\n"
             "por el delimitador configurado.\n"
             "\n"
             "  --desde, --hasta     primer y último día\n"
             "  --hora-desde HH:MM   hora del primer día (00:00)\n"
             "  --hora-hasta HH:MM   hora del último día (23:59)\n"
             "  --adquisidor C       sólo el adquisidor de identificación C\n"
             "  --tag T              sólo el tag T (hexadecimal; A2B es 0A2B con 4 dígitos)\n"
             "  --novedad            sólo los tags marcados como novedad\n"
             "  --resaltar           sólo los tags marcados para resaltar\n"
             "  --formato F          txt (las líneas de arriba), csv (planilla: UTF-8, con\n"
             "                       encabezado, fecha AAAA-MM-DD y legajo) o pdf (las páginas\n"
             "                       impresas; necesita --salida)\n"
             "  --separador S        con csv: el separador de columnas, punto-y-coma (lo que\n"
             "                       espera una planilla en castellano), coma o tab; sin la\n"
             "                       opción, el de quento.ini ([PLANILLA] SEPARADOR, \";\" si\n"
             "                       no está)\n"
             "  --salida ARCHIVO     escribe el informe en el archivo, reemplazándolo\n"
             "  --guardar ARCHIVO    agrega las líneas al archivo (fin de línea CR LF,\n"
             "                       Windows-1252) en lugar de escribirlas en la salida\n"
             "  --reemplazar         con --guardar: reemplaza el archivo si existe\n"
             "\n"
             "Un archivo se escribe entero o no se toca. Con --guardar o --salida y ninguna\n"
             "lectura, el estado de salida es 4 y el archivo no se toca.\n"),
         {{QStringLiteral("desde"), true},
          {QStringLiteral("hasta"), true},
          {QStringLiteral("hora-desde"), true},
          {QStringLiteral("hora-hasta"), true},
          {QStringLiteral("adquisidor"), true},
          {QStringLiteral("tag"), true},
          {QStringLiteral("novedad"), false},
          {QStringLiteral("resaltar"), false},
          {QStringLiteral("formato"), true},
          {QStringLiteral("separador"), true},
          {QStringLiteral("salida"), true},
          {QStringLiteral("guardar"), true},
          {QStringLiteral("reemplazar"), false}},
         informe},
        {QStringLiteral("borrar-base"), QStringLiteral("borra de la base de datos las lecturas de un período"),
         QStringLiteral("Uso: quento-cli [--carpeta DIR] --usuario NOMBRE borrar-base --desde AAAA-MM-DD\n"
                        "       --hasta AAAA-MM-DD"),
         QStringLiteral("Borra de la base de datos las lecturas desde las 00:00 del primer día hasta las\n"
                        "23:59 del último, sin preguntar, y escribe \"Total N\" con las borradas. Los\n"
                        "archivos de lecturas no se tocan. Sólo para el nivel Administrador.\n"),
         {{QStringLiteral("desde"), true}, {QStringLiteral("hasta"), true}},
         borrarBase},
    };
}

} // namespace ReadingsCommands
