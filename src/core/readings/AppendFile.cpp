/*
 * Gathers lines in memory and writes them in blocks through raw file descriptors, which lets the
 * data be forced to disk. WriteLine opens the file on first use and fills m_pending, writeBlock
 * empties it, and Sync writes the rest. Sync must run before destruction, because the destructor
 * drops whatever is still gathered.
 */
#include "readings/AppendFile.h"

#include "app/IoError.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#ifdef Q_OS_WIN
#include <io.h>
// _O_BINARY stops the runtime from turning each "\r\n" into "\r\r\n".
#define QUENTO_OPEN(p, f) _wopen(reinterpret_cast<const wchar_t*>((p).utf16()), (f) | _O_BINARY, _S_IREAD | _S_IWRITE)
#define QUENTO_WRITE _write
#define QUENTO_READ _read
#define QUENTO_CLOSE _close
#define QUENTO_SYNC _commit
#define QUENTO_LSEEK _lseeki64
#else
#include <unistd.h>
#define QUENTO_OPEN(p, f) ::open(QFile::encodeName(p).constData(), (f) | O_CLOEXEC, 0666)
#define QUENTO_WRITE ::write
#define QUENTO_READ ::read
#define QUENTO_CLOSE ::close
#define QUENTO_SYNC ::fsync
#define QUENTO_LSEEK ::lseek
#endif

namespace {
[[noreturn]] void raise(const QString& what, const QString& path, int errnum)
{
    throw FileWriteError(QStringLiteral("%1 %2: %3").arg(what, QDir::toNativeSeparators(path), IoError::Describe(errnum)));
}
} // namespace

AppendFile::~AppendFile() { Discard(); }

void AppendFile::open()
{
    const int flags = O_WRONLY | O_CREAT | (m_mode == Mode::Fresh ? O_TRUNC : O_APPEND);
    m_fd = QUENTO_OPEN(m_path, flags);
    if (m_fd < 0) raise(QStringLiteral("No se puede abrir el archivo"), m_path, errno);
    m_opened = true;
    if (m_mode == Mode::Append) {
        // A last line left without its line end (by a crash of another program, or an editor)
        // must not run into the first line written now.
        const auto end = QUENTO_LSEEK(m_fd, 0, SEEK_END);
        if (end > 0) {
            // m_fd is write-only, so the last byte is read through a second descriptor; if that
            // fails, `last` stays '\n' and nothing is added.
            const int rfd = QUENTO_OPEN(m_path, O_RDONLY);
            char last = '\n';
            if (rfd >= 0) {
                if (QUENTO_LSEEK(rfd, end - 1, SEEK_SET) == end - 1 && QUENTO_READ(rfd, &last, 1) != 1) last = '\n';
                QUENTO_CLOSE(rfd);
            }
            if (last != '\n') m_pending += "\r\n";
        }
    }
}

void AppendFile::WriteLine(const QByteArray& line)
{
    // Opening comes first, since it may put a missing line end into m_pending ahead of this line.
    if (m_fd < 0) open();
    m_pending += line;
    m_pending += "\r\n";
    if (m_pending.size() >= kBlockSize) writeBlock();
}

void AppendFile::writeBlock()
{
    const char* p = m_pending.constData();
    qsizetype left = m_pending.size();
    // A write may take only part of the block, so the loop goes on from the first byte not taken.
    while (left > 0) {
        const auto n = QUENTO_WRITE(m_fd, p, static_cast<unsigned>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            raise(QStringLiteral("No se puede escribir el archivo"), m_path, errno);
        }
        p += n;
        left -= n;
    }
    m_pending.clear();
}

void AppendFile::Sync()
{
    // A file that never got a line is neither created nor emptied.
    if (m_fd < 0) return;
    writeBlock();
    if (QUENTO_SYNC(m_fd) != 0) raise(QStringLiteral("No se puede asegurar en disco el archivo"), m_path, errno);
}

void AppendFile::Discard()
{
    m_pending.clear();
    if (m_fd >= 0) QUENTO_CLOSE(m_fd);
    // With -1 here, the destructor can follow an explicit Discard without closing twice.
    m_fd = -1;
}
