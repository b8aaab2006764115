/*
 * Holds the users in memory by position, keeps them in step with table usu and checks logins
 * against that store, which must therefore be loaded first. AddUser, ChangeUser, DeleteUser and
 * ChangePassword compute any hash beforehand and give edit a function; edit locks and reloads the
 * table, checks the acting user, runs the function, commits or rolls back, and loads again.
 * Positions merely follow row order and may shift at a load, so a user is found again by row id
 * and name. Borrar and SetCurData touch only memory, and GrabarUsers writes the store out whole.
 */
#include "users/ClsUsers.h"

#include "app/Ansi.h"
#include "app/FGrales.h"
#include "db/DatabaseConnection.h"
#include "db/DatabaseError.h"
#include "db/DatabaseStatement.h"
#include "users/PasswordHash.h"

#include <QStringList>

ClsUsers::ClsUsers(DatabaseConnection& db) : m_db(db) {}

// Longer names are cut to 20 bytes, as leftJustified alone would only pad them.
QByteArray ClsUsers::PadName(const QByteArray& name) { return name.left(kNameWidth).leftJustified(kNameWidth, ' '); }

int ClsUsers::Count() const
{
    int n = 0;
    for (const UserEntry& u : m_users) n += u.Name.trimmed().isEmpty() ? 0 : 1;
    return n;
}

int ClsUsers::otherAdministrators(int position) const
{
    int n = 0;
    for (int p = 1; p <= kSize; ++p) {
        const UserEntry& u = m_users[size_t(p - 1)];
        // Level 2 is the administrator. The name is tested too because clearing an entry leaves
        // its old level behind.
        if (p != position && !u.Name.trimmed().isEmpty() && u.Level == 2) ++n;
    }
    return n;
}

// Positions out of range or free raise no objection here, so callers must check separately that
// the user exists. With a single administrator at position 3, a new level of 1 is refused; with
// another one at 7 it is allowed.
QString ClsUsers::RefusalToChange(int position, qint16 newLevel) const
{
    if (position < 1 || position > kSize || Deleted(qint16(position)) == 1) return {};
    if (m_users[size_t(position - 1)].Level == 2 && newLevel != 2 && otherAdministrators(position) == 0)
        return QStringLiteral("No se puede quitar el nivel Administrador al último administrador");
    return {};
}

QString ClsUsers::RefusalToDelete(int position) const
{
    if (position < 1 || position > kSize || Deleted(qint16(position)) == 1) return {};
    // Tested first, so a sole user who is also the only administrator gets this message rather
    // than the next.
    if (Count() <= 1) return QStringLiteral("No se puede borrar el último usuario");
    if (m_users[size_t(position - 1)].Level == 2 && otherAdministrators(position) == 0)
        return QStringLiteral("No se puede borrar el último administrador");
    return {};
}

QString ClsUsers::RefusalForNewPassword(const QByteArray& password)
{
    // Seven letters with a space on each side count as 7 and are refused.
    if (password.trimmed().size() >= kMinPassword) return {};
    return QStringLiteral("La clave debe tener al menos %1 caracteres").arg(kMinPassword);
}

void ClsUsers::load()
{
    // A table with fewer rows than last time would otherwise leave old users in the positions
    // after its end. RowId 0 also marks the entry as not stored.
    for (UserEntry& u : m_users) {
        u.Name.clear();
        u.RowId = 0;
    }
    auto st = m_db.Query(QStringLiteral("SELECT rowid AS usurow, usuf01, usuf03, usuf04, usuf05 FROM usu ORDER BY rowid;"));
    int n = 0;
    while (st->Step() == 0 && n < kSize) {
        UserEntry& u = m_users[size_t(n)];
        ++n;
        u.RowId = st->ColumnInt(QStringLiteral("usurow"));
        u.Version = qint16(st->ColumnInt(QStringLiteral("usuf01")));
        // The code is the position just filled, not the stored usuf02, so it is renumbered when
        // rows before it have gone.
        u.Code = qint16(n);
        u.Name = FGrales::UnscrambleFixed(st->ColumnText(QStringLiteral("usuf03")));
        u.PasswordHash = st->ColumnText(QStringLiteral("usuf04"));
        bool ok = false;
        u.Level = qint16(FGrales::UnscrambleFixed(st->ColumnText(QStringLiteral("usuf05"))).trimmed().toInt(&ok));
        // A level that does not read as a number becomes 0, so such a row does not count as an
        // administrator.
        if (!ok) u.Level = 0;
    }
    st->Close();
    // The default user exists only in memory, with RowId still 0 from the loop above. It is
    // written to the table once a change needs it there, through insertRow or GrabarUsers.
    if (n == 0) {
        UserEntry& u = m_users[0];
        u.Version = 1;
        u.Code = 1;
        u.Name = PadName("quento");
        u.Level = 2;
        u.PasswordHash = m_initialHash;
    }
}

qint16 ClsUsers::CargarUsers()
{
    try {
        load();
    } catch (const DatabaseError&) {
        // A load that breaks off may have filled some positions; emptying the names leaves no
        // half-read list to log in against.
        for (UserEntry& u : m_users) u.Name.clear();
        return -2;
    }
    return 0;
}

qint16 ClsUsers::GrabarUsers()
{
    // The table is emptied and filled again in one transaction: a failure part-way must not
    // leave users missing.
    bool open = false;
    std::array<qint64, kSize> rows;
    // Row ids are overwritten as rows are inserted, so the old ones are set aside for the
    // rollback.
    for (int i = 0; i < kSize; ++i) rows[size_t(i)] = m_users[size_t(i)].RowId;
    try {
        m_db.Begin();
        open = true;
        m_db.Execute(QStringLiteral("DELETE FROM usu;"));
        DatabaseStatement st;
        st.Attach(m_db);
        st.Prepare(QStringLiteral("INSERT INTO usu(usuf01,usuf02,usuf03,usuf04,usuf05) VALUES(?,?,?,?,?);"));
        for (int pos = 1; pos <= kSize; ++pos) {
            UserEntry& u = m_users[size_t(pos - 1)];
            // Free positions get no row, so gaps close at the next load: users at 1 and 3 come
            // back at 1 and 2.
            if (u.Name.trimmed().isEmpty()) continue;
            u.Code = qint16(pos);
            st.Reset();
            st.Bind(1, u.Version, DatabaseStatement::Integer);
            st.Bind(2, u.Code, DatabaseStatement::Integer);
            st.Bind(3, FGrales::ScrambleFixed(PadName(u.Name)), DatabaseStatement::Text);
            st.Bind(4, u.PasswordHash, DatabaseStatement::Text);
            st.Bind(5, FGrales::ScrambleFixed(QByteArray::number(u.Level)), DatabaseStatement::Text);
            st.Step();
            u.RowId = m_db.LastInsertRowId();
        }
        st.Close();
        m_db.Commit();
        // Cleared only after Commit returns, so a Commit that throws is still rolled back.
        open = false;
    } catch (const DatabaseError&) {
        if (open) m_db.Rollback();
        // The table keeps its rows: the store keeps pointing at them.
        for (int i = 0; i < kSize; ++i) m_users[size_t(i)].RowId = rows[size_t(i)];
        return 0;
    }
    return 1;
}

// Frees the position in memory only; the row stays in the table until GrabarUsers, and a load
// before that brings the user back.
qint16 ClsUsers::Borrar(qint16 indice)
{
    if (indice >= 1 && indice <= kSize) m_users[size_t(indice - 1)].Name.clear();
    return 0;
}

bool ClsUsers::Modificar(qint16 indice)
{
    Operation = indice;
    return m_editDialog ? m_editDialog() : false;
}

// An index out of range also gives 0, so 0 alone does not prove that a user is there. Callers here
// check the range first.
qint16 ClsUsers::Deleted(qint16 indice) const
{
    if (indice < 1 || indice > kSize) return 0;
    return m_users[size_t(indice - 1)].Name.trimmed().isEmpty() ? 1 : 0;
}

qint16 ClsUsers::GetCurData(qint16 pPrg)
{
    if (pPrg < 1 || pPrg > kSize) return 0;
    const UserEntry& u = m_users[size_t(pPrg - 1)];
    Version = u.Version;
    Code = u.Code;
    Name = u.Name.trimmed();
    Level = u.Level;
    // A password typed for another entry must not be left for SetCurData to store under this one.
    PasswordHash::Wipe(Psw);
    return 1;
}

qint16 ClsUsers::SetCurData(qint16 pPrg)
{
    if (pPrg > kSize || pPrg < 0) return 0;
    if (pPrg == 0) pPrg = 1;
    UserEntry& u = m_users[size_t(pPrg - 1)];
    // Must be read before Name is overwritten below.
    const bool wasFree = u.Name.trimmed().isEmpty();
    u.Version = Version;
    u.Code = Code;
    u.Name = PadName(Name);
    u.Level = Level;
    // An empty Psw keeps the stored hash of an existing user. A position that was free is always
    // given a new one, because the hash of its former user may still be there.
    if (!Psw.isEmpty() || wasFree) u.PasswordHash = PasswordHash::Make(Psw.trimmed());
    PasswordHash::Wipe(Psw);
    return 1;
}

int ClsUsers::FindName(const QByteArray& name, int exceptPosition) const
{
    const QByteArray wanted = name.trimmed();
    for (int p = 1; p <= kSize; ++p) {
        const QByteArray held = m_users[size_t(p - 1)].Name.trimmed();
        if (p != exceptPosition && !held.isEmpty() && held == wanted) return p;
    }
    return 0;
}

// The search goes on after a wrong password, so if two entries share a name, each is tried with
// it. The password is trimmed here as it is before hashing; the two must agree.
int ClsUsers::FindLogin(const QByteArray& usr, const QByteArray& psw) const
{
    const QByteArray name = usr.trimmed();
    const QByteArray password = psw.trimmed();
    if (name.isEmpty()) return 0;
    for (int p = 1; p <= kSize; ++p) {
        const UserEntry& u = m_users[size_t(p - 1)];
        if (u.Name.trimmed().isEmpty() || u.Name.trimmed() != name) continue;
        if (PasswordHash::Verify(u.PasswordHash, password)) return p;
    }
    return 0;
}

QString ClsUsers::LoginFault(const QByteArray& usr) const
{
    const QByteArray name = usr.trimmed();
    if (name.isEmpty()) return {};
    QString fault;
    for (int p = 1; p <= kSize; ++p) {
        const UserEntry& u = m_users[size_t(p - 1)];
        if (u.Name.trimmed().isEmpty() || u.Name.trimmed() != name) continue;
        const PasswordHash::Fault f = PasswordHash::Check(u.PasswordHash);
        if (f == PasswordHash::Fault::None) return {};
        // The first fault found is the one reported, but the loop continues, since a later entry
        // of the same name with a usable hash clears it.
        if (!fault.isEmpty()) continue;
        const QString again = QStringLiteral("bórrela y fíjela de nuevo con quento-cli clave-inicial");
        // RowId 0 means the default user, whose hash comes from the installation, so these
        // messages point to its source; a stored user is sent to an administrator instead.
        if (u.RowId == 0 && f == PasswordHash::Fault::Missing)
            fault = QStringLiteral("Falta la clave inicial del administrador (%1); fíjela con quento-cli clave-inicial")
                        .arg(m_initialSource);
        else if (u.RowId == 0 && f == PasswordHash::Fault::TooCostly)
            fault = QStringLiteral("La clave inicial del administrador (%1) pide un cálculo desmedido de memoria o de "
                                   "tiempo; %2")
                        .arg(m_initialSource, again);
        else if (u.RowId == 0)
            fault = QStringLiteral("La clave inicial del administrador (%1) está dañada; %2").arg(m_initialSource, again);
        else
            fault = QStringLiteral("La clave guardada del usuario %1 está dañada en la tabla de usuarios; un "
                                   "administrador debe darle una clave nueva")
                        .arg(Ansi::ToUnicode(name));
    }
    return fault;
}

// A failed login leaves the previous auName and auLevel as they were. auLevel is a copy taken now;
// edit does not rely on it and looks up the level in the table again.
bool ClsUsers::FindUser(const QByteArray& usr, const QByteArray& psw)
{
    const int p = FindLogin(usr, psw);
    if (p == 0) return false;
    const UserEntry& u = m_users[size_t(p - 1)];
    auName = PadName(u.Name);
    auLevel = u.Level;
    return true;
}

QString ClsUsers::ChangedElsewhereText(const QByteArray& name)
{
    return QStringLiteral("El usuario %1 fue cambiado o borrado desde otro puesto mientras tanto; revise los usuarios "
                          "como están ahora")
        .arg(Ansi::ToUnicode(name.trimmed()));
}

QString ClsUsers::NotAdministratorText()
{
    return QStringLiteral("Su usuario ya no tiene nivel Administrador: otro administrador lo cambió o lo borró");
}

namespace {

UserChange refused(const QString& reason) { return {UserChange::Code::Refused, reason, 0}; }
// Position 0 is for a delete: it tells edit that there is no row to look for afterwards.
UserChange done(int position) { return {UserChange::Code::Done, {}, position}; }
UserChange noHash() { return {UserChange::Code::Failed, QStringLiteral("No se pudo calcular la clave"), 0}; }

} // namespace

// The function given must work on the store as just loaded and report through its UserChange;
// anything but Done is rolled back. A DatabaseError thrown inside it becomes Failed.
UserChange ClsUsers::edit(bool byAdministrator, const std::function<UserChange()>& change)
{
    UserChange out;
    qint64 row = 0;
    bool open = false;
    try {
        // The whole file on SQLite; on a server, every other writer of usu waits (readers do not).
        m_db.BeginImmediate();
        open = true;
        // The lock comes before the load, so the rules are checked on rows that no other writer
        // can change before the commit.
        m_db.LockTable(QStringLiteral("usu"));
        load();
        const QByteArray acting = auName.trimmed();
        // With nobody logged in the check is skipped. Otherwise the level is taken from the rows
        // just read, so an administrator demoted at another workstation is refused.
        if (byAdministrator && !acting.isEmpty()) {
            const int p = FindName(acting);
            if (p == 0 || m_users[size_t(p - 1)].Level != 2) out = refused(NotAdministratorText());
        }
        if (out.Reason.isEmpty()) out = change();
        // Taken before the store is loaded again, as the position is only valid for the present
        // one.
        if (out.Position > 0) row = m_users[size_t(out.Position - 1)].RowId;
        if (out.Ok())
            m_db.Commit();
        else
            m_db.Rollback();
        open = false;
    } catch (const DatabaseError& e) {
        if (open) m_db.Rollback();
        out = {UserChange::Code::Failed, QStringLiteral("No se pudo grabar la tabla de usuarios: %1").arg(e.Message()),
               0};
    }
    // Besides showing the table as it is, this discards what the function changed in memory when
    // the transaction was rolled back.
    CargarUsers();
    const int was = out.Position;
    out.Position = 0;
    // Another workstation may delete an earlier row after the commit: the user done at 5 is then
    // found at 4. If the reload failed the names are empty, and Position stays 0 although the
    // change is Done.
    for (int p = 1; p <= kSize && out.Ok() && was > 0; ++p)
        if (m_users[size_t(p - 1)].RowId == row && Deleted(qint16(p)) == 0) out.Position = p;
    return out;
}

// The row id alone is not enough: SQLite may give a deleted row's id to a new one, and the user
// may have been renamed meanwhile. Free positions hold id 0 like the default user, hence the test
// for an empty name.
int ClsUsers::FindRow(qint64 rowId, const QByteArray& name) const
{
    for (int p = 1; p <= kSize; ++p) {
        const UserEntry& u = m_users[size_t(p - 1)];
        if (u.RowId == rowId && !u.Name.trimmed().isEmpty() && u.Name.trimmed() == name.trimmed()) return p;
    }
    return 0;
}

// Needs a position from 1 to kSize and runs within the transaction that edit opened. The new row
// id goes into the entry, where edit reads it to find the user again.
void ClsUsers::insertRow(int position)
{
    UserEntry& u = m_users[size_t(position - 1)];
    u.Code = qint16(position);
    DatabaseStatement st;
    st.Attach(m_db);
    st.Prepare(QStringLiteral("INSERT INTO usu(usuf01,usuf02,usuf03,usuf04,usuf05) VALUES(?,?,?,?,?);"));
    st.Bind(1, u.Version, DatabaseStatement::Integer);
    st.Bind(2, u.Code, DatabaseStatement::Integer);
    st.Bind(3, FGrales::ScrambleFixed(PadName(u.Name)), DatabaseStatement::Text);
    st.Bind(4, u.PasswordHash, DatabaseStatement::Text);
    st.Bind(5, FGrales::ScrambleFixed(QByteArray::number(u.Level)), DatabaseStatement::Text);
    st.Step();
    st.Close();
    u.RowId = m_db.LastInsertRowId();
}

// The columns and the values must be listed in the same order. For a new name and level the text
// is "usuf03=?,usuf05=?", the values take parameters 1 and 2, and the row id takes 3.
void ClsUsers::updateRow(int position, bool name, bool password, bool level)
{
    const UserEntry& u = m_users[size_t(position - 1)];
    QStringList set;
    if (name) set << QStringLiteral("usuf03=?");
    if (password) set << QStringLiteral("usuf04=?");
    if (level) set << QStringLiteral("usuf05=?");
    // Nothing to write is no error; the change still ends as Done.
    if (set.isEmpty()) return;
    DatabaseStatement st;
    st.Attach(m_db);
    st.Prepare(QStringLiteral("UPDATE usu SET %1 WHERE rowid=?;").arg(set.join(QLatin1Char(','))));
    qint16 n = 0;
    if (name) st.Bind(++n, FGrales::ScrambleFixed(PadName(u.Name)), DatabaseStatement::Text);
    if (password) st.Bind(++n, u.PasswordHash, DatabaseStatement::Text);
    if (level) st.Bind(++n, FGrales::ScrambleFixed(QByteArray::number(u.Level)), DatabaseStatement::Text);
    st.Bind(++n, u.RowId, DatabaseStatement::Integer);
    st.Step();
    const qint32 changed = st.Changes();
    st.Close();
    // The table is locked: the row read a moment ago is there.
    if (changed != 1) throw DatabaseError(QStringLiteral("la fila del usuario no se encontró"));
}

// load makes up the default user only while the table is empty, so storing someone else first
// would make him vanish at the next load. Inserted first, he also keeps position 1.
void ClsUsers::storeDefaultUser()
{
    if (m_users[0].RowId == 0 && Deleted(1) == 0) insertRow(1);
}

UserChange ClsUsers::AddUser(const QByteArray& name, const QByteArray& password, qint16 level)
{
    // Hashed before edit, so that other workstations do not wait on the lock meanwhile.
    QByteArray hash = PasswordHash::Make(password.trimmed());
    if (hash.isEmpty()) return noHash();
    return edit(true, [&] {
        if (FindName(name) != 0) return refused(QStringLiteral("Ya existe un usuario con ese nombre"));
        // On an empty table Count is 1 for the default user, so he is stored at 1 and the new user
        // at 2.
        const int position = Count() + 1; // the table read again leaves no gaps
        if (position > kSize) return refused(QStringLiteral("No hay lugar para más usuarios"));
        storeDefaultUser();
        UserEntry& u = m_users[size_t(position - 1)];
        u.Version = 1;
        u.Name = PadName(name.trimmed());
        u.PasswordHash = hash;
        u.Level = level;
        insertRow(position);
        return done(position);
    });
}

UserChange ClsUsers::ChangeUser(int position, const QByteArray& name, qint16 level, const QByteArray& password)
{
    return changeUser(position, name, level, password, true);
}

UserChange ClsUsers::changeUser(int position, const QByteArray& name, qint16 level, const QByteArray& password,
                                bool byAdministrator)
{
    if (position < 1 || position > kSize || Deleted(qint16(position)) == 1)
        return refused(QStringLiteral("El usuario no existe"));
    // The row id and name are noted before edit reloads the store, since the position may then
    // belong to someone else.
    const qint64 row = m_users[size_t(position - 1)].RowId;
    const QByteArray was = m_users[size_t(position - 1)].Name.trimmed();
    QByteArray hash;
    if (!password.isEmpty()) {
        hash = PasswordHash::Make(password.trimmed());
        if (hash.isEmpty()) return noHash();
    }
    return edit(byAdministrator, [&] {
        const int p = FindRow(row, was);
        if (p == 0) return refused(ChangedElsewhereText(was));
        UserEntry& u = m_users[size_t(p - 1)];
        const bool renamed = !name.trimmed().isEmpty() && name.trimmed() != u.Name.trimmed();
        // The user's own position is left out of the search, so only another holder of the name
        // blocks the change.
        if (renamed && FindName(name, p) != 0) return refused(QStringLiteral("Ya existe un usuario con ese nombre"));
        const bool relevel = level >= 0 && level != u.Level;
        if (relevel) {
            // Must come before the level is assigned, because the rule compares the new level with
            // the one still in the entry.
            const QString refusal = RefusalToChange(p, level);
            if (!refusal.isEmpty()) return refused(refusal);
            u.Level = level;
        }
        if (renamed) u.Name = PadName(name.trimmed());
        if (!hash.isEmpty()) u.PasswordHash = hash;
        if (u.RowId == 0)
            insertRow(p); // the default user of an empty table, stored with the change
        else
            updateRow(p, renamed, !hash.isEmpty(), relevel);
        return done(p);
    });
}

// The default user of an empty table is the only one there, so RefusalToDelete stops him and his
// row id 0 does not reach the DELETE.
UserChange ClsUsers::DeleteUser(int position)
{
    if (position < 1 || position > kSize || Deleted(qint16(position)) == 1)
        return refused(QStringLiteral("El usuario no existe"));
    const qint64 row = m_users[size_t(position - 1)].RowId;
    const QByteArray was = m_users[size_t(position - 1)].Name.trimmed();
    return edit(true, [&] {
        const int p = FindRow(row, was);
        if (p == 0) return refused(ChangedElsewhereText(was));
        const QString refusal = RefusalToDelete(p);
        if (!refusal.isEmpty()) return refused(refusal);
        DatabaseStatement st;
        st.Attach(m_db);
        st.Prepare(QStringLiteral("DELETE FROM usu WHERE rowid=?;"));
        st.Bind(1, m_users[size_t(p - 1)].RowId, DatabaseStatement::Integer);
        st.Step();
        st.Close();
        return done(0);
    });
}

qint16 ClsUsers::ChangePassword(int position, const QByteArray& password)
{
    // The empty name and level -1 leave those fields alone, and false skips the administrator
    // check. On success Reason is empty, which also clears the previous refusal.
    const UserChange c = changeUser(position, {}, -1, password, false);
    m_lastRefusal = c.Reason;
    return c.Ok() ? 1 : 0;
}
