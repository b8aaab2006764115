/*
 * Turns the options and folder data shared by the listing commands into values they can use.
 * Results leave through the pointer arguments, so a caller tests the return against
 * CliContext::Continue before using them.
 */
#include "ListingOptions.h"

#include "CliArgs.h"
#include "CliContext.h"
#include "ExitCode.h"

#include "app/CsvCells.h"
#include "app/OwnFiles.h"
#include "session/ProcessState.h"
#include "tags/ClsTarjetas.h"
#include "tags/TagBaseError.h"

namespace ListingOptions {

int Separator(CliContext& ctx, const CliArgs& args, bool csv, char* separator)
{
    *separator = 0;
    if (!args.Has(QStringLiteral("separador"))) return CliContext::Continue;
    // Tested before the value is parsed, so with another format even a valid separator is a usage
    // error.
    if (!csv) return ctx.Fail(QStringLiteral("--separador sólo vale con --formato csv"), ExitCode::Usage);
    if (!CsvCells::ParseSeparator(args.Value(QStringLiteral("separador")), separator))
        return ctx.Fail(QStringLiteral("--separador es punto-y-coma, coma o tab"), ExitCode::Usage);
    return CliContext::Continue;
}

int Target(CliContext& ctx, const QString& path, QString* target)
{
    const QString refusal = OwnFiles::RefusalToWrite(path, ctx.State().StartFolder(), target);
    return refusal.isEmpty() ? CliContext::Continue : ctx.Fail(refusal, ExitCode::Failed);
}

int LoadTagBase(CliContext& ctx, ClsTarjetas* tagBase)
{
    tagBase->Iniciar(ctx.State().FilePath(QStringLiteral("quento.tar")));
    try {
        // Iniciar names the file first. A failed load throws, and becomes an exit code here so
        // callers need no handler for TagBaseError.
        tagBase->CargarTarjetas();
    } catch (const TagBaseError& e) {
        return ctx.Fail(QStringLiteral("No se pudo leer la base de tags: %1").arg(QString::fromUtf8(e.what())),
                        ExitCode::Failed);
    }
    return CliContext::Continue;
}

} // namespace ListingOptions
