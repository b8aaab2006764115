/*
 * Runs the program's start routine against scratch folders and checks what it asks, what it
 * refuses and its exit status. Startup is given a folder, takes a lock for that user and folder,
 * opens or offers to create the database, and then goes through password and login to the main
 * window. TestPrompter records the messages and supplies the answers, while WhenModal handlers,
 * registered before Run, operate the dialogs. Where a second running copy is needed, the real
 * program is started as a child process. The lock's place depends on environment variables, so
 * init sets them for every test and cleanup puts the temporary folder back.
 */
#include "ui/Startup.h"

#include "session/ProcessState.h"
#include "db/DatabaseConnection.h"
#include "db/DatabaseSchema.h"
#include "registry/ClsListaRelojes.h"
#include "ui/FirstRunPassword.h"
#include "ui/FormP.h"
#include "ui/frmSplash.h"
#include "users/ClsAuditoria.h"

#include "TestPrompter.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QDirIterator>
#include <QLineEdit>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

// The entry routine, step by step, in a scratch folder with its own lock folders (temporary
// and runtime folder).
class TestStartup : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void secondCopyIsRefusedBeforeAnyFileIsTouched();
    void oneCopyPerUserAndFolder_data();
    void oneCopyPerUserAndFolder();
    void killedCopyDoesNotBlockTheNextStart();
    void twoUsersOnOneMachineRunAtOnce();
    void lockFolder_data();
    void lockFolder();
    void declinedDatabaseEndsWithoutAFile();
    void unreadableUserTable();
    void firstRunAsksForTheInitialPasswordOrEnds();
    void loginOutcomes_data();
    void loginOutcomes();
    void damagedStoresAreSaidAtStart();

private:
    // Creates the database in m_folder with one user as record 1, so that a later start goes
    // straight to the login.
    void prepareFolderWithUser(const QByteArray& name, const QByteArray& password, qint16 level);
    // The program itself, started in `folder` (its environment: this process's, with
    // `env` on top), offscreen: it stops at its first question, holding its lock. Returns once
    // a lock file matching `lockPattern` (a path with a wildcard file name) exists.
    std::unique_ptr<QProcess> startHolder(const QString& folder, const QProcessEnvironment& env,
                                          const QString& lockPattern, const QStringList& runAs = {});
    // What a start in this process on `dir` shows: the refusal, or the first question.
    QStringList startHere(const QString& dir);
    // The start folder, the temporary folder (TMPDIR) and the runtime folder (XDG_RUNTIME_DIR) of
    // the current test, each deleted when its pointer is reset.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QTemporaryDir> m_tmp;
    std::unique_ptr<QTemporaryDir> m_runtime;
    // The start folder as a prefix: file names are appended to it without a separator.
    QString m_folder;
    // The temporary folder from before any test changed TMPDIR.
    QString m_systemTmp;
};

// The first text of a start tells whether it got the lock: a refused copy shows kRefused, while
// one that holds the lock in a folder without a database gets as far as kStarted.
static const QString kRefused = QStringLiteral("La aplicacion ya esta abierta");
static const QString kStarted = QStringLiteral("El archivo de bases de datos no existe. Crear?");

void TestStartup::initTestCase()
{
    // Password hashing is slow by design; the lowest cost keeps the tests that create users and
    // log in quick.
    PasswordHash::UseMinimumCostForTests();
    m_systemTmp = QDir::tempPath();
}

void TestStartup::init()
{
    // QTemporaryDir creates its folder under TMPDIR, so the system's value has to be in force
    // before the three folders are made. Only then is TMPDIR pointed at the new, empty one.
    qputenv("TMPDIR", m_systemTmp.toLocal8Bit());
    m_dir = std::make_unique<QTemporaryDir>();
    m_tmp = std::make_unique<QTemporaryDir>();
    m_runtime = std::make_unique<QTemporaryDir>();
    qputenv("TMPDIR", m_tmp->path().toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", m_runtime->path().toLocal8Bit());
    m_folder = UiTest::Folder(*m_dir);
}

// Qt Test calls this after a failed test as well, so a changed TMPDIR does not reach the next one.
void TestStartup::cleanup()
{
    m_dir.reset();
    m_tmp.reset();
    m_runtime.reset();
    qputenv("TMPDIR", m_systemTmp.toLocal8Bit());
    qunsetenv("XDG_RUNTIME_DIR");
}

// Returns null if no lock appears. The caller owns the process, and QProcess kills a program still
// running when it is destroyed, so a test that fails halfway leaves no copy behind.
std::unique_ptr<QProcess> TestStartup::startHolder(const QString& folder, const QProcessEnvironment& env,
                                                   const QString& lockPattern, const QStringList& runAs)
{
    auto holder = std::make_unique<QProcess>();
    QProcessEnvironment all = QProcessEnvironment::systemEnvironment();
    all.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const QString& key : env.keys()) {
        // An empty value means "remove this variable", the way for a caller to start the program
        // without a runtime folder.
        if (env.value(key).isEmpty()) all.remove(key);
        else all.insert(key, env.value(key));
    }
    holder->setProcessEnvironment(all);
    holder->setWorkingDirectory(folder);
    holder->setProcessChannelMode(QProcess::ForwardedChannels);
    // With runAs the program's path becomes the last argument of that command: setpriv, its
    // options, then the program. Without it the path is the only entry and so the command itself.
    QStringList command = runAs;
    command << QStringLiteral(QUENTO_APP_PATH);
    // start() takes the argument list by reference, so it sees the list without its first entry
    // whichever argument is evaluated first.
    holder->start(command.takeFirst(), command);
    const QFileInfo pattern(lockPattern);
    const auto locked = [&] {
        // The folder is read afresh at each call, and one that does not exist yet simply yields no
        // match.
        QDirIterator it(pattern.path(), {pattern.fileName()}, QDir::Files | QDir::Hidden);
        return it.hasNext();
    };
    // Waits at most 400 times 50 ms, about 20 seconds. waitForFinished serves as the pause and
    // also notices a program that ends early, which stops the loop.
    for (int i = 0; i < 400 && !locked() && holder->state() != QProcess::NotRunning; ++i)
        holder->waitForFinished(50);
    if (!locked()) {
        qWarning("the program holds no lock matching %s", qPrintable(lockPattern));
        return nullptr;
    }
    return holder;
}

// A wrong exit status is returned as a text, because QCOMPARE cannot be used in a function that
// returns a value; the caller's comparison then fails and prints it. The local Startup gives its
// lock back on return, so several calls can follow each other.
QStringList TestStartup::startHere(const QString& dir)
{
    TestPrompter prompter; // the first question is answered No
    Startup startup(dir);
    const bool shown = startup.Run();
    // Declining the database is the user's choice (0); a refusal ends with 1.
    if (shown || startup.ExitStatus() != (prompter.Texts() == QStringList{kStarted} ? 0 : 1))
        return {QStringLiteral("unexpected exit status %1").arg(startup.ExitStatus())};
    return prompter.Texts();
}

void TestStartup::prepareFolderWithUser(const QByteArray& name, const QByteArray& password, qint16 level)
{
    // This state is local, so it is gone before the caller starts the program on the same folder.
    ProcessState state(m_folder);
    // Expects Created, so the folder must not hold a database yet. A failure here leaves only this
    // helper, not the calling test.
    QCOMPARE(state.OpenDatabase(true, nullptr), ProcessState::DatabaseResult::Created);
    state.LoadStores();
    state.Users.Borrar(1);
    state.Users.Name = name;
    state.Users.Psw = password;
    state.Users.Level = level;
    state.Users.Code = 1;
    state.Users.SetCurData(1);
    QCOMPARE(state.Users.GrabarUsers(), qint16(1));
}

void TestStartup::secondCopyIsRefusedBeforeAnyFileIsTouched()
{
    // A lock held by the test itself plays the running copy, so no second process is needed.
    QLockFile running(Startup::LockPath(m_dir->path()));
    QVERIFY(running.tryLock(0));
    TestPrompter prompter;
    Startup startup(m_dir->path());
    QVERIFY(!startup.Run());
    QCOMPARE(startup.ExitStatus(), 1); // refused: scripts that start the program can tell
    QCOMPARE(prompter.Texts(), QStringList{"La aplicacion ya esta abierta"});
    QCOMPARE(prompter.shown[0].icon, Prompter::Icon::Critical);
    QVERIFY(!QFile::exists(m_folder + "quento.qdf"));
}

void TestStartup::oneCopyPerUserAndFolder_data()
{
    // The copy already running: in which start folder, with which runtime folder (one per
    // user); both share the temporary folder, as users of one machine share /tmp.
    QTest::addColumn<bool>("sameFolder");
    QTest::addColumn<bool>("sameUser");
    QTest::addColumn<QString>("shown");
    // Being refused takes both the same user and the same folder. With another folder the two
    // locks lie side by side in one runtime folder under different names; with another user they
    // lie in different runtime folders.
    QTest::newRow("same user, same folder: refused") << true << true << kRefused;
    QTest::newRow("same user, another folder") << false << true << kStarted;
    QTest::newRow("another user, same folder") << true << false << kStarted;
    QTest::newRow("another user, another folder") << false << false << kStarted;
}

void TestStartup::oneCopyPerUserAndFolder()
{
    QFETCH(bool, sameFolder);
    QFETCH(bool, sameUser);
    QFETCH(QString, shown);
    QTemporaryDir otherFolder;
    QTemporaryDir otherRuntime;
    const QString folder = sameFolder ? m_dir->path() : otherFolder.path();
    const QString runtime = sameUser ? m_runtime->path() : otherRuntime.path();
    QProcessEnvironment env;
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // The wildcard is needed because LockPath answers for this process's environment and not for
    // the one given to the child.
    auto holder = startHolder(folder, env, runtime + QStringLiteral("/quento-*.lock"));
    QVERIFY(holder);
    // The child still waits at its unanswered question and has created no database, so a second
    // copy that is let in meets the same question, even in the same folder.
    QCOMPARE(startHere(m_dir->path()), QStringList{shown});
    holder->kill();
    holder->waitForFinished();
}

void TestStartup::killedCopyDoesNotBlockTheNextStart()
{
    const QString lockPath = Startup::LockPath(m_dir->path());
    // With no extra environment the child inherits this process's variables, so both arrive at the
    // same lock path.
    auto holder = startHolder(m_dir->path(), {}, lockPath);
    QVERIFY(holder);
    QCOMPARE(startHere(m_dir->path()), QStringList{kRefused});
    ::kill(pid_t(holder->processId()), SIGKILL);
    // This also collects the dead child. Until then its process number still exists, and the lock
    // could pass for one whose owner is running.
    QVERIFY(holder->waitForFinished());
    QVERIFY(QFile::exists(lockPath)); // left behind by the killed copy
    TestPrompter prompter;
    Startup startup(m_dir->path());
    // The lock file names a process that no longer runs, so it counts as stale and is taken over
    // without a question to the user.
    QVERIFY(!startup.Run());
    QCOMPARE(prompter.Texts(), QStringList{kStarted});
    // The lock is this copy's now.
    qint64 pid = 0;
    QString host, app;
    // The Startup above is still in scope and holds the lock; once destroyed it would leave no
    // owner to read.
    QVERIFY(QLockFile(lockPath).getLockInfo(&pid, &host, &app));
    QCOMPARE(pid, QCoreApplication::applicationPid());
}

void TestStartup::twoUsersOnOneMachineRunAtOnce()
{
    if (::geteuid() != 0) QSKIP("running a copy as another user needs root");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) QSKIP("setpriv is missing");
    // Both users without a runtime folder share one temporary folder, like /tmp; the folder
    // of the readings is open to both.
    QTemporaryDir shared(m_systemTmp + QStringLiteral("/quento-compartida-XXXXXX"));
    // Both folders go directly under the system's temporary folder: m_tmp is open to its owner
    // alone, so the other user could not even pass through it.
    QTemporaryDir sharedTmp(m_systemTmp + QStringLiteral("/quento-tmp-XXXXXX"));
    // Qt's permission flags use one hexadecimal digit each for owner, user, group and others, so
    // 0x7777 opens the folder to everyone.
    QVERIFY(QFile::setPermissions(shared.path(), QFileDevice::Permissions(0x7777)));
    // The leading 1 is the sticky bit: everyone may create entries, but only an entry's owner may
    // remove it, as in /tmp. Qt's permission flags have no value for it, hence chmod.
    QVERIFY(::chmod(QFile::encodeName(sharedTmp.path()).constData(), 01777) == 0);
    qputenv("TMPDIR", sharedTmp.path().toLocal8Bit());
    qunsetenv("XDG_RUNTIME_DIR");
    QProcessEnvironment env;
    env.insert(QStringLiteral("TMPDIR"), sharedTmp.path());
    // Empty, so startHolder removes the variable and the child falls back to the temporary folder.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString());
    env.insert(QStringLiteral("HOME"), sharedTmp.path());
    // The child's lock lies in a subfolder named after its user number, 65534. setpriv changes
    // user and group and drops root's additional groups, so the copy runs without root's rights.
    auto holder = startHolder(shared.path(), env, sharedTmp.path() + QStringLiteral("/quento-65534/quento-*.lock"),
                              {QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                               QStringLiteral("--clear-groups")});
    QVERIFY(holder);
    // This process runs as user 0 and locks in its own quento-0, beside the child's quento-65534.
    QCOMPARE(startHere(shared.path()), QStringList{kStarted});
    // And this user's second copy on that folder is refused.
    QLockFile mine(Startup::LockPath(shared.path()));
    // Succeeds only because the Startup inside startHere has already released this same lock.
    QVERIFY(mine.tryLock(0));
    QCOMPARE(startHere(shared.path()), QStringList{kRefused});
    holder->kill();
    holder->waitForFinished();
}

void TestStartup::lockFolder_data()
{
    // The runtime folder: none, this user's alone, or open to others; the name quento-<uid>
    // in the temporary folder and the cache folder quento: free, or taken by a file or a link.
    QTest::addColumn<QString>("runtime");
    QTest::addColumn<QString>("temporary");
    QTest::addColumn<QString>("cache");
    QTest::addColumn<QString>("lockFolder"); // "runtime", "temporary", "cache"; "" refused
    // The rows follow the order of choice: a private runtime folder first, then quento-<uid> in
    // the temporary folder, then the cache. A place that is unfit hands over to the next one.
    QTest::newRow("the runtime folder") << "private" << "" << "" << "runtime";
    QTest::newRow("no runtime folder: the temporary one") << "" << "" << "" << "temporary";
    QTest::newRow("a runtime folder others may write") << "open" << "" << "" << "temporary";
    QTest::newRow("temporary name taken by a file: the cache") << "" << "file" << "" << "cache";
    QTest::newRow("temporary name a link to another folder") << "" << "link" << "" << "cache";
    // With both names taken by files no place is left, and the start has to end with a message
    // instead of running without a lock.
    QTest::newRow("nowhere to lock: said so") << "" << "file" << "file" << "";
}

void TestStartup::lockFolder()
{
    QFETCH(QString, runtime);
    QFETCH(QString, temporary);
    QFETCH(QString, cache);
    QFETCH(QString, lockFolder);
    QTemporaryDir home;
    QTemporaryDir elsewhere;
    const QByteArray savedHome = qgetenv("HOME");
    const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
    // Restores both variables on every way out, including the return inside a failed check. A null
    // value means the variable was not set, which differs from set but empty. The runtime and
    // temporary folders are left to init and cleanup.
    const auto restore = qScopeGuard([&] {
        qputenv("HOME", savedHome);
        savedCache.isNull() ? qunsetenv("XDG_CACHE_HOME") : qputenv("XDG_CACHE_HOME", savedCache);
    });
    qputenv("HOME", home.path().toLocal8Bit());
    // Without this variable the cache folder is .cache in the home folder, here an empty scratch
    // one.
    qunsetenv("XDG_CACHE_HOME");
    if (runtime.isEmpty()) qunsetenv("XDG_RUNTIME_DIR");
    // The "private" rows need no step, as QTemporaryDir already creates its folder for the owner
    // alone.
    if (runtime == "open") QVERIFY(::chmod(QFile::encodeName(m_runtime->path()).constData(), 0777) == 0);
    const QString tempName = m_tmp->filePath(QStringLiteral("quento-%1").arg(::geteuid()));
    if (temporary == "file") TestSupport::WriteFile(tempName, "x");
    // The link leads to a folder of this same user and is still passed over: the name itself has
    // to be a real folder.
    if (temporary == "link") QVERIFY(QFile::link(elsewhere.path(), tempName));
    if (cache == "file") {
        QVERIFY(QDir().mkpath(home.filePath(".cache")));
        TestSupport::WriteFile(home.filePath(".cache/quento"), "x");
    }
    // In the refused row the last candidate, the cache, is expected: LockPath still returns a path
    // there, and the message names that folder.
    const QString expected = lockFolder == "runtime" ? m_runtime->path()
                             : lockFolder == "temporary" ? tempName
                                                         : home.filePath(".cache/quento");
    const QString lockPath = Startup::LockPath(m_dir->path());
    QCOMPARE(QFileInfo(lockPath).absolutePath(), expected);
    QVERIFY2(QFileInfo(lockPath).fileName().contains(QRegularExpression("^quento-[0-9a-f]{16}\\.lock$")),
             qPrintable(lockPath));
    if (lockFolder.isEmpty()) {
        QCOMPARE(startHere(m_dir->path()),
                 QStringList{QStringLiteral("La carpeta %1 no es una carpeta propia del usuario").arg(expected)});
        return;
    }
    QCOMPARE(startHere(m_dir->path()), QStringList{kStarted});
    // The mask 0x0077 keeps the digits of group and others: a folder with mode 0700 is 0x7700 in
    // Qt's flags, which leaves 0. The runtime folder is exempt because the program did not create
    // it.
    if (lockFolder != "runtime") // made by the program: for this user alone
        QCOMPARE(QFileInfo(expected).permissions() & 0x0077, QFileDevice::Permissions());
    // Nothing may have been written through the link.
    QVERIFY(QDir(elsewhere.path()).isEmpty());
}

void TestStartup::declinedDatabaseEndsWithoutAFile()
{
    TestPrompter prompter;
    prompter.yesNo.enqueue(false);
    Startup startup(m_dir->path());
    QVERIFY(!startup.Run());
    QCOMPARE(startup.ExitStatus(), 0); // the user's own choice
    QCOMPARE(prompter.Texts(), QStringList{"El archivo de bases de datos no existe. Crear?"});
    QCOMPARE(prompter.shown[0].title, QStringLiteral("Atención"));
    QVERIFY(!QFile::exists(m_folder + "quento.qdf"));
}

void TestStartup::unreadableUserTable()
{
    {
        // The inner block ends the connection before the start opens the file. The full schema is
        // created first, so the database opens normally and only the user table is missing.
        DatabaseConnection db;
        db.Open(m_folder + "quento.qdf");
        DatabaseSchema::Create(db);
        db.Execute("drop table usu");
    }
    TestPrompter prompter;
    Startup startup(m_dir->path());
    QVERIFY(!startup.Run());
    QCOMPARE(startup.ExitStatus(), 1);
    QCOMPARE(prompter.Texts(), QStringList{"Error en el archivo de clave"});
    QCOMPARE(prompter.shown[0].title, QStringLiteral("Error"));
}

void TestStartup::firstRunAsksForTheInitialPasswordOrEnds()
{
    TestPrompter prompter;
    prompter.yesNo.enqueue(true); // create the database
    UiTest::WhenModal<FirstRunPassword>([](FirstRunPassword* d) { d->reject(); });
    {
        // The block ends this first Startup and its lock; otherwise the second start below would
        // be refused.
        Startup startup(m_dir->path());
        QVERIFY(!startup.Run());
        QCOMPARE(startup.ExitStatus(), 0);
    }
    // Cancelling stores no password, so the next start has to ask for it again. The database
    // stays, which is why no second answer is queued.
    QVERIFY(!TestSupport::ReadFile(m_folder + "quento.ini").contains("CLAVEINICIAL"));

    // Again: mismatched passwords are refused in the dialog, then the password is set and
    // the administrator "quento" logs in with it.
    UiTest::WhenModal<FirstRunPassword>([](FirstRunPassword* d) {
        d->First()->setText("uno-y-uno");
        d->Second()->setText("dos-y-dos");
        d->Aceptar();
        // A check inside a handler leaves only the handler when it fails; the dialog still being
        // open shows that Aceptar refused the input.
        QVERIFY(d->isVisible());
        // A new password has at least 8 characters.
        d->First()->setText("corta");
        d->Second()->setText("corta");
        d->Aceptar();
        QVERIFY(d->isVisible());
        d->First()->setText("uno-y-uno");
        d->Second()->setText("uno-y-uno");
        d->Aceptar();
        // The login appears only after the password dialog has closed, and that dialog cannot
        // return to Startup before this handler ends, so registering here is in time.
        UiTest::WhenModal<frmSplash>([](frmSplash* s) {
            s->UserBox()->setText("quento");
            s->PasswordBox()->setText("uno-y-uno");
            s->Aceptar();
        });
    });
    Startup startup(m_dir->path());
    QVERIFY(startup.Run());
    QVERIFY(startup.Window());
    QCOMPARE(startup.State()->Users.GetLevel(), qint16(2));
    const QByteArray ini = TestSupport::ReadFile(m_folder + "quento.ini");
    // Argon2 hashes in text form begin with the name of their variant, so this proves that a hash
    // was stored. The next check makes sure the password itself is nowhere in the file.
    QVERIFY(ini.contains("CLAVEINICIAL=$argon2id$"));
    QVERIFY(!ini.contains("uno-y-uno"));
    startup.Window()->close();
}

void TestStartup::loginOutcomes_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("exitStatus");
    QTest::newRow("right") << "ana" << "secreta" << true << "" << 0;
    // Blanks around the password are dropped before it is checked: "  secreta " counts as
    // "secreta".
    QTest::newRow("spaces around the password") << "ana" << "  secreta " << true << "" << 0;
    // A user name of blanks only counts as leaving the login, hence no message and status 0, as
    // for a declined database.
    QTest::newRow("blank user ends silently") << "   " << "secreta" << false << "" << 0;
    QTest::newRow("wrong password") << "ana" << "Secreta" << false
                                    << "CLAVE DE ACCESO ERRONEA.  Verifique Mayúsculas y Minúsculas" << 1;
    // Capitals count in the user's name as well, and the message is the same as for a wrong
    // password.
    QTest::newRow("other capitals") << "Ana" << "secreta" << false
                                    << "CLAVE DE ACCESO ERRONEA.  Verifique Mayúsculas y Minúsculas" << 1;
}

void TestStartup::loginOutcomes()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, shown);
    QFETCH(QString, message);
    QFETCH(int, exitStatus);
    prepareFolderWithUser("ana", "secreta", 1);
    TestPrompter prompter;
    UiTest::WhenModal<frmSplash>([user, password](frmSplash* s) {
        s->UserBox()->setText(user);
        s->PasswordBox()->setText(password);
        s->Aceptar();
    });
    Startup startup(m_dir->path());
    QCOMPARE(startup.Run(), shown);
    QCOMPARE(startup.ExitStatus(), exitStatus);
    // No message means an empty list; a list holding one empty text would be something else and
    // never match.
    QCOMPARE(prompter.Texts(), message.isEmpty() ? QStringList{} : QStringList{message});
    if (shown) {
        // The name appears with the trailing blanks it is padded with.
        QCOMPARE(startup.Window()->windowTitle(), QStringLiteral("quento - ana                 "));
        const AuditRecords audit = startup.State()->Audit.GetRecords(QDate::currentDate(), QDate::currentDate());
        QCOMPARE(audit.Rows.size(), 1);
        // The audit text is compared as Latin-1 bytes, where \xf3 is the accented o. The escape
        // ends there because the following n is not a hexadecimal digit.
        QCOMPARE(audit.Rows[0].Descripcion.trimmed(), QByteArray("--->> Inicio de sesi\xf3n"));
        // Closing the main window is what writes the end of the session, so the records are read
        // again while startup still exists.
        startup.Window()->close();
        const AuditRecords after = startup.State()->Audit.GetRecords(QDate::currentDate(), QDate::currentDate());
        QCOMPARE(after.Rows.last().Descripcion.trimmed(), QByteArray("<<--- Fin de sesi\xf3n"));
    }
}

void TestStartup::damagedStoresAreSaidAtStart()
{
    prepareFolderWithUser("ana", "secreta", 1);
    {
        // Writes a complete registry first, so that the damage below is a real file cut short. The
        // block ends the object before the file is changed.
        ClsListaRelojes registry;
        registry.Iniciar(m_folder + "quedev.dat");
        registry.CargarRelojes();
        QCOMPARE(registry.GrabarRelojes(), qint16(1));
    }
    // A registry cut to 1 KB, a tag base with bytes after its last record.
    const QByteArray cut = TestSupport::ReadFile(m_folder + "quedev.dat").left(1024);
    TestSupport::WriteFile(m_folder + "quedev.dat", cut);
    // 2 bytes, 100 blanks and the 6 letters of "basura" make the 108 bytes named in the message.
    // The length of the first part is given because a plain string would end at its zero byte.
    TestSupport::WriteFile(m_folder + "quento.tar", QByteArray("\x02\x00", 2) + QByteArray(100, ' ') + "basura");
    TestPrompter prompter;
    UiTest::WhenModal<frmSplash>([](frmSplash* s) {
        s->UserBox()->setText("ana");
        s->PasswordBox()->setText("secreta");
        s->Aceptar();
    });
    Startup startup(m_dir->path());
    // Damaged stores are reported but do not stop the start: the login still follows and the main
    // window opens.
    QVERIFY(startup.Run());
    const QStringList texts = prompter.Texts();
    QCOMPARE(texts.size(), 3);
    // The path between the two parts changes with each scratch folder, so only the text around it
    // is compared.
    QVERIFY2(texts[0].startsWith(QStringLiteral("El archivo de adquisidores ")) &&
                 texts[0].contains(QStringLiteral("está dañado (mide 1024 bytes y no 58100)")),
             qPrintable(texts[0]));
    QVERIFY2(texts[1].startsWith(QStringLiteral("La base de tags ")) &&
                 texts[1].contains(QStringLiteral("está dañada (mide 108 bytes")),
             qPrintable(texts[1]));
    QCOMPARE(prompter.shown[0].icon, Prompter::Icon::Exclamation);
    // The main window, filled from a registry read past its end, says so as it opens.
    QCOMPARE(texts[2], QStringLiteral("Hay un error en el archivo de inicio"));
    QCOMPARE(prompter.shown[2].icon, Prompter::Icon::Critical);
    QCOMPARE(prompter.shown[2].title, Prompter::DefaultTitle());
    // Nothing is written over them until a save, which keeps them first.
    QCOMPARE(TestSupport::ReadFile(m_folder + "quedev.dat"), cut);
    startup.Window()->close();
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
