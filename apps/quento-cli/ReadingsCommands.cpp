#include "ReadingsCommands.h"

#include "CliContext.h"
#include "ExitCode.h"

#include "app/Ansi.h"
#include "app/OwnFiles.h"
#include "readings/ClsReader.h"
#include "tags/ClsTarjetas.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace {

const QString kDesde = QStringLiteral("desde");
const QString kHasta = QStringLiteral("hasta");

bool dateRange(CliContext& ctx, const CliArgs& args, QDate* desde, QDate* hasta)
{
    if (!args.Has(kDesde) || !args.Has(kHasta)) {
        ctx.Console().Err(QStringLiteral("Faltan --desde AAAA-MM-DD y --hasta AAAA-MM-DD"));
        return false;
    }
    return ctx.ParseDate(QStringLiteral("--desde"), args.Value(kDesde), desde) &&
           ctx.ParseDate(QStringLiteral("--hasta"), args.Value(kHasta), hasta);
}

// One line of the report file: tag, date, time, collector and, when there is one, the description.
QByteArray reportLine(const ReportRow& row, const QByteArray& d)
{
    QByteArray line = row.Tag + d + row.Fecha + d + row.Hora + d + row.Reloj;
    if (!row.Descripcion.trimmed().isEmpty()) line += d + row.Descripcion;
    return line;
}

int informe(CliContext& ctx, const CliArgs& args)
{
    if (!args.Positional().isEmpty())
        return ctx.Fail(QStringLiteral("informe no lleva argumentos sueltos: %1").arg(args.Positional().join(' ')),
                        ExitCode::Usage);
    ReportFilter filter;
    if (!dateRange(ctx, args, &filter.Desde, &filter.Hasta)) return ExitCode::Usage;
    if (args.Has(QStringLiteral("hora-desde")) &&
        !ctx.ParseTime(QStringLiteral("--hora-desde"), args.Value(QStringLiteral("hora-desde")), &filter.HoraInicial))
        return ExitCode::Usage;
    if (args.Has(QStringLiteral("hora-hasta")) &&
        !ctx.ParseTime(QStringLiteral("--hora-hasta"), args.Value(QStringLiteral("hora-hasta")), &filter.HoraFinal))
        return ExitCode::Usage;
    if (args.Has(QStringLiteral("adquisidor"))) {
        const QString id = args.Value(QStringLiteral("adquisidor")).trimmed();
        if (!QRegularExpression(QStringLiteral("^[0-9A-Za-z]$")).match(id).hasMatch())
            return ctx.Fail(QStringLiteral("--adquisidor es la identificación del adquisidor: un carácter 0-9, A-Z o a-z"),
                            ExitCode::Usage);
        filter.Identificacion = id.toLatin1();
    }
    if (args.Has(QStringLiteral("tag"))) {
        const QString t = args.Value(QStringLiteral("tag")).trimmed();
        if (!QRegularExpression(QStringLiteral("^[0-9A-Fa-f]+$")).match(t).hasMatch())
            return ctx.Fail(QStringLiteral("El número de tag es erróneo"), ExitCode::Usage);
        filter.Tag = t.toLatin1();
    }
    filter.Novedad = args.Has(QStringLiteral("novedad"));
    filter.Resaltar = args.Has(QStringLiteral("resaltar"));
    const bool toFile = args.Has(QStringLiteral("guardar"));
    const QString path = args.Value(QStringLiteral("guardar")).trimmed();
    if (toFile && path.isEmpty())
        return ctx.Fail(QStringLiteral("El nombre del archivo no puede quedar vacio"), ExitCode::Usage);
    if (!toFile && args.Has(QStringLiteral("reemplazar")))
        return ctx.Fail(QStringLiteral("--reemplazar sólo vale con --guardar"), ExitCode::Usage);

    const int r = ctx.Begin(Command::InformeDeLecturas);
    if (r != CliContext::Continue) return r;
    ctx.Audit(Commands::Caption(Command::InformeDeLecturas));
    ProcessState& st = ctx.State();
    if (toFile) {
        const QString refusal = OwnFiles::RefusalToWrite(path, st.StartFolder());
        if (!refusal.isEmpty()) return ctx.Fail(refusal, ExitCode::Failed);
    }
    if (filter.Tag.size() > st.Cfg.Longtag)
        return ctx.Fail(QStringLiteral("El número de tag es erróneo (más de %1 dígitos)").arg(st.Cfg.Longtag),
                        ExitCode::Usage);

    ClsTarjetas tagBase;
    tagBase.Iniciar(st.FilePath(QStringLiteral("quento.tar")));
    try {
        tagBase.CargarTarjetas();
    } catch (const TagBaseError& e) {
        return ctx.Fail(QStringLiteral("No se pudo leer la base de tags: %1").arg(QString::fromUtf8(e.what())),
                        ExitCode::Failed);
    }
    ClsReader reader(st.Db, st.Engine, st.Cfg, st.StartFolder());
    const ReportRows rows = reader.GetRecords(filter, tagBase);
    if (!rows.Error.isEmpty()) return ctx.Fail(rows.Error, ExitCode::Failed);
    if (rows.TooMany) ctx.Console().Err(QStringLiteral("Existen mas de 5000 elementos, se mostrarán solo los últimos."));

    const QByteArray& d = st.Cfg.Delimitador;
    if (!toFile) {
        for (const ReportRow& row : rows.Rows) ctx.Console().OutAnsi(reportLine(row, d));
        return ExitCode::Done;
    }
    if (rows.Rows.isEmpty()) return ctx.Fail(QStringLiteral("No existen datos para guardar"), ExitCode::NothingToDo);
    QByteArray bytes;
    for (const ReportRow& row : rows.Rows) bytes += reportLine(row, d) + "\r\n";
    QFile file(path);
    const QIODevice::OpenMode mode =
        QIODevice::WriteOnly | (args.Has(QStringLiteral("reemplazar")) ? QIODevice::Truncate : QIODevice::Append);
    if (!file.open(mode) || file.write(bytes) != bytes.size() || !file.flush())
        return ctx.Fail(QStringLiteral("No se pudo grabar %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()),
                        ExitCode::Failed);
    file.close();
    return ExitCode::Done;
}

int borrarBase(CliContext& ctx, const CliArgs& args)
{
    if (!args.Positional().isEmpty())
        return ctx.Fail(QStringLiteral("Uso: quento-cli borrar-base --desde AAAA-MM-DD --hasta AAAA-MM-DD"),
                        ExitCode::Usage);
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
    ctx.Audit("Borrar base de datos:&Borrar");
    ctx.Console().Out(QStringLiteral("Total %1").arg(n));
    return ExitCode::Done;
}

} // namespace

namespace ReadingsCommands {

QList<CliCommand> All()
{
    return {
        {QStringLiteral("informe"), QStringLiteral("lista las lecturas guardadas en la base de datos"),
         QStringLiteral(
             "Uso: quento-cli [--carpeta DIR] --usuario NOMBRE informe --desde AAAA-MM-DD --hasta AAAA-MM-DD\n"
             "       [--hora-desde HH:MM] [--hora-hasta HH:MM] [--adquisidor C] [--tag T]\n"
             "       [--novedad] [--resaltar] [--guardar ARCHIVO [--reemplazar]]\n"
             "\n"
             "Escribe las lecturas del período, una por línea: tag, fecha, hora, adquisidor y,\n"
             "si la hay, la descripción, separados por el delimitador configurado.\n"
             "\n"
             "  --desde, --hasta     primer y último día\n"
             "  --hora-desde HH:MM   hora del primer día (00:00)\n"
             "  --hora-hasta HH:MM   hora del último día (23:59)\n"
             "  --adquisidor C       sólo el adquisidor de identificación C\n"
             "  --tag T              sólo el tag T (hexadecimal)\n"
             "  --novedad            sólo los tags marcados como novedad\n"
             "  --resaltar           sólo los tags marcados para resaltar\n"
             "  --guardar ARCHIVO    agrega las líneas al archivo (fin de línea CR LF,\n"
             "                       Windows-1252) en lugar de escribirlas en la salida\n"
             "  --reemplazar         con --guardar: reemplaza el archivo si existe\n"
             "\n"
             "Se muestran a lo sumo las últimas 5001 lecturas. Con --guardar y ninguna lectura,\n"
             "el estado de salida es 4 y el archivo no se toca.\n"),
         {{QStringLiteral("desde"), true},
          {QStringLiteral("hasta"), true},
          {QStringLiteral("hora-desde"), true},
          {QStringLiteral("hora-hasta"), true},
          {QStringLiteral("adquisidor"), true},
          {QStringLiteral("tag"), true},
          {QStringLiteral("novedad"), false},
          {QStringLiteral("resaltar"), false},
          {QStringLiteral("guardar"), true},
          {QStringLiteral("reemplazar"), false}},
         informe},
        {QStringLiteral("borrar-base"), QStringLiteral("borra de la base de datos las lecturas de un período"),
         QStringLiteral("Uso: quento-cli [--carpeta DIR] --usuario NOMBRE borrar-base --desde AAAA-MM-DD\n"
                        "       --hasta AAAA-MM-DD\n"
                        "\n"
                        "Borra de la base de datos las lecturas desde las 00:00 del primer día hasta las\n"
                        "23:59 del último, sin preguntar, y escribe \"Total N\" con las borradas. Los\n"
                        "archivos de lecturas no se tocan. Sólo para el nivel Administrador.\n"),
         {{QStringLiteral("desde"), true}, {QStringLiteral("hasta"), true}},
         borrarBase},
    };
}

} // namespace ReadingsCommands
