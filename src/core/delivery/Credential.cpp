#include "delivery/Credential.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace Credential {

QString Resolve(const QString& name, const QString& startFolder)
{
    if (QDir::isAbsolutePath(name)) return name;
    const QString systemd = qEnvironmentVariable("CREDENTIALS_DIRECTORY");
    if (!systemd.isEmpty() && QFileInfo::exists(QDir(systemd).filePath(name))) return QDir(systemd).filePath(name);
    return QDir(startFolder).filePath(name);
}

QByteArray Read(const QString& file, const QString& env, const QString& startFolder, QString* error)
{
    QByteArray secret;
    if (!env.isEmpty()) {
        if (!qEnvironmentVariableIsSet(env.toLocal8Bit().constData())) {
            *error = QStringLiteral("La variable de entorno %1 no está definida").arg(env);
            return {};
        }
        secret = qgetenv(env.toLocal8Bit().constData());
    } else {
        const QString path = Resolve(file, startFolder);
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
            *error = QStringLiteral("No se encuentra el archivo de credencial %1").arg(QDir::toNativeSeparators(path));
            return {};
        }
        // A secret others can read is no secret any more: refused rather than used.
#ifndef Q_OS_WIN // no such bits there: who may read it is the folder's access list, as inherited
        if ((st.st_mode & 077) != 0) {
            *error = QStringLiteral("El archivo de credencial %1 puede ser leído por otros usuarios; déjelo con "
                                    "permisos 0600 (chmod 600)")
                         .arg(QDir::toNativeSeparators(path));
            return {};
        }
#endif
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("No se puede leer el archivo de credencial %1: %2")
                         .arg(QDir::toNativeSeparators(path), f.errorString());
            return {};
        }
        secret = f.readLine(4096);
    }
    while (secret.endsWith('\n') || secret.endsWith('\r')) secret.chop(1);
    if (secret.isEmpty()) *error = QStringLiteral("La credencial está vacía");
    return secret;
}

} // namespace Credential
