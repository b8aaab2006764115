#pragma once

#include <QString>
#include <QStringList>

// The program's own files in the start-up folder (database and its companions, settings,
// collector registry, tag base, backup file) and the lock that tells a second copy that the
// program runs. Nothing written on an operator's say-so (readings files, reports, exports)
// may land on one of them.
//
// A chosen path is judged where the system would write it: the folder part is followed as
// the system follows it (a symbolic link first, then "..", so "enlace/.." is the folder that
// holds what "enlace" points at, not the folder of "enlace"), then the name, itself followed
// when it is a link. Callers write to the resolved path, so that what was checked is what
// is written.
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

// Where a write to `path` lands: the real path of its folder (no links, no "." or "..")
// followed by the name, links at the name followed to their end, also dangling ones.
// A path that names a folder gives the folder's real path. When the folder does not exist
// the path is given back absolute and otherwise untouched, so that a write fails there as it
// would have. Relative paths count from the current folder.
QString Resolve(const QString& path);

// Whether `path` is one of the own files of `startFolder`, or the lock file, judged at its
// resolved path; the same file under another name (a hard link) counts too. A file that does
// not exist yet counts by its resolved folder and its name. Names are compared without
// regard to case, as a case-insensitive disk would.
bool IsOwnFile(const QString& path, const QString& startFolder);

// The refusal to show when `path` is an own file; an empty text when it may be written.
QString RefusalToWrite(const QString& path, const QString& startFolder);
// The same, giving in `resolved` the path to write (see Resolve) when it may be written.
QString RefusalToWrite(const QString& path, const QString& startFolder, QString* resolved);

// The same for a download into `folder` (ending with a separator): the readings file `name`
// and the error file ERRORES.TXT beside it.
QString RefusalToDownload(const QString& folder, const QString& name, const QString& startFolder);

// The refusal to show when the operator chose an own file to read (a tag base to import, a
// suspension file): opening and closing the database or its journal from anything but the
// database engine drops this process's locks on it. An empty text when it may be read.
QString RefusalToRead(const QString& path, const QString& startFolder);

} // namespace OwnFiles
