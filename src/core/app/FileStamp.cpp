/*
 * Builds a stamp from file metadata; a missing path keeps the default values, so two missing files
 * compare equal.
 */
#include "app/FileStamp.h"

#include <QDateTime>
#include <QFileInfo>

FileStamp FileStamp::Of(const QString& path)
{
    const QFileInfo info(path);
    FileStamp s;
    s.m_exists = info.exists();
    if (!s.m_exists) return s;
    s.m_size = info.size();
    s.m_modified = info.lastModified().toMSecsSinceEpoch();
    s.m_changed = info.metadataChangeTime().toMSecsSinceEpoch();
    return s;
}
