#pragma once

#include "delivery/Destination.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class DatabaseConnection;

// How a delivery pass behaves; the defaults come from [ENVIOS] in quento.ini (ReadSettings).
struct DeliveryOptions
{
    QString StartFolder;    // the tag base and relative credential files; ends with a separator
    QString Only;           // one destination by name; empty for every enabled one
    bool RetryParked = false; // parked readings back in the queue, and no back-off wait kept
    int BatchSize = 1000;   // LOTE: readings per batch
    int TimeoutMs = 30000;  // ESPERA_MS: per request
    int RetryBudget = 10;   // REINTENTOS: failed attempts before a batch is parked
    int FirstPauseMs = 1000; // PAUSA_MS: the first back-off; doubled each attempt, with jitter
    int LongestPauseMs = 3600 * 1000;
    int WaitInPassMs = 10000; // a longer back-off ends the pass for that destination
    int KeepDays = 30;        // CONSERVAR: delivered readings stay in the queue that long
    // How long a sender keeps a batch claimed before another may take it (renewed per
    // request); 0: twice the request's time-out and a minute more.
    int LeaseSeconds = 0;
    // The direction of a punch within its person's work day ("IN", "OUT"), for destinations
    // that send it; empty when it cannot be told. Set by the program (the worked hours know
    // the pairing); a destination that asks for it stops without it.
    std::function<QByteArray(const QByteArray& tag, const QByteArray& legajo, const QByteArray& moment)> Direction;
    // Called at each step of a pass ("lote", "firmado", "enviado", "marcado"): the kill tests
    // stop there, the bench times the steps.
    std::function<void(const char* step)> Step;
    // Asked between batches and while a request or a pause is waited for: true ends the pass
    // at once. The batch under way stays queued as it was (not counted as an attempt).
    std::function<bool()> Cancelled;

    // The folder's [ENVIOS] settings over the defaults.
    void ReadSettings(const QString& iniPath);
};

// What a pass did for one destination.
struct DeliverySummary
{
    QString Name;
    qint64 Delivered = 0; // readings confirmed in this pass
    qint64 Pending = 0;   // left in the queue
    qint64 Parked = 0;
    QString Error;        // the last failure of the pass, empty when none
    bool Waiting = false; // nothing was tried: the pause after an earlier failure is not over
    // The queue could not be read (the database failed): Pending and Parked are unknown and
    // Error says why.
    bool Unknown = false;
};

namespace Delivery {

// One pass over the queues: batches in order, each marked delivered only once the
// destination confirmed it; a failure is retried with back-off, a refusal parks the batch.
// The entry point of the command line, the desktop and any long-running service.
QList<DeliverySummary> RunOnce(DatabaseConnection& db, const DeliveryOptions& options);

// Tries a destination without delivering anything: the secret can be read, the address
// answers and takes the credentials (an empty batch to a webhook), the folder is writable.
// Empty when it works, otherwise why not.
QString Probe(const Destination& d, const DeliveryOptions& options);

// "t=<unix time>,v1=<hex HMAC-SHA256 of "t.body">" with the destination's secret; during a
// rotation one v1= per secret, the new one first.
QByteArray Signature(const QByteArray& secret, qint64 unixTime, const QByteArray& body);
QByteArray Signature(const QList<QByteArray>& secrets, qint64 unixTime, const QByteArray& body);

// Milliseconds until a pass has something to try: 0 when a batch is due or readings wait for
// one, nothing when no batch is open. Pauses this process set run on its monotonic clock (a
// wall-clock step changes nothing); a stored pause longer than it was set for (the clock went
// back since) is shortened to its length from now.
std::optional<qint64> MsUntilDue(DatabaseConnection& db);
// Forgets the pauses this process keeps on its monotonic clock (a test's "another process").
void ForgetPausesForTests();

// The delay before attempt `attempts` + 1: Retry-After when the answer sent one, otherwise
// the first pause doubled each attempt, capped, with jitter of ±25 %.
qint64 BackOffMs(int attempts, const QByteArray& retryAfter, const DeliveryOptions& options);

} // namespace Delivery
