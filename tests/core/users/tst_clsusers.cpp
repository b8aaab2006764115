/*
 * Tests the user store against the usu table. CargarUsers reads the table into positions counted
 * from 1, and GrabarUsers writes the whole store back, while AddUser, ChangeUser, DeleteUser and
 * ChangePassword write single rows. The public fields such as Name, Psw and Level are an edit
 * buffer: GetCurData fills it from a position, and SetCurData puts it into one, so the fields have
 * to be set first. Tests often load a second ClsUsers on the same connection, either to see what
 * really reached the table or to play another workstation. Triggers that refuse rows force writes
 * to fail.
 */
#include "users/ClsUsers.h"

#include "app/FGrales.h"
#include "db/DatabaseConnection.h"
#include "db/DatabaseSchema.h"
#include "users/PasswordHash.h"

#include "TestEngine.h"

#include <QTemporaryDir>
#include <QTest>

class TestClsUsers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase_data() { TestEngine::AddRows(); }
    // Has to run before the first hash is made. Argon2 is slow by design, and some tests hash a
    // password for each of many users.
    void initTestCase() { PasswordHash::UseMinimumCostForTests(); }
    void init();
    void cleanup();
    void emptyTableGivesTheDefaultAdministrator();
    void defaultAdministratorWithoutInitialPasswordCannotLogIn();
    void storedRowsHoldNoClearPassword();
    void loginRules_data();
    void loginRules();
    void deletedUserLeavesPositionsEqualToCodes();
    void editingWithoutPasswordKeepsTheStoredOne();
    void onlyTheFirst100RowsLoad();
    void unreadableTableGivesMinus2();
    void positionsOutsideTheStore();
    void failedRewriteKeepsEveryUser();
    void changePassword();
    void findName();
    void lastAdministratorStays_data();
    void lastAdministratorStays();
    void rowChangesLeaveOtherRowsAsStored();
    void staleStoreChangesTheTableAsItIs();
    void firstChangeStoresTheDefaultUser();
    void refusedWriteChangesNothing();

private:
    // New rows of usu are refused (only those matching `when`, when given) until allowInserts().
    void refuseInserts(const QString& when = {});
    void allowInserts();
    // Changed rows of usu are refused until allowUpdates().
    void refuseUpdates();
    void allowUpdates();
    // Every row of usu as stored, in row order: "rowid|usuf01|usuf02|usuf03|usuf04|usuf05".
    QList<QByteArray> storedRows();
    void addUser(int pos, const QByteArray& name, const QByteArray& password, qint16 level);
    TestEngine m_engine;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DatabaseConnection> m_db;
};

void TestClsUsers::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_db = std::make_unique<DatabaseConnection>();
    QUENTO_TEST_ENGINE(m_engine);
    m_engine.Open(*m_db, m_dir->filePath("quento.qdf"));
    DatabaseSchema::Create(*m_db);
}

void TestClsUsers::refuseInserts(const QString& when)
{
    // The engines need different SQL: the server wants a trigger function plus a trigger, the
    // other a trigger with an inline body. The condition goes into both as it is, so it has to be
    // valid in both, as NEW.usuf02=3 is. Without one, the server's IF gets "true" and the other
    // form drops its WHEN clause.
    if (m_engine.OnServer()) {
        m_db->Execute(QStringLiteral("CREATE FUNCTION refuse_usu() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF %1 "
                                     "THEN RAISE EXCEPTION 'fila rechazada'; END IF; RETURN NEW; END $$;")
                          .arg(when.isEmpty() ? QStringLiteral("true") : when));
        m_db->Execute("CREATE TRIGGER refuse BEFORE INSERT ON usu FOR EACH ROW EXECUTE FUNCTION refuse_usu();");
    } else {
        m_db->Execute(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON usu %1 BEGIN SELECT RAISE(ABORT, "
                                     "'fila rechazada'); END;")
                          .arg(when.isEmpty() ? QString() : QStringLiteral("WHEN ") + when));
    }
}

void TestClsUsers::allowInserts()
{
    // DROP TRIGGER names the table on the server only. The trigger function stays behind there, so
    // refuseInserts can be used once per database.
    m_db->Execute(m_engine.OnServer() ? "DROP TRIGGER refuse ON usu" : "DROP TRIGGER refuse");
}

void TestClsUsers::refuseUpdates()
{
    // The trigger and function names differ from those for inserts, so both refusals can be in
    // force in the same database.
    if (m_engine.OnServer()) {
        m_db->Execute("CREATE FUNCTION refuse_usu_update() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION "
                      "'fila rechazada'; END $$;");
        m_db->Execute("CREATE TRIGGER refuseupdate BEFORE UPDATE ON usu FOR EACH ROW EXECUTE FUNCTION refuse_usu_update();");
    } else {
        m_db->Execute("CREATE TRIGGER refuseupdate BEFORE UPDATE ON usu BEGIN SELECT RAISE(ABORT, 'fila rechazada'); END;");
    }
}

void TestClsUsers::allowUpdates()
{
    m_db->Execute(m_engine.OnServer() ? "DROP TRIGGER refuseupdate ON usu" : "DROP TRIGGER refuseupdate");
}

QList<QByteArray> TestClsUsers::storedRows()
{
    QList<QByteArray> rows;
    // Row order lets tests compare lists by index. The alias r gives the row id a name to be
    // fetched by. After a split at the bars, index 0 is the row id, 2 the code, 3 the scrambled
    // name, 4 the password hash and 5 the scrambled level.
    auto st = m_db->Query("select rowid as r, usuf01, usuf02, usuf03, usuf04, usuf05 from usu order by rowid");
    while (st->Step() == 0) {
        QList<QByteArray> f{QByteArray::number(st->ColumnInt("r"))};
        for (const char* c : {"usuf01", "usuf02", "usuf03", "usuf04", "usuf05"}) f << st->ColumnText(c);
        rows << f.join('|');
    }
    return rows;
}

// The connection goes before the engine is reset and before the directory with the database file
// is removed.
void TestClsUsers::cleanup()
{
    m_db.reset();
    m_engine.Reset();
    m_dir.reset();
}

void TestClsUsers::emptyTableGivesTheDefaultAdministrator()
{
    ClsUsers users(*m_db);
    // Given before the load, because it is the load of an empty table that puts the default user
    // into the store.
    users.SetInitialPasswordHash(PasswordHash::Make("inicial"));
    QCOMPARE(users.CargarUsers(), qint16(0));
    QCOMPARE(users.Count(), 1);
    QCOMPARE(users.GetCurData(1), qint16(1));
    QCOMPARE(users.Name, QByteArray("quento"));
    QCOMPARE(users.Level, qint16(2));
    QVERIFY(users.FindUser("quento", "inicial"));
    // A successful FindUser leaves the name in auName, padded to 20 characters, and the level
    // available through GetLevel.
    QCOMPARE(users.auName, QByteArray("quento              "));
    QCOMPARE(users.GetLevel(), qint16(2));
    // Only in memory until the store is written.
    auto st = m_db->Query("select count(*) as n from usu");
    QCOMPARE(st->Step(), qint16(0));
    QCOMPARE(st->ColumnInt("n"), 0);
}

// With no initial hash the default user exists but has no password that fits: neither an empty one
// nor its own name gets in. An absent hash must not be taken as an empty password.
void TestClsUsers::defaultAdministratorWithoutInitialPasswordCannotLogIn()
{
    ClsUsers users(*m_db);
    users.CargarUsers();
    QVERIFY(!users.FindUser("quento", ""));
    QVERIFY(!users.FindUser("quento", "quento"));
}

// Stores one user through a ClsUsers of its own, so the caller's later stores begin from what is
// in the table. Positions are expected to be filled in order from 1: the first call overwrites the
// default user that an empty table yields.
void TestClsUsers::addUser(int pos, const QByteArray& name, const QByteArray& password, qint16 level)
{
    ClsUsers users(*m_db);
    users.CargarUsers();
    users.Version = 1;
    users.Code = qint16(pos);
    users.Name = name;
    users.Psw = password;
    users.Level = level;
    QCOMPARE(users.SetCurData(qint16(pos)), qint16(1));
    QVERIFY(users.Psw.isEmpty()); // the typed password does not linger
    // If the user goes to another position, a default user still at position 1 would be written
    // along with it, so it is taken out first. A user really named quento can therefore be added
    // after others, as position 3 in one test, but would not survive at position 1.
    if (pos != 1 && users.Deleted(1) == 0 && users.Entry(1).Name.trimmed() == "quento") users.Borrar(1);
    QCOMPARE(users.GrabarUsers(), qint16(1));
}

void TestClsUsers::storedRowsHoldNoClearPassword()
{
    addUser(1, "ana", "secreta-1", 1);
    auto st = m_db->Query("select * from usu");
    QCOMPARE(st->Step(), qint16(0));
    // ScrambleFixed gives the same result for the same text, so stored names and levels can be
    // compared directly. The hash cannot be predicted like that, which is why it is checked by its
    // prefix.
    QCOMPARE(st->ColumnText("usuf03"), FGrales::ScrambleFixed("ana                 "));
    QCOMPARE(st->ColumnText("usuf05"), FGrales::ScrambleFixed("1"));
    const QByteArray hash = st->ColumnText("usuf04");
    QVERIFY(hash.startsWith("$argon2id$"));
    QVERIFY(!hash.contains("secreta"));
    // A single row: writing ana to position 1 replaced the default administrator, which would
    // otherwise be stored as well.
    QVERIFY(st->Step() != 0);
}

void TestClsUsers::loginRules_data()
{
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("found");
    QTest::addColumn<int>("level");
    QTest::newRow("exact") << QByteArray("Ana") << QByteArray("clave") << true << 1;
    QTest::newRow("surrounding spaces") << QByteArray("  Ana ") << QByteArray(" clave  ") << true << 1;
    QTest::newRow("other capitals") << QByteArray("ANA") << QByteArray("clave") << false << 0;
    QTest::newRow("wrong password") << QByteArray("Ana") << QByteArray("Clave") << false << 0;
    QTest::newRow("blank user") << QByteArray("   ") << QByteArray("clave") << false << 0;
    // Positions 2 and 3 hold the same name and password with levels 2 and 0, so the level of 2
    // shows which of them was taken.
    QTest::newRow("same name and password: lower position wins") << QByteArray("Dup") << QByteArray("x") << true
                                                                  << 2;
    // Levels outside the usual range are passed on unchanged, neither refused nor brought down to
    // a known one.
    QTest::newRow("level 7 kept as stored") << QByteArray("Raro") << QByteArray("r") << true << 7;
    QTest::newRow("8-bit password") << QByteArray("Pe\xf1" "a") << QByteArray("\xf1\xe1") << true << 0;
}

void TestClsUsers::loginRules()
{
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, password);
    QFETCH(bool, found);
    QFETCH(int, level);
    {
        // This store fills the table and goes out of scope. The login is then tried on a new one,
        // so the rules are tested on data that has been through the table.
        ClsUsers users(*m_db);
        users.CargarUsers();
        users.Borrar(1);
        const struct { int pos; const char* name; const char* psw; qint16 level; } rows[] = {
            {1, "Ana", "clave", 1}, {2, "Dup", "x", 2}, {3, "Dup", "x", 0}, {4, "Raro", "r", 7},
            {5, "Pe\xf1" "a", "\xf1\xe1", 0}};
        for (const auto& r : rows) {
            users.Version = 1;
            users.Code = qint16(r.pos);
            users.Name = r.name;
            users.Psw = r.psw;
            users.Level = r.level;
            users.SetCurData(qint16(r.pos));
        }
        QCOMPARE(users.GrabarUsers(), qint16(1));
    }
    ClsUsers users(*m_db);
    QCOMPARE(users.CargarUsers(), qint16(0));
    QCOMPARE(users.FindUser(user, password), found);
    if (found) {
        QCOMPARE(users.auName.trimmed(), user.trimmed());
        QCOMPARE(users.GetLevel(), qint16(level));
    }
}

void TestClsUsers::deletedUserLeavesPositionsEqualToCodes()
{
    {
        ClsUsers users(*m_db);
        users.CargarUsers();
        const char* names[] = {"uno", "dos", "tres", "cuatro"};
        for (int i = 0; i < 4; ++i) {
            users.Name = names[i];
            users.Psw = "p";
            users.Level = 0;
            users.Code = qint16(i + 1);
            users.SetCurData(qint16(i + 1));
        }
        // Leaves a gap at 2 that the save closes: tres moves from 3 to 2 and cuatro from 4 to 3,
        // and their codes are renumbered to match.
        users.Borrar(2);
        QCOMPARE(users.GrabarUsers(), qint16(1));
    }
    ClsUsers users(*m_db);
    users.CargarUsers();
    QCOMPARE(users.Count(), 3);
    const QByteArray expected[] = {"uno", "tres", "cuatro"};
    for (int pos = 1; pos <= 3; ++pos) {
        QCOMPARE(users.GetCurData(qint16(pos)), qint16(1));
        QCOMPARE(users.Code, qint16(pos));
        QCOMPARE(users.Name, expected[pos - 1]);
    }
    QCOMPARE(users.Deleted(4), qint16(1));
}

void TestClsUsers::editingWithoutPasswordKeepsTheStoredOne()
{
    addUser(1, "ana", "vieja", 0);
    ClsUsers users(*m_db);
    users.CargarUsers();
    users.GetCurData(1);
    // The name is still in the buffer from GetCurData, so the level is the one thing this edit
    // alters.
    users.Level = 2; // Psw left empty: the password stays
    users.SetCurData(1);
    users.GrabarUsers();
    ClsUsers again(*m_db);
    again.CargarUsers();
    QVERIFY(again.FindUser("ana", "vieja"));
    QCOMPARE(again.GetLevel(), qint16(2));
    // A new user given no password gets the hash of the empty text.
    again.Name = "nuevo";
    again.Psw.clear();
    again.SetCurData(2);
    // The login works on the store in memory, since this user has not been saved.
    QVERIFY(again.FindUser("nuevo", ""));
}

void TestClsUsers::onlyTheFirst100RowsLoad()
{
    // One hash serves all 105 rows: it carries its own salt and settings, so it verifies for
    // whichever user it is stored with, and the test hashes once.
    const QByteArray hash = PasswordHash::Make("p");
    // Goes straight to SQL because the store has no room for more than 100 users. The last three
    // values are filled in by a single arg call, so a percent sign within one of them is not taken
    // for a placeholder.
    for (int i = 1; i <= 105; ++i)
        m_db->Execute(QStringLiteral("insert into usu values(1,%1,'%2','%3','%4')")
                          .arg(i)
                          .arg(QString::fromLatin1(FGrales::ScrambleFixed(ClsUsers::PadName("u" + QByteArray::number(i)))),
                               QString::fromLatin1(hash), QString::fromLatin1(FGrales::ScrambleFixed("0"))));
    ClsUsers users(*m_db);
    QCOMPARE(users.CargarUsers(), qint16(0));
    QCOMPARE(users.Count(), 100);
    QVERIFY(users.FindUser("u100", "p"));
    QVERIFY(!users.FindUser("u101", "p"));
}

void TestClsUsers::unreadableTableGivesMinus2()
{
    m_db->Execute("drop table usu");
    ClsUsers users(*m_db);
    // -2 marks a table that could not be read, as opposed to an empty one, which gives 0 and the
    // default user. Saving then fails as well and returns 0.
    QCOMPARE(users.CargarUsers(), qint16(-2));
    QCOMPARE(users.GrabarUsers(), qint16(0));
}

void TestClsUsers::positionsOutsideTheStore()
{
    ClsUsers users(*m_db);
    users.CargarUsers();
    // Positions run from 1 to 100. Reading position 0 is refused, although writing to it further
    // down is accepted as 1.
    QCOMPARE(users.GetCurData(0), qint16(0));
    QCOMPARE(users.GetCurData(101), qint16(0));
    QCOMPARE(users.SetCurData(101), qint16(0));
    // Outside the store the answer is 0, so this value alone does not mean that a user is there; a
    // free position within the store gives 1.
    QCOMPARE(users.Deleted(101), qint16(0));
    users.Name = "cero";
    users.Psw = "c";
    QCOMPARE(users.SetCurData(0), qint16(1)); // position 0 is taken as 1
    QCOMPARE(users.Entry(1).Name.trimmed(), QByteArray("cero"));
}

void TestClsUsers::failedRewriteKeepsEveryUser()
{
    addUser(1, "ana", "clave-ana", 2);
    addUser(2, "beto", "clave-beto", 0);
    addUser(3, "carla", "clave-carla", 1);
    ClsUsers users(*m_db);
    QCOMPARE(users.CargarUsers(), qint16(0));
    // The third row is refused half-way through the rewrite.
    refuseInserts("NEW.usuf02=3");
    QCOMPARE(users.GrabarUsers(), qint16(0));
    allowInserts();
    ClsUsers again(*m_db);
    QCOMPARE(again.CargarUsers(), qint16(0));
    QCOMPARE(again.Count(), 3);
    QVERIFY(again.FindUser("ana", "clave-ana"));
    QVERIFY(again.FindUser("beto", "clave-beto"));
    QVERIFY(again.FindUser("carla", "clave-carla"));
}

void TestClsUsers::changePassword()
{
    addUser(1, "ana", "clave-ana", 2);
    addUser(2, "beto", "clave-beto", 0);
    ClsUsers users(*m_db);
    users.CargarUsers();
    // FindLogin gives the position of the user, or 0 if name and password do not match.
    QCOMPARE(users.FindLogin("beto", "clave-beto"), 2);
    QCOMPARE(users.FindLogin("beto", "clave-ana"), 0);
    // The spaces around the new password are dropped, as they are at login, so the stored one is
    // nueva-clave.
    QCOMPARE(users.ChangePassword(2, " nueva-clave "), qint16(1));
    ClsUsers stored(*m_db);
    stored.CargarUsers();
    QCOMPARE(stored.FindLogin("beto", "nueva-clave"), 2);
    QCOMPARE(stored.FindLogin("ana", "clave-ana"), 1);
    // A table that cannot be written: the old password stays, in memory as in the table.
    refuseUpdates();
    QCOMPARE(users.ChangePassword(2, "otra-clave"), qint16(0));
    // The fixed beginning is compared and not the whole text, because the database's own message
    // follows it and differs between engines.
    QVERIFY2(users.LastRefusal().startsWith("No se pudo grabar la tabla de usuarios: "), qPrintable(users.LastRefusal()));
    QCOMPARE(users.FindLogin("beto", "nueva-clave"), 2);
    QCOMPARE(users.FindLogin("beto", "otra-clave"), 0);
    QCOMPARE(users.ChangePassword(7, "otra-clave"), qint16(0)); // a free position
    allowUpdates();
}

void TestClsUsers::findName()
{
    addUser(1, "ana", "clave-ana", 2);
    addUser(2, "beto", "clave-beto", 0);
    ClsUsers users(*m_db);
    users.CargarUsers();
    QCOMPARE(users.FindName(" beto "), 2);
    // The second argument leaves out one position, so that a user who keeps the same name while
    // being edited does not collide with itself.
    QCOMPARE(users.FindName("beto", 2), 0); // the user itself does not count
    QCOMPARE(users.FindName("Beto"), 0);    // case counts, as at login
    QCOMPARE(users.FindName(""), 0);
}

// Levels of the users at positions 1, 2, ... ("-" a free position), then the change asked.
void TestClsUsers::lastAdministratorStays_data()
{
    QTest::addColumn<QString>("levels");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("newLevel"); // -1: delete
    QTest::addColumn<QString>("refusal");
    const QString lastLevel = QStringLiteral("No se puede quitar el nivel Administrador al último administrador");
    const QString lastAdmin = QStringLiteral("No se puede borrar el último administrador");
    const QString lastUser = QStringLiteral("No se puede borrar el último usuario");
    // Each character stands for one position: "20" is an administrator at 1 and a level 0 user at
    // 2.
    QTest::newRow("sole administrator to level 0") << "20" << 1 << 0 << lastLevel;
    QTest::newRow("sole administrator to level 1") << "21" << 1 << 1 << lastLevel;
    QTest::newRow("sole administrator keeps level 2") << "21" << 1 << 2 << QString();
    // Position 2 is demoted past a free position 3, while the administrator at 4 remains, so
    // nothing is refused.
    QTest::newRow("one of two administrators demoted") << "02-2" << 2 << 0 << QString();
    QTest::newRow("other user demoted") << "20" << 2 << 0 << QString();
    QTest::newRow("other user promoted") << "20" << 2 << 2 << QString();
    QTest::newRow("sole administrator deleted") << "201" << 1 << -1 << lastAdmin;
    QTest::newRow("one of two administrators deleted") << "2-2" << 3 << -1 << QString();
    QTest::newRow("non-administrator deleted") << "201" << 3 << -1 << QString();
    // The user has level 1, so no administrator is lost here; the refusal is for leaving the store
    // empty, and it has its own text.
    QTest::newRow("last user deleted") << "1" << 1 << -1 << lastUser;
    // Only level 2 counts as administrator. Level 7 is higher as a number, but does not keep
    // position 1 from being the last one.
    QTest::newRow("level 7 does not count as administrator") << "27" << 1 << 0 << lastLevel;
    // A free position draws no refusal from this check, as there is nobody to lose.
    QTest::newRow("free position") << "2-" << 2 << -1 << QString();
}

void TestClsUsers::lastAdministratorStays()
{
    QFETCH(QString, levels);
    QFETCH(int, position);
    QFETCH(int, newLevel);
    QFETCH(QString, refusal);
    ClsUsers users(*m_db);
    users.CargarUsers();
    users.Borrar(1);
    for (int i = 0; i < levels.size(); ++i) {
        // Skipping leaves the position free, so gaps in the store are part of what is tested.
        if (levels[i] == QLatin1Char('-')) continue;
        users.Version = 1;
        users.Code = qint16(i + 1);
        users.Name = "u" + QByteArray::number(i + 1);
        users.Psw = "clave-larga";
        users.Level = qint16(levels[i].digitValue());
        users.SetCurData(qint16(i + 1));
    }
    // The two calls only ask whether the change is allowed. Nothing is saved in this test, so the
    // answer comes from the store in memory.
    const QString got = newLevel < 0 ? users.RefusalToDelete(position) : users.RefusalToChange(position, qint16(newLevel));
    QCOMPARE(got, refusal);
}

// Changing one user must not disturb other rows, not even odd ones. ChangeUser takes position,
// name, level and password; an empty name, a level of -1 and an empty password each mean that the
// field stays as it is.
void TestClsUsers::rowChangesLeaveOtherRowsAsStored()
{
    addUser(1, "ana", "clave-ana", 2);
    addUser(2, "beto", "clave-beto", 0);
    addUser(3, "carla", "clave-carla", 1);
    // A row as an older version may have left it: its code is not its position.
    m_db->Execute("update usu set usuf02=42 where usuf02=3");
    // The snapshot includes carla's code 42 at position 3. A rewrite of the whole table would
    // renumber it to 3 and show up in the comparisons below.
    const QList<QByteArray> before = storedRows();
    QCOMPARE(before.size(), 3);
    ClsUsers users(*m_db);
    users.CargarUsers();

    // A new level: only that field of that row.
    UserChange c = users.ChangeUser(2, {}, 1, {});
    QVERIFY2(c.Ok(), qPrintable(c.Reason));
    QCOMPARE(c.Position, 2);
    QList<QByteArray> after = storedRows();
    QCOMPARE(after[0], before[0]);
    QCOMPARE(after[2], before[2]);
    QList<QByteArray> was = before[1].split('|'), is = after[1].split('|');
    QCOMPARE(is[5], FGrales::ScrambleFixed("1"));
    // Puts the old level back into the new row, so that comparing whole rows proves the other
    // fields untouched.
    is[5] = was[5];
    QCOMPARE(is, was);

    // A new password and name: those two fields.
    c = users.ChangeUser(2, "bruno", -1, "clave-bruno");
    QVERIFY2(c.Ok(), qPrintable(c.Reason));
    after = storedRows();
    QCOMPARE(after[0], before[0]);
    QCOMPARE(after[2], before[2]);
    is = after[1].split('|');
    QCOMPARE(is[3], FGrales::ScrambleFixed("bruno               "));
    // Row id, version and code stay. The new hash is not compared as text, since its salt is
    // random, but tested by logging in.
    QCOMPARE(is.mid(0, 3), was.mid(0, 3));
    QVERIFY(users.FindLogin("bruno", "clave-bruno") == 2);

    // An addition is a row of its own at the end; a deletion removes only its row.
    c = users.AddUser("dora", "clave-dora", 0);
    QVERIFY2(c.Ok(), qPrintable(c.Reason));
    QCOMPARE(c.Position, 4);
    c = users.DeleteUser(1);
    // beto is level 1 by now and carla and dora are not administrators either, so ana is the last
    // one.
    QCOMPARE(c.Reason, QStringLiteral("No se puede borrar el último administrador"));
    c = users.DeleteUser(3);
    QVERIFY2(c.Ok(), qPrintable(c.Reason));
    const QList<QByteArray> last = storedRows();
    QCOMPARE(last.size(), 3);
    QCOMPARE(last[0], before[0]);
    // beto's row still stands as the second change left it: deleting carla did not renumber or
    // rewrite it.
    QCOMPARE(last[1], after[1]);
    QVERIFY(last[2].split('|')[3] == FGrales::ScrambleFixed("dora                "));
    QCOMPARE(users.Count(), 3);
    // In the store dora moves from position 4 to 3 to close the gap. Positions held from before a
    // deletion are therefore out of date.
    QCOMPARE(users.FindLogin("dora", "clave-dora"), 3);
}

// A store can be older than the table, so each change has to be decided on the rows as they are
// now. The stages build on each other: users added or demoted in one are counted on in the next.
void TestClsUsers::staleStoreChangesTheTableAsItIs()
{
    addUser(1, "ana", "clave-ana", 2);
    addUser(2, "beto", "clave-beto", 0);
    addUser(3, "quento", "clave-quento", 2);
    // Two workstations, each with the store it read at start.
    ClsUsers first(*m_db), second(*m_db);
    first.CargarUsers();
    second.CargarUsers();
    // auName says who is making the change. That user's level in the table decides whether the
    // change is allowed, as the later refusals show.
    first.auName = ClsUsers::PadName("ana");
    second.auName = ClsUsers::PadName("quento");

    // Additions on both: both kept.
    QVERIFY(first.AddUser("carla", "clave-carla", 0).Ok());
    QVERIFY(second.AddUser("dario", "clave-dario", 0).Ok());
    // second had loaded three users and added one; the fifth is carla, picked up from the table in
    // the course of its own addition.
    QCOMPARE(second.Count(), 5);
    QVERIFY(second.FindLogin("carla", "clave-carla") != 0);

    // A name taken meanwhile by the other.
    QVERIFY(first.AddUser("eva", "clave-eva", 0).Ok());
    // Shows that second really is out of date: eva is already in the table, yet position 6 is
    // still free in this store.
    QCOMPARE(second.Deleted(6), qint16(1));
    QCOMPARE(second.AddUser("eva", "otra-clave", 1).Reason, QStringLiteral("Ya existe un usuario con ese nombre"));
    QCOMPARE(second.FindLogin("eva", "clave-eva"), 6); // the store is read again after a refusal

    // A user deleted by one is not brought back, nor changed, by the other.
    first.CargarUsers();
    // Taken before first deletes beto, so the position is one that second still believes in.
    const int beto = second.FindName("beto");
    QVERIFY(first.DeleteUser(first.FindName("beto")).Ok());
    QCOMPARE(second.ChangeUser(beto, {}, -1, "clave-nueva").Reason, ClsUsers::ChangedElsewhereText("beto"));
    QCOMPARE(second.FindName("beto"), 0);
    ClsUsers stored(*m_db);
    stored.CargarUsers();
    QCOMPARE(stored.FindName("beto"), 0);
    // Six users less beto: the password change that was refused did not insert him again.
    QCOMPARE(stored.Count(), 5);

    // Two administrators demoting each other: the second is no longer one.
    first.CargarUsers();
    second.CargarUsers();
    QVERIFY(first.ChangeUser(first.FindName("quento"), {}, 0, {}).Ok());
    // quento, on whose behalf second acts, has just been demoted. ana is now also the last
    // administrator, but the check on who is asking comes first and gives the reason.
    QCOMPARE(second.ChangeUser(second.FindName("ana"), {}, 0, {}).Reason, ClsUsers::NotAdministratorText());
    stored.CargarUsers();
    QCOMPARE(stored.Entry(stored.FindName("ana")).Level, qint16(2));
    QCOMPARE(stored.Entry(stored.FindName("quento")).Level, qint16(0));

    // The last administrator by the table, not by the store read before.
    ClsUsers third(*m_db);
    third.CargarUsers();
    // No auName is set on this store, so there is no user to check, and quento can be made
    // administrator again.
    QVERIFY(third.ChangeUser(third.FindName("quento"), {}, 2, {}).Ok());
    first.CargarUsers();
    second.CargarUsers();
    // With auName blank the check on who is asking is passed over, so the refusal below can only
    // come from the rule on the last administrator.
    second.auName.clear();
    first.auName.clear();
    // The table now has ana as its one administrator, while second, loaded just before, still sees
    // two and would let the demotion through.
    QVERIFY(first.ChangeUser(first.FindName("quento"), {}, 1, {}).Ok());
    QCOMPARE(second.ChangeUser(second.FindName("ana"), {}, 1, {}).Reason,
             QStringLiteral("No se puede quitar el nivel Administrador al último administrador"));

    // 100 positions counted in the table.
    ClsUsers full(*m_db);
    full.CargarUsers();
    const int listed = full.Count();
    // Five users are in the table, so this adds u6 to u100 and fills the last position.
    for (int i = listed + 1; i <= ClsUsers::kSize; ++i)
        QVERIFY(first.AddUser("u" + QByteArray::number(i), "clave-larga", 0).Ok());
    // Still the old count: going by memory, this store would have room for 95 more. The refused
    // addition then reads the table again and brings the count to 100.
    QCOMPARE(full.Count(), listed);
    QCOMPARE(full.AddUser("otro", "clave-larga", 0).Reason, QStringLiteral("No hay lugar para más usuarios"));
    QCOMPARE(full.Count(), ClsUsers::kSize);
}

// The default user exists only in memory until something is stored. If the first addition wrote
// just its own row, the next load would find ana alone, at level 0, with no administrator left.
void TestClsUsers::firstChangeStoresTheDefaultUser()
{
    const QByteArray initial = PasswordHash::Make("inicial-1");
    {
        ClsUsers users(*m_db);
        users.SetInitialPasswordHash(initial);
        users.CargarUsers();
        QVERIFY(users.AddUser("ana", "clave-ana", 0).Ok());
        QCOMPARE(users.Count(), 2);
    }
    QList<QByteArray> rows = storedRows();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].split('|')[3], FGrales::ScrambleFixed("quento              "));
    // The initial hash is stored as it was given, not hashed once more, so the initial password
    // goes on working.
    QCOMPARE(rows[0].split('|')[4], initial);

    // The default user changed himself: stored with the change.
    m_db->Execute("delete from usu");
    ClsUsers users(*m_db);
    users.SetInitialPasswordHash(initial);
    users.CargarUsers();
    // There is no row to update yet, so this change has to insert one with the new password
    // already in it.
    QCOMPARE(users.ChangePassword(1, "nueva-clave"), qint16(1));
    rows = storedRows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(users.FindLogin("quento", "nueva-clave"), 1);
    // The store has to take over the id of the row it has just inserted, since later changes need
    // it to refer to that row.
    QCOMPARE(users.Entry(1).RowId, rows[0].split('|')[0].toLongLong());
}

// A write refused by the database must leave both sides as they were. The table is compared with
// its earlier snapshot, and the store by its count and by a login with the old name and password.
void TestClsUsers::refusedWriteChangesNothing()
{
    addUser(1, "ana", "clave-ana", 2);
    addUser(2, "beto", "clave-beto", 0);
    const QList<QByteArray> before = storedRows();
    ClsUsers users(*m_db);
    users.CargarUsers();
    refuseInserts();
    UserChange c = users.AddUser("carla", "clave-carla", 0);
    // Failed stands for a write that went wrong, and the reason carries the same opening as the
    // text from ChangePassword.
    QCOMPARE(c.Result, UserChange::Code::Failed);
    QVERIFY2(c.Reason.startsWith("No se pudo grabar la tabla de usuarios: "), qPrintable(c.Reason));
    allowInserts();
    refuseUpdates();
    // Name, level and password change together, so a store that took over any of them before the
    // write succeeded would no longer match the table.
    c = users.ChangeUser(2, "bruno", 2, "otra-clave");
    QCOMPARE(c.Result, UserChange::Code::Failed);
    allowUpdates();
    QCOMPARE(storedRows(), before);
    QCOMPARE(users.Count(), 2);
    QCOMPARE(users.FindLogin("beto", "clave-beto"), 2);
}

QTEST_GUILESS_MAIN(TestClsUsers)
#include "tst_clsusers.moc"
