/*
 * Turns registry entries into download jobs, groups the jobs that share a link and runs one worker
 * thread per group. Run reports refused jobs, starts the threads and sits in an event loop until
 * the last one has finished. Inside a worker, downloadOne drives the group's engine through
 * CollectorSession::Download, while saves, the erase hook and signals are handed to the caller's
 * thread. Workers and Cancel meet in Shared: an atomic flag and a mutex-guarded list of live
 * engines. The caller's thread must keep processing events during a run, because workers block on
 * it.
 */
#include "session/FleetDownload.h"

#include "app/Ansi.h"
#include "config/ClsCfgFile.h"
#include "protocol/ClsKairon.h"
#include "readings/ClsReader.h"
#include "readings/DownloadTarget.h"
#include "readings/ReadingPull.h"
#include "registry/ClsListaRelojes.h"
#include "registry/DeviceEntry.h"
#include "session/CollectorSession.h"
#include "transport/ResultCode.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <atomic>

// ---------------------------------------------------------------------------------------
// Jobs and results

namespace {

const QString kCancelled = QStringLiteral("Descarga cancelada: no se grabó ninguna lectura");

} // namespace

FleetJob FleetJob::FromRegistry(const ClsListaRelojes& registry, int position, const QDateTime& now,
                                const QString& startFolder, const QString& folderOverride)
{
    FleetJob job;
    job.Posicion = position;
    // Slot is read after this check, so a position out of range returns with just its number and a
    // refusal.
    if (position < 1 || position > ClsListaRelojes::kSlots) {
        job.Refusal = QStringLiteral("No hay un adquisidor en la posición %1").arg(position);
        return job;
    }
    const DeviceEntry& e = registry.Slot(position);
    job.Identificacion = DeviceEntry::Trimmed(e.Numero);
    job.Descripcion = DeviceEntry::Trimmed(e.Descrip);
    job.Modelo = e.Modelo;
    job.Link = e.UsedLink();

    const QByteArray archivo = DeviceEntry::Trimmed(e.Archivo);
    // With ArchivoFecha at 1 the stored name is a pattern filled in from the date of `now`, with
    // ".txt" added; any other value takes the name as stored.
    job.Archivo = e.ArchivoFecha == 1 ? DownloadTarget::FileNameFromPattern(archivo, now.date()) + ".txt" : archivo;
    job.Carpeta = folderOverride.trimmed().isEmpty()
                      ? DownloadTarget::AbsoluteFolder(Ansi::ToUnicode(DeviceEntry::Trimmed(e.Path)), startFolder)
                      : DownloadTarget::AbsoluteFolder(folderOverride, QDir::currentPath());
    // Tested after the fields are filled, so a refused entry still carries its id and description
    // into the result that Run reports.
    if (registry.Deleted(position) != 0) {
        job.Refusal = QStringLiteral("No hay un adquisidor en la posición %1").arg(position);
        return job;
    }
    job.Refusal = DownloadTarget::Refusal(job.Carpeta, job.Archivo, startFolder);
    return job;
}

QList<int> FleetJob::InUse(const ClsListaRelojes& registry)
{
    QList<int> positions;
    for (int p = 1; p <= ClsListaRelojes::kSlots; ++p)
        if (registry.Deleted(p) == 0) positions << p;
    return positions;
}

QString FleetResult::Resultado() const
{
    if (Result == ResultCode::Success) return QStringLiteral("ok");
    return NoReadings ? QStringLiteral("sin lecturas") : QStringLiteral("error");
}

// With 120 read and 115 stored this gives 5. The qMax keeps the count from going below zero, and a
// download that did not succeed counts no duplicates.
int FleetResult::Duplicadas() const { return Result == ResultCode::Success ? qMax(0, Leidas - Grabadas) : 0; }

// ---------------------------------------------------------------------------------------
// Link groups

QList<QList<int>> FleetDownload::LinkGroups(const QList<FleetJob>& jobs, const std::function<QString(int)>& resolver)
{
    // Union of the jobs that share a resource, kept in the jobs' order.
    QList<int> parent(jobs.size());
    for (int i = 0; i < jobs.size(); ++i) parent[i] = i;
    // Climbs to the root of a group, pointing visited entries at their grandparents on the way so
    // that later climbs are shorter.
    const auto root = [&](int i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    // The first job that holds a resource key becomes its owner; a later holder of the same key is
    // merged with it.
    QHash<QString, int> owner;
    for (int i = 0; i < jobs.size(); ++i) {
        if (!jobs[i].Refusal.isEmpty()) continue; // never talks: holds nothing
        for (const QString& key : jobs[i].Link.Holds(resolver)) {
            const auto it = owner.constFind(key);
            if (it == owner.constEnd()) {
                owner.insert(key, i);
                continue;
            }
            // The lower index stays root. If job 0 holds A, job 1 holds B and job 2 holds both,
            // key A gives parent[2] = 0, then key B joins root 0 with root 1 and gives parent[1] =
            // 0: one group of 0, 1, 2, though jobs 0 and 1 share nothing directly.
            const int a = root(i), b = root(*it);
            if (a != b) parent[qMax(a, b)] = qMin(a, b);
        }
    }
    QList<QList<int>> groups;
    QHash<int, int> groupOf;
    // Groups come out in the order of their first job, with ascending indexes inside, so
    // collectors on one link are downloaded in the jobs' order. Refused jobs belong to no group.
    for (int i = 0; i < jobs.size(); ++i) {
        if (!jobs[i].Refusal.isEmpty()) continue;
        const int r = root(i);
        if (!groupOf.contains(r)) {
            groupOf.insert(r, groups.size());
            groups.append(QList<int>());
        }
        groups[groupOf.value(r)].append(i);
    }
    return groups;
}

// ---------------------------------------------------------------------------------------
// The run

// What the caller's thread and the workers share. Workers post to `fleet` (which lives on
// the caller's thread); the caller reaches a worker's engine through its context object,
// which lives on the worker's thread, so the engine is only ever touched there.
struct FleetDownload::Shared
{
    // Atomic because workers read it without taking the mutex.
    std::atomic<bool> cancelled{false};
    QMutex mutex;
    // The pointers refer to locals of Worker::Run, so a pair may stay here only while that
    // function is running.
    QList<QPair<QObject*, ClsKairon*>> engines; // under mutex
};

class FleetDownload::Worker
{
public:
    Worker(FleetDownload& fleet, const QList<FleetJob>& jobs, QList<FleetResult>& results, const QList<int>& group,
           const FleetOptions& options)
        : m_fleet(fleet), m_jobs(jobs), m_results(results), m_group(group), m_options(options),
          m_shared(fleet.m_shared)
    {
    }

    // Runs on the worker's own thread.
    void Run()
    {
        // Built here and not in the constructor, which runs on the caller's thread; one engine
        // serves the whole group in turn.
        ClsKairon engine;
        if (m_options.PortResolver) engine.SetPortResolver(m_options.PortResolver);
        engine.SetTimeOut(m_options.Timeout);
        // No window on this thread: idle waits can be long, so many engines waiting on
        // silent collectors cost next to nothing.
        engine.SetIdleWait(std::chrono::milliseconds(100));
        // Declared after the engine so that it is destroyed first: a SetCancel still queued on it
        // is then dropped instead of reaching a dead engine.
        QObject context;
        {
            QMutexLocker lock(&m_shared->mutex);
            m_shared->engines.append({&context, &engine});
        }
        // Read after registering, while Cancel sets the flag before it walks the list. Whichever
        // comes first, the engine is cancelled: either Cancel finds it in the list or this line
        // sees the flag.
        if (m_shared->cancelled) engine.SetCancel(1);
        for (const int index : m_group) {
            FleetResult result = downloadOne(engine, m_jobs.at(index));
            // The result is written on the caller's thread, where Run reads it.
            post([this, index, result]() {
                m_results[index] = result;
                Q_EMIT m_fleet.Terminado(result);
            });
        }
        // Unregistering under the mutex keeps Cancel from posting to a context that is being
        // destroyed. The lock, declared last, is released before the context and the engine go.
        QMutexLocker lock(&m_shared->mutex);
        m_shared->engines.removeAll(QPair<QObject*, ClsKairon*>(&context, &engine));
    }

private:
    template <typename F>
    void post(F&& f)
    {
        QMetaObject::invokeMethod(&m_fleet, std::forward<F>(f), Qt::QueuedConnection);
    }
    // Blocks the worker until the caller's event loop has run `f`, which is why callers may
    // capture locals by reference. Used from the caller's own thread it would deadlock.
    template <typename F>
    void callAndWait(F&& f)
    {
        QMetaObject::invokeMethod(&m_fleet, std::forward<F>(f), Qt::BlockingQueuedConnection);
    }

    FleetResult downloadOne(ClsKairon& engine, const FleetJob& job)
    {
        QElapsedTimer clock;
        clock.start();
        FleetResult r;
        r.Posicion = job.Posicion;
        r.Identificacion = job.Identificacion;
        r.Descripcion = job.Descripcion;
        const auto done = [&]() {
            r.Segundos = clock.elapsed() / 1000.0;
            return r;
        };
        // After a cancel the rest of the group still passes through here, so those jobs end as
        // failed with a reason and their collectors are not contacted.
        if (m_shared->cancelled) {
            r.Result = ResultCode::Failure;
            r.Motivo = kCancelled;
            return done();
        }
        const int position = job.Posicion;
        post([this, position]() { Q_EMIT m_fleet.Empezado(position); });
        LinkSettings link = job.Link;
        link.ConnectTimeout = m_options.ConnectTimeout;
        engine.Select(job.Identificacion, job.Modelo, link);

        DownloadLine line;
        line.Engine = &engine;
        line.Pull = [&]() {
            // Progress reaches the caller a few times a second, not once a reading.
            QElapsedTimer told;
            // The first report passes because `told` is not yet valid, and one with reg equal to
            // total passes whatever the time, so the display does not stop short of the end. In
            // between, a report 40 ms after the last one sent is dropped.
            return ReadingPull::Pull(engine, 1000, m_fleet.m_settings, [&](int reg, int err, int total) {
                if (told.isValid() && told.elapsed() < 100 && reg < total) return;
                told.start();
                post([this, position, reg, err, total]() { Q_EMIT m_fleet.Progreso(position, reg, err, total); });
            });
        };
        // One writer: the caller's thread saves, one collector at a time.
        line.Save = [&](const std::function<void(ClsReader&)>& save) {
            callAndWait([&]() {
                // Created inside the call, so the reader lives on the caller's thread and its
                // Grabando signal is relayed there directly.
                ClsReader reader(m_fleet.m_db, m_fleet.m_settings, m_fleet.m_startFolder);
                QObject::connect(&reader, &ClsReader::Grabando, &reader,
                                 [&](int curr, int total) { Q_EMIT m_fleet.Grabando(position, curr, total); });
                if (m_fleet.m_aroundSave) m_fleet.m_aroundSave(true);
                save(reader);
                if (m_fleet.m_aroundSave) m_fleet.m_aroundSave(false);
            });
        };
        line.StartErase = [&]() -> QString {
            // The flag is read again here because a cancel may have arrived while the readings
            // were being saved.
            if (m_shared->cancelled) return QStringLiteral("la descarga se canceló antes de borrar");
            post([this, position]() { Q_EMIT m_fleet.Borrando(position); });
            return {};
        };
        DownloadRequest request;
        request.Folder = job.Carpeta;
        request.Name = job.Archivo;
        request.Replace = job.Reemplazar;
        request.EliminarDuplicados = m_options.EliminarDuplicados;
        request.EraseAfter = m_options.BorrarDespues;
        request.BeforeErase = [&]() -> QString {
            QString refusal;
            // The worker waits for the hook's answer; without a hook the refusal stays empty.
            if (m_fleet.m_beforeErase) callAndWait([&]() { refusal = m_fleet.m_beforeErase(job); });
            return refusal;
        };
        const DownloadResult got = CollectorSession::Download(line, request);

        r.Talked = got.Talked;
        r.Result = got.Code;
        r.NoReadings = got.NoReadings;
        r.Anunciadas = got.Totales;
        r.Leidas = got.Leidas;
        r.Erroneas = got.Erroneas;
        r.Grabadas = got.Code == ResultCode::Success ? got.Grabadas : 0;
        r.Mensaje = got.Notice;
        r.Aviso = got.Warning;
        r.DatabaseFault = got.DatabaseFault;
        // When an erase was attempted its outcome supplies the reason, even though the download
        // itself may have succeeded.
        if (got.Erase) {
            r.Borrado = got.Erase->IsDone();
            r.Motivo = got.Erase->Reason();
        } else if (!got.Download && (!got.NoReadings || m_options.BorrarDespues)) {
            // A collector without readings is only worth a reason when it was to be erased.
            r.Motivo = got.Download.Reason();
        }
        return done();
    }

    FleetDownload& m_fleet;
    // References to the argument and the local list of FleetDownload::Run, valid because Run waits
    // for its threads before returning. The group and the options are copies.
    const QList<FleetJob>& m_jobs;
    QList<FleetResult>& m_results;
    QList<int> m_group;
    FleetOptions m_options;
    std::shared_ptr<Shared> m_shared;
};

FleetDownload::FleetDownload(DatabaseConnection& db, const ClsCfgFile& settings, const QString& startFolder,
                             QObject* parent)
    : QObject(parent), m_db(db), m_settings(settings), m_startFolder(startFolder), m_shared(std::make_shared<Shared>())
{
}

FleetDownload::~FleetDownload() = default;

QList<FleetResult> FleetDownload::Run(const QList<FleetJob>& jobs, const FleetOptions& options)
{
    // Clears what an earlier run left, so a Cancel made before Run has no effect on it.
    m_shared->cancelled = false;
    // Full size from the start: results are assigned by index as collectors finish, in any order,
    // and the list still matches the jobs' order.
    QList<FleetResult> results(jobs.size());
    for (int i = 0; i < jobs.size(); ++i) {
        FleetResult& r = results[i];
        r.Posicion = jobs[i].Posicion;
        r.Identificacion = jobs[i].Identificacion;
        r.Descripcion = jobs[i].Descripcion;
        if (!jobs[i].Refusal.isEmpty()) {
            r.Result = ResultCode::Failure;
            r.Motivo = jobs[i].Refusal;
            // Refused jobs are announced before any thread starts; the other entries hold just
            // their identity until a worker's result replaces them.
            Q_EMIT Terminado(r);
        }
    }

    const QList<QList<int>> groups = LinkGroups(jobs, options.PortResolver);
    // Declared before the threads, so the workers are destroyed after the threads that use them.
    std::vector<std::unique_ptr<Worker>> workers;
    std::vector<std::unique_ptr<QThread>> threads;
    QEventLoop loop;
    // Changed by the `finished` handler on this thread alone, so it needs no lock.
    int running = int(groups.size());
    for (const QList<int>& group : groups) {
        workers.push_back(std::make_unique<Worker>(*this, jobs, results, group, options));
        Worker* worker = workers.back().get();
        threads.emplace_back(QThread::create([worker]() { worker->Run(); }));
        // `finished` is delivered here, after every result the worker posted before it.
        connect(threads.back().get(), &QThread::finished, this, [&]() {
            if (--running == 0) loop.quit();
        });
    }
    for (auto& t : threads) t->start();
    // With no groups, as when all jobs are refused, nothing would ever quit the loop. A thread
    // that ends before exec is not missed: its `finished` stays queued until the loop runs.
    if (running > 0) loop.exec();
    // `finished` is emitted shortly before a thread has really ended, and a QThread must not be
    // destroyed while it is still running.
    for (auto& t : threads) t->wait();
    return results;
}

void FleetDownload::Cancel()
{
    // Set before the list is walked, so that a worker registering its engine too late to be found
    // below still sees the flag.
    m_shared->cancelled = true;
    QMutexLocker lock(&m_shared->mutex);
    // The engine sees it at its next wait, on its own thread.
    for (const auto& [context, engine] : std::as_const(m_shared->engines)) {
        ClsKairon* e = engine;
        QMetaObject::invokeMethod(context, [e]() { e->SetCancel(1); }, Qt::QueuedConnection);
    }
}

bool FleetDownload::Cancelled() const { return m_shared->cancelled; }
