#pragma once

#include "delivery/Destination.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>

#include <optional>

class DatabaseConnection;

// One punch waiting in the queue of one destination: what identifies it, as reg stores it.
struct QueuedReading
{
    qint64 Id = 0;
    QByteArray Moment;      // "yyyyMMddHHmm"
    QByteArray Tag;         // plain
    QByteArray Reloj;       // the collector, plain
    QByteArray Description; // scrambled with Key, as reg keeps it
    qint64 Marks = 0;
    qint16 Key = 0;
    int State = 0;

    // Stable whatever the batch or the run: a receiver drops a punch it has seen.
    QByteArray StableId() const { return Moment + '-' + Reloj + '-' + Tag; }
};

// A batch of a destination's queue: its readings go together, always under the same key.
struct QueuedBatch
{
    qint64 Id = 0;
    QByteArray Key; // a UUID, the Idempotency-Key and "lote"
    int Attempts = 0;
    qint64 NextTry = 0; // unix seconds
    qint64 PauseMs = 0; // the pause that NextTry ends, to tell a clock set back
    qint64 First = 0;   // the row ids its readings lie between
    qint64 Last = 0;
};

// The destinations and the queue (outbox) in the database: dst, env (a punch per destination,
// 0 pending, 1 delivered, 2 parked) and lot (the batches, with how many of their readings are
// pending, parked and delivered, so the queue's depth never needs a count over its history).
// A reading is queued in the very transaction that stores it, and leaves the pending state only
// when its destination confirmed it. An open batch is claimed by the process sending it for a
// while (a lease), so that two senders never post it at once. Failures raise DatabaseError.
namespace Outbox {

enum State { Pending = 0, Delivered = 1, Parked = 2 };

// Outside a transaction.
void EnsureTables(DatabaseConnection& db);
bool HasTables(DatabaseConnection& db);
// Brings the queue tables of an earlier version to this one (columns, indexes, the batches'
// counts); nothing when they are current or absent. Outside a transaction.
void Upgrade(DatabaseConnection& db);

// Inside the save's transaction: the readings the save stored (download moment `dow`) are
// queued for every enabled destination. A reading queued already is left as it is.
void QueueSaved(DatabaseConnection& db, const QByteArray& dow);
// Inside the transaction that deletes the readings stored between the two moments
// ("yyyyMMddHHmm", both included): their queue rows let go of the readings' row ids, which the
// file may give again to new readings. What they carry still goes, or stays as history.
void ForgetReadings(DatabaseConnection& db, const QByteArray& first, const QByteArray& last);
// Queues every stored reading from `from` on for one destination; how many were added.
qint64 Backfill(DatabaseConnection& db, qint64 destination, const QDate& from);

QList<Destination> List(DatabaseConnection& db);
std::optional<Destination> Find(DatabaseConnection& db, const QString& name);
void Add(DatabaseConnection& db, Destination& d);
void Update(DatabaseConnection& db, const Destination& d);
// The destination and its queue.
void Remove(DatabaseConnection& db, qint64 destination);

// Who sends: a process's own name in the leases it takes.
QByteArray ProcessOwner();

// The oldest batch neither delivered nor parked that no other live sender holds, claimed for
// `owner` until `leaseUntil` (unix seconds).
std::optional<QueuedBatch> OpenBatch(DatabaseConnection& db, qint64 destination, const QByteArray& owner,
                                     qint64 leaseUntil);
// Makes a batch of up to `size` readings not in a batch yet, oldest first, claimed for `owner`,
// and commits it.
std::optional<QueuedBatch> NewBatch(DatabaseConnection& db, qint64 destination, int size, const QByteArray& owner,
                                    qint64 leaseUntil);
// Keeps the claim on a batch for longer; false when it was lost (its lease ran out and another
// sender took it).
bool Renew(DatabaseConnection& db, const QueuedBatch& batch, const QByteArray& owner, qint64 leaseUntil);
// Lets go of the claim (the batch stays as it is).
void Release(DatabaseConnection& db, const QueuedBatch& batch, const QByteArray& owner);
// The batch's body as fixed when first sent; empty until then.
QByteArray Body(DatabaseConnection& db, const QueuedBatch& batch);
// The batch's body, fixed: written only when it has none yet; the body kept is returned.
QByteArray FixBody(DatabaseConnection& db, const QueuedBatch& batch, const QByteArray& body);
// The batch's readings still pending.
QList<QueuedReading> Readings(DatabaseConnection& db, qint64 destination, const QueuedBatch& batch);
// Every pending reading of the batch delivered, and the batch with it; how many readings.
qint64 MarkDelivered(DatabaseConnection& db, qint64 destination, const QueuedBatch& batch);
// One reading of the batch delivered or parked (the HR API takes them one at a time).
void MarkReading(DatabaseConnection& db, const QueuedBatch& batch, qint64 reading, State state,
                 const QString& reason);
// The failed attempt recorded, the next one due at `nextTry` (unix seconds, after `pauseMs`);
// the claim is let go.
void ScheduleRetry(DatabaseConnection& db, const QueuedBatch& batch, qint64 nextTry, qint64 pauseMs,
                   const QString& reason);
// The batch and its pending readings parked with the reason.
void Park(DatabaseConnection& db, qint64 destination, const QueuedBatch& batch, const QString& reason);
// Parked readings and their batches back to pending; the waits of pending batches forgotten.
qint64 Requeue(DatabaseConnection& db, qint64 destination);
// Deletes the delivered readings of batches confirmed before `before`, a batch per transaction
// and at most `most` readings in all; how many went.
qint64 Prune(DatabaseConnection& db, qint64 destination, const QDateTime& before, qint64 most);

qint64 Count(DatabaseConnection& db, qint64 destination, State state);
// Readings in `state` over every destination.
qint64 CountAll(DatabaseConnection& db, State state);
// The open batches of enabled destinations that wait for a pause to end: each one's key, due
// moment (unix seconds) and pause. Empty when none.
struct Waiting
{
    QByteArray Key;
    qint64 NextTry = 0;
    qint64 PauseMs = 0;
};
QList<Waiting> WaitingBatches(DatabaseConnection& db);
// Rewrites a due moment found further away than its pause allows (the clock was set back).
void CorrectNextTry(DatabaseConnection& db, const QByteArray& key, qint64 nextTry);
// Readings of batches confirmed from `day` on.
qint64 DeliveredSince(DatabaseConnection& db, qint64 destination, const QDate& day);
// The parked readings, oldest first, at most `limit`: each with its reason.
QList<QPair<QueuedReading, QString>> ParkedReadings(DatabaseConnection& db, qint64 destination, int limit);
// The last reason recorded for a batch still failing or parked, if any.
QString LastReason(DatabaseConnection& db, qint64 destination);

} // namespace Outbox
