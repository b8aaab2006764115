#include "ui/Startup.h"

#include "app/ProcessState.h"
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

#include <QLineEdit>
#include <QLockFile>
#include <QTest>

// The entry routine, step by step, in a scratch folder with its own lock directory.
class TestStartup : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { PasswordHash::UseMinimumCostForTests(); }
    void init();
    void cleanup();
    void secondCopyIsRefusedBeforeAnyFileIsTouched();
    void declinedDatabaseEndsWithoutAFile();
    void unreadableUserTable();
    void firstRunAsksForTheInitialPasswordOrEnds();
    void loginOutcomes_data();
    void loginOutcomes();
    void damagedStoresAreSaidAtStart();

private:
    void prepareFolderWithUser(const QByteArray& name, const QByteArray& password, qint16 level);
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QTemporaryDir> m_tmp;
    QString m_folder;
};

void TestStartup::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_tmp = std::make_unique<QTemporaryDir>();
    qputenv("TMPDIR", m_tmp->path().toLocal8Bit());
    m_folder = UiTest::Folder(*m_dir);
}

void TestStartup::cleanup()
{
    m_dir.reset();
    m_tmp.reset();
}

void TestStartup::prepareFolderWithUser(const QByteArray& name, const QByteArray& password, qint16 level)
{
    ProcessState state(m_folder);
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
    QLockFile running(Startup::LockPath());
    QVERIFY(running.tryLock(0));
    TestPrompter prompter;
    Startup startup(m_dir->path());
    QVERIFY(!startup.Run());
    QCOMPARE(startup.ExitStatus(), 1); // refused: scripts that start the program can tell
    QCOMPARE(prompter.Texts(), QStringList{"La aplicacion ya esta abierta"});
    QCOMPARE(prompter.shown[0].icon, Prompter::Icon::Critical);
    QVERIFY(!QFile::exists(m_folder + "quento.qdf"));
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
        Startup startup(m_dir->path());
        QVERIFY(!startup.Run());
        QCOMPARE(startup.ExitStatus(), 0);
    }
    QVERIFY(!TestSupport::ReadFile(m_folder + "quento.ini").contains("CLAVEINICIAL"));

    // Again: mismatched passwords are refused in the dialog, then the password is set and
    // the administrator "quento" logs in with it.
    UiTest::WhenModal<FirstRunPassword>([](FirstRunPassword* d) {
        d->First()->setText("uno-y-uno");
        d->Second()->setText("dos-y-dos");
        d->Aceptar();
        QVERIFY(d->isVisible());
        // A new password has at least 8 characters.
        d->First()->setText("corta");
        d->Second()->setText("corta");
        d->Aceptar();
        QVERIFY(d->isVisible());
        d->First()->setText("uno-y-uno");
        d->Second()->setText("uno-y-uno");
        d->Aceptar();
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
    QTest::newRow("spaces around the password") << "ana" << "  secreta " << true << "" << 0;
    QTest::newRow("blank user ends silently") << "   " << "secreta" << false << "" << 0;
    QTest::newRow("wrong password") << "ana" << "Secreta" << false
                                    << "CLAVE DE ACCESO ERRONEA.  Verifique Mayúsculas y Minúsculas" << 1;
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
    QCOMPARE(prompter.Texts(), message.isEmpty() ? QStringList{} : QStringList{message});
    if (shown) {
        QCOMPARE(startup.Window()->windowTitle(), QStringLiteral("quento - ana                 "));
        const AuditRecords audit = startup.State()->Audit.GetRecords(QDate::currentDate(), QDate::currentDate());
        QCOMPARE(audit.Rows.size(), 1);
        QCOMPARE(audit.Rows[0].Descripcion.trimmed(), QByteArray("--->> Inicio de sesi\xf3n"));
        startup.Window()->close();
        const AuditRecords after = startup.State()->Audit.GetRecords(QDate::currentDate(), QDate::currentDate());
        QCOMPARE(after.Rows.last().Descripcion.trimmed(), QByteArray("<<--- Fin de sesi\xf3n"));
    }
}

void TestStartup::damagedStoresAreSaidAtStart()
{
    prepareFolderWithUser("ana", "secreta", 1);
    {
        ClsListaRelojes registry;
        registry.Iniciar(m_folder + "quedev.dat");
        registry.CargarRelojes();
        QCOMPARE(registry.GrabarRelojes(), qint16(1));
    }
    // A registry cut to 1 KB, a tag base with bytes after its last record.
    const QByteArray cut = TestSupport::ReadFile(m_folder + "quedev.dat").left(1024);
    TestSupport::WriteFile(m_folder + "quedev.dat", cut);
    TestSupport::WriteFile(m_folder + "quento.tar", QByteArray("\x02\x00", 2) + QByteArray(100, ' ') + "basura");
    TestPrompter prompter;
    UiTest::WhenModal<frmSplash>([](frmSplash* s) {
        s->UserBox()->setText("ana");
        s->PasswordBox()->setText("secreta");
        s->Aceptar();
    });
    Startup startup(m_dir->path());
    QVERIFY(startup.Run());
    const QStringList texts = prompter.Texts();
    QCOMPARE(texts.size(), 2);
    QVERIFY2(texts[0].startsWith(QStringLiteral("El archivo de adquisidores ")) &&
                 texts[0].contains(QStringLiteral("está dañado (mide 1024 bytes y no 58100)")),
             qPrintable(texts[0]));
    QVERIFY2(texts[1].startsWith(QStringLiteral("La base de tags ")) &&
                 texts[1].contains(QStringLiteral("está dañada (mide 108 bytes")),
             qPrintable(texts[1]));
    QCOMPARE(prompter.shown[0].icon, Prompter::Icon::Exclamation);
    // Nothing is written over them until a save, which keeps them first.
    QCOMPARE(TestSupport::ReadFile(m_folder + "quedev.dat"), cut);
    startup.Window()->close();
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
