/*
 * Lists the audit entries between two dates, as JSON or as tab-separated lines. The anonymous
 * function does the work and Command() hands it out inside a CliCommand, so the tool reaches it
 * only through that record's Run field. Control passes through argument checks, ctx.Begin, the
 * audit call and the query before anything is printed. Results go to standard output, while the
 * notice that the list was cut goes to standard error.
 */
#include "AuditCommand.h"

#include "CliContext.h"
#include "ExitCode.h"
#include "JsonOutput.h"

#include "app/Ansi.h"
#include "db/DatabaseError.h"

#include <QDateTime>

namespace {

int auditoria(CliContext& ctx, const CliArgs& args)
{
    // Both dates are mandatory and no bare words are accepted. This is settled before ctx.Begin,
    // so a wrong call ends without starting the command.
    if (!args.Positional().isEmpty() || !args.Has(QStringLiteral("desde")) || !args.Has(QStringLiteral("hasta")))
        return ctx.UsageError();
    QDate desde, hasta;
    if (!ctx.ParseDate(QStringLiteral("--desde"), args.Value(QStringLiteral("desde")), &desde) ||
        !ctx.ParseDate(QStringLiteral("--hasta"), args.Value(QStringLiteral("hasta")), &hasta))
        return ExitCode::Usage;
    const int r = ctx.Begin(Command::Auditoria);
    // Continue is the one value that lets the command go on; any other is already the exit status.
    if (r != CliContext::Continue) return r;
    // Comes before the query, so the call is made even when the read then fails.
    ctx.Audit(Commands::Caption(Command::Auditoria));
    AuditRecords records;
    try {
        records = ctx.State().Audit.GetRecords(desde, hasta);
    } catch (const DatabaseError& e) {
        return ctx.Fail(QStringLiteral("No se pudo leer la auditoría: %1").arg(e.Message()), ExitCode::Failed);
    }
    // Sent to standard error to keep the JSON parseable; there the same fact travels as
    // "incompleta".
    if (records.TooMany) ctx.Console().Err(QStringLiteral("Existen mas de 5000 elementos, se mostrarán solo los últimos."));
    if (args.Has(QStringLiteral("json"))) {
        QJsonArray list;
        for (const AuditRow& row : records.Rows) {
            // The stored "MM-dd-yyyy HH:mm:ss" as an ISO moment; a line whose date does not read
            // keeps its text, so that nothing of the trail is hidden.
            const QString stored = Ansi::ToUnicode(row.Fecha.trimmed());
            // For example, "03-15-2024 08:05:00" is printed as "2024-03-15T08:05:00".
            const QDateTime moment = QDateTime::fromString(stored, QStringLiteral("MM-dd-yyyy HH:mm:ss"));
            list.append(QJsonObject{
                {QStringLiteral("momento"), moment.isValid() ? moment.toString(Qt::ISODate) : stored},
                {QStringLiteral("descripcion"), Ansi::ToUnicode(row.Descripcion.trimmed())},
                {QStringLiteral("usuario"), Ansi::ToUnicode(row.Usuario.trimmed())}});
        }
        JsonOutput::Print(ctx.Console(),
                          QJsonObject{{QStringLiteral("auditoria"), list}, {QStringLiteral("incompleta"), records.TooMany}});
        return ExitCode::Done;
    }
    // The fields are joined as stored bytes and OutAnsi converts the finished line once. Unlike
    // the JSON, the date keeps its stored month-first form.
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
                           "       --hasta AAAA-MM-DD [--json]"),
            QStringLiteral("Escribe las acciones registradas entre las 00:00 del primer día y las 23:59 del\n"
                           "último, una por línea: fecha, descripción y usuario separados por un tabulador.\n"
                           "Sólo para el nivel Administrador. Con más de 5000, sólo las últimas, y lo dice.\n"
                           "\n"
                           "  --json               la lista como {\"auditoria\":[{\"momento\" (AAAA-MM-DDTHH:MM:SS),\n"
                           "                       \"descripcion\", \"usuario\"}], \"incompleta\"} (true cuando\n"
                           "                       quedaron afuera las más antiguas)\n"),
            {{QStringLiteral("desde"), true}, {QStringLiteral("hasta"), true}, {QStringLiteral("json"), false}},
            auditoria};
}

} // namespace AuditCommand
