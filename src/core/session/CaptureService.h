#pragma once

#include "session/CaptureHealth.h"
#include "session/Commands.h"
#include "session/FleetDownload.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class ClsCfgFile;
class ProcessState;

struct CaptureOptions
{
    int IntervaloMs = 60000;         // between the starts of two cycles
    int BorrarDesde = 0;             // erase a collector holding at least this many; 0 never
    std::optional<int> AjustarReloj; // set a clock further off than this many seconds
    int AlarmaTras = 3;              // consecutive failures that raise the alarm
    int MaxEspera = 8;               // longest back-off, in intervals
    bool Enviar = false;             // deliver the queue to the destinations after a cycle
};

// Keeps every collector in use of a start folder drained, one cycle at a time. A cycle reads
// the status of every collector at once (those on one link one after another), downloads
// only those that may hold readings not stored (MayHaveChanged; all or nothing, as any
// download), erases safely those that held at least BorrarDesde readings, and sets once a day
// a clock that drifts more than AjustarReloj; with Enviar it then runs a delivery pass over the
// queue, when the cycle stored readings or a batch that failed earlier may be tried again. A
// collector that does not answer waits a growing number of cycles before it is asked again
// (the others are not held back) and is in alarm after AlarmaTras failures.
//
// Nothing is said about a quiet cycle: Event tells only what changed (readings stored, a
// collector lost or back, an erase refused, readings delivered, parked or a destination
// failing...). A delivery that fails never stops the capture: the queue keeps the readings.
// A database that fails is no collector's fault: one line for the outage, no collector's
// failures change, and the next cycle tries again. After every cycle the health is written
// (CaptureHealth): the file in the start folder and, on a server, this service's row.
//
// One cycle at a time in a start folder, with any other download (the folder's download
// lock; a cycle that finds it held is skipped). On a server each collector is also locked
// for the cycle, so several services on one database never poll one collector together;
// a collector held by another service is left to it.
class CaptureService : public QObject
{
    Q_OBJECT
public:
    // journald priorities of the events.
    enum Priority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

    CaptureService(ProcessState& state, const CaptureOptions& options, QObject* parent = nullptr);
    ~CaptureService() override;

    // One cycle; returns once its health is written.
    void RunCycle();
    // Stops the cycle under way at its next wait on a collector: a pull not finished stores
    // nothing, a save under way runs to its end. Callable from an event handler.
    void Stop();
    bool Stopping() const { return m_stopping; }
    // The settings and registry were loaded again: the next cycle works on them. Collectors
    // still in the registry keep their counters.
    void Reloaded();
    // The service starts: the health says so before its first cycle (counted from its start).
    void Started();
    // The service ends cleanly: the health says so at once ("detenido" and the moment).
    void Stopped();
    // The database has not answered since this moment; invalid while it answers.
    QDateTime DatabaseDownSince() const { return m_dbDownSince; }

    // Whether a collector announcing `count` readings and the last erase `erased` may hold
    // readings not stored: its count or erase differs from what it held after this service's
    // last download (`heldAfterDownload` -1: never downloaded), or `ranSince` tells that a
    // download or erase of it by another program was recorded since.
    static bool MayHaveChanged(qint32 count, const QByteArray& erased, qint32 heldAfterDownload,
                               const QByteArray& erasedAtDownload, const std::function<bool()>& ranSince);
    // The last erase's moment as a 36-character status tells it (month, day, hour, minute).
    static QByteArray StatusErase(const QByteArray& status);

    // The name of the lock a service holds on a server while it polls `job`'s collector:
    // its number and how it is reached.
    static QString CollectorLockName(const FleetJob& job);

    const CaptureHealth& Health() const { return m_health; }
    const CaptureOptions& Options() const { return m_options; }
    QString HealthPath() const;

    // Writes the audit line of a command about to run on a collector; false refuses it.
    void SetAudit(std::function<bool(Command)> audit) { m_audit = std::move(audit); }
    // Runs when a save begins and ends (a stop must never end the process mid-save).
    void SetAroundSave(std::function<void(bool starting)> hook) { m_aroundSave = std::move(hook); }

Q_SIGNALS:
    void Event(int priority, const QString& text);

private:
    struct Tracked;
    struct StatusResult;
    class StatusPass;
    // What a cycle works on.
    struct Cycle
    {
        QList<FleetJob> Jobs;                  // the collectors asked this cycle
        QList<std::shared_ptr<Tracked>> Asked; // their state, in the same order
        QList<std::shared_ptr<Tracked>> Order; // every collector in use, in position order
    };

    // Every collector in use, and those of them due this cycle (not waiting, not refused,
    // not held by another service).
    void takeStock(const QDateTime& start, Cycle& c);
    // Downloads `pulls` (each the job at pullIndex[position] of the cycle) and erases those
    // that held at least BorrarDesde readings; how many readings were stored.
    int download(const Cycle& c, const QList<FleetJob>& pulls, const QHash<int, int>& pullIndex,
                  const QList<StatusResult>& statuses, FleetOptions options, const ClsCfgFile& settings);

    void say(int priority, const QString& text) { Q_EMIT Event(priority, text); }
    void writeHealth(const QDateTime& now);
    // After a cycle: a delivery pass when one is due (`stored` readings, or a wait over), and
    // the queue's depth into the health.
    void deliver(bool stored);
    // A failed contact; `told` when its line was written already.
    void failed(Tracked& t, const QString& reason, bool told = false);
    void answered(Tracked& t, const QDateTime& now);
    bool takeCollectorLock(const QString& key);
    // Whether the database answers a trivial query; a fault is told (databaseFault).
    bool databaseAnswers();
    // The database failed in this cycle: one error line for the whole outage, no collector
    // blamed; the next cycle tries again.
    void databaseFault(const QString& why);
    // A cycle with no database fault: an outage under way is over.
    void databaseBack();
    void releaseCollectorLocks();

    ProcessState& m_state;
    CaptureOptions m_options;
    CaptureHealth m_health;
    QHash<QString, std::shared_ptr<Tracked>> m_tracked; // by collector key
    QStringList m_heldLocks;
    int m_lockGeneration = 0; // the server connection they were taken on
    std::function<bool(Command)> m_audit;
    std::function<void(bool)> m_aroundSave;
    FleetDownload* m_fleet = nullptr;         // while a download runs
    std::shared_ptr<StatusPass> m_statusPass; // while a status pass runs
    bool m_stopping = false;
    QDateTime m_cycleStart;
    bool m_folderBusy = false; // the last cycle found another download in the folder
    QString m_healthFault;     // the health could not be written (said once)
    QDateTime m_dbDownSince;   // the database has not answered since
    bool m_dbFault = false;    // it failed in the cycle under way
    QHash<QString, QString> m_deliveryFault; // by destination: the failure said last
    QHash<QString, qint64> m_parked;         // by destination: readings parked at its last pass
};
