#pragma once

#include "session/ProcessState.h"
#include "users/PasswordHash.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>

// Shared by the GUI tests: a scratch start-up folder with a database and a logged-in user,
// and a way to act on the next modal dialog.
namespace UiTest {

inline QString Folder(const QTemporaryDir& dir) { return QDir::toNativeSeparators(dir.path()) + QDir::separator(); }

// A ProcessState over a fresh folder, its stores loaded and a user of `level` logged in.
inline std::unique_ptr<ProcessState> LoggedIn(const QTemporaryDir& dir, qint16 level = 2)
{
    PasswordHash::UseMinimumCostForTests();
    auto state = std::make_unique<ProcessState>(Folder(dir));
    state->OpenDatabase(true, nullptr);
    state->LoadStores();
    state->Users.auName = "ana                 ";
    state->Users.auLevel = level;
    return state;
}

// Calls `act` with the first modal dialog of type T that shows up (polling the event loop).
template <typename T>
void WhenModal(std::function<void(T*)> act, int timeoutMs = 5000)
{
    auto* timer = new QTimer;
    auto started = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, act, started, timeoutMs] {
        *started += 10;
        if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(w);
        } else if (*started > timeoutMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
}

} // namespace UiTest
