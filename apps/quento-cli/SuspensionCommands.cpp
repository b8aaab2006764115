/*
 * Enables or suspends tags on a collector: one typed tag, the tags of a list file, or a total
 * enable. Each handler checks its arguments first, then calls BeginCollector, and only after
 * Continue makes a CollectorSession on the context's state and sends the change. A result other
 * than Continue ends the command and becomes its exit code. Refusals and failures are returned
 * through ctx.Fail with the exit code that fits them. The last function ties the handlers to their
 * names, help texts and shared option.
 */
#include "SuspensionCommands.h"

#include "CliContext.h"
#include "CollectorCommands.h"
#include "ExitCode.h"

#include "app/Ansi.h"
#include "app/OwnFiles.h"
#include "tags/SuspensionFile.h"
#include "session/CollectorSession.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace {

// Shared start of three refusals in tag(): alone for text that is not hexadecimal, with a suffix
// for too many digits or for a number the collector's type does not take.
const QString kTagError = QStringLiteral("El número de tag es erróneo");

enum Operation { kNone, kEnable, kSuspend };

// The match is exact and case-sensitive, so "Habilitar" gives kNone, and so does the empty string
// that stands for a missing word.
Operation operationOf(const QString& word)
{
    if (word == QLatin1String("habilitar")) return kEnable;
    if (word == QLatin1String("inhabilitar")) return kSuspend;
    return kNone;
}

// The checks come in two rounds: what the text alone can show is tested before BeginCollector,
// what depends on the configuration or on the collector's number type after it.
int tag(CliContext& ctx, const CliArgs& args)
{
    const QStringList& pos = args.Positional();
    // value(0) gives an empty string when there are no arguments, so the word may be read before
    // the count is checked.
    const Operation op = operationOf(pos.value(0));
    if (pos.size() != 2 || op == kNone) return ctx.UsageError();
    const QString typed = pos[1].trimmed();
    if (typed.isEmpty()) return ctx.Fail(QStringLiteral("Debe Especifiar el número de Tag"), ExitCode::Usage);
    // Hexadecimal passes here whatever the collector uses: "1A2F" goes on, "0x1F" and "12-4" do
    // not. ParseNumber applies the collector's own type later.
    if (!QRegularExpression(QStringLiteral("^[0-9A-Fa-f]+$")).match(typed).hasMatch())
        return ctx.Fail(kTagError, ExitCode::Usage);

    const int r = ctx.BeginCollector(Command::SuspensionDeTags, args);
    if (r != CliContext::Continue) return r;
    ProcessState& st = ctx.State();
    // The tag box holds at most the configured digit count.
    if (typed.size() > st.Cfg.Longtag)
        return ctx.Fail(kTagError + QStringLiteral(" (más de %1 dígitos)").arg(st.Cfg.Longtag), ExitCode::Usage);
    // The session comes before the parsing because the same digits are different numbers in
    // decimal and in hexadecimal, and TagNumberType tells which one applies.
    CollectorSession session(st);
    quint32 number = 0;
    if (!SuspensionFile::ParseNumber(typed.toLatin1(), session.TagNumberType(), &number))
        return ctx.Fail(kTagError + QStringLiteral(" (el adquisidor usa números decimales)"), ExitCode::Usage);
    // kNone has already left through UsageError, so anything but kEnable means suspend here.
    if (!(op == kEnable ? session.Enable(number) : session.Suspend(number)))
        return ctx.Fail(op == kEnable ? QStringLiteral("No se pudo habilitar el tag especificado")
                                      : QStringLiteral("No se pudo inhabilitar"),
                        ExitCode::Failed);
    return ExitCode::Done;
}

int tags(CliContext& ctx, const CliArgs& args)
{
    const QStringList& pos = args.Positional();
    const Operation op = operationOf(pos.value(0));
    if (pos.size() != 2 || op == kNone) return ctx.UsageError();
    const QString path = pos[1].trimmed();
    if (path.isEmpty()) return ctx.Fail(QStringLiteral("El nombre del archivo no puede quedar vacio"), ExitCode::Usage);
    // Reading the database as a file would drop this process's locks on it.
    if (const QString refusal = OwnFiles::RefusalToRead(path, ctx.StartFolder()); !refusal.isEmpty())
        return ctx.Fail(refusal, ExitCode::Failed);

    const int r = ctx.BeginCollector(Command::SuspensionDeTags, args);
    if (r != CliContext::Continue) return r;
    CollectorSession session(ctx.State());
    // isFile is false for a folder as well as for a missing path, so both stop here before Read is
    // tried.
    if (!QFileInfo(path).isFile())
        return ctx.Fail(QStringLiteral("El nombre del archivo no puede quedar vacio: %1 no existe").arg(path),
                        ExitCode::Failed);
    QList<QByteArray> wire;
    QString error;
    if (!SuspensionFile::Read(path, session.TagNumberType(), &wire, &error))
        return ctx.Fail(QStringLiteral("No se pudo leer %1: %2").arg(path, error), ExitCode::Failed);
    const CollectorSession::ListResult sent = session.SendTags(op == kEnable, wire, Ansi::FromUnicode(QFileInfo(path).fileName()));
    // A failure can come after part of the list went out. Nothing here takes those tags back, so
    // the message carries their number.
    if (!sent.Result)
        return ctx.Fail(QStringLiteral("Se ha producido un error (tags enviadas antes del error: %1)").arg(sent.Sent),
                        ExitCode::Failed);
    ctx.Console().Out(QStringLiteral("Tags enviadas (%1)").arg(sent.Sent));
    return ExitCode::Done;
}

// Takes no tag, and an extra word is a usage error instead of being ignored: "habilitacion-total
// 123" must not enable everything when one tag was meant.
int habilitacionTotal(CliContext& ctx, const CliArgs& args)
{
    if (!args.Positional().isEmpty()) return ctx.UsageError();
    const int r = ctx.BeginCollector(Command::SuspensionDeTags, args);
    if (r != CliContext::Continue) return r;
    if (!CollectorSession(ctx.State()).EnableAll())
        return ctx.Fail(QStringLiteral("No se pudo realizar la habilitación total"), ExitCode::Failed);
    return ExitCode::Done;
}

} // namespace

namespace SuspensionCommands {

QList<CliCommand> All()
{
    // The handlers do not read this option themselves; they hand the whole argument set to
    // BeginCollector.
    const QList<CliOption> o{CollectorCommands::PositionOption()};
    return {
        {QStringLiteral("tag"), QStringLiteral("habilita o suspende un tag en el adquisidor"),
         QStringLiteral("Uso: quento-cli [--carpeta DIR] --usuario NOMBRE tag habilitar|inhabilitar TAG\n"
                        "       [--adquisidor POS]"),
         QStringLiteral("Habilita o inhabilita (suspende) el tag TAG en el adquisidor. TAG se escribe\n"
                        "en hexadecimal, con hasta LONGTOUCH dígitos; si el adquisidor usa números\n"
                        "decimales (tipo de número distinto de 2), sólo con dígitos 0-9.\n"
                        "\n") +
             kPositionHelp,
         o, tag},
        {QStringLiteral("tags"), QStringLiteral("habilita o suspende los tags de un archivo de suspendidos"),
         QStringLiteral("Uso: quento-cli [--carpeta DIR] --usuario NOMBRE tags habilitar|inhabilitar ARCHIVO\n"
                        "       [--adquisidor POS]"),
         QStringLiteral("Envía al adquisidor, uno por uno, los tags del archivo (*.sus: números separados\n"
                        "por fin de línea o coma; se saltan los de dos caracteres o menos y los que no\n"
                        "son números). Escribe \"Tags enviadas (N)\". Ante el primer rechazo se detiene;\n"
                        "los tags ya enviados quedan enviados.\n"
                        "\n") +
             kPositionHelp,
         o, tags},
        {QStringLiteral("habilitacion-total"), QStringLiteral("habilita todos los tags suspendidos"),
         QStringLiteral("Uso: quento-cli [--carpeta DIR] --usuario NOMBRE habilitacion-total [--adquisidor POS]"),
         QStringLiteral("Habilita en el adquisidor todos los tags suspendidos.\n"
                        "\n") +
             kPositionHelp,
         o, habilitacionTotal},
    };
}

} // namespace SuspensionCommands
