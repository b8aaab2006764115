/*
 * Finds a credential, reads it from the environment or from a file, and splits it into at most two
 * secrets. ReadAll() does the work: it takes the variable if one is named, otherwise the file
 * Resolve() picks, checked and read by readPrivateFile(). Read() is its first secret alone.
 * Failures come back as an empty result with the message in `error`, which is written without a
 * null check, so callers must pass a valid pointer.
 */
#include "delivery/Credential.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

constexpr qsizetype kMostBytes = 8192; // two lines of a secret, and then some

// The first bytes of a plain file only its owner can read; false with `error` set otherwise.
bool readPrivateFile(const QString& path, QByteArray* bytes, QString* error)
{
    const QString shown = QDir::toNativeSeparators(path);
    const auto notPlain = [&]() {
        *error = QStringLiteral("El archivo de credencial %1 no es un archivo común (es una carpeta, una tubería o "
                                "un dispositivo)")
                     .arg(shown);
        return false;
    };
#ifdef Q_OS_WIN
    const QFileInfo info(path);
    if (!info.exists()) {
        *error = QStringLiteral("No se encuentra el archivo de credencial %1").arg(shown);
        return false;
    }
    if (!info.isFile()) return notPlain();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("No se puede leer el archivo de credencial %1: %2").arg(shown, f.errorString());
        return false;
    }
    *bytes = f.read(kMostBytes);
    return true;
#else
    // Opened without waiting (a pipe would block the open and every read), then looked at
    // through the descriptor itself: what is read is what was checked.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // Saved at once, since building the message may change errno.
        const int e = errno;
        *error = e == ENOENT ? QStringLiteral("No se encuentra el archivo de credencial %1").arg(shown)
                             : QStringLiteral("No se puede leer el archivo de credencial %1: %2")
                                   .arg(shown, QString::fromLocal8Bit(strerror(e)));
        return false;
    }
    struct stat st {};
    // If fstat fails, the checks and the reading are skipped and the common ending closes the
    // descriptor and reports it.
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && !S_ISREG(st.st_mode)) {
        ::close(fd);
        return notPlain();
    }
    // A secret others can read is no secret any more: refused rather than used.
    if (ok && (st.st_mode & 077) != 0) {
        ::close(fd);
        *error = QStringLiteral("El archivo de credencial %1 puede ser leído por otros usuarios; déjelo con "
                                "permisos 0600 (chmod 600)")
                     .arg(shown);
        // One bit for group or others is enough: 0640 & 077 leaves 040, while 0600 and 0400 leave
        // 0.
        return false;
    }
    bytes->resize(kMostBytes);
    qsizetype got = 0;
    // One read may return less than was asked, so it goes on until the end of the file or a full
    // buffer; what lies beyond kMostBytes is not read.
    while (ok && got < kMostBytes) {
        const ssize_t n = ::read(fd, bytes->data() + got, size_t(kMostBytes - got));
        // A signal cut the call short before any byte came: the same read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        got += n;
    }
    // Taken before close(), which may overwrite it.
    const int e = errno;
    ::close(fd);
    // Cut to what was read; the unfilled rest of the buffer would otherwise pass for part of the
    // secret.
    bytes->resize(got);
    if (!ok) *error = QStringLiteral("No se puede leer el archivo de credencial %1: %2").arg(shown, QString::fromLocal8Bit(strerror(e)));
    return ok;
#endif
}

} // namespace

namespace Credential {

QString Resolve(const QString& name, const QString& startFolder)
{
    if (QDir::isAbsolutePath(name)) return name;
    const QString systemd = qEnvironmentVariable("CREDENTIALS_DIRECTORY");
    // Only this folder is tested for the file. The start-up folder's path is returned even if
    // nothing is there, so that the reading reports the missing file by name.
    if (!systemd.isEmpty() && QFileInfo::exists(QDir(systemd).filePath(name))) return QDir(systemd).filePath(name);
    return QDir(startFolder).filePath(name);
}

QList<QByteArray> ReadAll(const QString& file, const QString& env, const QString& startFolder, QString* error)
{
    QByteArray text;
    // A named variable wins: the file is not even looked at, and an unset variable does not fall
    // back to it.
    if (!env.isEmpty()) {
        // Unset and empty are told apart: an empty variable goes on and ends as an empty
        // credential below.
        if (!qEnvironmentVariableIsSet(env.toLocal8Bit().constData())) {
            *error = QStringLiteral("La variable de entorno %1 no está definida").arg(env);
            return {};
        }
        text = qgetenv(env.toLocal8Bit().constData());
    } else if (!readPrivateFile(Resolve(file, startFolder), &text, error)) {
        return {};
    }
    QList<QByteArray> secrets;
    for (QByteArray line : text.split('\n')) {
        while (line.endsWith('\r')) line.chop(1);
        // A blank first line ends the search, whatever follows. Later blank lines are skipped:
        // "new", "", "old" gives new and old.
        if (secrets.isEmpty() && line.isEmpty()) break; // the first line is the secret
        if (!line.isEmpty()) secrets << line;
        if (secrets.size() == 2) break;
    }
    if (secrets.isEmpty()) *error = QStringLiteral("La credencial está vacía");
    return secrets;
}

QByteArray Read(const QString& file, const QString& env, const QString& startFolder, QString* error)
{
    // value(0) gives an empty array for an empty list, where first() would require an element.
    return ReadAll(file, env, startFolder, error).value(0);
}

} // namespace Credential
