/*
 * Starts several quento-cli processes together against one user table and checks afterwards that
 * no change was lost. For each engine and test, init() prepares a database with two
 * administrators, quento and ana; the tests describe runs with call() and add(), and RunTogether()
 * starts them at once. The outcome is read back by later runs: a login of each user concerned, or
 * the list of users. Passwords follow from the names through passwordOf(), so a test can log in as
 * any user it added.
 */
#include "CliRunner.h"
#include "TestEngine.h"

#include <QTest>

#include <algorithm>
#include <memory>

// Several quento-cli runs editing the users of one database at the same moment, on both
// engines: each change is made on the table as it stands when written, none undoes another.
class TestCliUsers : public QObject
{
    Q_OBJECT

private slots:
    // Rows added here are global data in Qt Test: init(), the test and cleanup() run again for
    // each of them.
    void initTestCase_data() { TestEngine::AddRows(); }
    void init();
    void cleanup();
    void concurrentAdditionsAreAllKept();
    void deletionsRacingAdditions();
    void passwordChangeRacingAdditions();
    void mutualDemotionKeepsAnAdministrator();

private:
    // "usuario ACTION NAME ..." run by `by`, whose password is `byPassword`.
    CliCall call(const QStringList& args, const QByteArray& input = {}, const QByteArray& by = "quento",
                 const QByteArray& byPassword = CliRunner::kPassword) const;
    // By quento, or by the second administrator ana: more than five logins of one name at
    // once would lock it out for a while.
    CliCall add(const QByteArray& name, int level, bool byAna = false) const;
    void addNow(const QByteArray& name, int level);
    // Exit code of a login of `name` with `password` (0 in, 3 refused).
    int login(const QByteArray& name, const QByteArray& password) const;
    // "name<TAB>level" of every user, as "usuarios" lists them.
    QList<QByteArray> listed() const;

    // Declared before the runner, and so destroyed after it, because the runner works on this
    // engine's scratch database. cleanup() keeps the same order.
    TestEngine m_engine;
    std::unique_ptr<CliRunner> m_cli;
};

namespace {
// "ana" gives "clave-ana-1".
QByteArray passwordOf(const QByteArray& name) { return "clave-" + name + "-1"; }
// The password and its repetition, a line each, as input for the commands that set one.
QByteArray twice(const QByteArray& password) { return password + "\n" + password + "\n"; }

// Gathers the code and error text of every run, not just the failed one: in a race the cause may
// show in another run's message.
QByteArray why(const QList<CliResult>& results)
{
    QByteArray out;
    for (const CliResult& r : results) out += QByteArray::number(r.Code) + ": " + r.Err;
    return out;
}
} // namespace

void TestCliUsers::init()
{
    // The engine has to be chosen first, as the runner's constructor takes its Scratch().
    QUENTO_TEST_ENGINE(m_engine);
    m_cli = std::make_unique<CliRunner>(QByteArray(), m_engine.Scratch());
    QVERIFY(m_cli->Ready());
    addNow("ana", 2);
}

void TestCliUsers::cleanup()
{
    m_cli.reset();
    m_engine.Reset();
}

CliCall TestCliUsers::call(const QStringList& args, const QByteArray& input, const QByteArray& by,
                           const QByteArray& byPassword) const
{
    // "--usuario" says who logs in; the "usuario" after the name is the command itself. The new
    // user's password goes in `input`, apart from the password of the one who logs in.
    return {QStringList{"--usuario", QString::fromLatin1(by), "usuario"} + args, input, byPassword};
}

CliCall TestCliUsers::add(const QByteArray& name, int level, bool byAna) const
{
    return call({"agregar", QString::fromLatin1(name), "--nivel", QString::number(level)}, twice(passwordOf(name)),
                byAna ? "ana" : "quento", byAna ? passwordOf("ana") : QByteArray(CliRunner::kPassword));
}

// A failed check here marks the test as failed but returns from this helper alone; the caller goes
// on with its next line.
void TestCliUsers::addNow(const QByteArray& name, int level)
{
    const CliCall c = add(name, level);
    const CliResult r = m_cli->Run(c.Args, c.Input, c.Password);
    QVERIFY2(r.Code == 0, r.Err.constData());
}

int TestCliUsers::login(const QByteArray& name, const QByteArray& password) const
{
    // Any command that needs a login would do: just the exit code is looked at, the output is
    // dropped.
    return m_cli->Run({"--usuario", QString::fromLatin1(name), "adquisidores"}, {}, password).Code;
}

QList<QByteArray> TestCliUsers::listed() const { return m_cli->Admin({"usuarios"}).Lines(); }

void TestCliUsers::concurrentAdditionsAreAllKept()
{
    QList<CliCall> calls;
    QList<QByteArray> names;
    for (int i = 1; i <= 6; ++i) {
        names << "nuevo" + QByteArray::number(i);
        // Levels run 1, 2, 0, 1, 2, 0, and even numbers are added by ana, so each administrator
        // logs in three times at once, under the limit of five.
        calls << add(names.last(), i % 3, i % 2 == 0);
    }
    const QList<CliResult> results = m_cli->RunTogether(calls);
    for (const CliResult& r : results) QVERIFY2(r.Code == 0, why(results).constData());
    const QList<QByteArray> users = listed();
    // The six new users besides quento and ana. Those two were there before the race, so their
    // places are fixed; the order of the new ones depends on which run wrote first.
    QCOMPARE(users.size(), 8);
    QCOMPARE(users[0], QByteArray("quento\tAdministrador"));
    QCOMPARE(users[1], QByteArray("ana\tAdministrador"));
    for (int i = 1; i <= 6; ++i) {
        // "sico" is the plain-letter end of the lowest level's name, whose accented letter is left
        // out of the comparison.
        const QByteArray level = i % 3 == 1 ? "Avanzado" : i % 3 == 2 ? "Administrador" : "sico";
        // The tab after the name makes it match as a whole column.
        QVERIFY2(std::any_of(users.begin(), users.end(),
                             [&](const QByteArray& u) { return u.startsWith(names[i - 1] + '\t') && u.endsWith(level); }),
                 users.join(' ').constData());
        QCOMPARE(login(names[i - 1], passwordOf(names[i - 1])), 0);
    }
}

void TestCliUsers::deletionsRacingAdditions()
{
    for (const char* name : {"viejo1", "viejo2", "viejo3"}) addNow(name, 0);
    // quento deletes and ana adds, three logins each. An addition that wrote back a table read
    // earlier would bring a deleted user back, and a deletion doing so would drop a new one.
    const QList<CliResult> results = m_cli->RunTogether(
        {call({"borrar", "viejo1"}), add("nuevo1", 0, true), call({"borrar", "viejo2"}), add("nuevo2", 1, true),
         call({"borrar", "viejo3"}), add("nuevo3", 0, true)});
    for (const CliResult& r : results) QVERIFY2(r.Code == 0, why(results).constData());
    for (const char* name : {"viejo1", "viejo2", "viejo3"}) QCOMPARE(login(name, passwordOf(name)), 3);
    for (const char* name : {"nuevo1", "nuevo2", "nuevo3"}) QCOMPARE(login(name, passwordOf(name)), 0);
    // quento, ana and the three new users.
    QCOMPARE(listed().size(), 5);
}

void TestCliUsers::passwordChangeRacingAdditions()
{
    addNow("pepe", 0);
    const QByteArray fresh = "otra-clave-de-pepe";
    // All four runs log in as quento, still within five at once.
    const QList<CliResult> results = m_cli->RunTogether({add("nuevo1", 0), call({"modificar", "pepe", "--clave"}, twice(fresh)),
                                                         add("nuevo2", 0), add("nuevo3", 0)});
    for (const CliResult& r : results) QVERIFY2(r.Code == 0, why(results).constData());
    QCOMPARE(login("pepe", fresh), 0);
    // The old password working again would mean that an addition had written back the row from
    // before the change.
    QCOMPARE(login("pepe", passwordOf("pepe")), 3);
    for (const char* name : {"nuevo1", "nuevo2", "nuevo3"}) QCOMPARE(login(name, passwordOf(name)), 0);
}

// Each demotion is valid on its own, since another administrator remains; if both were written,
// none would be left.
void TestCliUsers::mutualDemotionKeepsAnAdministrator()
{
    const QList<CliResult> results =
        m_cli->RunTogether({call({"modificar", "ana", "--nivel", "0"}),
                            call({"modificar", "quento", "--nivel", "1"}, {}, "ana", passwordOf("ana"))});
    // One wins; the other is told why not, and changes nothing.
    QVERIFY2((results[0].Code == 0) != (results[1].Code == 0), why(results).constData());
    // The check above leaves exactly one success, so the other result is the refused one.
    const CliResult& loser = results[0].Code == 0 ? results[1] : results[0];
    const QString refusal = QString::fromUtf8(loser.Err);
    // Refused at the write, or, when the winner had finished before, at the login already.
    QVERIFY2(QStringList({QStringLiteral("Su usuario ya no tiene nivel Administrador: otro administrador lo cambió o lo "
                                         "borró\n"),
                          QStringLiteral("No se puede quitar el nivel Administrador al último administrador\n")})
                     .contains(refusal) ||
                 loser.Code == 3,
             why(results).constData());
    // The list is asked for by the winner, who is still an administrator: the first run was
    // quento's, the second ana's.
    const QList<QByteArray> users = m_cli->Run({"--usuario", results[0].Code == 0 ? "quento" : "ana", "usuarios"}, {},
                                               results[0].Code == 0 ? QByteArray(CliRunner::kPassword) : passwordOf("ana"))
                                        .Lines();
    int administrators = 0;
    // The tab in front makes the level match as a whole column.
    for (const QByteArray& u : users) administrators += u.endsWith("\tAdministrador") ? 1 : 0;
    QCOMPARE(administrators, 1);
}

QTEST_GUILESS_MAIN(TestCliUsers)
#include "tst_cliusers.moc"
