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
// The folder of the locks of running copies, one per user: the user's runtime folder
// ($XDG_RUNTIME_DIR) when it is a folder of this user's; otherwise quento-<uid> in the
// temporary folder, unless another user made that one (then the user's cache folder).
QString LockFolder();
// The lock file of a copy of the program started on `startFolder` by this user: in
// LockFolder(), named after a hash of the folder's canonical path. Another folder, or another
// user, has another lock.
QString LockPath(const QString& startFolder);
// Creates the lock's folder when missing (readable by this user alone) and checks that it is
// a folder of this user's that no one else may write; false with the reason otherwise.
bool PrepareLockFolder(const QString& lockPath, QString* error);

// Whether `path` is one of the own files of `startFolder`, or its lock file: after "..",
// symbolic links (a dangling one counts by what it points at) and hard links; a file that
// does not exist yet counts by its resolved folder and its name. Names are compared
// without regard to case, as a case-insensitive disk would.
bool IsOwnFile(const QString& path, const QString& startFolder);

// The refusal to show when `path` is an own file; an empty text when it may be written.
QString RefusalToWrite(const QString& path, const QString& startFolder);

// The same for a download into `folder` (ending with a separator): the readings file `name`
// and the error file ERRORES.TXT beside it.
QString RefusalToDownload(const QString& folder, const QString& name, const QString& startFolder);

} // namespace OwnFiles
