/*
 * Exercises LoginGuard against a real database and checks the outcome it returns, the rows it
 * leaves in usuint and the lines it writes to the audit trail. Before each case init builds a new
 * database holding one user, ana, and cleanup removes it along with the static test hooks. Single
 * logins mostly go through attempt, which makes new objects each time, so the failure count has to
 * survive in the database. The concurrent cases give each thread its own connection and park it
 * inside the guard's check hook, using semaphores to decide who arrives and who finishes first.
 */
#include "users/LoginGuard.h"

#include "app/Clock.h"
#include "db/DatabaseConnection.h"
#include "db/DatabaseSchema.h"
#include "db/DatabaseStatement.h"
#include "users/ClsAuditoria.h"
#include "users/ClsUsers.h"
#include "users/PasswordHash.h"

#include "TestEngine.h"

#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>

#include <vector>
#include <QTest>

// Failed logins: counted in the database, audited with the name tried, and a name locked for
// a while after too many of them.
class TestLoginGuard : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Rows added here are global data: Qt Test repeats each test function for every one of them,
    // crossed with the function's own rows.
    void initTestCase_data() { TestEngine::AddRows(); }
    // Runs once, ahead of the first init, so the low cost is already in force when ana's password
    // is stored.
    void initTestCase() { PasswordHash::UseMinimumCostForTests(); }
    void init();
    void cleanup();
    void attempts_data();
    void attempts();
    void goodLoginClearsTheCount();
    void olderDatabaseGetsTheTable();
    void installationFaultsAreNotCounted_data();
    void installationFaultsAreNotCounted();
    void simultaneousLogins_data();
    void simultaneousLogins();
    void slowChecksAreBusyNotLocked();
    void absentPasswordIsNotCounted();

private:
    // The time is given in seconds after m_base, not as a time of day.
    LoginGuard::Outcome attempt(const QByteArray& user, const QByteArray& password, int atSecond);
    TestEngine m_engine;
    std::unique_ptr<QTemporaryDir> m_dir;
    // Declared after the engine and the directory, so it is also destroyed before them if cleanup
    // has not already done so.
    std::unique_ptr<DatabaseConnection> m_db;
    // Fixed at ten in the morning: the offsets used here reach 410 seconds at most, so the cases
    // that read the trail find their rows under one date.
    QDateTime m_base;
};

void TestLoginGuard::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_db = std::make_unique<DatabaseConnection>();
    QUENTO_TEST_ENGINE(m_engine);
    m_engine.Open(*m_db, m_dir->filePath("quento.qdf"));
    DatabaseSchema::Create(*m_db);
    m_base = QDateTime(QDate(2024, 3, 1), QTime(10, 0));
    ClsUsers users(*m_db);
    users.CargarUsers();
    users.Version = 1;
    users.Code = 1;
    users.Name = "ana";
    users.Psw = "clave-de-ana";
    users.Level = 2;
    users.SetCurData(1);
    // A failed check inside init makes Qt Test skip the case, so no test runs without ana in the
    // table.
    QCOMPARE(users.GrabarUsers(), qint16(1));
}

void TestLoginGuard::cleanup()
{
    // These overrides are static and would outlast the case. The check hooks also capture
    // semaphores local to a test function by reference, so one left installed would touch objects
    // that are gone.
    LoginGuard::SetCheckHookForTests({});
    LoginGuard::SetWaitForTests(0);
    Clock::SetNowForTests({});
    // The connection closes first, while its database still exists; then the engine is reset, and
    // the directory holding the file goes last.
    m_db.reset();
    m_engine.Reset();
    m_dir.reset();
}

// Each attempt as a separate run would make it: its own store, trail and guard.
LoginGuard::Outcome TestLoginGuard::attempt(const QByteArray& user, const QByteArray& password, int atSecond)
{
    const QDateTime at = m_base.addSecs(atSecond);
    // The time is captured by value because the function stays installed after attempt returns,
    // until the next attempt or cleanup replaces it.
    Clock::SetNowForTests([at] { return at; });
    ClsUsers users(*m_db);
    users.CargarUsers();
    ClsAuditoria audit(*m_db, users);
    LoginGuard guard(*m_db, users, audit);
    return guard.Login(user, password);
}

void TestLoginGuard::attempts_data()
{
    // Attempts as "second:name:password", in order; the outcome expected of the last one.
    QTest::addColumn<QStringList>("tries");
    // Outcomes travel as int, which Qt Test can already store in a column and print when a
    // comparison fails.
    QTest::addColumn<int>("outcome");
    const int ok = int(LoginGuard::Outcome::Accepted);
    const int wrong = int(LoginGuard::Outcome::WrongPassword);
    const int locked = int(LoginGuard::Outcome::TooManyAttempts);
    // The last failure falls at second 40, so a lock of 300 seconds ends at 40 + 300 = 340. The
    // rows below try 339 and 340 to pin down that edge.
    const QStringList fiveWrong{"0:ana:x", "10:ana:x", "20:ana:x", "30:ana:x", "40:ana:x"};
    QTest::newRow("right password") << QStringList{"0:ana:clave-de-ana"} << ok;
    // Four failures are one short of the limit, so the right password still gets in.
    QTest::newRow("four wrong, then right") << QStringList{"0:ana:x", "1:ana:x", "2:ana:x", "3:ana:x",
                                                           "4:ana:clave-de-ana"}
                                            << ok;
    QTest::newRow("five wrong lock the right password out") << (fiveWrong + QStringList{"50:ana:clave-de-ana"})
                                                            << locked;
    QTest::newRow("still locked just before five minutes after the last")
        << (fiveWrong + QStringList{"339:ana:clave-de-ana"}) << locked;
    QTest::newRow("free five minutes after the last failure")
        << (fiveWrong + QStringList{"340:ana:clave-de-ana"}) << ok;
    // If the refused try at 200 counted as a failure, the lock would run to 500 and the login at
    // 340 would be turned away.
    QTest::newRow("locked attempts do not stretch the lock")
        << (fiveWrong + QStringList{"100:ana:x", "200:ana:x", "340:ana:clave-de-ana"}) << ok;
    // The first and fifth failures are 400 seconds apart, so no span of 300 seconds holds five of
    // them.
    QTest::newRow("five wrong spread over more than five minutes")
        << QStringList{"0:ana:x", "100:ana:x", "200:ana:x", "300:ana:x", "400:ana:x", "410:ana:clave-de-ana"} << ok;
    // There is no user beto in the table, yet the answer is the ordinary wrong password, the same
    // as for a real name.
    QTest::newRow("another name is not locked") << (fiveWrong + QStringList{"50:beto:x"}) << wrong;
    // The tries at 0 to 4 fill the count and the one at 5 is refused. Since invented names lock
    // like real ones, a lock does not reveal which names exist.
    QTest::newRow("unknown names are locked too") << QStringList{"0:nadie:x", "1:nadie:x", "2:nadie:x", "3:nadie:x",
                                                                 "4:nadie:x", "5:nadie:x"}
                                                  << locked;
    QTest::newRow("name in other capitals counts apart") << (fiveWrong + QStringList{"50:Ana:x"}) << wrong;
}

void TestLoginGuard::attempts()
{
    QFETCH(QStringList, tries);
    QFETCH(int, outcome);
    // No row expects this starting value, so an empty list of tries would fail instead of passing
    // unnoticed.
    LoginGuard::Outcome last = LoginGuard::Outcome::NotRecorded;
    for (const QString& t : tries) {
        // "50:ana:x" becomes second 50, name ana, password x. A name or password in the table must
        // not contain a colon, or the fields would shift.
        const QStringList f = t.split(':');
        last = attempt(f[1].toUtf8(), f[2].toUtf8(), f[0].toInt());
    }
    QCOMPARE(int(last), outcome);
}

// Eight failures within 13 seconds pass the limit unless the login at second 5 wipes the first
// four. Were they kept, the failure at second 10 would be the fifth and the one at 11 would come
// back as locked.
void TestLoginGuard::goodLoginClearsTheCount()
{
    for (int i = 0; i < 4; ++i) QCOMPARE(attempt("ana", "x", i), LoginGuard::Outcome::WrongPassword);
    QCOMPARE(attempt("ana", "clave-de-ana", 5), LoginGuard::Outcome::Accepted);
    for (int i = 0; i < 4; ++i) QCOMPARE(attempt("ana", "x", 10 + i), LoginGuard::Outcome::WrongPassword);
    QCOMPARE(attempt("ana", "clave-de-ana", 20), LoginGuard::Outcome::Accepted);

    // The trail: each refusal with the name tried, never the password.
    ClsUsers users(*m_db);
    ClsAuditoria audit(*m_db, users);
    const AuditRecords rows = audit.GetRecords(m_base.date(), m_base.date());
    // Four and four refusals make eight; the two accepted logins add no row to what is read here.
    QCOMPARE(rows.Rows.size(), 8);
    for (const AuditRow& r : rows.Rows) {
        // Byte f3 is ó in Latin-1, so the text is compared in that one-byte encoding and not in
        // UTF-8. Trimming ignores any padding around the column.
        QCOMPARE(r.Descripcion.trimmed(), QByteArray("Acceso denegado: clave err\xf3nea"));
        QCOMPARE(r.Usuario.trimmed(), QByteArray("ana"));
    }
}

void TestLoginGuard::olderDatabaseGetsTheTable()
{
    // Takes the database back to a state without the table, whether or not DatabaseSchema::Create
    // made it. The next login must then create it and still record its own failure, which leaves
    // exactly one row.
    m_db->Execute("DROP TABLE IF EXISTS usuint;");
    QCOMPARE(attempt("ana", "x", 0), LoginGuard::Outcome::WrongPassword);
    auto st = m_db->Query("SELECT count(*) AS n FROM usuint;");
    QCOMPARE(st->Step(), qint16(0));
    QCOMPARE(st->ColumnInt("n"), 1);
}

// A password no typing can match, through the installation's fault: told as such, and never
// counted toward the lockout of the name.
void TestLoginGuard::installationFaultsAreNotCounted_data()
{
    QTest::addColumn<bool>("initial"); // the initial password of an empty table, else ana's stored one
    QTest::addColumn<QByteArray>("hash");
    QTest::addColumn<QString>("message");
    // A sound hash to start from, so that most of the rows below spoil a single part of it.
    const QByteArray good = PasswordHash::Make("clave-de-ana");
    const QString where = QStringLiteral("CLAVEINICIAL en [INSTALACION] de quento.ini");
    const QString again = QStringLiteral("bórrela y fíjela de nuevo con quento-cli clave-inicial");
    const QString damaged = QStringLiteral("La clave inicial del administrador (%1) está dañada; %2").arg(where, again);
    // With nothing configured the advice is to set the password, not to delete it first as for a
    // damaged one.
    QTest::newRow("no initial password") << true << QByteArray()
                                         << QStringLiteral("Falta la clave inicial del administrador (%1); fíjela con "
                                                           "quento-cli clave-inicial")
                                                .arg(where);
    QTest::newRow("not a hash") << true << QByteArray("clave-de-ana") << damaged;
    // The algorithm and its parameters at the front still read correctly; the tail is what is
    // missing.
    QTest::newRow("cut short") << true << good.left(good.size() - 10) << damaged;
    QTest::newRow("salt not base64") << true << QByteArray("$argon2id$v=19$m=65536,t=2,p=1$*****$*****") << damaged;
    QTest::newRow("other algorithm") << true << QByteArray(good).replace("$argon2id$", "$argon2i$") << damaged;
    // Splitting at "=" gives "$argon2id$v", "19$m", "65536,t" and so on, so piece 2 up to its
    // comma is the memory figure, whatever cost Make used. It is replaced by 4294967295, the
    // largest 32-bit number; Argon2 counts memory in KiB, so that asks for about 4 TiB.
    QTest::newRow("absurd memory") << true << QByteArray(good).replace(QByteArray("m=") + good.split('=')[2].split(',')[0], "m=4294967295")
                                   << QStringLiteral("La clave inicial del administrador (%1) pide un cálculo desmedido de "
                                                     "memoria o de tiempo; %2")
                                          .arg(where, again);
    // The digits go in front of the present figure: t=2 would become t=999992.
    QTest::newRow("absurd passes") << true << QByteArray(good).replace(",t=", ",t=99999") 
                                   << QStringLiteral("La clave inicial del administrador (%1) pide un cálculo desmedido de "
                                                     "memoria o de tiempo; %2")
                                          .arg(where, again);
    QTest::newRow("stored password damaged")
        << false << QByteArray("x") << QStringLiteral("La clave guardada del usuario ana está dañada en la tabla de "
                                                       "usuarios; un administrador debe darle una clave nueva");
}

void TestLoginGuard::installationFaultsAreNotCounted()
{
    QFETCH(bool, initial);
    QFETCH(QByteArray, hash);
    QFETCH(QString, message);
    const QByteArray name = initial ? "quento" : "ana";
    const QByteArray password = initial ? "clave-inicial" : "clave-de-ana";
    if (initial) {
        // The initial password applies to an empty table, so ana has to go as well.
        m_db->Execute("DELETE FROM usu");
    } else {
        DatabaseStatement st;
        st.Attach(*m_db);
        // No WHERE is needed, since ana is the sole user in the table.
        st.Prepare("UPDATE usu SET usuf04=?");
        st.Bind(1, hash, DatabaseStatement::Text);
        st.Step();
        st.Close();
    }
    // Like attempt, it builds new objects for each login, but it also supplies the initial hash
    // and hands back the guard's error text.
    const auto login = [&](const QByteArray& initialHash, QString* error) {
        ClsUsers users(*m_db);
        users.SetInitialPasswordHash(initialHash);
        users.CargarUsers();
        ClsAuditoria audit(*m_db, users);
        LoginGuard guard(*m_db, users, audit);
        const LoginGuard::Outcome outcome = guard.Login(name, password);
        if (error) *error = guard.LastError();
        return outcome;
    };
    // Runs one time more than the limit: if these faults counted, the last pass would return
    // TooManyAttempts.
    for (int i = 0; i <= LoginGuard::kMaxFailures; ++i) {
        QString error;
        QCOMPARE(login(initial ? hash : QByteArray(), &error), LoginGuard::Outcome::ConfigurationFault);
        QCOMPARE(error, message);
    }
    // The count below needs usuint to exist, even if none of the faulty logins has created it.
    LoginGuard::EnsureTable(*m_db);
    auto count = m_db->Query("SELECT count(*) AS n FROM usuint");
    QCOMPARE(count->Step(), qint16(0));
    QCOMPARE(count->ColumnInt("n"), 0);
    count->Close();
    // Mended, the same name gets in at once.
    if (!initial) {
        DatabaseStatement st;
        st.Attach(*m_db);
        st.Prepare("UPDATE usu SET usuf04=?");
        st.Bind(1, PasswordHash::Make(password), DatabaseStatement::Text);
        st.Step();
        st.Close();
    }
    // For the empty table the mend is the sound hash passed here; for ana it is the row just
    // rewritten.
    QCOMPARE(login(PasswordHash::Make(password), nullptr), LoginGuard::Outcome::Accepted);
}

// Scheduled runs of one user starting together: five logins hold their places while their
// passwords are checked, and a sixth comes meanwhile. Only failures count: correct logins are
// not refused for one another, while wrong ones still lock the name out.
void TestLoginGuard::simultaneousLogins_data()
{
    QTest::addColumn<QByteArray>("othersPassword");
    QTest::addColumn<int>("othersOutcome");
    QTest::addColumn<int>("lastOutcome");
    QTest::newRow("all correct") << QByteArray("clave-de-ana") << int(LoginGuard::Outcome::Accepted)
                                 << int(LoginGuard::Outcome::Accepted);
    QTest::newRow("five wrong") << QByteArray("x") << int(LoginGuard::Outcome::WrongPassword)
                                << int(LoginGuard::Outcome::TooManyAttempts);
}

void TestLoginGuard::simultaneousLogins()
{
    QFETCH(QByteArray, othersPassword);
    QFETCH(int, othersOutcome);
    QFETCH(int, lastOutcome);
    const QDateTime at = m_base;
    // The threads call Login directly, so the clock is frozen before they start. The later attempt
    // at second 0 installs the same instant again.
    Clock::SetNowForTests([at] { return at; });
    const QString path = m_dir->filePath("quento.qdf");
    QThread* const main = QThread::currentThread();
    QSemaphore holding, go;
    // Each worker reports its arrival through holding and then sleeps on go, in the middle of its
    // check. The main thread passes straight through, or the sixth login would block in the hook
    // itself.
    LoginGuard::SetCheckHookForTests([&] {
        if (QThread::currentThread() == main) return;
        holding.release();
        go.acquire();
    });
    constexpr int kOthers = LoginGuard::kMaxFailures;
    // Sized before the threads start and never resized, so each thread writes its own slot without
    // a lock. A slot left at -1 marks a login that did not finish.
    std::vector<int> outcomes(kOthers, -1);
    QList<QThread*> threads;
    for (int i = 0; i < kOthers; ++i) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs.
        threads << QThread::create([&, i] {
            DatabaseConnection db;
            m_engine.Open(db, path);
            ClsUsers users(db);
            users.CargarUsers();
            ClsAuditoria audit(db, users);
            outcomes[i] = int(LoginGuard(db, users, audit).Login("ana", othersPassword));
        });
        threads.last()->start();
    }
    // Taking five permits proves that all five are inside their checks. Without this the sixth
    // could arrive before them and be judged on its own.
    QVERIFY(holding.tryAcquire(kOthers, 10000));
    // The five go on a moment after the sixth has come.
    QThread* release = QThread::create([&] {
        QThread::msleep(300);
        go.release(kOthers);
    });
    // The main thread is about to be busy inside attempt, possibly waiting for the five, so
    // another thread has to let them go.
    release->start();
    const int last = int(attempt("ana", "clave-de-ana", 0));
    // Joining comes before both deletion and reading: a QThread must not be destroyed while
    // running, and the outcomes are complete once their threads have ended.
    for (QThread* t : std::as_const(threads)) QVERIFY(t->wait(10000));
    QVERIFY(release->wait(10000));
    qDeleteAll(threads);
    delete release;
    for (int outcome : std::as_const(outcomes)) QCOMPARE(outcome, othersOutcome);
    QCOMPARE(last, lastOutcome);
}

// A loaded machine: five correct logins of one name are still checking their passwords when
// a sixth gives up waiting for them. It is told the system is busy; nothing counts against
// the name, and the six all get in once tried again.
void TestLoginGuard::slowChecksAreBusyNotLocked()
{
    const QDateTime at = m_base;
    Clock::SetNowForTests([at] { return at; });
    // Bounds how long the sixth login waits. The five are let go after it returns, so it has to
    // give up by itself.
    LoginGuard::SetWaitForTests(200);
    const QString path = m_dir->filePath("quento.qdf");
    QThread* const main = QThread::currentThread();
    QSemaphore holding, go;
    LoginGuard::SetCheckHookForTests([&] {
        if (QThread::currentThread() == main) return;
        holding.release();
        go.acquire();
    });
    constexpr int kOthers = LoginGuard::kMaxFailures;
    std::vector<int> outcomes(kOthers, -1);
    QList<QThread*> threads;
    for (int i = 0; i < kOthers; ++i) {
        threads << QThread::create([&, i] {
            DatabaseConnection db;
            m_engine.Open(db, path);
            ClsUsers users(db);
            users.CargarUsers();
            ClsAuditoria audit(db, users);
            outcomes[i] = int(LoginGuard(db, users, audit).Login("ana", "clave-de-ana"));
        });
        threads.last()->start();
    }
    QVERIFY(holding.tryAcquire(kOthers, 10000));
    // Every place is held by a check that does not end until the sixth has given up.
    QCOMPARE(attempt("ana", "clave-de-ana", 0), LoginGuard::Outcome::Busy);
    go.release(kOthers);
    for (QThread* t : std::as_const(threads)) QVERIFY(t->wait(10000));
    qDeleteAll(threads);
    for (int outcome : std::as_const(outcomes)) QCOMPARE(outcome, int(LoginGuard::Outcome::Accepted));
    LoginGuard::SetCheckHookForTests({});
    // The five have given back their places, so the name is free one second later without any lock
    // to sit out.
    QCOMPARE(attempt("ana", "clave-de-ana", 1), LoginGuard::Outcome::Accepted);
    auto count = m_db->Query("SELECT count(*) AS n FROM usuint");
    QCOMPARE(count->Step(), qint16(0));
    // Neither the finished checks nor the login that gave up may leave a row behind, or it could
    // count toward a later lock.
    QCOMPARE(count->ColumnInt("n"), 0);
    count->Close();
    ClsUsers users(*m_db);
    ClsAuditoria audit(*m_db, users);
    QList<QByteArray> lines;
    for (const AuditRow& r : audit.GetRecords(m_base.date(), m_base.date()).Rows) lines << r.Descripcion.trimmed();
    // The six accepted logins add nothing to the trail; the single line comes from the one that
    // gave up.
    QCOMPARE(lines, QList<QByteArray>{"Acceso demorado: sistema ocupado"});
}

// A login without a password, many times over: audited each time, never a lockout.
void TestLoginGuard::absentPasswordIsNotCounted()
{
    // Counting from 0 through the limit plus one makes the limit plus two passes, seven for a
    // limit of five, which is the number of audit rows expected below.
    for (int i = 0; i <= LoginGuard::kMaxFailures + 1; ++i) {
        Clock::SetNowForTests([this, i] { return m_base.addSecs(i); });
        ClsUsers users(*m_db);
        users.CargarUsers();
        ClsAuditoria audit(*m_db, users);
        QCOMPARE(LoginGuard(*m_db, users, audit).Absent("ana"), LoginGuard::Outcome::NoPassword);
    }
    // Follows within seconds of the last pass, so a lock caused by the absent passwords would
    // still be in force.
    QCOMPARE(attempt("ana", "clave-de-ana", 10), LoginGuard::Outcome::Accepted);
    ClsUsers users(*m_db);
    ClsAuditoria audit(*m_db, users);
    const AuditRecords rows = audit.GetRecords(m_base.date(), m_base.date());
    QCOMPARE(rows.Rows.size(), LoginGuard::kMaxFailures + 2);
    for (const AuditRow& r : rows.Rows) {
        QCOMPARE(r.Descripcion.trimmed(), QByteArray("Acceso denegado: no se indic\xf3 la clave"));
        QCOMPARE(r.Usuario.trimmed(), QByteArray("ana"));
    }
}

// Runs under QCoreApplication, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestLoginGuard)
#include "tst_loginguard.moc"
