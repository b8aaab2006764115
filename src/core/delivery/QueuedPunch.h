#pragma once

#include "app/StoredPunch.h"

#include <QHash>
#include <QList>

class DatabaseConnection;

// The queued readings read back as stored punches: each from the stored row it was copied
// from, by the one rule of StoredPunch; from the queue's own copy (its plain moment and tag,
// its description) once that row is gone or holds another reading.
namespace QueuedPunch {

// By queue row id. Raises DatabaseError.
QHash<qint64, StoredPunch> Read(DatabaseConnection& db, const QList<qint64>& queueIds);

} // namespace QueuedPunch
