#pragma once

#include <QObject>
#include <QStringList>

class QFileSystemWatcher;
class QTimer;
class QWidget;

// Tells a window when to look again at what other programs on the same folder may have
// changed (a scheduled quento-cli run, another workstation): when the window comes back to
// the front, when one of its store files changes on disk, and every few seconds while it is
// shown. The window then compares what it shows with the disk and reloads what changed.
//
// The files are watched by name (inotify on Linux, which never opens them); the database file
// is never among them, since a descriptor of it opened and closed outside SQLite would drop
// SQLite's locks. Changes in the database are found by asking the database (DatabaseChanges).
class DiskWatch : public QObject
{
    Q_OBJECT
public:
    DiskWatch(QWidget* window, const QStringList& files);

    // Whether the window may reload now: no dialog of its own stands over it.
    bool WindowFree() const;

    static constexpr int kPollMs = 5000;

Q_SIGNALS:
    void look();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fileChanged(const QString& path);
    // Watches the files that are there and not watched yet (a file replaced by a rename, or
    // made since).
    void watchAgain();

    QWidget* m_window;
    QStringList m_files;
    QFileSystemWatcher* m_watcher;
    QTimer* m_settle;
    QTimer* m_poll;
};
