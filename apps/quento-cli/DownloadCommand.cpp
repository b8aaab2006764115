#include "DownloadCommand.h"

#include "CliContext.h"
#include "CliSignals.h"
#include "CollectorCommands.h"
#include "ExitCode.h"

#include "app/Ansi.h"
#include "app/Clock.h"
#include "app/OwnFiles.h"
#include "readings/ClsReader.h"
#include "readings/DownloadLock.h"
#include "readings/DownloadTarget.h"
#include "readings/SafeErase.h"
#include "transport/ResultCode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Relative folders count from `base`; the result ends with a separator.
QString folderFrom(const QString& text, const QString& base)
{
    QString f = text.trimmed();
    if (f.isEmpty()) return base;
    f = QDir::fromNativeSeparators(f);
    if (QDir::isRelativePath(f)) f = QDir(base).absoluteFilePath(f);
    f = QDir::cleanPath(f);
    return f.endsWith(QLatin1Char('/')) ? f : f + QLatin1Char('/');
}

int descargar(CliContext& ctx, const CliArgs& args)
{
    if (!args.Positional().isEmpty())
        return ctx.Fail(QStringLiteral("Uso: quento-cli descargar [opciones]"), ExitCode::Usage);
    QByteArray givenName;
    const bool nameGiven = args.Has(QStringLiteral("archivo"));
    if (nameGiven) {
        if (!ctx.ToAnsi(QStringLiteral("--archivo"), args.Value(QStringLiteral("archivo")).trimmed(), &givenName))
            return ExitCode::Usage;
        if (givenName.isEmpty())
            return ctx.Fail(QStringLiteral("El nombre del archivo no puede quedar vacio"), ExitCode::Usage);
        if (givenName.contains('/'))
            return ctx.Fail(QStringLiteral("--archivo es un nombre de archivo; la carpeta va en --directorio"),
                            ExitCode::Usage);
    }

    int r = ctx.Begin(Command::DescargaDeDatos);
    // Erasing afterwards needs the erase command's level too, checked before anything is read.
    if (r == CliContext::Continue && args.Has(QStringLiteral("borrar-despues"))) r = ctx.Begin(Command::BorrarLecturas);
    if (r == CliContext::Continue) r = ctx.SelectCollector(args);
    if (r != CliContext::Continue) return r;
    ProcessState& st = ctx.State();
    // The readings go to the database: a locked or read-only one must stop us before the collector is read.
    if (!ctx.Audit(Commands::Caption(Command::DescargaDeDatos)))
        return ctx.Fail(QStringLiteral("No se pudo escribir en la base de datos (¿la usa otro programa?)"),
                        ExitCode::Failed);

    const int position = ctx.SelectedPosition();
    DownloadTarget target;
    if (position >= 1 && position <= ClsListaRelojes::kSlots)
        target = DownloadTarget::Propose(st.Registry, Clock::Now());
    else
        target.Name = "devdat.txt";
    // Without a folder the desktop's folder list stays where the program started.
    const QString folder = args.Has(QStringLiteral("directorio"))
                               ? folderFrom(args.Value(QStringLiteral("directorio")), QDir::currentPath())
                               : folderFrom(target.Folder, st.StartFolder());
    const QByteArray name = nameGiven ? givenName : target.Name.trimmed();
    if (name.isEmpty()) return ctx.Fail(QStringLiteral("El nombre del archivo no puede quedar vacio"), ExitCode::Failed);

    const QFileInfo dir(folder);
    if (!dir.isDir())
        return ctx.Fail(QStringLiteral("La carpeta de destino no existe: %1").arg(QDir::toNativeSeparators(folder)),
                        ExitCode::Failed);
    const QString path = folder + Ansi::ToUnicode(name);
    const QString refusal = OwnFiles::RefusalToDownload(folder, Ansi::ToUnicode(name), st.StartFolder());
    if (!refusal.isEmpty()) return ctx.Fail(refusal, ExitCode::Failed);
    const QFileInfo file(path);
    if (file.exists() ? !file.isWritable() : !dir.isWritable())
        return ctx.Fail(QStringLiteral("No se puede escribir en %1").arg(QDir::toNativeSeparators(path)),
                        ExitCode::Failed);

    const qint16 dedupe = (args.Has(QStringLiteral("eliminar-repetidos")) || st.Cfg.EliminarDuplicados == 1) ? 1 : 0;
    const bool replace = args.Has(QStringLiteral("reemplazar")) && file.exists();

    int totales = 0, leidas = 0, erroneas = 0, grabadas = 0;
    QString message;
    bool noReadings = false;
    ClsReader reader(st.Db, st.Engine, st.Cfg, st.StartFolder());
    QObject::connect(&reader, &ClsReader::dowloading, [&](int reg, int err, int total) {
        leidas = reg;
        erroneas = err;
        totales = total;
        if (CliSignals::Interrupted()) st.Engine.SetCancel(1);
    });
    QObject::connect(&reader, &ClsReader::Grabando, [&](int curr, int) {
        // Ctrl+C stops the pull as the dialog's cancel button does; once saving has begun it
        // runs to its end, so the files and the database agree.
        CliSignals::FinishBeforeStopping();
        grabadas = curr;
    });
    // "Reemplazar" puts the new file in place only once the download is stored, so a
    // download that fails keeps what the file held.
    reader.SetReemplazar(replace);
    QObject::connect(&reader, &ClsReader::LecturasConError,
                     [&](int) { message = QStringLiteral("EXISTEN LECTURAS CON ERRORES."); });
    QObject::connect(&reader, &ClsReader::ErrorDeDescarga,
                     [&]() { message = QStringLiteral("Errores durante la descarga"); });
    QObject::connect(&reader, &ClsReader::NoHayLecturas, [&]() {
        message = QStringLiteral("Adquisidor sin Lecturas");
        noReadings = true;
    });

    const auto lock = DownloadLock::Take(st.StartFolder());
    if (!lock) return ctx.Fail(DownloadLock::BusyText(), ExitCode::Failed);
    st.Engine.SetCancel(CliSignals::Interrupted() ? 1 : 0);
    const qint16 result = reader.BajarRegistros(folder, name, dedupe, 1000);
    st.Engine.SetCancel(0);

    CliConsole& out = ctx.Console();
    out.Out(QStringLiteral("Totales %1").arg(totales));
    out.Out(QStringLiteral("Leídas %1").arg(leidas));
    out.Out(QStringLiteral("Erróneas %1").arg(erroneas));
    out.Out(QStringLiteral("Grabadas %1").arg(grabadas));
    if (!message.isEmpty()) out.Out(message);
    if (!reader.LastWarning().isEmpty()) out.Err(reader.LastWarning());
    if (result == ResultCode::Success && args.Has(QStringLiteral("borrar-despues"))) {
        // The erase writes its audit line first; without it the collector is left as it is.
        const SafeErase::Outcome erase = SafeErase::AfterDownload(
            st.Engine, result, reader.Anunciadas(), reader.Leidas(), [&]() -> QString {
                return ctx.Audit(Commands::Caption(Command::BorrarLecturas))
                           ? QString()
                           : QStringLiteral("no se pudo escribir la auditoría");
            });
        if (erase.Erased)
            out.Out(QStringLiteral("Las lecturas han sido borradas"));
        else
            out.Out(QStringLiteral("No se borró el adquisidor: %1").arg(erase.Reason));
    }
    if (result == ResultCode::Success) return ExitCode::Done;
    if (result == 0 && noReadings) return ExitCode::NothingToDo;
    QString reason = reader.LastError();
    if (reason.isEmpty()) reason = QStringLiteral("el adquisidor no respondió");
    return ctx.Fail(QStringLiteral("No se pudieron descargar las lecturas: %1").arg(reason), ExitCode::Failed);
}

} // namespace

namespace DownloadCommand {

CliCommand Command()
{
    return {QStringLiteral("descargar"), QStringLiteral("descarga las lecturas del adquisidor"),
            QStringLiteral(
                "Uso: quento-cli [--carpeta DIR] --usuario NOMBRE descargar [--adquisidor POS]\n"
                "       [--directorio D] [--archivo NOMBRE] [--reemplazar] [--eliminar-repetidos]\n"
                "       [--borrar-despues]\n"
                "\n"
                "Descarga las lecturas del adquisidor a la base de datos y al archivo de lecturas,\n"
                "y escribe los contadores Totales, Leídas, Erróneas y Grabadas, y el mensaje de la\n"
                "descarga si lo hay. Las lecturas quedan en el adquisidor hasta borrar-lecturas.\n"
                "\n"
                "  --adquisidor POS     el adquisidor de esa posición; sin ella, el seleccionado\n"
                "  --directorio D       carpeta del archivo (por omisión, la del adquisidor);\n"
                "                       relativa a la carpeta actual\n"
                "  --archivo NOMBRE     nombre del archivo (por omisión, el del adquisidor; si es\n"
                "                       un patrón de fecha, el de hoy con \".txt\")\n"
                "  --reemplazar         si el archivo existe, lo vacía antes de grabar; sin esta\n"
                "                       opción las lecturas se agregan al final\n"
                "  --eliminar-repetidos no graba las lecturas repetidas seguidas\n"
                "  --borrar-despues     borra el adquisidor al terminar, solo si todas las lecturas\n"
                "                       anunciadas quedaron grabadas y el adquisidor, consultado de\n"
                "                       nuevo, no tiene lecturas nuevas; si no, dice por qué\n"
                "\n"
                "Una sola descarga a la vez por carpeta: si hay otra en curso, termina con 1.\n"
                "\n"
                "Estado de salida: 0 descargadas, 4 el adquisidor no tiene lecturas, 1 la descarga\n"
                "falló (no se grabó ninguna lectura).\n"),
            {CollectorCommands::PositionOption(),
             {QStringLiteral("directorio"), true},
             {QStringLiteral("archivo"), true},
             {QStringLiteral("reemplazar"), false},
             {QStringLiteral("eliminar-repetidos"), false},
             {QStringLiteral("borrar-despues"), false}},
            descargar};
}

} // namespace DownloadCommand
