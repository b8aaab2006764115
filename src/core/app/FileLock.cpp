/*
 * Holds an exclusive lock through an open file handle, with one implementation for Windows and one
 * for POSIX systems. The three factories differ only in the creation flags they pass to open,
 * which opens the file, tries the lock without waiting and wraps the handle in an object. Reading
 * and writing go through that same handle, and StillNamed compares it with whatever the path names
 * now. Releasing the lock means closing the handle, after which reads and StillNamed return false.
 */
#include "app/FileLock.h"

#include "app/FileErrors.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Callers may pass no outcome pointer, so each result is stored through this check.
void set(FileLock::Outcome* outcome, FileLock::Outcome value)
{
    if (outcome) *outcome = value;
}

QString cause(const QString& path, int errnum)
{
    return QStringLiteral("No se puede abrir %1: %2").arg(QDir::toNativeSeparators(path), FileErrors::Describe(errnum));
}

} // namespace

#ifdef Q_OS_WIN

namespace {
// Private markers that open maps to a Windows creation disposition; 0 stands for opening an
// existing file only.
constexpr int kCreate = 1;
constexpr int kCreateNew = 2;

HANDLE handleOf(qintptr h) { return reinterpret_cast<HANDLE>(h); }
} // namespace

std::unique_ptr<FileLock> FileLock::open(const QString& path, int flags, Outcome* outcome, QString* error)
{
    const DWORD disposition = flags == kCreateNew ? CREATE_NEW : flags == kCreate ? OPEN_ALWAYS : OPEN_EXISTING;
    // Sharing is granted in full, so other processes can still open, read or delete the file;
    // exclusion comes from the byte lock alone.
    const HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                                 GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Read at once, because a later system call could replace the thread's last error.
        const DWORD e = GetLastError();
        set(outcome, Outcome::Failed);
        if (error)
            *error = cause(path, e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? ENOENT
                                 : e == ERROR_ACCESS_DENIED                             ? EACCES
                                 : e == ERROR_FILE_EXISTS                               ? EEXIST
                                                                                        : EIO);
        return nullptr;
    }
    // Windows locks bytes, and a locked byte cannot be read by anyone else: the lock is taken on
    // a byte far past any content, so the file itself stays readable.
    OVERLAPPED at{};
    // The high half of the offset puts the locked byte near the top of the 64-bit range. Every
    // process must use the same offset, or their locks would not collide.
    at.OffsetHigh = 0x7FFFFFFF;
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        CloseHandle(h);
        set(outcome, Outcome::Busy);
        return nullptr;
    }
    set(outcome, Outcome::Taken);
    return std::unique_ptr<FileLock>(new FileLock(path, reinterpret_cast<qintptr>(h)));
}

void FileLock::unlock()
{
    // Makes a second call harmless, which matters because the destructor calls this again after an
    // explicit release.
    if (m_handle == -1) return;
    CloseHandle(handleOf(m_handle)); // closing the handle releases its lock
    m_handle = -1;
}

bool FileLock::StillNamed() const
{
    // The same file (volume and index) as the one held, not merely a file of that name.
    BY_HANDLE_FILE_INFORMATION held, named;
    if (m_handle == -1 || !GetFileInformationByHandle(handleOf(m_handle), &held)) return false;
    // Access 0 asks for the file's attributes only, which is enough to read its identity.
    const HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(m_path).utf16()), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false; // gone, or deleted and waiting for its handles to close
    const bool same = GetFileInformationByHandle(h, &named) && held.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
                      held.nFileIndexHigh == named.nFileIndexHigh && held.nFileIndexLow == named.nFileIndexLow;
    CloseHandle(h);
    return same;
}

bool FileLock::ReadAll(QByteArray* bytes) const
{
    bytes->clear();
    if (m_handle == -1) return false;
    // The handle keeps a position between calls, so each read starts by moving it back to the
    // beginning.
    SetFilePointer(handleOf(m_handle), 0, nullptr, FILE_BEGIN);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(handleOf(m_handle), buffer, sizeof buffer, &got, nullptr) && got > 0) bytes->append(buffer, got);
    return true;
}

bool FileLock::WriteAll(const QByteArray& bytes, QString* error)
{
    const HANDLE h = handleOf(m_handle);
    DWORD written = 0;
    // The order matters: SetEndOfFile cuts at the current position, so the move to 0 empties the
    // file before the new bytes go in. The flush comes last so that it covers them.
    if (SetFilePointer(h, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER || !SetEndOfFile(h) ||
        !WriteFile(h, bytes.constData(), DWORD(bytes.size()), &written, nullptr) || written != DWORD(bytes.size()) ||
        !FlushFileBuffers(h)) {
        if (error) *error = QStringLiteral("No se puede escribir %1").arg(QDir::toNativeSeparators(m_path));
        return false;
    }
    return true;
}

#else

namespace {
// Here the markers are the open flags themselves and are combined directly with the access mode.
constexpr int kCreate = O_CREAT;
constexpr int kCreateNew = O_CREAT | O_EXCL;
} // namespace

std::unique_ptr<FileLock> FileLock::open(const QString& path, int flags, Outcome* outcome, QString* error)
{
    int fd;
    do {
        // O_CLOEXEC keeps the descriptor out of programs started later, which would otherwise
        // inherit it and hold the lock after this process has closed it. A call interrupted by a
        // signal is repeated.
        fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC | flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        set(outcome, Outcome::Failed);
        if (error) *error = cause(path, errno);
        return nullptr;
    }
    int rc;
    do {
        // LOCK_NB makes a held lock return EWOULDBLOCK at once instead of blocking the caller.
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Saved before close, which may change errno.
        const int e = errno;
        ::close(fd);
        const bool busy = e == EWOULDBLOCK;
        set(outcome, busy ? Outcome::Busy : Outcome::Failed);
        // Busy is an expected answer and leaves the error text untouched; the caller tells the two
        // cases apart by the outcome.
        if (!busy && error) *error = cause(path, e);
        return nullptr;
    }
    set(outcome, Outcome::Taken);
    return std::unique_ptr<FileLock>(new FileLock(path, fd));
}

void FileLock::unlock()
{
    if (m_handle == -1) return;
    ::close(int(m_handle)); // the lock goes with the last descriptor of its open file
    m_handle = -1;
}

bool FileLock::StillNamed() const
{
    if (m_handle == -1) return false;
    struct stat held{}, named{};
    // A link count of zero means the held file has lost its last name, even if another file now
    // has the same path.
    if (::fstat(int(m_handle), &held) != 0 || held.st_nlink == 0) return false;
    if (::stat(QFile::encodeName(m_path).constData(), &named) != 0) return false;
    // An inode number is unique only within its device, so both must match.
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool FileLock::ReadAll(QByteArray* bytes) const
{
    bytes->clear();
    if (m_handle == -1) return false;
    char buffer[4096];
    for (off_t at = 0;;) {
        // pread takes its own offset and leaves the descriptor's position alone, so repeated reads
        // each start at 0.
        const ssize_t got = ::pread(int(m_handle), buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        bytes->append(buffer, got);
        at += got;
    }
}

bool FileLock::WriteAll(const QByteArray& bytes, QString* error)
{
    const int fd = int(m_handle);
    // Cleared so that a write that stores nothing without setting an error is reported as EIO, not
    // with an old number.
    errno = 0;
    bool ok = ::ftruncate(fd, 0) == 0;
    for (qsizetype at = 0; ok && at < bytes.size();) {
        // A write may accept only part of the data; the loop goes on from the first byte not yet
        // stored.
        const ssize_t put = ::pwrite(fd, bytes.constData() + at, size_t(bytes.size() - at), off_t(at));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) ok = false;
        else at += put;
    }
    ok = ok && ::fsync(fd) == 0;
    if (!ok && error)
        *error = QStringLiteral("No se puede escribir %1: %2")
                     .arg(QDir::toNativeSeparators(m_path), FileErrors::Describe(errno ? errno : EIO));
    return ok;
}

#endif

// Destroying the object releases the lock, so the owner must keep the pointer for as long as it
// needs exclusion.
FileLock::~FileLock() { unlock(); }

std::unique_ptr<FileLock> FileLock::Take(const QString& path, Outcome* outcome, QString* error)
{
    return open(path, kCreate, outcome, error);
}

std::unique_ptr<FileLock> FileLock::TakeExisting(const QString& path, Outcome* outcome, QString* error)
{
    return open(path, 0, outcome, error);
}

std::unique_ptr<FileLock> FileLock::Create(const QString& path, QString* error)
{
    Outcome outcome = Outcome::Failed;
    auto lock = open(path, kCreateNew, &outcome, error);
    // Nobody else can have locked a file this call has just created, unless a cleaner took it
    // for a leftover and removed it before the lock was in place.
    if (lock && !lock->StillNamed()) {
        if (error) *error = cause(path, ENOENT);
        // Returning here destroys the lock object and closes its handle.
        return nullptr;
    }
    return lock;
}
