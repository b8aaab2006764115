/*
 * Implements the download of readings from one collector or from several at once. The handler
 * turns the arguments into an Options value, refuses combinations that do not go together and
 * passes the access checks, then follows one of two paths: a CollectorSession for a single
 * collector, or a FleetDownload run under a DownloadLock for several. Both paths write an audit
 * line before reading and another before erasing, and let an interrupt cancel the reading but not
 * a save that has begun. Results come out as counters for one collector, and as progress lines
 * with a table, or as JSON, for several.
 */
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
#include "registry/DeviceEntry.h"
#include "session/CollectorSession.h"
#include "session/FleetDownload.h"
#include "transport/ResultCode.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// The arguments both paths need, filled in by descargar. The two Given flags tell an option left
// out from one given, because without it the name or folder comes from the collector's own
// settings. GivenName is already converted, trimmed, not empty and free of slashes when
// downloadOne reads it.
struct Options
{
    bool NameGiven = false;
    QByteArray GivenName;
    bool FolderGiven = false;
    QString FolderText;
    bool Replace = false;
    bool Dedupe = false;
    bool EraseAfter = false;
};

// Downloads the selected collector at `position` (already checked to be in use), with its audit lines.
DownloadResult downloadOne(CliContext& ctx, int position, const Options& o)
{
    ProcessState& st = ctx.State();
    DownloadTarget target;
    // Outside the registry's slots there is no entry to propose a file from, so a fixed name is
    // used together with the folder a fresh DownloadTarget carries.
    if (position >= 1 && position <= ClsListaRelojes::kSlots)
        target = DownloadTarget::Propose(st.Registry, Clock::Now());
    else
        target.Name = "devdat.txt";
    // The two folders have different bases: one typed by the user is resolved from the current
    // directory, the collector's own from the folder the program started with. With --directorio
    // salida run in /tmp, the base is /tmp.
    DownloadRequest request;
    // Without a folder the desktop's folder list stays where the program started.
    request.Folder = o.FolderGiven ? DownloadTarget::AbsoluteFolder(o.FolderText, QDir::currentPath())
                                   : DownloadTarget::AbsoluteFolder(target.Folder, st.StartFolder());
    request.Name = o.NameGiven ? o.GivenName : target.Name.trimmed();
    request.Replace = o.Replace;
    // Either the option or the stored setting turns this on; the command line has no way to turn
    // off what the setting asks for.
    request.EliminarDuplicados = (o.Dedupe || st.Cfg.EliminarDuplicados == 1) ? 1 : 0;
    request.EraseAfter = o.EraseAfter;
    // The readings go to the database: a locked or read-only one must stop us before the collector is read.
    request.BeforeStart = [&]() -> QString {
        // An empty text lets the download start. The cancel flag is set from the interrupt state
        // instead of simply cleared, so a Ctrl+C pressed before this point still stops the pull.
        if (ctx.Audit(Commands::Caption(Command::DescargaDeDatos))) {
            st.Engine.SetCancel(CliSignals::Interrupted() ? 1 : 0);
            return {};
        }
        return QStringLiteral("No se pudo escribir en la base de datos: %1").arg(st.Audit.LastError());
    };
    // The erase writes its audit line first; without it the collector is left as it is.
    request.BeforeErase = [&]() -> QString {
        return ctx.Audit(Commands::Caption(Command::BorrarLecturas)) ? QString()
                                                                      : QStringLiteral("no se pudo escribir la auditoría");
    };

    // The hooks and slots hold references to this function's locals, which is sound because
    // Download runs and returns within the same scope. The interrupt is polled each time the
    // reader emits the signal below, and passed to the engine as its cancel flag.
    CollectorSession session(st);
    QObject::connect(&session.Reader(), &ClsReader::dowloading, [&]() {
        if (CliSignals::Interrupted()) st.Engine.SetCancel(1);
    });
    // Ctrl+C stops the pull as the dialog's cancel button does; once saving has begun it runs
    // to its end, so the files and the database agree.
    QObject::connect(&session.Reader(), &ClsReader::Grabando, []() { CliSignals::FinishBeforeStopping(); });
    const DownloadResult result = session.Download(request);
    // The engine belongs to the process state and outlives this call, so a cancel left set would
    // carry over to its next use.
    st.Engine.SetCancel(0);
    return result;
}

// The positions asked for: every collector in use, or the list given; an error text instead.
QList<int> fleetPositions(CliContext& ctx, const CliArgs& args, QString* error)
{
    ClsListaRelojes& registry = ctx.State().Registry;
    if (args.Has(QStringLiteral("todos"))) return FleetJob::InUse(registry);
    QList<int> positions;
    for (const QString& item : args.Value(QStringLiteral("adquisidores")).split(QLatin1Char(','))) {
        // An empty item fails the conversion, so "1,,4" is refused as a whole instead of being
        // read as 1 and 4. Spaces around a number are accepted.
        bool ok = false;
        const int p = item.trimmed().toInt(&ok);
        if (!ok || p < 1 || p > ClsListaRelojes::kSlots) {
            *error = QStringLiteral("--adquisidores: \"%1\" no es una posición de 1 a 100").arg(item.trimmed());
            return {};
        }
        if (registry.Deleted(p) == 1) {
            *error = QStringLiteral("No hay un adquisidor en la posición %1").arg(p);
            return {};
        }
        // Repeats are dropped and the first mention sets the order: "4,1,4" gives 4, 1. The live
        // lines and the serial hints look collectors up by position, so a position must not appear
        // twice.
        if (!positions.contains(p)) positions << p;
    }
    return positions;
}

// The saved count is reported as 0 unless the result is a success, as in the text line and the
// table. Seconds are rounded to a tenth: 12.34 becomes 123 tenths and goes out as 12.3.
QJsonObject toJson(const FleetResult& o)
{
    QJsonObject j;
    j.insert(QStringLiteral("posicion"), o.Posicion);
    j.insert(QStringLiteral("identificacion"), Ansi::ToUnicode(o.Identificacion));
    j.insert(QStringLiteral("descripcion"), Ansi::ToUnicode(o.Descripcion));
    j.insert(QStringLiteral("anunciadas"), o.Anunciadas);
    j.insert(QStringLiteral("grabadas"), o.Result == ResultCode::Success ? o.Grabadas : 0);
    j.insert(QStringLiteral("erroneas"), o.Erroneas);
    j.insert(QStringLiteral("duplicadas"), o.Duplicadas());
    j.insert(QStringLiteral("resultado"), o.Resultado());
    j.insert(QStringLiteral("borrado"), o.Borrado);
    j.insert(QStringLiteral("motivo"), o.Motivo);
    j.insert(QStringLiteral("segundos"), qRound(o.Segundos * 10) / 10.0);
    return j;
}

// Position 3 with identification 07 and description Planta gives "Adquisidor 3 (07) Planta";
// without a description the trailing space is left out too. Both byte strings are converted from
// ANSI for display.
QString collectorName(int position, const QByteArray& id, const QByteArray& description)
{
    const QString name = QStringLiteral("Adquisidor %1 (%2)").arg(position).arg(Ansi::ToUnicode(id));
    return description.isEmpty() ? name : name + QLatin1Char(' ') + Ansi::ToUnicode(description);
}

QString collectorName(const FleetResult& r) { return collectorName(r.Posicion, r.Identificacion, r.Descripcion); }

// Parts that do not apply become empty text, so a collector that was not erased and has no reason
// to tell ends right after its saved count.
QString endLine(const FleetResult& r)
{
    return QStringLiteral("%1: %2, grabadas %3%4%5")
        .arg(collectorName(r), r.Resultado())
        .arg(r.Result == ResultCode::Success ? r.Grabadas : 0)
        .arg(r.Borrado ? QStringLiteral(", borrado") : QString())
        .arg(r.Motivo.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(r.Motivo));
}

// What to do about a serial collector that failed because its port is missing or closed to
// this user, or that is still the collector on COM1 every new folder starts with: a scheduled
// run would fail on it every time until it is set up or deleted.
QStringList serialHints(const ClsCfgFile& cfg, const QList<FleetJob>& jobs, const QList<FleetResult>& results)
{
    // Serves as the pattern of an untouched entry: port, number and description must all equal the
    // defaults, compared trimmed, for the last hint to apply.
    const DeviceEntry fresh = DeviceEntry::Default();
    QStringList hints;
    for (const FleetResult& r : results) {
        if (!r.Failed()) continue;
        // Results are matched to jobs by position. A job with a Refusal was turned down before the
        // run, so its failure says nothing about the serial port and gets no hint.
        const auto job = std::find_if(jobs.cbegin(), jobs.cend(), [&](const FleetJob& j) { return j.Posicion == r.Posicion; });
        if (job == jobs.cend() || job->Link.Kind != LinkKind::Serial || !job->Refusal.isEmpty()) continue;
        const QString device = cfg.SerialDevice(job->Link.Port);
        const QString port = QStringLiteral("%1 (%2)").arg(QString::fromLatin1(job->Link.Port), device);
        const QFileInfo node(device);
        QString what;
        // The order matters: a missing file is neither readable nor writable, so without this test
        // first a port that does not exist would be reported as a permission problem.
        if (!node.exists())
            what = QStringLiteral("el puerto serie %1 no existe").arg(port);
        else if (!node.isReadable() || !node.isWritable())
            what = QStringLiteral("este usuario no puede abrir el puerto serie %1 (¿está en el grupo dialout?)").arg(port);
        else if (job->Link.Port == DeviceEntry::Trimmed(fresh.Link.Port) && job->Identificacion == DeviceEntry::Trimmed(fresh.Numero) &&
                 job->Descripcion == DeviceEntry::Trimmed(fresh.Descrip))
            what = QStringLiteral("es el adquisidor en %1 que trae toda carpeta nueva").arg(port);
        else
            continue;
        // One arg call replaces every %1, so the position is passed once although the text repeats
        // it in both suggested commands.
        hints << QStringLiteral("Adquisidor %1: %2. Si no hay un adquisidor ahí, corríjalo con \"quento-cli adquisidor "
                                "modificar %1 --puerto COMn\" (o --enlace tcp --ip DIRECCIÓN) o bórrelo con "
                                "\"quento-cli adquisidor borrar %1\".")
                     .arg(r.Posicion)
                     .arg(what);
    }
    return hints;
}

// On a terminal, one line a collector kept up to date in place while the fleet runs.
class LiveLines
{
public:
    // Prints the starting block, one line a job in job order, and leaves the cursor on the line
    // below it. Paint counts its way up from there, so this must happen before any update.
    LiveLines(const QList<FleetJob>& jobs)
    {
        for (const FleetJob& j : jobs) {
            // The size is read before the line is appended, which makes it the index that line is
            // about to get.
            m_index.insert(j.Posicion, m_lines.size());
            m_lines << collectorName(j.Posicion, j.Identificacion, j.Descripcion) + QStringLiteral(": en espera");
        }
        std::fputs(m_lines.join(QLatin1Char('\n')).toUtf8().constData(), stdout);
        std::fputs("\n", stdout);
        std::fflush(stdout);
    }
    // Stores the text at once but repaints at most every 200 ms unless "now" is set, as progress
    // may be reported far more often. The first call paints because the timer is not yet running.
    // A text held back appears with the next paint, so the owner must call Paint once at the end.
    // Unknown positions are ignored.
    void Set(int position, const QString& text, bool now = false)
    {
        const auto it = m_index.constFind(position);
        if (it == m_index.constEnd()) return;
        m_lines[*it] = text;
        if (now || !m_painted.isValid() || m_painted.elapsed() >= 200) Paint();
    }
    void Paint()
    {
        // Moves the cursor up by the number of lines, then clears and rewrites each one. With 3
        // lines it goes up 3 and writes 3 line ends, landing where it began; other output to the
        // terminal between paints would shift the block.
        QByteArray out = "\x1b[" + QByteArray::number(m_lines.size()) + "A";
        for (const QString& l : std::as_const(m_lines)) out += "\r\x1b[2K" + l.toUtf8() + "\n";
        std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
        std::fflush(stdout);
        m_painted.start();
    }

private:
    QStringList m_lines;
    QHash<int, int> m_index;
    QElapsedTimer m_painted;
};

// Every collector asked for at once (those on one link one after another), a line each as
// it goes, then the summary table; or only the JSON summary.
int descargarVarios(CliContext& ctx, const CliArgs& args, const Options& o)
{
    QString error;
    const QList<int> positions = fleetPositions(ctx, args, &error);
    if (!error.isEmpty()) return ctx.Fail(error, ExitCode::Usage);
    if (positions.isEmpty()) return ctx.Fail(QStringLiteral("No hay adquisidores en uso"), ExitCode::NothingToDo);
    const bool json = args.Has(QStringLiteral("json"));
    ProcessState& st = ctx.State();
    CliConsole& out = ctx.Console();

    QList<FleetJob> jobs;
    // One moment for all the jobs, so file names made from the date agree even if midnight passes
    // during the loop.
    const QDateTime now = Clock::Now();
    for (const int p : positions) {
        FleetJob job = FleetJob::FromRegistry(st.Registry, p, now, st.StartFolder(),
                                              o.FolderGiven ? o.FolderText : QString());
        job.Reemplazar = o.Replace;
        // Every attempt has its audit line. The readings go to the database: a locked or
        // read-only one must stop a collector before it is read.
        if (!ctx.Audit(Commands::Caption(Command::DescargaDeDatos)) && job.Refusal.isEmpty())
            job.Refusal = QStringLiteral("No se pudo escribir en la base de datos: %1").arg(st.Audit.LastError());
        // A refused job is still handed to the run, with its reason, instead of being dropped. In
        // the condition above the audit call stands first because && would otherwise skip it for a
        // job already refused; such a job keeps its first reason.
        jobs << job;
    }

    FleetOptions options;
    options.EliminarDuplicados = (o.Dedupe || st.Cfg.EliminarDuplicados == 1) ? 1 : 0;
    options.BorrarDespues = o.EraseAfter;
    options.Timeout = st.Cfg.TimeOut;
    options.ConnectTimeout = st.Cfg.TimeOutModem;
    QHash<int, QString> devices; // read by the workers: a copy, never the live settings
    // Ports 1 to 256 are resolved ahead of the run. A number outside that range falls back to its
    // plain name, so 300 gives "COM300".
    for (int n = 1; n <= 256; ++n) devices.insert(n, st.Cfg.SerialDevice(n));
    options.PortResolver = [devices](int n) {
        return devices.value(n, QStringLiteral("COM%1").arg(n));
    };

    FleetDownload fleet(st.Db, st.Cfg, st.StartFolder());
    // Same contract as BeforeErase in the single download: an empty text lets the erase go ahead,
    // a message tells why it must not.
    fleet.SetBeforeErase([&](const FleetJob&) -> QString {
        return ctx.Audit(Commands::Caption(Command::BorrarLecturas)) ? QString()
                                                                      : QStringLiteral("no se pudo escribir la auditoría");
    });
    // A stop (Ctrl+C, SIGTERM) cancels every collector still being read; a save under way
    // runs to its end so its files and rows agree.
    fleet.SetAroundSave([](bool starting) {
        if (starting) CliSignals::FinishBeforeStopping();
    });
    // Polls the interrupt flag every 50 ms. A QTimer fires only while events are processed, so
    // this depends on Run doing so while it waits; the Cancelled test keeps a second tick from
    // cancelling again.
    QTimer stopWatch;
    QObject::connect(&stopWatch, &QTimer::timeout, &fleet, [&]() {
        if (CliSignals::Interrupted() && !fleet.Cancelled()) fleet.Cancel();
    });
    stopWatch.start(50);

    // The slots reach this pointer by reference, so it stays in the function's scope until Run has
    // returned. On anything but a terminal no escape sequences are written.
    std::unique_ptr<LiveLines> live;
    if (!json && CliConsole::StdoutIsTerminal()) {
        live = std::make_unique<LiveLines>(jobs);
        // The slots capture this lambda by copy because it is gone when the block ends, before Run
        // starts. The job list it refers to lives on in the function.
        const auto nameOf = [&](int p) {
            for (const FleetJob& j : std::as_const(jobs))
                if (j.Posicion == p) return collectorName(p, j.Identificacion, j.Descripcion);
            return QString();
        };
        QObject::connect(&fleet, &FleetDownload::Empezado, &fleet,
                         [&, nameOf](int p) { live->Set(p, nameOf(p) + QStringLiteral(": conectando")); });
        QObject::connect(&fleet, &FleetDownload::Progreso, &fleet, [&, nameOf](int p, int reg, int err, int total) {
            live->Set(p, QStringLiteral("%1: leídas %2 de %3%4")
                             .arg(nameOf(p))
                             .arg(reg)
                             .arg(total)
                             .arg(err > 0 ? QStringLiteral(", erróneas %1").arg(err) : QString()));
        });
        QObject::connect(&fleet, &FleetDownload::Grabando, &fleet, [&, nameOf](int p, int curr, int total) {
            live->Set(p, QStringLiteral("%1: grabando %2 de %3").arg(nameOf(p)).arg(curr).arg(total));
        });
        // Painted at once, like the end line below: a change of stage should not wait out the 200
        // ms that hold back progress counts.
        QObject::connect(&fleet, &FleetDownload::Borrando, &fleet,
                         [&, nameOf](int p) { live->Set(p, QStringLiteral("%1: borrando").arg(nameOf(p)), true); });
        QObject::connect(&fleet, &FleetDownload::Terminado, &fleet,
                         [&](const FleetResult& r) { live->Set(r.Posicion, endLine(r), true); });
    } else if (!json) {
        QObject::connect(&fleet, &FleetDownload::Terminado, &fleet, [&](const FleetResult& r) { out.Out(endLine(r)); });
    }

    // Returns when the run is over, so the signals connected above arrive during this call. The
    // last paint below then shows any text the time limit had held back.
    const QList<FleetResult> all = fleet.Run(jobs, options);
    stopWatch.stop();
    if (live) live->Paint();
    bool anyFailed = false;
    for (const FleetResult& r : all) anyFailed = anyFailed || r.Failed();
    if (json) {
        QJsonArray list;
        for (const FleetResult& r : all) list.append(toJson(r));
        QJsonObject root;
        root.insert(QStringLiteral("adquisidores"), list);
        out.Out(QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact)));
    } else {
        // The eleven columns match the arg calls in order. QString reads markers of up to two
        // digits, so %10 and %11 are not taken for %1 followed by a digit.
        out.Out(QStringLiteral("Posición\tIdentificación\tDescripción\tAnunciadas\tGrabadas\tErróneas\tDuplicadas\t"
                               "Resultado\tBorrado\tSegundos\tMotivo"));
        for (const FleetResult& r : all)
            out.Out(QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\t%7\t%8\t%9\t%10\t%11")
                        .arg(r.Posicion)
                        .arg(Ansi::ToUnicode(r.Identificacion), Ansi::ToUnicode(r.Descripcion))
                        .arg(r.Anunciadas)
                        .arg(r.Result == ResultCode::Success ? r.Grabadas : 0)
                        .arg(r.Erroneas)
                        .arg(r.Duplicadas())
                        .arg(r.Resultado(), r.Borrado ? QStringLiteral("sí") : QStringLiteral("no"))
                        .arg(r.Segundos, 0, 'f', 1)
                        .arg(r.Motivo));
    }
    // Hints go through Err, also with --json, so that the JSON summary stays the whole of what Out
    // writes.
    for (const QString& hint : serialHints(st.Cfg, jobs, all)) out.Err(hint);
    return anyFailed ? ExitCode::Failed : ExitCode::Done;
}

// Runs the command in a fixed order: combinations of arguments first, then the levels, then the
// choice of collector or the lock, and the download last. A mistake in the options therefore ends
// before Begin is called.
int descargar(CliContext& ctx, const CliArgs& args)
{
    if (!args.Positional().isEmpty()) return ctx.UsageError();
    Options o;
    o.NameGiven = args.Has(QStringLiteral("archivo"));
    if (o.NameGiven) {
        if (!ctx.ToAnsi(QStringLiteral("--archivo"), args.Value(QStringLiteral("archivo")).trimmed(), &o.GivenName))
            return ExitCode::Usage;
        // Tested after trimming and conversion, so a name made only of spaces is refused as well.
        if (o.GivenName.isEmpty())
            return ctx.Fail(QStringLiteral("El nombre del archivo no puede quedar vacio"), ExitCode::Usage);
        if (o.GivenName.contains('/'))
            return ctx.Fail(QStringLiteral("--archivo es un nombre de archivo; la carpeta va en --directorio"),
                            ExitCode::Usage);
    }
    o.FolderGiven = args.Has(QStringLiteral("directorio"));
    o.FolderText = args.Value(QStringLiteral("directorio"));
    o.Replace = args.Has(QStringLiteral("reemplazar"));
    o.Dedupe = args.Has(QStringLiteral("eliminar-repetidos"));
    o.EraseAfter = args.Has(QStringLiteral("borrar-despues"));
    const bool fleet = args.Has(QStringLiteral("todos")) || args.Has(QStringLiteral("adquisidores"));
    // One file name or one selected position cannot serve several collectors, so the mix is
    // refused instead of one option being ignored.
    if (fleet && (args.Has(QStringLiteral("adquisidor")) || o.NameGiven))
        return ctx.Fail(QStringLiteral("--todos y --adquisidores no van con --adquisidor ni --archivo"), ExitCode::Usage);
    if (args.Has(QStringLiteral("json")) && !fleet)
        return ctx.Fail(QStringLiteral("--json va con --todos o --adquisidores"), ExitCode::Usage);

    // Each step runs only while the previous one said Continue, and the first that does not gives
    // the exit code. A fleet skips SelectCollector, since its positions come from the registry or
    // the list.
    int r = ctx.Begin(Command::DescargaDeDatos);
    // Erasing afterwards needs the erase command's level too, checked before anything is read.
    if (r == CliContext::Continue && o.EraseAfter) r = ctx.Begin(Command::BorrarLecturas);
    if (r == CliContext::Continue && !fleet) r = ctx.SelectCollector(args);
    if (r != CliContext::Continue) return r;
    if (fleet) {
        QString busy;
        // The lock object must stay in scope until descargarVarios has returned. When it cannot be
        // had, "busy" carries the text to show.
        const auto lock = DownloadLock::Take(ctx.State().StartFolder(), &busy);
        if (!lock) return ctx.Fail(busy, ExitCode::Failed);
        return descargarVarios(ctx, args, o);
    }

    const DownloadResult res = downloadOne(ctx, ctx.SelectedPosition(), o);
    CliConsole& out = ctx.Console();
    // Checks made before the collector is talked to end without counters.
    if (!res.Talked) return ctx.Fail(res.Download.Reason(), ExitCode::Failed);
    out.Out(QStringLiteral("Totales %1").arg(res.Totales));
    out.Out(QStringLiteral("Leídas %1").arg(res.Leidas));
    out.Out(QStringLiteral("Erróneas %1").arg(res.Erroneas));
    out.Out(QStringLiteral("Grabadas %1").arg(res.Grabadas));
    if (!res.Notice.isEmpty()) out.Out(res.Notice);
    if (!res.Warning.isEmpty()) out.Err(res.Warning);
    // The outcome converts to true on success. Erase is tested twice: first whether there is an
    // erase outcome at all, then whether it succeeded. A failed erase is told but does not change
    // the exit code, as the readings are already saved.
    if (res.Download) {
        if (res.Erase) {
            if (*res.Erase)
                out.Out(QStringLiteral("Las lecturas han sido borradas"));
            else
                out.Out(QStringLiteral("No se borró el adquisidor: %1").arg(res.Erase->Reason()));
        }
        return ExitCode::Done;
    }
    // An empty collector ends with its own code and no error message, so a scheduled run can tell
    // it from a failure.
    if (res.Download.Code() == OutcomeCode::NothingToDo) return ExitCode::NothingToDo;
    return ctx.Fail(QStringLiteral("No se pudieron descargar las lecturas: %1").arg(res.Download.Reason()),
                    ExitCode::Failed);
}

} // namespace

namespace DownloadCommand {

// The exit codes in the help restate what descargar and descargarVarios return, so both must
// change together. Options.EraseAfter and the other switches are looked up by the literal names
// listed here.
CliCommand Command()
{
    return {QStringLiteral("descargar"), QStringLiteral("descarga las lecturas del adquisidor"),
            QStringLiteral(
                "Uso: quento-cli [--carpeta DIR] --usuario NOMBRE descargar [--adquisidor POS]\n"
                "       [--directorio D] [--archivo NOMBRE] [--reemplazar] [--eliminar-repetidos]\n"
                "       [--borrar-despues]\n"
                "       quento-cli ... descargar (--todos | --adquisidores 1,4,7) [--json] [--borrar-despues]\n"
                "       [--directorio D] [--reemplazar] [--eliminar-repetidos]"),
            QStringLiteral(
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
                "  --todos              descarga todos los adquisidores en uso a la vez (los de\n"
                "                       un mismo puerto o conversor, uno tras otro)\n"
                "  --adquisidores L     descarga los de esas posiciones (separadas por comas)\n"
                "  --json               con --todos o --adquisidores: solo el resumen, como un\n"
                "                       objeto JSON (posicion, identificacion, descripcion,\n"
                "                       anunciadas, grabadas, erroneas, duplicadas, resultado,\n"
                "                       borrado, motivo, segundos)\n"
                "\n"
                "Con varios adquisidores escribe una línea por adquisidor al terminar cada uno y\n"
                "luego el resumen; termina con 0 si todos se descargaron o no tenían lecturas, y\n"
                "con 1 si alguno falló (los demás se descargan igual).\n"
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
             {QStringLiteral("borrar-despues"), false},
             {QStringLiteral("todos"), false},
             {QStringLiteral("adquisidores"), true},
             {QStringLiteral("json"), false}},
            descargar};
}

} // namespace DownloadCommand
