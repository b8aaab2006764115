#pragma once

#include <QString>
#include <QStringList>

// The program's own files in the start-up folder (database and its companions, settings,
// collector registry, tag base, backup file) and the lock that tells a second copy that the
// program runs. Nothing written on an operator's say-so (readings files, reports, exports)
// may land on one of them.
namespace OwnFiles {

// The names of the own files in the start-up folder.
const QStringList& Names();
// The lock file of the running program (outside the start-up folder).
QString LockPath();

// Whether `path` is one of the own files of `startFolder`, or the lock file: after "..",
// symbolic links (a dangling one counts by what it points at) and hard links; a file that
// does not exist yet counts by its resolved folder and its name. Names are compared
// without regard to case, as a case-insensitive disk would.
bool IsOwnFile(const QString& path, const QString& startFolder);

// The refusal to show when `path` is an own file; an empty text when it may be written.
QString RefusalToWrite(const QString& path, const QString& startFolder);

// The same for a download into `folder` (ending with a separator): the readings file `name`
// and the error file ERRORES.TXT beside it.
QString RefusalToDownload(const QString& folder, const QString& name, const QString& startFolder);

// The refusal to show when the operator chose an own file to read (a tag base to import, a
// suspension file): opening and closing the database or its journal from anything but the
// database engine drops this process's locks on it. An empty text when it may be read.
QString RefusalToRead(const QString& path, const QString& startFolder);

} // namespace OwnFiles
