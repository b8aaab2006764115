#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>

class DatabaseConnection;
class FileLock;

// Makes the save of a download all or nothing across the files and the database, even when
// the process dies (kill -9, power loss) half-way.
//
// The collector keeps its readings until it is erased, so a save that does not finish loses
// nothing by leaving no trace; what must never happen is a half-stored run that the next
// download stores again. Before a save writes anything, the journal records, in a small
// file of the start folder put on stable storage, every file the run will touch with the
// length it has, and a random run identifier. The run then appends its lines, puts the files
// on stable storage, and stores its rows and the identifier (table dsc) in ONE database
// transaction. That commit is the moment the run happens:
//  - the identifier is in the database: the run committed, its lines are complete on disk;
//    a file written under another name ("Reemplazar") is renamed over the old one, and the
//    journal is removed;
//  - it is not: the run did not happen; every file is cut back to its recorded length (a
//    file that did not exist is removed), and the journal is removed.
// A failure applies the second rule at once; a journal left by a dead run is resolved by
// Recover() at the next start or download.
//
// The journal is written under a temporary name and renamed into place, and its owner holds
// a lock on it (FileLock: the kernel drops it when the owner dies) from the moment it is
// created until it is removed. A journal that can be locked therefore belongs to a run that
// ended; every step of its resolution can be repeated, so a recovery that is itself killed
// half-way leaves the journal for the next one to finish, and the journal is removed only
// once its files are settled.
class DownloadJournal
{
public:
    DownloadJournal(const QString& startFolder, DatabaseConnection& db);
    // A journal begun and neither finished nor rolled back is rolled back here.
    ~DownloadJournal();
    DownloadJournal(const DownloadJournal&) = delete;
    DownloadJournal& operator=(const DownloadJournal&) = delete;

    // A file the run appends to; its length is taken now.
    void AddAppend(const QString& path);
    // A file the run writes whole under `temp`, to take the place of `final`.
    void AddReplace(const QString& temp, const QString& final);

    // Writes the journal and puts it on stable storage; raises FileWriteError.
    void Begin();
    // Inside the run's transaction, before its commit: records the run. Raises DatabaseError.
    void MarkCommitted(const QByteArray& reloj, int rows, const QDateTime& when);
    // After the commit. Empty, or a warning when the file to replace could not be renamed
    // yet (the journal then stays, and the next start finishes it).
    QString Finish();
    // After a failure. Empty, or why a file could not be cut back (the journal then stays).
    QString RollBack();
    // When it cannot be known whether the commit went through (the server's answer was lost):
    // the journal stays as it is, and Recover() settles it from the database.
    void LeaveForRecovery();

    const QByteArray& Id() const { return m_id; }

    // The table of committed runs, created when missing. Raises DatabaseError.
    static void EnsureTable(DatabaseConnection& db);
    // What Recover() does with a journal whose run is still saving in another process.
    enum class WhenHeld {
        Skip,   // at start-up: it is that run's own business
        Refuse, // before a save: it would store the same readings again
    };
    // Resolves the journals of runs that died, and removes what they left while being made.
    // False, with `error`, when one could not be resolved: a download must not start then, or
    // it could store readings twice.
    static bool Recover(const QString& startFolder, DatabaseConnection& db, QString* error,
                        WhenHeld whenHeld = WhenHeld::Skip);

    // Called with a step's name just before each change of a file that a recovery makes; the
    // tests kill the process there.
    using StepHook = void (*)(const char* step);
    static void SetStepHook(StepHook hook);
    // A mark of the runs committed so far by any program on the database: 0 when none, or
    // when the database cannot tell.
    static qint64 LastRunMark(DatabaseConnection& db);
    // Whether a run of the collector identified `reloj` was committed after `mark` (false when
    // the database cannot tell), or an erase of its readings recorded.
    static bool RanSince(DatabaseConnection& db, const QByteArray& reloj, qint64 mark);
    // Records among the runs that the readings of collector `reloj` were erased without a
    // download (Borrar Lecturas), so that a status read before it no longer holds for any
    // program on the database. False when it could not be written: the erase stands anyway.
    static bool RecordErase(DatabaseConnection& db, const QByteArray& reloj);

    static constexpr char kSuffix[] = ".jnl";

private:
    struct Entry
    {
        QString path;
        qint64 length = -1; // -1: the file did not exist
        QString final;      // not empty: a replacement written to `path`
    };
    enum class Resolution { Done, Held, Failed };
    static Resolution resolve(const QString& journalPath, DatabaseConnection& db, QString* error);
    static void removeLeftover(const QString& path);
    static bool committed(DatabaseConnection& db, const QByteArray& id, bool* ok);
    static QString rollForward(const QList<Entry>& entries);
    static QString rollBack(const QList<Entry>& entries);

    QString m_startFolder;
    DatabaseConnection& m_db;
    QByteArray m_id;
    QString m_path;
    QList<Entry> m_entries;
    std::unique_ptr<FileLock> m_lock;
    bool m_open = false;
};
