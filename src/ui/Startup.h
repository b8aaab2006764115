#pragma once

#include <QLockFile>
#include <QString>
#include <memory>

class FormP;
class ProcessState;

// The program's entry routine: one running copy, the start-up folder, the database, the
// settings and the long-lived objects, the login, then the main window. Every refusal
// before the main window ends the run with its message and leaves nothing behind.
class Startup
{
public:
    explicit Startup(const QString& currentDir);
    ~Startup();

    // True when the main window is shown; false when the run ends here.
    bool Run();

    ProcessState* State() const { return m_state.get(); }
    FormP* Window() const { return m_window.get(); }

    // The lock that tells a second copy that the program runs.
    static QString LockPath();

private:
    QString m_currentDir;
    QLockFile m_lock;
    std::unique_ptr<ProcessState> m_state;
    std::unique_ptr<FormP> m_window;
};
