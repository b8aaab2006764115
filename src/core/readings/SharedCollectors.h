#pragma once

#include <QString>

class ClsCfgFile;
class DatabaseConnection;

// A folder whose collectors are downloaded by more than one program as a matter of course: a
// capture service drains them while the desktop or a scheduled run may download them too, or
// its punches go on to a destination, where a punch stored twice is paid twice. There every
// download skips the readings of a collector already stored (same collector, moment and tag),
// whatever the folder's "Eliminar Lecturas Múltiples" says; any other folder keeps that
// setting's rule exactly.
namespace SharedCollectors {

// The health file a capture service keeps in its start folder.
inline QString ServiceFileName() { return QStringLiteral("quento-servicio.json"); }

// A capture service has run in the folder, or the database has a delivery destination.
bool Shared(const QString& startFolder, DatabaseConnection& db);

// Whether a save skips the readings already stored.
bool SkipsStored(const ClsCfgFile& settings, const QString& startFolder, DatabaseConnection& db);

} // namespace SharedCollectors
