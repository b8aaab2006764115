#include "AuditCommand.h"

#include "CliContext.h"
#include "ExitCode.h"

#include "app/Ansi.h"
#include "db/DatabaseError.h"

namespace {

int auditoria(CliContext& ctx, const CliArgs& args)
{
    if (!args.Positional().isEmpty() || !args.Has(QStringLiteral("desde")) || !args.Has(QStringLiteral("hasta")))
        return ctx.UsageError();
    QDate desde, hasta;
    if (!ctx.ParseDate(QStringLiteral("--desde"), args.Value(QStringLiteral("desde")), &desde) ||
        !ctx.ParseDate(QStringLiteral("--hasta"), args.Value(QStringLiteral("hasta")), &hasta))
        return ExitCode::Usage;
    const int r = ctx.Begin(Command::Auditoria);
    if (r != CliContext::Continue) return r;
    ctx.Audit(Commands::Caption(Command::Auditoria));
    AuditRecords records;
    try {
        records = ctx.State().Audit.GetRecords(desde, hasta);
    } catch (const DatabaseError& e) {
        return ctx.Fail(QStringLiteral("No se pudo leer la auditoría: %1").arg(e.Message()), ExitCode::Failed);
    }
    if (records.TooMany) ctx.Console().Err(QStringLiteral("Existen mas de 5000 elementos, se mostrarán solo los últimos."));
    for (const AuditRow& row : records.Rows)
        ctx.Console().OutAnsi(row.Fecha.trimmed() + '\t' + row.Descripcion.trimmed() + '\t' + row.Usuario.trimmed());
    return ExitCode::Done;
}

} // namespace

namespace AuditCommand {

CliCommand Command()
{
    return {QStringLiteral("auditoria"), QStringLiteral("lista la auditoría de un período"),
            QStringLiteral("Uso: quento-cli [--carpeta DIR] --usuario NOMBRE auditoria --desde AAAA-MM-DD\n"
                           "       --hasta AAAA-MM-DD"),
            QStringLiteral("Escribe las acciones registradas entre las 00:00 del primer día y las 23:59 del\n"
                           "último, una por línea: fecha, descripción y usuario separados por un tabulador.\n"
                           "Sólo para el nivel Administrador.\n"),
            {{QStringLiteral("desde"), true}, {QStringLiteral("hasta"), true}},
            auditoria};
}

} // namespace AuditCommand
