/*
 * Turns registry positions into jobs and downloads from several collectors at once, while saving
 * stays on the calling thread. Run reports refused jobs first, then gives each group from
 * LinkGroups a thread and an engine of its own. An event loop on the calling thread handles what
 * the workers post: signals, results, saves and the check before an erase. A job goes through
 * pull, link close, save and, if asked, erase. Run has to be called on the thread this object
 * lives on, since the posts are delivered there.
 */
#include "readings/FleetDownload.h"

#include "app/Ansi.h"
#include "app/OwnFiles.h"
#include "config/ClsCfgFile.h"
#include "protocol/ClsKairon.h"
#include "readings/ClsReader.h"
#include "readings/DownloadTarget.h"
#include "readings/ReadingPull.h"
#include "readings/SafeErase.h"
#include "registry/ClsListaRelojes.h"
#include "registry/DeviceEntry.h"
#include "transport/ResultCode.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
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

// A job that cannot run comes back with Refusal filled instead of failing here. Except for a
// position out of range, the identity fields are set before the checks, so the result of a refused
// job can still name its collector.
FleetJob FleetJob::FromRegistry(const ClsListaRelojes& registry, int position, const QDateTime& now,
                                const QString& startFolder, const QString& folderOverride)
{
    FleetJob job;
    job.Posicion = position;
    // Slots count from 1 to kSlots; the range is checked before Slot and Deleted are asked.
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
    // With ArchivoFecha at 1 the stored name is a pattern filled in with the date of `now`, and
    // ".txt" is added; otherwise the name is used as stored.
    job.Archivo = e.ArchivoFecha == 1 ? DownloadTarget::FileNameFromPattern(archivo, now.date()) + ".txt" : archivo;
    // A folder given by the caller is resolved against the current directory, the stored one
    // against startFolder.
    job.Carpeta = folderOverride.trimmed().isEmpty()
                      ? DownloadTarget::AbsoluteFolder(Ansi::ToUnicode(DeviceEntry::Trimmed(e.Path)), startFolder)
                      : DownloadTarget::AbsoluteFolder(folderOverride, QDir::currentPath());
    if (registry.Deleted(position) != 0) {
        job.Refusal = QStringLiteral("No hay un adquisidor en la posición %1").arg(position);
        return job;
    }
    if (job.Archivo.trimmed().isEmpty()) {
        job.Refusal = QStringLiteral("El nombre del archivo no puede quedar vacio");
        return job;
    }
    const QFileInfo dir(job.Carpeta);
    if (!dir.isDir()) {
        job.Refusal = QStringLiteral("La carpeta de destino no existe: %1").arg(QDir::toNativeSeparators(job.Carpeta));
        return job;
    }
    const QString name = Ansi::ToUnicode(job.Archivo);
    job.Refusal = OwnFiles::RefusalToDownload(job.Carpeta, name, startFolder);
    if (!job.Refusal.isEmpty()) return job;
    // Folder and name are joined without a separator, so Carpeta has to end in one.
    const QFileInfo file(job.Carpeta + name);
    // An existing file must itself be writable; for a file still to be created it is the folder
    // that counts.
    if (file.exists() ? !file.isWritable() : !dir.isWritable())
        job.Refusal = QStringLiteral("No se puede escribir en %1").arg(QDir::toNativeSeparators(file.filePath()));
    return job;
}

// Gives the positions in ascending order. Only the deleted mark is looked at, so FromRegistry may
// still refuse some of them.
QList<int> FleetJob::InUse(const ClsListaRelojes& registry)
{
    QList<int> positions;
    for (int p = 1; p <= ClsListaRelojes::kSlots; ++p)
        if (registry.Deleted(p) == 0) positions << p;
    return positions;
}

QString FleetResult::Resultado() const
{
    // Result 0 covers both an empty collector and one that did not answer; NoReadings tells them
    // apart.
    if (Result == ResultCode::Success) return QStringLiteral("ok");
    return NoReadings ? QStringLiteral("sin lecturas") : QStringLiteral("error");
}

// With 120 readings taken and 115 stored this gives 5. After a failed save Grabadas is 0, and
// without the test every reading would count as a duplicate.
int FleetResult::Duplicadas() const { return Result == ResultCode::Success ? qMax(0, Leidas - Grabadas) : 0; }

// ---------------------------------------------------------------------------------------
// Link groups

QList<QList<int>> FleetDownload::LinkGroups(const QList<FleetJob>& jobs, const std::function<QString(int)>& resolver)
{
    // Union of the jobs that share a resource, kept in the jobs' order.
    QList<int> parent(jobs.size());
    for (int i = 0; i < jobs.size(); ++i) parent[i] = i;
    // Follows the parents up to the job that is its own parent, shortening the path on the way so
    // that later searches take fewer steps.
    const auto root = [&](int i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    // The first job seen to hold each resource; later holders are joined to that job's group.
    QHash<QString, int> owner;
    for (int i = 0; i < jobs.size(); ++i) {
        if (!jobs[i].Refusal.isEmpty()) continue; // never talks: holds nothing
        for (const QString& key : jobs[i].Link.Holds(resolver)) {
            const auto it = owner.constFind(key);
            if (it == owner.constEnd()) {
                owner.insert(key, i);
                continue;
            }
            const int a = root(i), b = root(*it);
            // The lower index becomes the root. If job 0 holds A, job 1 holds B and job 2 holds
            // both, A sets parent[2] to 0 and B then sets parent[1] to 0: one group, 0, 1, 2.
            if (a != b) parent[qMax(a, b)] = qMin(a, b);
        }
    }
    QList<QList<int>> groups;
    QHash<int, int> groupOf;
    for (int i = 0; i < jobs.size(); ++i) {
        if (!jobs[i].Refusal.isEmpty()) continue;
        const int r = root(i);
        // A group is opened at its first job, so groups follow the order of the jobs, and so do
        // the indexes inside each.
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
    // Atomic because the workers read it without taking the mutex.
    std::atomic<bool> cancelled{false};
    QMutex mutex;
    QList<QPair<QObject*, ClsKairon*>> engines; // under mutex
};

// Handles one link group on one thread: its jobs run one after another through a single engine, so
// two jobs that share a resource never talk at the same time.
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
        ClsKairon engine;
        if (m_options.PortResolver) engine.SetPortResolver(m_options.PortResolver);
        engine.SetTimeOut(m_options.Timeout);
        // No window on this thread: idle waits can be long, so many engines waiting on
        // silent collectors cost next to nothing.
        engine.SetIdleWait(std::chrono::milliseconds(100));
        // Declared after the engine and so destroyed before it: a cancel call still queued for the
        // context is dropped and cannot reach an engine that is gone.
        QObject context;
        {
            QMutexLocker lock(&m_shared->mutex);
            m_shared->engines.append({&context, &engine});
        }
        // Checked after the engine is registered. A Cancel that walked the list too early to find
        // this engine had already set cancelled, so it is seen here; a later one finds the engine
        // in the list.
        if (m_shared->cancelled) engine.SetCancel(1);
        for (const int index : m_group) {
            FleetResult result = downloadOne(engine, m_jobs.at(index));
            // The result is written on the caller's thread, where Run reads it.
            post([this, index, result]() {
                m_results[index] = result;
                Q_EMIT m_fleet.Terminado(result);
            });
        }
        // The entry goes away under the mutex before context and engine are destroyed, so Cancel
        // cannot post to a dead object.
        QMutexLocker lock(&m_shared->mutex);
        m_shared->engines.removeAll(QPair<QObject*, ClsKairon*>(&context, &engine));
    }

private:
    template <typename F>
    void post(F&& f)
    {
        // Queued calls run in the order posted, so a job's start, progress and result reach the
        // caller in sequence. What they capture must outlive this call, hence the copies.
        QMetaObject::invokeMethod(&m_fleet, std::forward<F>(f), Qt::QueuedConnection);
    }
    template <typename F>
    void callAndWait(F&& f)
    {
        // Blocks until the caller's thread has run `f`, so capturing locals by reference is fine
        // here. It needs that thread's event loop running, and would deadlock if called from that
        // thread itself.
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
        // Each exit goes through here, so the time is set on every path; it includes the wait for
        // the caller's thread during a save.
        const auto done = [&]() {
            r.Segundos = clock.elapsed() / 1000.0;
            return r;
        };
        // After a cancel the remaining jobs of the group still pass through here, so each of them
        // gets a result.
        if (m_shared->cancelled) {
            r.Result = ResultCode::Failure;
            r.Motivo = kCancelled;
            return done();
        }
        const int position = job.Posicion;
        post([this, position]() { Q_EMIT m_fleet.Empezado(position); });
        // A copy, because the job is const and the connect timeout belongs to this run's options.
        LinkSettings link = job.Link;
        link.ConnectTimeout = m_options.ConnectTimeout;
        engine.Select(job.Identificacion, job.Modelo, link);
        // Set before the pull, so it is true also when the collector never answers.
        r.Talked = true;

        // Progress reaches the caller a few times a second, not once a reading.
        QElapsedTimer told;
        const ReadingPull::Result pulled =
            ReadingPull::Pull(engine, 1000, m_fleet.m_settings, [&](int reg, int err, int total) {
                // The first call passes because the timer has not started, and calls with reg at
                // total pass whatever the time, so the final counts are not lost.
                if (told.isValid() && told.elapsed() < 100 && reg < total) return;
                told.start();
                post([this, position, reg, err, total]() { Q_EMIT m_fleet.Progreso(position, reg, err, total); });
            });
        // Pull leaves the link open; it is closed here on every outcome, before the save that may
        // have to wait its turn.
        engine.Record_Process(3, 0);
        // Pull leaves a negative status in Anunciadas when there is no count, and that must not
        // show up as a number of readings.
        r.Anunciadas = pulled.Lecturas.Anunciadas > 0 ? pulled.Lecturas.Anunciadas : 0;
        r.Leidas = pulled.Lecturas.Raw.size();
        // The two do not overlap, since unreadable tags are counted only among unmarked readings:
        // 3 marked and 2 unreadable give 5. A save replaces this with the reader's own count.
        r.Erroneas = pulled.Lecturas.Marcadas + pulled.Unreadable;
        if (r.Erroneas > 0) r.Mensaje = QStringLiteral("EXISTEN LECTURAS CON ERRORES.");
        if (pulled.Code == 0) {
            r.Result = 0;
            r.NoReadings = pulled.NoReadings;
            if (pulled.NoReadings) {
                r.Mensaje = QStringLiteral("Adquisidor sin Lecturas");
                if (m_options.BorrarDespues) r.Motivo = QStringLiteral("el adquisidor no tiene lecturas");
            } else {
                r.Motivo = pulled.Error.isEmpty() ? QStringLiteral("el adquisidor no respondió") : pulled.Error;
            }
            return done();
        }
        if (pulled.Code != ResultCode::Success) {
            r.Result = ResultCode::Failure;
            r.Motivo = pulled.Error;
            if (pulled.Lecturas.Anunciadas > 0) r.Mensaje = QStringLiteral("Errores durante la descarga");
            return done();
        }

        // One writer: the caller's thread saves, one collector at a time.
        callAndWait([&]() { save(job, pulled.Lecturas, r); });
        // Only stored readings may be erased from the collector; any other outcome of the save
        // ends the job here.
        if (r.Result != ResultCode::Success || !m_options.BorrarDespues) return done();

        // A cancel that arrives during the save does not undo it: the result stays a success and
        // the collector keeps its readings.
        if (m_shared->cancelled) {
            r.Motivo = QStringLiteral("la descarga se canceló antes de borrar");
            return done();
        }
        post([this, position]() { Q_EMIT m_fleet.Borrando(position); });
        const Outcome erase =
            SafeErase::AfterDownload(engine, r.Result, pulled.Lecturas.Anunciadas, r.Leidas, [&]() -> QString {
                // Stays empty, meaning no objection, when no m_beforeErase is set; otherwise the
                // hook answers on the caller's thread while this worker waits.
                QString refusal;
                if (m_fleet.m_beforeErase) callAndWait([&]() { refusal = m_fleet.m_beforeErase(job); });
                return refusal;
            });
        // The outcome of the erase goes to Borrado and Motivo only; Result still tells how the
        // download and save went.
        r.Borrado = erase.IsDone();
        r.Motivo = erase.Reason();
        return done();
    }

    // On the caller's thread.
    void save(const FleetJob& job, const PulledReadings& readings, FleetResult& r)
    {
        ClsReader reader(m_fleet.m_db, m_fleet.m_settings, m_fleet.m_startFolder);
        // Replacing is asked for only if the file exists at the moment of the save.
        reader.SetReemplazar(job.Reemplazar && QFileInfo::exists(job.Carpeta + Ansi::ToUnicode(job.Archivo)));
        const int position = job.Posicion;
        // Keeps the last count the reader announced, which becomes Grabadas if the save succeeds.
        int stored = 0;
        QObject::connect(&reader, &ClsReader::Grabando, &reader, [&](int curr, int total) {
            stored = curr;
            Q_EMIT m_fleet.Grabando(position, curr, total);
        });
        if (m_fleet.m_aroundSave) m_fleet.m_aroundSave(true);
        r.Result = reader.GrabarLecturas(readings, job.Carpeta, job.Archivo, m_options.EliminarDuplicados);
        if (m_fleet.m_aroundSave) m_fleet.m_aroundSave(false);
        r.Erroneas = reader.Erroneas();
        r.Aviso = reader.LastWarning();
        if (r.Result == ResultCode::Success) {
            r.Grabadas = stored;
        } else {
            r.Grabadas = 0;
            r.Motivo = reader.LastError();
        }
    }

    FleetDownload& m_fleet;
    const QList<FleetJob>& m_jobs;
    // Written only through post, on the caller's thread, so it needs no lock.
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
    // Clears a cancel left from an earlier run; one made before Run is therefore forgotten.
    m_shared->cancelled = false;
    // Sized once so that results[i] belongs to jobs[i]; the workers' posts write by that index.
    QList<FleetResult> results(jobs.size());
    for (int i = 0; i < jobs.size(); ++i) {
        FleetResult& r = results[i];
        r.Posicion = jobs[i].Posicion;
        r.Identificacion = jobs[i].Identificacion;
        r.Descripcion = jobs[i].Descripcion;
        // LinkGroups leaves refused jobs out, so their results have to be completed here.
        if (!jobs[i].Refusal.isEmpty()) {
            r.Result = ResultCode::Failure;
            r.Motivo = jobs[i].Refusal;
            Q_EMIT Terminado(r);
        }
    }

    const QList<QList<int>> groups = LinkGroups(jobs, options.PortResolver);
    std::vector<std::unique_ptr<Worker>> workers;
    std::vector<std::unique_ptr<QThread>> threads;
    QEventLoop loop;
    // Counts the threads still to finish; changed only on the caller's thread.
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
    // With every job refused there are no threads, nothing would ever quit the loop, and Run would
    // hang.
    if (running > 0) loop.exec();
    // `finished` is emitted slightly before a thread has really ended, and a QThread must not be
    // destroyed while running.
    for (auto& t : threads) t->wait();
    return results;
}

void FleetDownload::Cancel()
{
    // Set before the mutex is taken: a worker that registers after the walk below then finds it
    // already true.
    m_shared->cancelled = true;
    QMutexLocker lock(&m_shared->mutex);
    // The engine sees it at its next wait, on its own thread.
    for (const auto& [context, engine] : std::as_const(m_shared->engines)) {
        // Copied to a plain variable because a lambda cannot capture a structured binding before
        // C++20.
        ClsKairon* e = engine;
        QMetaObject::invokeMethod(context, [e]() { e->SetCancel(1); }, Qt::QueuedConnection);
    }
}

bool FleetDownload::Cancelled() const { return m_shared->cancelled; }
