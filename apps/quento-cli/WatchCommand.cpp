/*
 * Runs the capture service until a signal stops it, and prints the health that such services
 * record. vigilar turns the options into CaptureOptions, checks permission for what they imply,
 * and then alternates CaptureService cycles with waits in an event loop. Signals and timers reach
 * it as callbacks on that loop: they set flags or stop the service, and the main loop acts on the
 * flags between cycles. Log lines go to standard error with a journald priority, and systemd is
 * told of readiness, liveness, reload and stop. PrintHealth is independent of the running service:
 * it reads the recorded state from the server's table or from the local file.
 */
#include "WatchCommand.h"

#include "CliContext.h"
#include "CliSignals.h"
#include "ExitCode.h"

#include "app/Clock.h"
#include "app/ClockOffset.h"
#include "db/DatabaseError.h"
#include "session/CaptureService.h"
#include "session/FleetDownload.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QSocketNotifier>
#include <QTimer>

#include <cmath>
#include <csignal>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif
#ifdef QUENTO_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace {

// SIGHUP and SIGUSR1 while the service runs: caught since the process began (CliSignals),
// read here by the event loop.
class ServiceSignals : public QObject
{
    Q_DISABLE_COPY_MOVE(ServiceSignals)
public:
    // Both callbacks run on the thread of the event loop, from Deliver and never from inside a
    // signal handler, so they may touch ordinary variables.
    ServiceSignals(std::function<void()> onReload, std::function<void()> onRunNow)
        : m_onReload(std::move(onReload)), m_onRunNow(std::move(onRunNow))
    {
        CliSignals::CatchServiceSignals(); // already done by main; a test's run comes here
        const int fd = CliSignals::ServiceSignalFd();
        // Without a descriptor there is nothing to watch, and signals are noticed only when
        // Deliver is called directly.
        if (fd < 0) return;
        m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] { Deliver(); });
    }
    // Tells what arrived so far (a signal before the loop ran waits here).
    void Deliver()
    {
#ifdef Q_OS_UNIX
        char buffer[16];
        // Empties the descriptor and ignores the bytes, since the counts come from CliSignals. The
        // loop ends when read returns 0 or -1, so the descriptor must not block. Emptying comes
        // before the counts are taken: a signal that lands later makes the descriptor readable
        // again, while the other order could swallow the wake-up of a signal not yet counted.
        while (read(CliSignals::ServiceSignalFd(), buffer, sizeof buffer) > 0) {
        }
#endif
        // Taking the count folds repeats together: three SIGHUPs that came since the last call
        // cause one reload.
        if (CliSignals::TakeHangUps() > 0) m_onReload();
        if (CliSignals::TakeRunNows() > 0) m_onRunNow();
    }

private:
    std::function<void()> m_onReload;
    std::function<void()> m_onRunNow;
    // Owned through the QObject parent; stays null when there is no descriptor.
    QSocketNotifier* m_notifier = nullptr;
};

// Every line the service writes on standard error starts with its journald priority: Qt's own
// warnings too (from any thread), one line at a time.
QMutex g_logMutex;
// Puts the priority on each non-empty line, since journald reads it line by line: "a", an empty
// line and "b" at priority 4 become "<4>a" and "<4>b".
void writeLogLine(int priority, const QString& text)
{
    QByteArray out;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.isEmpty()) continue;
        out += '<' + QByteArray::number(priority) + '>' + line.toUtf8() + '\n';
    }
    // The text is built before the lock is taken, so other threads wait just for the write. A
    // single fwrite keeps a message of several lines together.
    QMutexLocker lock(&g_logMutex);
    std::fwrite(out.constData(), 1, size_t(out.size()), stderr);
    std::fflush(stderr);
}

// Maps Qt's message types to syslog levels, from 7 for debug down to 2 for fatal; a type outside
// the list keeps 6.
void serviceMessage(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    int priority = 6;
    switch (type) {
    case QtDebugMsg: priority = 7; break;
    case QtInfoMsg: priority = 6; break;
    case QtWarningMsg: priority = 4; break;
    case QtCriticalMsg: priority = 3; break;
    case QtFatalMsg: priority = 2; break;
    }
    writeLogLine(priority, text);
}

// Qt's messages through the service's writer while it lives.
class ServiceLog
{
    Q_DISABLE_COPY_MOVE(ServiceLog)
public:
    // Remembers the handler it replaces, and the destructor puts that one back. A copy would
    // restore it twice, hence the ban on copying.
    ServiceLog() : m_old(qInstallMessageHandler(serviceMessage)) {}
    ~ServiceLog() { qInstallMessageHandler(m_old); }

private:
    QtMessageHandler m_old;
};

// What systemd is told (nothing when the tool was built without libsystemd, or not started
// by systemd).
void notify(const char* state)
{
#ifdef QUENTO_HAVE_SYSTEMD
    // The 0 leaves the notification variables in the environment, which later calls need.
    sd_notify(0, state);
#else
    Q_UNUSED(state);
#endif
}

// Half the watchdog's period, or 0 when systemd watches nothing.
int watchdogPingMs()
{
#ifdef QUENTO_HAVE_SYSTEMD
    uint64_t usec = 0;
    // Microseconds divided by 2000 give half the period in milliseconds: a watchdog of 30 s is
    // 30000000, so the ping comes every 15000 ms. The minimum of 1 keeps a very short period from
    // turning into 0, which means no watchdog.
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) return int(qMax<uint64_t>(usec / 2000, 1));
#endif
    return 0;
}

// A whole number in [low, high] from an option's text; false after the usage message.
bool wholeNumber(CliContext& ctx, const QString& option, const QString& text, int low, int high, int* value)
{
    // Empty text, "12.5" and "10s" fail the conversion. Both bounds are allowed values, and *value
    // is left untouched on failure.
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    if (!ok || n < low || n > high) {
        ctx.Fail(
            QStringLiteral("--%1: \"%2\" no es un número de %3 a %4").arg(option, text).arg(low).arg(high),
            ExitCode::Usage);
        return false;
    }
    *value = n;
    return true;
}

// Runs in three stages: options and permissions, wiring of signals and timers, and the cycle loop.
// Returns in the first stage happen before the service exists, so they send nothing to systemd.
int vigilar(CliContext& ctx, const CliArgs& args)
{
    // Declared first so that Qt's messages carry a priority from the start, and the old handler
    // returns on every way out of the function.
    const ServiceLog serviceLog;
    // Lines the tool itself writes (a refusal, a failed login) carry a priority too.
    ctx.Console().SetErrPriority(3);
    if (!args.Positional().isEmpty()) return ctx.UsageError();
    CaptureOptions options;
    if (args.Has(QStringLiteral("cada"))) {
        // Decimals too: tests and benches run the service at a fraction of a second.
        bool ok = false;
        const double seconds = args.Value(QStringLiteral("cada")).trimmed().toDouble(&ok);
        // "nan" can parse as a number and is neither below nor above a limit, so the range test
        // alone would let it through; isfinite catches it.
        if (!ok || !std::isfinite(seconds) || seconds < 0.05 || seconds > 86400)
            return ctx.Fail(QStringLiteral("--cada: \"%1\" no es una cantidad de segundos de 0.05 a 86400")
                                .arg(args.Value(QStringLiteral("cada"))),
                            ExitCode::Usage);
        // Rounded to whole milliseconds: 0.05 gives 50, and the upper limit of 86400 gives
        // 86400000, which still fits an int.
        options.IntervaloMs = int(std::lround(seconds * 1000));
    }
    if (args.Has(QStringLiteral("borrar-desde")) &&
        !wholeNumber(ctx, QStringLiteral("borrar-desde"), args.Value(QStringLiteral("borrar-desde")), 1,
                     99999, &options.BorrarDesde))
        return ExitCode::Usage;
    if (args.Has(QStringLiteral("ajustar-reloj"))) {
        int limit = 0;
        if (!wholeNumber(ctx, QStringLiteral("ajustar-reloj"), args.Value(QStringLiteral("ajustar-reloj")), 0,
                         86400, &limit))
            return ExitCode::Usage;
        options.AjustarReloj = limit;
    }
    if (args.Has(QStringLiteral("alarma-tras")) &&
        !wholeNumber(ctx, QStringLiteral("alarma-tras"), args.Value(QStringLiteral("alarma-tras")), 1, 1000,
                     &options.AlarmaTras))
        return ExitCode::Usage;

    options.Enviar = args.Has(QStringLiteral("enviar"));

    // The user's level must allow every command the service may run.
    int r = ctx.Begin(Command::DescargaDeDatos);
    // A chain: a later permission is asked for only while the earlier ones returned Continue, so
    // the first refusal is the code returned below.
    if (r == CliContext::Continue && options.BorrarDesde > 0) r = ctx.Begin(Command::BorrarLecturas);
    if (r == CliContext::Continue && options.AjustarReloj) r = ctx.Begin(Command::FechaYHora);
    if (r == CliContext::Continue && options.Enviar) r = ctx.Begin(Command::Envios);
    // The menu's line, as "enviar" writes it: once, for every pass of this run.
    if (r == CliContext::Continue && options.Enviar) r = ctx.AuditBeforeChange(Commands::Caption(Command::Envios));
    if (r != CliContext::Continue) return r;

    ProcessState& st = ctx.State();
    CaptureService service(st, options);
    // One line an event, with its journald priority.
    QObject::connect(&service, &CaptureService::Event, &service,
                     [](int priority, const QString& text) { writeLogLine(priority, text); });
    service.SetAudit([&](Command c) { return ctx.Audit(Commands::Caption(c)); });
    // Called with true as a save starts, so that a stop signal which arrives meanwhile lets the
    // save finish.
    service.SetAroundSave([](bool starting) {
        if (starting) CliSignals::FinishBeforeStopping();
    });

    // The loop where the service waits between cycles. quit() has no effect while it is not
    // running, so a request that arrives during a cycle would be lost without the two flags below.
    QEventLoop idle;
    bool reloadAsked = false;
    bool runNowAsked = false;
    ServiceSignals signalled(
        [&]() {
            reloadAsked = true;
            idle.quit();
        },
        [&]() {
            // A cycle under way ends first; then the next one starts at once.
            runNowAsked = true;
            idle.quit();
        });
    signalled.Deliver(); // what came while the tool started
    QTimer stopWatch; // a stop reaches the cycle under way at its next wait
    QObject::connect(&stopWatch, &QTimer::timeout, &service, [&]() {
        // The Stopping test keeps Stop from being called again on later ticks.
        if (!CliSignals::Interrupted() || service.Stopping()) return;
        service.Stop();
        idle.quit();
    });
    // The signal state is polled every 50 ms, whenever events are processed, both in the wait
    // between cycles and in waits inside a cycle.
    stopWatch.start(50);
    QTimer watchdog;
    // The ping hangs on the event loop on purpose: if the thread blocks, the timer stops firing
    // and systemd can notice the hang.
    if (const int ms = watchdogPingMs(); ms > 0) {
        QObject::connect(&watchdog, &QTimer::timeout, &service, []() { notify("WATCHDOG=1"); });
        watchdog.start(ms);
    }

    writeLogLine(
        6, QStringLiteral("Servicio de captura iniciado en %1: adquisidores en uso %2, un ciclo cada %3 s%4")
            .arg(st.StartFolder())
            .arg(FleetJob::InUse(st.Registry).size())
            .arg(options.IntervaloMs / 1000.0)
            .arg(options.Enviar ? QStringLiteral(", con envío a los destinos") : QString()));
    // Has to precede the first cycle; its counterpart, Stopped, runs after the loop.
    service.Started();
    bool ready = false;
    QElapsedTimer sinceStart;
    // Tested before the first cycle too, so a stop that came during start-up runs none.
    while (!service.Stopping() && !CliSignals::Interrupted()) {
        sinceStart.start();
        service.RunCycle();
        // Readiness is announced after the first cycle has ended, and just once from here.
        if (!ready) {
            notify("READY=1");
            ready = true;
        }
        notify("WATCHDOG=1");
        // Tested again after the cycle, so that a stop during it leads neither to a wait nor to a
        // reload.
        if (service.Stopping() || CliSignals::Interrupted()) break;
        // Counted from the start of the cycle, so its own length is subtracted: with an interval
        // of 60 s, a cycle of 12 s leaves 48 s. One of 70 s leaves -10 s, and the next starts
        // without a wait.
        const qint64 left = options.IntervaloMs - sinceStart.elapsed();
        // A flag set during the cycle skips the wait. The callbacks run on this same thread, so no
        // flag can change between this test and exec; a signal arriving there wakes exec through
        // the descriptor.
        if (left > 0 && !reloadAsked && !runNowAsked) {
            QTimer::singleShot(int(left), &idle, &QEventLoop::quit);
            idle.exec();
        }
        // Reloading here, between cycles, means that no cycle sees the configuration or the
        // registry change halfway.
        if (reloadAsked && !CliSignals::Interrupted()) {
            reloadAsked = false;
            notify("RELOADING=1");
            // The stores are loaded first and the service is told afterwards, so Reloaded works
            // with the new contents. Warnings are logged and do not stop the service.
            st.LoadStores();
            for (const QString& warning : st.StoreWarnings())
                writeLogLine(4, warning);
            service.Reloaded();
            writeLogLine(6, QStringLiteral("Configuración y registro leídos de nuevo: adquisidores en uso %1")
                            .arg(FleetJob::InUse(st.Registry).size()));
            // Closes the RELOADING=1 sent above; systemd regards the service as reloading until
            // this arrives.
            notify("READY=1");
        }
        // Cleared after the wait, because the cycle at the top of the loop meets the request. A
        // reload and a run-now that came together share that cycle.
        runNowAsked = false;
    }
    notify("STOPPING=1");
    service.Stopped();
    writeLogLine(6, QStringLiteral("Servicio de captura detenido"));
    return ExitCode::Done;
}

// An invalid date, such as that of a cycle that has not happened yet, prints as "-" and keeps its
// column.
QString when(const QDateTime& t)
{
    return t.isValid() ? t.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")) : QStringLiteral("-");
}

// Takes the time as an argument, so that the services in one listing are judged at the same
// instant.
void printOne(CliConsole& out, const CaptureHealth& h, const QDateTime& now)
{
    out.Out(QStringLiteral("Servicio: %1 (proceso %2)").arg(h.Servicio).arg(h.Proceso));
    if (!h.Sitio.isEmpty()) out.Out(QStringLiteral("Sitio: %1").arg(h.Sitio));
    out.Out(QStringLiteral("Estado: %1").arg(h.State(now)));
    out.Out(QStringLiteral("Iniciado: %1").arg(when(h.Iniciado)));
    out.Out(QStringLiteral("Último ciclo: %1").arg(when(h.UltimoCiclo)));
    if (h.Detenido) out.Out(QStringLiteral("Detenido: %1").arg(when(h.DetenidoEn)));
    out.Out(QStringLiteral("Intervalo: %1 s").arg(h.Intervalo));
    // Left out for a stopped service, where an outage is no longer current.
    if (h.BaseNoDisponible.isValid() && !h.Detenido)
        out.Out(QStringLiteral("Base de datos no disponible desde %1%2")
                    .arg(when(h.BaseNoDisponible),
                         h.BaseMotivo.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(h.BaseMotivo)));
    // A negative EnCola omits the whole line, while 0 prints an empty queue. Apartadas is raised
    // to 0, so a negative count never shows.
    if (h.EnCola >= 0)
        out.Out(QStringLiteral("Cola de envíos: %1 pendientes, %2 apartadas").arg(h.EnCola).arg(qMax<qint64>(h.Apartadas, 0)));
    out.Out(QStringLiteral("Posición\tIdentificación\tDescripción\tEstado\tÚltimo contacto\tÚltima descarga\t"
                           "Grabadas hoy\tEn el adquisidor\tDesvío\tFallos\tMotivo"));
    // Each arg call fills the lowest placeholders still open, so the calls must keep the order of
    // the columns in the heading above. A negative EnAdquisidor and an absent Desvio print as "-".
    for (const CollectorHealth& c : h.Adquisidores)
        out.Out(QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\t%7\t%8\t%9\t%10\t%11")
                    .arg(c.Posicion)
                    .arg(c.Identificacion, c.Descripcion, c.Estado, when(c.UltimoContacto),
                         when(c.UltimaDescarga))
                    .arg(c.GrabadasHoy)
                    .arg(c.EnAdquisidor < 0 ? QStringLiteral("-") : QString::number(c.EnAdquisidor))
                    .arg(c.Desvio ? ClockOffset::Text(c.Desvio) : QStringLiteral("-"))
                    .arg(c.Fallos)
                    .arg(c.Motivo));
}

} // namespace

namespace WatchCommand {

// The server's table can hold several services, the local file holds one; both end in the same
// list, so the printing below need not know the source.
int PrintHealth(CliContext& ctx, const CliArgs& args)
{
    const int r = ctx.Begin(Command::LeerEstado);
    if (r != CliContext::Continue) return r;
    ProcessState& st = ctx.State();
    QList<CaptureHealth> all;
    QString error;
    if (st.UsesServer()) {
        try {
            all = CaptureHealth::ReadTable(st.Db);
        } catch (const DatabaseError& e) {
            return ctx.Fail(QStringLiteral("No se pudo leer el estado de los servicios: %1").arg(e.Message()),
                            ExitCode::Failed);
        }
        // An empty table is no read error, so it ends with NothingToDo, where a database error
        // gives Failed.
        if (all.isEmpty())
            return ctx.Fail(QStringLiteral("Ningún servicio de captura escribió su estado en el servidor"),
                            ExitCode::NothingToDo);
    } else {
        const auto health = CaptureHealth::ReadFile(st.FilePath(CaptureHealth::FileName()), &error);
        if (!health) return ctx.Fail(error, ExitCode::NothingToDo);
        all << *health;
    }
    CliConsole& out = ctx.Console();
    // The JSON is an array even for the single service of a local file, so a reader can treat both
    // sources alike.
    if (args.Has(QStringLiteral("json"))) {
        // "estado" as it stands now: a service killed or hung is "sin ciclos".
        const QDateTime now = Clock::Now();
        QJsonArray list;
        for (const CaptureHealth& h : std::as_const(all))
            list.append(h.ToJsonAt(now));
        out.Out(QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
        return ExitCode::Done;
    }
    const QDateTime now = Clock::Now();
    for (int i = 0; i < all.size(); ++i) {
        // Blank line between services, none before the first.
        if (i > 0) out.Out(QString());
        printOne(out, all[i], now);
    }
    return ExitCode::Done;
}

// The options marked true take a value; enviar is a plain switch. The names must match those
// vigilar looks up.
CliCommand Command()
{
    return {
        QStringLiteral("vigilar"),
        QStringLiteral("servicio de captura: descarga sin parar"),
        QStringLiteral("Uso: quento-cli [--carpeta DIR] --usuario NOMBRE vigilar [--cada SEG]\n"
                       "       [--borrar-desde N] [--ajustar-reloj SEG] [--alarma-tras K] [--enviar]"),
        QStringLiteral("Corre hasta que se lo detiene (SIGTERM o Ctrl+C). En cada ciclo lee a la vez el\n"
                       "estado de todos los adquisidores en uso (los de un mismo puerto o conversor, uno\n"
                       "tras otro) y descarga solo los que pueden tener lecturas nuevas (otra cantidad,\n"
                       "otro último borrado, o una descarga o borrado de otro programa desde entonces),\n"
                       "todas o ninguna, como \"descargar\".\n"
                       "\n"
                       "  --cada SEG           segundos entre el comienzo de dos ciclos (por omisión 60;\n"
                       "                       admite decimales)\n"
                       "  --borrar-desde N     borra el adquisidor que tenía al menos N lecturas, solo si\n"
                       "                       todas quedaron grabadas y no entraron otras entretanto\n"
                       "  --ajustar-reloj SEG  pone en hora, una vez al día, el adquisidor cuyo reloj se\n"
                       "                       aparta más de SEG segundos del de la computadora\n"
                       "  --alarma-tras K      fallos seguidos que ponen un adquisidor en alarma (por\n"
                       "                       omisión 3)\n"
                       "  --enviar             entrega la cola a los destinos (como \"enviar\") después del\n"
                       "                       ciclo que grabó lecturas, y cuando vence la espera de un\n"
                       "                       lote que falló; un envío que falla no detiene la captura\n"
                       "\n"
                       "Un adquisidor que no responde se vuelve a consultar tras 1, 2, 4 y hasta 8\n"
                       "ciclos, sin demorar a los demás. Escribe una línea por suceso en la salida de\n"
                       "errores, con la prioridad de journald al comienzo (<3> error, <4> aviso,\n"
                       "<5> novedad, <6> información), y nada en un ciclo sin novedades.\n"
                       "\n"
                       "Después de cada ciclo escribe su estado en quento-servicio.json, en la carpeta de\n"
                       "inicio (y, con la base en un servidor, en la tabla servicio_estado); lo muestran\n"
                       "\"quento-cli estado --servicio\" y la ventana Monitor del programa, con las\n"
                       "lecturas pendientes y apartadas de la cola de envíos. Estados de un\n"
                       "adquisidor: ok (respondió en su último contacto), sin respuesta (falló, menos de\n"
                       "K veces seguidas), alarma (falló K veces seguidas o más).\n"
                       "\n"
                       "SIGTERM termina después de la grabación en curso, nunca a mitad de ella; SIGHUP\n"
                       "vuelve a leer quento.ini y el registro de adquisidores; SIGUSR1 corre un ciclo\n"
                       "ya (al terminar el que está en curso). Un ciclo no corre\n"
                       "mientras otra descarga usa la carpeta; con la base en un servidor, un adquisidor\n"
                       "que atiende otro servicio se deja a ese servicio.\n"
                       "\n"
                       "Estado de salida: 0 detenido por una señal; los demás como cualquier comando.\n"),
        {{QStringLiteral("cada"), true},
         {QStringLiteral("borrar-desde"), true},
         {QStringLiteral("ajustar-reloj"), true},
         {QStringLiteral("alarma-tras"), true},
         {QStringLiteral("enviar"), false}},
        vigilar};
}

} // namespace WatchCommand
