#pragma once

#include <QString>

#include <memory>

// An exclusive lock on a file that the kernel itself releases when its process ends, however
// it ends (kill -9, power cut, a crash): whether a lock is stale is never decided from a
// file's content or age, so an empty, truncated or old lock file blocks nobody.
//
// The lock belongs to the open file, not to its name. Lock files are therefore never removed
// while they are in use: a name removed and created again would let two processes each lock
// a file of its own.
class FileLock
{
public:
    enum class Outcome { Taken, Busy, Failed };

    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Locks `path`, creating it when missing. nullptr when another process holds it (Busy) or
    // the file cannot be opened (Failed, with the cause in `error`).
    static std::unique_ptr<FileLock> Take(const QString& path, Outcome* outcome = nullptr, QString* error = nullptr);
    // Locks an existing file without creating it; Failed when it does not exist.
    static std::unique_ptr<FileLock> TakeExisting(const QString& path, Outcome* outcome = nullptr,
                                                  QString* error = nullptr);
    // Creates `path`, which must not exist yet, and locks it before anyone can.
    static std::unique_ptr<FileLock> Create(const QString& path, QString* error = nullptr);

    // The path still names the locked file: it was not removed or replaced meanwhile.
    bool StillNamed() const;
    // Reads the whole locked file.
    bool ReadAll(QByteArray* bytes) const;
    // Writes `bytes` as the whole content of the locked file and puts it on stable storage.
    bool WriteAll(const QByteArray& bytes, QString* error);
    const QString& Path() const { return m_path; }

    // Lets the lock go now (the file stays).
    void unlock();

private:
    FileLock(const QString& path, qintptr handle) : m_path(path), m_handle(handle) {}
    static std::unique_ptr<FileLock> open(const QString& path, int flags, Outcome* outcome, QString* error);

    QString m_path;
    qintptr m_handle = -1;
};
