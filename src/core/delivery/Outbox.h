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
    qint64 First = 0;   // the row ids its readings lie between
    qint64 Last = 0;
};

// The destinations and the queue (outbox) in the database: dst, env (a punch per destination,
// 0 pending, 1 delivered, 2 parked) and lot (the batches). A reading is queued in the very
// transaction that stores it, and leaves the pending state only when its destination confirmed
// it. Failures raise DatabaseError.
namespace Outbox {

enum State { Pending = 0, Delivered = 1, Parked = 2 };

// Outside a transaction.
void EnsureTables(DatabaseConnection& db);
bool HasTables(DatabaseConnection& db);

// Inside the save's transaction: the readings the save stored (download moment `dow`) are
// queued for every enabled destination. A reading queued already is left as it is.
void QueueSaved(DatabaseConnection& db, const QByteArray& dow);
// Queues every stored reading from `from` on for one destination; how many were added.
qint64 Backfill(DatabaseConnection& db, qint64 destination, const QDate& from);

QList<Destination> List(DatabaseConnection& db);
std::optional<Destination> Find(DatabaseConnection& db, const QString& name);
void Add(DatabaseConnection& db, Destination& d);
void Update(DatabaseConnection& db, const Destination& d);
// The destination and its queue.
void Remove(DatabaseConnection& db, qint64 destination);

// The oldest batch not delivered nor parked, if any.
std::optional<QueuedBatch> OpenBatch(DatabaseConnection& db, qint64 destination);
// Makes a batch of up to `size` readings not in a batch yet, oldest first, and commits it.
std::optional<QueuedBatch> NewBatch(DatabaseConnection& db, qint64 destination, int size);
QList<QueuedReading> Readings(DatabaseConnection& db, qint64 destination, const QueuedBatch& batch);
// Every pending reading of the batch delivered, and the batch with it.
void MarkDelivered(DatabaseConnection& db, qint64 destination, const QueuedBatch& batch);
// One reading delivered or parked (the HR API takes them one at a time).
void MarkReading(DatabaseConnection& db, qint64 reading, State state, const QString& reason);
void ScheduleRetry(DatabaseConnection& db, const QueuedBatch& batch, qint64 nextTry, const QString& reason);
// The batch and its pending readings parked with the reason.
void Park(DatabaseConnection& db, qint64 destination, const QueuedBatch& batch, const QString& reason);
// Parked readings and their batches back to pending; the waits of pending batches forgotten.
qint64 Requeue(DatabaseConnection& db, qint64 destination);

qint64 Count(DatabaseConnection& db, qint64 destination, State state);
// Readings in `state` over every destination.
qint64 CountAll(DatabaseConnection& db, State state);
// The earliest moment (unix seconds) a batch not confirmed of an enabled destination may be
// tried again; nothing when no such batch is open.
std::optional<qint64> NextTry(DatabaseConnection& db);
// Readings of batches confirmed from `day` on.
qint64 DeliveredSince(DatabaseConnection& db, qint64 destination, const QDate& day);
// The parked readings, oldest first, at most `limit`: each with its reason.
QList<QPair<QueuedReading, QString>> ParkedReadings(DatabaseConnection& db, qint64 destination, int limit);
// The last reason recorded for a batch still failing or parked, if any.
QString LastReason(DatabaseConnection& db, qint64 destination);

} // namespace Outbox
