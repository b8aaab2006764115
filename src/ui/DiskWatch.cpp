#include "ui/DiskWatch.h"

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>
#include <QWidget>

DiskWatch::DiskWatch(QWidget* window, const QStringList& files)
    : QObject(window), m_window(window), m_files(files), m_watcher(new QFileSystemWatcher(this)),
      m_settle(new QTimer(this)), m_poll(new QTimer(this))
{
    // A file saved by rename is watched by its name again; a missing one is looked for by the poll.
    watchAgain();
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &DiskWatch::fileChanged);
    // A save comes as several events (write, rename): one look once they settle.
    m_settle->setSingleShot(true);
    m_settle->setInterval(200);
    connect(m_settle, &QTimer::timeout, this, &DiskWatch::look);
    m_poll->setInterval(kPollMs);
    connect(m_poll, &QTimer::timeout, this, [this] {
        watchAgain();
        if (m_window->isVisible()) Q_EMIT look();
    });
    m_poll->start();
    window->installEventFilter(this);
}

bool DiskWatch::WindowFree() const
{
    const QWidget* modal = QApplication::activeModalWidget();
    return modal == nullptr || modal == m_window;
}

bool DiskWatch::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::WindowActivate) m_settle->start();
    return QObject::eventFilter(watched, event);
}

void DiskWatch::watchAgain()
{
    const QStringList watched = m_watcher->files();
    for (const QString& f : std::as_const(m_files))
        if (!watched.contains(f) && QFileInfo::exists(f)) m_watcher->addPath(f);
}

void DiskWatch::fileChanged(const QString&)
{
    watchAgain();
    m_settle->start();
}
