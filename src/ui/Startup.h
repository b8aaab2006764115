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
    // After Run() returned false, the process's exit status: 0 when the user chose to end
    // (login cancelled, database creation declined), 1 when the run was refused or failed
    // (another copy running, wrong password, a file that cannot be used).
    int ExitStatus() const { return m_exitStatus; }

    ProcessState* State() const { return m_state.get(); }
    FormP* Window() const { return m_window.get(); }

    // The lock that tells a second copy of this user's, started on the same folder, that the
    // program runs there.
    static QString LockPath(const QString& currentDir);

private:
    QString m_currentDir;
    std::unique_ptr<QLockFile> m_lock;
    int m_exitStatus = 0;
    std::unique_ptr<ProcessState> m_state;
    std::unique_ptr<FormP> m_window;
};
