#include "session/CaptureService.h"

#include "app/Ansi.h"
#include "app/Clock.h"
#include "app/ClockOffset.h"
#include "db/DatabaseError.h"
#include "db/DatabaseStatement.h"
#include "delivery/Delivery.h"
#include "delivery/Outbox.h"
#include "hours/DeliveryDirections.h"
#include "protocol/ClsKairon.h"
#include "readings/DownloadLock.h"
#include "session/FleetDownload.h"
#include "session/ProcessState.h"
#include "transport/ResultCode.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QMutex>
#include <QMutexLocker>
#include <QSysInfo>
#include <QThread>

#include <atomic>
#include <vector>

// What the service remembers of a collector between cycles.
struct CaptureService::Tracked
{
    CollectorHealth Health;
    QDateTime NextTry; // not asked before this moment (back-off)
    QDate ClockSetOn;  // its clock was set this day
    QDate CountedOn;   // the day GrabadasHoy counts
    bool Seen = false; // still in the registry at the last cycle
    // What it held after its last download, when that left the readings in it: a status
    // announcing the same has nothing new.
    qint32 HeldAfterDownload = -1;
};

// What one collector's status read came to.
struct CaptureService::StatusResult
{
    bool Answered = false;
    qint32 Count = -1;
    std::optional<qint64> Offset;
    QString Error;
    bool ClockSet = false;
    QString ClockFailure;
};

namespace {

QString collectorName(const FleetJob& job)
{
    const QString name =
        QStringLiteral("Adquisidor %1 (%2)").arg(job.Posicion).arg(Ansi::ToUnicode(job.Identificacion));
    return job.Descripcion.isEmpty() ? name : name + QLatin1Char(' ') + Ansi::ToUnicode(job.Descripcion);
}

// Tells a collector apart from the one that held its position before a reload, and from
// the collectors of other workstations on a server: its number and how it is reached.
QString collectorKey(const FleetJob& job)
{
    const QString link =
        !job.Link.Network()
            ? QSysInfo::machineHostName() + QLatin1Char(':') + QString::fromLatin1(job.Link.Port)
            : QString::fromLatin1(job.Link.Address) + QLatin1Char(':') + QString::number(job.Link.RemotePort);
    return QString::fromLatin1(job.Identificacion.toHex()) + QLatin1Char('@') + link;
}

void sendNow(ClsKairon& engine, const QDateTime& moment, QString* failure)
{
    const QByteArray date = moment.date().toString(QStringLiteral("yyyyMMdd")).toLatin1();
    const int dayOfWeek = moment.date().dayOfWeek() % 7 + 1; // Sunday 1 .. Saturday 7
    const QByteArray time = moment.time().toString(QStringLiteral("HHmm")).toLatin1();
    const qint16 rc = engine.SetDateTime(date, dayOfWeek, time);
    if (rc != ResultCode::Success) *failure = ResultCode::Reason(rc);
}

} // namespace

// ---------------------------------------------------------------------------------------
// The status of every collector at once, one thread a link (as the fleet download goes).

class CaptureService::StatusPass
{
public:
    // `setClock(index, offset)` runs on the caller's thread and tells whether that
    // collector's clock is to be set now (its audit line written).
    StatusPass(const QList<FleetJob>& jobs, const FleetOptions& options,
               std::function<bool(int, std::optional<qint64>)> setClock)
        : m_jobs(jobs), m_options(options), m_setClock(std::move(setClock)), m_results(jobs.size())
    {
    }

    QList<StatusResult> Run()
    {
        QObject receiver; // lives on the caller's thread: the workers' questions come here
        const QList<QList<int>> groups = FleetDownload::LinkGroups(m_jobs, m_options.PortResolver);
        std::vector<std::unique_ptr<QThread>> threads;
        QEventLoop loop;
        int running = int(groups.size());
        for (const QList<int>& group : groups) {
            threads.emplace_back(QThread::create([this, group, &receiver]() { work(group, receiver); }));
            QObject::connect(threads.back().get(), &QThread::finished, &receiver, [&]() {
                if (--running == 0) loop.quit();
            });
        }
        for (auto& t : threads)
            t->start();
        if (running > 0) loop.exec();
        for (auto& t : threads)
            t->wait();
        return m_results;
    }

    void Cancel()
    {
        m_cancelled = true;
        QMutexLocker lock(&m_mutex);
        for (const auto& [context, engine] : std::as_const(m_engines)) {
            ClsKairon* e = engine;
            QMetaObject::invokeMethod(
                context, [e]() { e->SetCancel(1); }, Qt::QueuedConnection);
        }
    }

private:
    void work(const QList<int>& group, QObject& receiver)
    {
        ClsKairon engine;
        if (m_options.PortResolver) engine.SetPortResolver(m_options.PortResolver);
        engine.SetTimeOut(m_options.Timeout);
        engine.SetIdleWait(std::chrono::milliseconds(100));
        QObject context;
        {
            QMutexLocker lock(&m_mutex);
            m_engines.append({&context, &engine});
        }
        if (m_cancelled) engine.SetCancel(1);
        for (const int index : group) {
            const FleetJob& job = m_jobs.at(index);
            StatusResult r;
            if (m_cancelled) {
                r.Error = QStringLiteral("el servicio se detuvo");
                m_results[index] = r;
                continue;
            }
            LinkSettings link = job.Link;
            link.ConnectTimeout = m_options.ConnectTimeout;
            engine.Select(job.Identificacion, job.Modelo, link);
            const QByteArray status = engine.Status_Get();
            r.Answered = status.size() == 36;
            if (r.Answered) {
                r.Count = ClsKairon::StatusCount(status);
                r.Offset = ClockOffset::Seconds(status, Clock::Now());
                bool set = false;
                QMetaObject::invokeMethod(
                    &receiver, [&]() { set = m_setClock(index, r.Offset); }, Qt::BlockingQueuedConnection);
                if (set) {
                    sendNow(engine, Clock::Now(), &r.ClockFailure);
                    r.ClockSet = r.ClockFailure.isEmpty();
                }
            } else {
                r.Error = ResultCode::Reason(engine.LastResult());
            }
            engine.Record_Process(3, 0);
            m_results[index] = r; // each index is written by one thread, read after all end
        }
        QMutexLocker lock(&m_mutex);
        m_engines.removeAll(QPair<QObject*, ClsKairon*>(&context, &engine));
    }

    const QList<FleetJob>& m_jobs;
    FleetOptions m_options;
    std::function<bool(int, std::optional<qint64>)> m_setClock;
    QList<StatusResult> m_results;
    std::atomic<bool> m_cancelled{false};
    QMutex m_mutex;
    QList<QPair<QObject*, ClsKairon*>> m_engines; // under m_mutex
};

// ---------------------------------------------------------------------------------------

CaptureService::CaptureService(ProcessState& state, const CaptureOptions& options, QObject* parent)
    : QObject(parent), m_state(state), m_options(options)
{
    m_health.Servicio =
        QSysInfo::machineHostName() + QLatin1Char(':') + QDir::toNativeSeparators(state.StartFolder());
    m_health.Proceso = QCoreApplication::applicationPid();
    m_health.Iniciado = Clock::Now();
    m_health.Intervalo = (m_options.IntervaloMs + 999) / 1000;
}

CaptureService::~CaptureService()
{
    releaseCollectorLocks();
}

QString CaptureService::HealthPath() const
{
    return m_state.FilePath(CaptureHealth::FileName());
}

void CaptureService::Stop()
{
    m_stopping = true;
    if (m_statusPass) m_statusPass->Cancel();
    if (m_fleet) m_fleet->Cancel();
}

void CaptureService::Reloaded()
{
    // Collectors no longer in the registry leave the health at the next cycle.
    for (auto& t : m_tracked)
        t->Seen = false;
}

void CaptureService::answered(Tracked& t, const QDateTime& now)
{
    CollectorHealth& h = t.Health;
    if (h.Fallos >= m_options.AlarmaTras)
        say(Notice, QStringLiteral("Adquisidor %1 (%2): responde de nuevo; sale de la alarma")
                        .arg(h.Posicion)
                        .arg(h.Identificacion));
    else if (h.Fallos > 0)
        say(Notice,
            QStringLiteral("Adquisidor %1 (%2): responde de nuevo").arg(h.Posicion).arg(h.Identificacion));
    h.Fallos = 0;
    h.Estado = CaptureHealth::kOk;
    h.Motivo.clear();
    h.UltimoContacto = now;
    t.NextTry = {};
}

void CaptureService::failed(Tracked& t, const QString& reason, bool told)
{
    CollectorHealth& h = t.Health;
    ++h.Fallos;
    h.Motivo = reason;
    // Asked again after 1, 2, 4... intervals, at most MaxEspera: a dead collector costs its
    // reply time-out now and then, not every cycle.
    const int wait = qMin(1 << qMin(h.Fallos - 1, 16), qMax(1, m_options.MaxEspera));
    t.NextTry = m_cycleStart.addMSecs(qint64(wait) * m_options.IntervaloMs - m_options.IntervaloMs / 2);
    const QString who = QStringLiteral("Adquisidor %1 (%2)").arg(h.Posicion).arg(h.Identificacion);
    if (h.Fallos == m_options.AlarmaTras) {
        h.Estado = CaptureHealth::kAlarma;
        say(Error,
            QStringLiteral("%1: en alarma, %2 fallos seguidos (%3)").arg(who).arg(h.Fallos).arg(reason));
    } else if (h.Fallos < m_options.AlarmaTras) {
        h.Estado = CaptureHealth::kSinRespuesta;
        if (h.Fallos == 1 && !told) say(Warning, QStringLiteral("%1: sin respuesta (%2)").arg(who, reason));
    }
}

bool CaptureService::takeCollectorLock(const QString& key)
{
    if (!m_state.Db.IsServer()) return true; // the folder's download lock is the only one
    try {
        // Held by this connection until released, or until the connection dies with the
        // service: a service killed half-way never keeps a collector from the others.
        auto st = m_state.Db.Query(QStringLiteral(
            "SELECT CASE WHEN pg_try_advisory_lock(hashtextextended(?, 0)) THEN 1 ELSE 0 END AS ok"));
        st->Bind(1, key, DatabaseStatement::Text);
        const bool taken = st->Step() == 0 && st->ColumnInt(QStringLiteral("ok")) == 1;
        st->Close();
        if (taken) m_heldLocks << key;
        return taken;
    } catch (const DatabaseError&) {
        return false;
    }
}

QString CaptureService::CollectorLockName(const FleetJob& job)
{
    return QStringLiteral("quento-servicio-") + collectorKey(job);
}

void CaptureService::releaseCollectorLocks()
{
    for (const QString& key : std::as_const(m_heldLocks)) {
        try {
            auto st = m_state.Db.Query(QStringLiteral("SELECT pg_advisory_unlock(hashtextextended(?, 0))"));
            st->Bind(1, key, DatabaseStatement::Text);
            st->Step();
            st->Close();
        } catch (const DatabaseError&) {
            // A lost connection has dropped its locks already.
        }
    }
    m_heldLocks.clear();
}

void CaptureService::takeStock(const QDateTime& start, Cycle& c)
{
    for (auto& t : m_tracked)
        t->Seen = false;
    for (const int p : FleetJob::InUse(m_state.Registry)) {
        const FleetJob job = FleetJob::FromRegistry(m_state.Registry, p, start, m_state.StartFolder());
        const QString key = collectorKey(job);
        std::shared_ptr<Tracked>& t = m_tracked[key];
        if (!t) {
            t = std::make_shared<Tracked>();
            t->Health.Estado = CaptureHealth::kOk;
        }
        t->Seen = true;
        t->Health.Posicion = p;
        t->Health.Identificacion = Ansi::ToUnicode(job.Identificacion);
        t->Health.Descripcion = Ansi::ToUnicode(job.Descripcion);
        if (t->CountedOn != start.date()) {
            t->CountedOn = start.date();
            t->Health.GrabadasHoy = 0;
        }
        c.Order << t;
        if (m_stopping || (t->NextTry.isValid() && start < t->NextTry)) continue;
        if (!job.Refusal.isEmpty()) {
            failed(*t, job.Refusal);
            continue;
        }
        if (!takeCollectorLock(CollectorLockName(job))) {
            t->Health.Motivo = QStringLiteral("lo atiende otro servicio");
            continue;
        }
        c.Jobs << job;
        c.Asked << t;
    }
    for (auto it = m_tracked.begin(); it != m_tracked.end();)
        it = (*it)->Seen ? std::next(it) : m_tracked.erase(it);
}

void CaptureService::RunCycle()
{
    const QDateTime start = Clock::Now();
    m_cycleStart = start;
    ++m_health.Ciclos;

    // Never two pulls from one collector: a download by hand in the folder goes first.
    QString busy;
    auto folderLock = DownloadLock::Take(m_state.StartFolder(), &busy);
    if (!folderLock) {
        if (!m_folderBusy) say(Notice, QStringLiteral("Ciclo aplazado: %1").arg(busy));
        m_folderBusy = true;
        deliver(false);
        writeHealth(start);
        return;
    }
    m_folderBusy = false;

    // The registry's collectors in use, each with its remembered state.
    Cycle c;
    takeStock(start, c);
    QList<FleetJob>& jobs = c.Jobs;
    QList<std::shared_ptr<Tracked>>& asked = c.Asked;

    FleetOptions options;
    options.EliminarDuplicados = m_state.Cfg.EliminarDuplicados == 1 ? 1 : 0;
    // A collector not erased gives its old readings again with the new ones: only those not
    // stored yet are kept (the check for readings already in the database), whatever the
    // folder's setting.
    ClsCfgFile settings = m_state.Cfg;
    settings.EliminarDuplicados = 1;
    options.Timeout = m_state.Cfg.TimeOut;
    options.ConnectTimeout = m_state.Cfg.TimeOutModem;
    QHash<int, QString> devices; // read by the workers: a copy, never the live settings
    for (int n = 1; n <= 256; ++n)
        devices.insert(n, m_state.Cfg.SerialDevice(n));
    options.PortResolver = [devices](int n) { return devices.value(n, QStringLiteral("COM%1").arg(n)); };

    // Status of every collector asked; a clock is set at most once a day, when it is off by
    // more than the limit or its date cannot be read.
    const auto clockDue = [&](int index, std::optional<qint64> offset) {
        if (!m_options.AjustarReloj || m_stopping) return false;
        Tracked& t = *asked[index];
        if (t.ClockSetOn == Clock::Today()) return false;
        if (offset && qAbs(*offset) <= *m_options.AjustarReloj) return false;
        if (m_audit && !m_audit(Command::FechaYHora)) return false;
        return true;
    };
    m_statusPass = std::make_shared<StatusPass>(jobs, options, clockDue);
    const QList<StatusResult> statuses = m_statusPass->Run();
    m_statusPass.reset();

    const QDateTime answeredAt = Clock::Now();
    QList<FleetJob> pulls;
    QHash<int, int> pullIndex; // position -> index in `jobs`
    for (int i = 0; i < jobs.size(); ++i) {
        Tracked& t = *asked[i];
        const StatusResult& s = statuses.at(i);
        if (!s.Answered) {
            if (!m_stopping) failed(t, s.Error);
            continue;
        }
        answered(t, answeredAt);
        t.Health.EnAdquisidor = s.Count;
        t.Health.Desvio = s.Offset;
        if (s.ClockSet) {
            t.ClockSetOn = Clock::Today();
            t.Health.Desvio = 0;
            say(Info,
                collectorName(jobs[i]) +
                    QStringLiteral(": reloj puesto en hora (desvío %1)").arg(ClockOffset::Text(s.Offset)));
        } else if (!s.ClockFailure.isEmpty()) {
            t.ClockSetOn = Clock::Today(); // tried today: again tomorrow
            say(Warning, collectorName(jobs[i]) +
                             QStringLiteral(": no se pudo poner en hora (%1)").arg(s.ClockFailure));
        }
        if (s.Count < 0) {
            failed(t, QStringLiteral("el estado del adquisidor no trae la cantidad de lecturas"));
            continue;
        }
        if (s.Count == 0) t.HeldAfterDownload = 0;
        if (s.Count == 0 || s.Count == t.HeldAfterDownload || m_stopping) continue;
        const FleetJob& job = jobs[i];
        if (m_audit && !m_audit(Command::DescargaDeDatos)) {
            failed(t, QStringLiteral("no se pudo escribir la auditoría"));
            continue;
        }
        pullIndex.insert(job.Posicion, i);
        pulls << job;
    }

    int stored = 0;
    if (!pulls.isEmpty() && !m_stopping) stored = download(c, pulls, pullIndex, statuses, options, settings);
    releaseCollectorLocks();

    m_health.Adquisidores.clear();
    for (const auto& t : std::as_const(c.Order))
        m_health.Adquisidores << t->Health;
    // The queue goes out with the folder free: a download by hand need not wait for it.
    folderLock.reset();
    deliver(stored > 0);
    writeHealth(Clock::Now());
}

void CaptureService::deliver(bool stored)
{
    try {
        if (!Outbox::HasTables(m_state.Db)) {
            m_health.EnCola = m_health.Apartadas = -1;
            return;
        }
        qint64 pending = Outbox::CountAll(m_state.Db, Outbox::Pending);
        bool due = stored;
        if (!due && pending > 0) {
            // A batch that failed is tried once its pause is over; with no batch waiting,
            // readings not in one yet (a back-fill, a pass cut short) go at once.
            const std::optional<qint64> left = Delivery::MsUntilDue(m_state.Db);
            due = !left || *left <= 0;
        }
        if (m_options.Enviar && due && !m_stopping) {
            DeliveryOptions o;
            o.StartFolder = m_state.StartFolder();
            o.ReadSettings(m_state.FilePath(QStringLiteral("quento.ini")));
            o.Cancelled = [this]() { return m_stopping; };
            DeliveryDirections directions(m_state.Db, m_state.Cfg, o.StartFolder);
            o.Direction = directions.Function();
            // A failing destination is tried again by a later cycle once its pause is over,
            // never waited for here: the collectors come first.
            o.WaitInPassMs = 0;
            // What each destination had set aside before: a pass tells only what it parks.
            for (const Destination& d : Outbox::List(m_state.Db))
                if (!m_parked.contains(d.Name)) m_parked.insert(d.Name, Outbox::Count(m_state.Db, d.Id, Outbox::Parked));
            for (const DeliverySummary& s : Delivery::RunOnce(m_state.Db, o)) {
                const QString who = QStringLiteral("Destino %1").arg(s.Name);
                const QString left =
                    s.Pending > 0 ? QStringLiteral(", %1 pendientes").arg(s.Pending) : QString();
                if (s.Delivered > 0)
                    say(Info, (s.Delivered == 1 ? QStringLiteral("%1: 1 lectura entregada%2")
                                                : QStringLiteral("%1: %3 lecturas entregadas%2"))
                                  .arg(who, left)
                                  .arg(s.Delivered));
                const qint64 parkedNow = s.Parked - m_parked.value(s.Name, s.Parked);
                m_parked.insert(s.Name, s.Parked);
                if (s.Waiting || m_stopping) continue;
                QString& told = m_deliveryFault[s.Name];
                if (parkedNow > 0) {
                    // Refused for good: set aside until someone asks for them again.
                    say(Error, QStringLiteral("%1: %2 apartadas (%3)%4")
                                   .arg(who,
                                        parkedNow == 1 ? QStringLiteral("1 lectura")
                                                       : QStringLiteral("%1 lecturas").arg(parkedNow),
                                        s.Error, left));
                    told = s.Error;
                } else if (s.Error.isEmpty()) {
                    told.clear();
                } else if (s.Error != told) {
                    // Said once while it keeps failing the same way; the readings stay queued.
                    say(Warning, QStringLiteral("%1: no se pudo entregar (%2)%3").arg(who, s.Error, left));
                    told = s.Error;
                }
            }
            pending = Outbox::CountAll(m_state.Db, Outbox::Pending);
        }
        m_health.EnCola = pending;
        m_health.Apartadas = Outbox::CountAll(m_state.Db, Outbox::Parked);
    } catch (const DatabaseError& e) {
        const QString why = QStringLiteral("la base de datos: %1").arg(e.Message());
        QString& told = m_deliveryFault[QString()];
        if (told != why) say(Error, QStringLiteral("No se pudo leer la cola de envíos (%1)").arg(why));
        told = why;
    }
}

int CaptureService::download(const Cycle& c, const QList<FleetJob>& pulls, const QHash<int, int>& pullIndex,
                              const QList<StatusResult>& statuses, FleetOptions options,
                              const ClsCfgFile& settings)
{
    options.BorrarDespues = m_options.BorrarDesde > 0;
    FleetDownload fleet(m_state.Db, settings, m_state.StartFolder());
    const int threshold = m_options.BorrarDesde;
    fleet.SetBeforeErase([&](const FleetJob& job) -> QString {
        const qint32 held = statuses.at(pullIndex.value(job.Posicion)).Count;
        if (held < threshold)
            return QStringLiteral("tenía %1 lecturas, menos de %2").arg(held).arg(threshold);
        if (m_audit && !m_audit(Command::BorrarLecturas))
            return QStringLiteral("no se pudo escribir la auditoría");
        return {};
    });
    if (m_aroundSave) fleet.SetAroundSave(m_aroundSave);
    m_fleet = &fleet;
    const QList<FleetResult> results = fleet.Run(pulls, options);
    m_fleet = nullptr;
    const QDateTime done = Clock::Now();
    int stored = 0;
    for (int k = 0; k < results.size(); ++k) {
        const FleetResult& r = results[k];
        const int i = pullIndex.value(r.Posicion);
        Tracked& t = *c.Asked[i];
        const QString who = collectorName(pulls[k]);
        if (r.Result == ResultCode::Success) {
            t.Health.GrabadasHoy += r.Grabadas;
            stored += r.Grabadas;
            t.Health.UltimaDescarga = done;
            t.Health.EnAdquisidor = r.Borrado ? 0 : r.Anunciadas;
            t.HeldAfterDownload = t.Health.EnAdquisidor;
            QString line = who + (r.Grabadas == 1 ? QStringLiteral(": 1 lectura grabada")
                                                  : QStringLiteral(": %1 lecturas grabadas").arg(r.Grabadas));
            if (r.Duplicadas() > 0) line += QStringLiteral(", %1 ya grabadas antes").arg(r.Duplicadas());
            if (r.Erroneas > 0) line += QStringLiteral(", %1 con errores").arg(r.Erroneas);
            if (r.Borrado) line += QStringLiteral(", adquisidor borrado");
            say(Info, line);
            if (!r.Borrado && options.BorrarDespues && statuses.at(i).Count >= threshold &&
                !r.Motivo.isEmpty())
                say(Warning, QStringLiteral("%1: no se borró (%2)").arg(who, r.Motivo));
            if (!r.Aviso.isEmpty()) say(Warning, QStringLiteral("%1: %2").arg(who, r.Aviso));
        } else if (r.NoReadings) {
            t.Health.EnAdquisidor = 0;
        } else if (!m_stopping) {
            say(Warning,
                QStringLiteral("%1: la descarga falló, no se grabó ninguna lectura (%2)").arg(who, r.Motivo));
            failed(t, r.Motivo, true);
        }
    }
    return stored;
}

void CaptureService::writeHealth(const QDateTime& now)
{
    m_health.UltimoCiclo = now;
    QString error;
    bool ok = m_health.WriteFile(HealthPath(), &error);
    if (ok && m_state.Db.IsServer()) {
        try {
            m_health.WriteTable(m_state.Db);
        } catch (const DatabaseError& e) {
            ok = false;
            error = e.Message();
        }
    }
    if (!ok && m_healthFault != error)
        say(Error, QStringLiteral("No se pudo escribir el estado del servicio: %1").arg(error));
    m_healthFault = ok ? QString() : error;
}
