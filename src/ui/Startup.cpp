/*
 * Takes the program from its start folder to the main window in one pass: lock, settings,
 * database, stores, first password, login, window. Each step uses what the earlier ones set up,
 * and a step that cannot go on makes Run return false, after a message unless the user chose to
 * stop. The lock and the ProcessState are members because they have to outlast Run. The window
 * works on that ProcessState by reference, so it must never outlive it.
 */
#include "ui/Startup.h"

#include "app/OwnFiles.h"
#include "session/ProcessState.h"
#include "app/Release.h"
#include "ui/FirstRunPassword.h"
#include "ui/FormP.h"
#include "ui/Prompter.h"
#include "ui/frmSplash.h"
#include "users/LoginGuard.h"
#include "users/PasswordHash.h"

#include <QDir>

QString Startup::LockPath(const QString& currentDir)
{
    return OwnFiles::LockPath(Release::MakeStartFolder(currentDir));
}

Startup::Startup(const QString& currentDir) : m_currentDir(currentDir) {}

Startup::~Startup()
{
    // The window goes first because it was built on *m_state, and the database is closed while the
    // state still exists. m_state is null when Run stopped at the lock. The lock is declared
    // before both, so member destruction releases it last, and another copy cannot start while
    // this one is still closing.
    m_window.reset();
    if (m_state) m_state->Db.Close();
}

bool Startup::Run()
{
    Prompter& prompter = Prompter::Get();
    // Failure is the assumed result: a refusal below only has to return false, while userEnded()
    // and the shown window set 0.
    m_exitStatus = 1;
    const auto userEnded = [this] {
        m_exitStatus = 0;
        return false;
    };
    const QString folder = Release::MakeStartFolder(m_currentDir);
    const QString lockPath = OwnFiles::LockPath(folder);
    QString error;
    if (!OwnFiles::PrepareLockFolder(lockPath, &error)) {
        prompter.Show(nullptr, error, Prompter::Icon::Critical, QStringLiteral("Error"));
        return false;
    }
    // A running copy holds the lock however long it runs; one whose process is gone left a
    // stale lock, which QLockFile takes over.
    m_lock = std::make_unique<QLockFile>(lockPath);
    // Zero switches off the age test, which by default calls a lock stale after 30 seconds; a dead
    // owner process is then what frees it.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        // LockFailedError means another process holds the lock. Other errors mean the lock file
        // itself could not be made, so they name its path instead.
        if (m_lock->error() == QLockFile::LockFailedError)
            prompter.Show(nullptr, QStringLiteral("La aplicacion ya esta abierta"), Prompter::Icon::Critical,
                          Prompter::DefaultTitle());
        else
            prompter.Show(nullptr, QStringLiteral("No se pudo crear el archivo de bloqueo %1").arg(QDir::toNativeSeparators(lockPath)),
                          Prompter::Icon::Critical, QStringLiteral("Error"));
        return false;
    }

    Release::SetStartFolder(folder);
    m_state = std::make_unique<ProcessState>(folder);
    const QString settings = m_state->SettingsFault();
    if (!settings.isEmpty()) {
        prompter.Show(nullptr, settings, Prompter::Icon::Critical, QStringLiteral("Error"));
        return false;
    }

    // The first attempt passes false, and true is passed only once the user has agreed to create.
    // The second result replaces db, so a failed creation ends in the same Failed branch as a
    // failed opening.
    ProcessState::DatabaseResult db = m_state->OpenDatabase(false, &error);
    if (db == ProcessState::DatabaseResult::Missing) {
        const QString ask = m_state->UsesServer()
                                ? QStringLiteral("La base de datos del servidor no tiene las tablas de Quento. Crearlas?")
                                : QStringLiteral("El archivo de bases de datos no existe. Crear?");
        if (!prompter.AskYesNo(nullptr, ask,
                               Prompter::Icon::Information, QStringLiteral("Atención"), true))
            return userEnded();
        db = m_state->OpenDatabase(true, &error);
    }
    if (db == ProcessState::DatabaseResult::Failed) {
        prompter.Show(nullptr, QStringLiteral("No se pudo abrir la base de datos: %1").arg(error),
                      Prompter::Icon::Critical, QStringLiteral("Error"));
        return false;
    }

    if (m_state->LoadStores() == -2) {
        prompter.Show(nullptr, QStringLiteral("Error en el archivo de clave"), Prompter::Icon::Critical,
                      QStringLiteral("Error"));
        m_state->Db.Close();
        return false;
    }

    for (const QString& warning : m_state->StoreWarnings())
        prompter.Show(nullptr, warning, Prompter::Icon::Exclamation, Prompter::DefaultTitle());

    if (m_state->NeedsInitialPassword()) {
        FirstRunPassword first;
        if (first.exec() != QDialog::Accepted) return userEnded();
        QByteArray password = first.Password();
        const bool stored = m_state->SetInitialPassword(password, &error);
        // Wiped before the result is looked at, so success and failure both pass through it.
        PasswordHash::Wipe(password);
        if (!stored) {
            prompter.Show(nullptr, QStringLiteral("No se pudo guardar la clave inicial: %1").arg(error),
                          Prompter::Icon::Critical, QStringLiteral("Error"));
            return false;
        }
    }

    QByteArray user;
    QByteArray password;
    {
        frmSplash login;
        login.exec();
        user = login.prUser;
        password = login.prPsw;
    }
    // The dialog's exec() result is not used: a user name that is blank after trimming is what
    // counts as giving up, with exit status 0.
    if (user.trimmed().isEmpty()) return userEnded();
    LoginGuard guard(m_state->Db, m_state->Users, m_state->Audit);
    const LoginGuard::Outcome outcome = guard.Login(user, password.trimmed());
    PasswordHash::Wipe(password);
    QString refusal;
    switch (outcome) {
    case LoginGuard::Outcome::Accepted: break;
    case LoginGuard::Outcome::WrongPassword:
        refusal = QStringLiteral("CLAVE DE ACCESO ERRONEA.  Verifique Mayúsculas y Minúsculas");
        break;
    case LoginGuard::Outcome::TooManyAttempts: refusal = LoginGuard::TooManyAttemptsText(); break;
    case LoginGuard::Outcome::NotRecorded: refusal = LoginGuard::NotRecordedText(guard.LastError()); break;
    case LoginGuard::Outcome::ConfigurationFault: refusal = guard.LastError(); break;
    case LoginGuard::Outcome::NoPassword: refusal = LoginGuard::NoPasswordText(); break;
    case LoginGuard::Outcome::Busy: refusal = LoginGuard::BusyText(); break;
    }
    // An empty refusal is what lets the login through, so every outcome except Accepted has to set
    // a text above.
    if (!refusal.isEmpty()) {
        prompter.Show(nullptr, refusal, Prompter::Icon::Critical, QStringLiteral("Error"));
        return false;
    }

    m_window = std::make_unique<FormP>(*m_state);
    m_window->show();
    m_exitStatus = 0;
    return true;
}
