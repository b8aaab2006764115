#pragma once

#include <QDir>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A small filesystem over a folder, its contents kept: a tmpfs where this machine lets us
// mount one (as root); Mounted() tells, so that a test can skip or stand in otherwise.
class SmallDisk
{
public:
    SmallDisk(const QString& folder, int kib) : m_folder(folder)
    {
        QDir().mkpath(folder);
        const QString keep = m_keep.path();
        QProcess::execute("cp", {"-a", folder + "/.", keep});
        m_mounted =
            QProcess::execute("mount", {"-t", "tmpfs", "-o", QStringLiteral("size=%1k").arg(kib), "tmpfs", folder}) == 0;
        if (m_mounted) QProcess::execute("cp", {"-a", keep + "/.", folder});
    }
    ~SmallDisk()
    {
        if (m_mounted) QProcess::execute("umount", {m_folder});
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return m_mounted; }
    void Grow(int kib) { QProcess::execute("mount", {"-o", QStringLiteral("remount,size=%1k").arg(kib), m_folder}); }
    // Takes every byte left with a file of zeros.
    void Fill() const
    {
        QProcess::execute("dd", {"if=/dev/zero", "of=" + QDir(m_folder).filePath("relleno"), "bs=4k", "status=none"});
    }

private:
    QString m_folder;
    QTemporaryDir m_keep;
    bool m_mounted = false;
};
