/*
 * Exports the tag base to a CSV file or merges a CSV file into it. baseTags checks the words and
 * options, asks ctx.Begin for permission and passes control to exportar or importar. Both read the
 * stored base through load, which separates a base that cannot be loaded from one that loads with
 * damage. An export refuses a damaged base; an import accepts it only when the base is to be
 * replaced. An import parses the whole file before it touches the base, so a bad row leaves the
 * base as it was.
 */
#include "TagBaseCommand.h"

#include "CliContext.h"
#include "ExitCode.h"

#include "app/CsvCells.h"
#include "app/IoError.h"
#include "app/OwnFiles.h"
#include "reports/ReportFile.h"
#include "tags/ClsTarjetas.h"
#include "tags/TagCsv.h"

#include <QIODevice>

namespace {

// As many bad rows as the editor lists; the count of the others follows.
constexpr int kListedErrors = 20;

// The base's entries as the editor lists them: file order, the entries without a tag left out.
// False after the failure was reported.
bool load(CliContext& ctx, ClsTarjetas& base, std::vector<TagEntry>* entries, QString* damage)
{
    // Two kinds of trouble leave here differently: an exception is reported at once and gives
    // false, while damage gives true with a text in *damage, and the caller decides whether to go
    // on.
    const QString path = ctx.State().FilePath(QStringLiteral("quento.tar"));
    base.Iniciar(path);
    try {
        base.CargarTarjetas();
    } catch (const TagBaseError& e) {
        ctx.Fail(QStringLiteral("No se pudo leer la base de tags: %1").arg(QString::fromLocal8Bit(e.what())),
                 ExitCode::Failed);
        return false;
    }
    *damage = ClsTarjetas::DamageOf(path);
    // Table() is called on the class and not on base, so it has to be read after CargarTarjetas
    // has succeeded.
    for (const TagEntry& e : ClsTarjetas::Table())
        if (e.Tarjeta > 0) entries->push_back(e);
    return true;
}

// Nothing is written until the target, the base and its damage text have all been checked, so an
// existing file at the target survives those refusals.
int exportar(CliContext& ctx, const QString& path, char separator)
{
    ProcessState& st = ctx.State();
    // Judged and then written at the same resolved path.
    QString target;
    const QString refusal = OwnFiles::RefusalToWrite(path, st.StartFolder(), &target);
    if (!refusal.isEmpty()) return ctx.Fail(refusal, ExitCode::Failed);
    ClsTarjetas base;
    std::vector<TagEntry> entries;
    QString damage;
    if (!load(ctx, base, &entries, &damage)) return ExitCode::Failed;
    // A list taken from a damaged base would look complete to whoever opens it, so no file is
    // written.
    if (!damage.isEmpty()) return ctx.Fail(damage, ExitCode::Failed);
    // A separator of 0 means the option was absent, and the configured SeparadorPlanilla takes its
    // place.
    const QByteArray bytes =
        TagCsv::Export(entries, st.Cfg.Longtag, separator ? separator : st.Cfg.SeparadorPlanilla);
    QString error;
    if (!ReportFile::Write(
            target, ReportFile::Mode::Replace,
            [&bytes](QIODevice& out, QString*) { return out.write(bytes) == bytes.size(); }, &error))
        return ctx.Fail(error, ExitCode::Failed);
    // Audited after the write, so a failed export leaves no such line.
    ctx.Audit("Base de Tags:&Exportar");
    ctx.Console().Out(QStringLiteral("Tags exportados (%1) a %2").arg(entries.size()).arg(path));
    return ExitCode::Done;
}

// The order protects the base: read and parse the file, load the base, merge in memory, audit, and
// save last. A return before GrabarEntradas leaves the stored base unchanged.
int importar(CliContext& ctx, const QString& path, bool replace)
{
    // The database is never opened as a list (it would drop this process's locks on it).
    if (const QString refusal = OwnFiles::RefusalToRead(path, ctx.StartFolder()); !refusal.isEmpty())
        return ctx.Fail(refusal, ExitCode::Failed);
    QByteArray bytes;
    QString unread;
    if (!IoError::ReadWhole(path, &bytes, &unread)) return ctx.Fail(unread, ExitCode::Failed);
    TagCsv::Imported imported = TagCsv::Import(bytes);
    // One bad row refuses the whole file; the message lists up to kListedErrors rows.
    if (!imported.errors.isEmpty()) return ctx.Fail(TagCsv::Refusal(imported, path, kListedErrors), ExitCode::Failed);
    // A readable file without entries ends with NothingToDo, also with --reemplazar, so an empty
    // list cannot wipe the base.
    if (imported.entries.empty())
        return ctx.Fail(QStringLiteral("El archivo no tiene tags para importar"), ExitCode::NothingToDo);
    ClsTarjetas base;
    std::vector<TagEntry> entries;
    QString damage;
    // Loaded even when replacing, since Merge receives the old entries too. An exception therefore
    // stops a replacement as well; only the damage text can be overridden.
    if (!load(ctx, base, &entries, &damage)) return ExitCode::Failed;
    // Adding to a base that could not be read would drop its entries without saying so.
    if (!damage.isEmpty() && !replace)
        return ctx.Fail(damage + QStringLiteral("\nCon --reemplazar la base se reemplaza por el archivo (se guarda "
                                                "una copia de la anterior)."),
                        ExitCode::Failed);
    // The result is left in entries, which is what gets saved below; merged is kept for the
    // closing message. imported.entries is moved from here and must not be read again.
    const TagCsv::Merged merged = TagCsv::Merge(entries, std::move(imported.entries), replace);
    // Runs before the save so that a change which cannot be audited is not made.
    const int audited = ctx.AuditBeforeChange("Base de Tags:&Importar");
    if (audited != CliContext::Continue) return audited;
    if (base.GrabarEntradas(entries) != 1)
        return ctx.Fail(QStringLiteral("No se pudo grabar la base de tags: %1").arg(base.LastError()), ExitCode::Failed);
    // Goes to standard error, which leaves standard output with just the outcome.
    if (!base.KeptAside().isEmpty())
        ctx.Console().Err(QStringLiteral("La base de tags anterior se guardó en %1").arg(base.KeptAside()));
    ctx.Console().Out(TagCsv::Outcome(merged, imported.encoding));
    return ExitCode::Done;
}

int baseTags(CliContext& ctx, const CliArgs& args)
{
    const QStringList& pos = args.Positional();
    const QString verb = pos.value(0);
    if (pos.size() != 2 || (verb != QLatin1String("exportar") && verb != QLatin1String("importar")))
        return ctx.UsageError();
    const QString path = pos[1].trimmed();
    if (path.isEmpty()) return ctx.Fail(QStringLiteral("El nombre del archivo no puede quedar vacio"), ExitCode::Usage);
    const bool exporting = verb == QLatin1String("exportar");
    char separator = 0; // none given: the folder's setting
    // An option that does not fit the verb is refused instead of ignored, so "importar X
    // --separador coma" ends with a usage error.
    if (args.Has(QStringLiteral("separador"))) {
        if (!exporting) return ctx.Fail(QStringLiteral("--separador sólo vale con exportar"), ExitCode::Usage);
        if (!CsvCells::ParseSeparator(args.Value(QStringLiteral("separador")), &separator))
            return ctx.Fail(QStringLiteral("--separador es punto-y-coma, coma o tab"), ExitCode::Usage);
    }
    if (exporting && args.Has(QStringLiteral("reemplazar")))
        return ctx.Fail(QStringLiteral("--reemplazar sólo vale con importar"), ExitCode::Usage);
    // Reached with well-formed arguments only, so a mistyped command ends before Begin.
    const int r = ctx.Begin(Command::BaseDeTags);
    if (r != CliContext::Continue) return r;
    return exporting ? exportar(ctx, path, separator) : importar(ctx, path, args.Has(QStringLiteral("reemplazar")));
}

} // namespace

namespace TagBaseCommand {

CliCommand Command()
{
    // The flag beside each option tells whether it takes a value: separador does, reemplazar
    // stands alone.
    return {QStringLiteral("base-tags"), QStringLiteral("exporta o importa la base de tags como planilla CSV"),
            QStringLiteral(
                "Uso: quento-cli [--carpeta DIR] --usuario NOMBRE base-tags exportar|importar ARCHIVO\n"
                "       [--separador punto-y-coma|coma|tab] [--reemplazar]"),
            QStringLiteral(
                "exportar escribe la base de tags (quento.tar) en ARCHIVO como la exporta la\n"
                "Base de Tags: UTF-8, columnas Tag, Descripción, Grupo, Resaltar, Novedad y\n"
                "Legajo. importar lee un archivo así, en UTF-8 o en Windows-1252 (dice cuál\n"
                "leyó), y agrega sus tags a la base (los que ya están se actualizan); si una\n"
                "fila tiene errores no importa nada y las lista por línea. Para los niveles\n"
                "Avanzado y Administrador.\n"
                "\n"
                "  --separador S        con exportar: el separador de columnas, punto-y-coma,\n"
                "                       coma o tab; sin la opción, el de quento.ini ([PLANILLA]\n"
                "                       SEPARADOR, \";\" si no está)\n"
                "  --reemplazar         con importar: la base queda sólo con los tags del archivo\n"),
            {{QStringLiteral("separador"), true}, {QStringLiteral("reemplazar"), false}},
            baseTags};
}

} // namespace TagBaseCommand
