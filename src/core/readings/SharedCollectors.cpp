/*
 * Decides whether a save skips stored readings, from one setting, a file in the start folder and
 * the database's delivery destinations.
 */
#include "readings/SharedCollectors.h"

#include "config/ClsCfgFile.h"
#include "db/DatabaseError.h"
#include "delivery/Outbox.h"

#include <QDir>
#include <QFileInfo>

bool SharedCollectors::Shared(const QString& startFolder, DatabaseConnection& db)
{
    // Tested first: when the file is there, the database is not queried.
    if (QFileInfo::exists(QDir(startFolder).filePath(ServiceFileName()))) return true;
    try {
        return Outbox::HasTables(db) && !Outbox::List(db).isEmpty();
    } catch (const DatabaseError&) {
        // Unknown: the save that follows meets the same fault and stores nothing anyway.
        return true;
    }
}

bool SharedCollectors::SkipsStored(const ClsCfgFile& settings, const QString& startFolder, DatabaseConnection& db)
{
    return settings.EliminarDuplicados == 1 || Shared(startFolder, db);
}
