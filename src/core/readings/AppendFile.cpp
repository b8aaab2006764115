#include "readings/AppendFile.h"

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

AppendFile::~AppendFile() { Close(); }

void AppendFile::WriteLine(const QByteArray& line)
{
    if (!m_file.isOpen()) {
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append))
            throw FileWriteError(QStringLiteral("No se puede abrir el archivo %1: %2")
                                     .arg(m_file.fileName(), m_file.errorString()));
        m_opened = true;
    }
    const QByteArray bytes = line + "\r\n";
    if (m_file.write(bytes) != bytes.size() || !m_file.flush())
        throw FileWriteError(
            QStringLiteral("No se puede escribir el archivo %1: %2").arg(m_file.fileName(), m_file.errorString()));
}

void AppendFile::Sync()
{
    if (!m_file.isOpen()) return;
    if (!m_file.flush())
        throw FileWriteError(
            QStringLiteral("No se puede escribir el archivo %1: %2").arg(m_file.fileName(), m_file.errorString()));
#ifdef Q_OS_WIN
    const int rc = _commit(m_file.handle());
#else
    const int rc = ::fsync(m_file.handle());
#endif
    if (rc != 0)
        throw FileWriteError(QStringLiteral("No se puede asegurar en disco el archivo %1").arg(m_file.fileName()));
}

void AppendFile::Close()
{
    if (m_file.isOpen()) m_file.close();
}
