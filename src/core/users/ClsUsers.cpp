#include "users/ClsUsers.h"

#include "app/FGrales.h"
#include "db/DatabaseConnection.h"
#include "db/DatabaseError.h"
#include "db/DatabaseStatement.h"
#include "users/PasswordHash.h"

ClsUsers::ClsUsers(DatabaseConnection& db) : m_db(db) {}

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
        if (p != position && !u.Name.trimmed().isEmpty() && u.Level == 2) ++n;
    }
    return n;
}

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
    if (Count() <= 1) return QStringLiteral("No se puede borrar el último usuario");
    if (m_users[size_t(position - 1)].Level == 2 && otherAdministrators(position) == 0)
        return QStringLiteral("No se puede borrar el último administrador");
    return {};
}

QString ClsUsers::RefusalForNewPassword(const QByteArray& password)
{
    if (password.trimmed().size() >= kMinPassword) return {};
    return QStringLiteral("La clave debe tener al menos %1 caracteres").arg(kMinPassword);
}

qint16 ClsUsers::CargarUsers()
{
    for (UserEntry& u : m_users) u.Name.clear();
    try {
        auto st = m_db.Query(QStringLiteral("SELECT * FROM usu ORDER BY rowid;"));
        int n = 0;
        while (st->Step() == 0 && n < kSize) {
            UserEntry& u = m_users[size_t(n)];
            ++n;
            u.Version = qint16(st->ColumnInt(QStringLiteral("usuf01")));
            u.Code = qint16(n);
            u.Name = FGrales::UnscrambleFixed(st->ColumnText(QStringLiteral("usuf03")));
            u.PasswordHash = st->ColumnText(QStringLiteral("usuf04"));
            bool ok = false;
            u.Level = qint16(FGrales::UnscrambleFixed(st->ColumnText(QStringLiteral("usuf05"))).trimmed().toInt(&ok));
            if (!ok) u.Level = 0;
        }
        st->Close();
        if (n == 0) {
            UserEntry& u = m_users[0];
            u.Version = 1;
            u.Code = 1;
            u.Name = PadName("quento");
            u.Level = 2;
            u.PasswordHash = m_initialHash;
        }
    } catch (const DatabaseError&) {
        return -2;
    }
    return 0;
}

qint16 ClsUsers::GrabarUsers()
{
    // The table is emptied and filled again in one transaction: a failure part-way must not
    // leave users missing.
    bool open = false;
    try {
        m_db.Begin();
        open = true;
        m_db.Execute(QStringLiteral("DELETE FROM usu;"));
        DatabaseStatement st;
        st.Attach(m_db);
        st.Prepare(QStringLiteral("INSERT INTO usu(usuf01,usuf02,usuf03,usuf04,usuf05) VALUES(?,?,?,?,?);"));
        for (int pos = 1; pos <= kSize; ++pos) {
            UserEntry& u = m_users[size_t(pos - 1)];
            if (u.Name.trimmed().isEmpty()) continue;
            u.Code = qint16(pos);
            st.Reset();
            st.Bind(1, u.Version, DatabaseStatement::Integer);
            st.Bind(2, u.Code, DatabaseStatement::Integer);
            st.Bind(3, FGrales::ScrambleFixed(PadName(u.Name)), DatabaseStatement::Text);
            st.Bind(4, u.PasswordHash, DatabaseStatement::Text);
            st.Bind(5, FGrales::ScrambleFixed(QByteArray::number(u.Level)), DatabaseStatement::Text);
            st.Step();
        }
        st.Close();
        m_db.Commit();
        open = false;
    } catch (const DatabaseError&) {
        if (open) m_db.Rollback();
        return 0;
    }
    return 1;
}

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
    PasswordHash::Wipe(Psw);
    return 1;
}

qint16 ClsUsers::SetCurData(qint16 pPrg)
{
    if (pPrg > kSize || pPrg < 0) return 0;
    if (pPrg == 0) pPrg = 1;
    UserEntry& u = m_users[size_t(pPrg - 1)];
    const bool wasFree = u.Name.trimmed().isEmpty();
    u.Version = Version;
    u.Code = Code;
    u.Name = PadName(Name);
    u.Level = Level;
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

bool ClsUsers::FindUser(const QByteArray& usr, const QByteArray& psw)
{
    const int p = FindLogin(usr, psw);
    if (p == 0) return false;
    const UserEntry& u = m_users[size_t(p - 1)];
    auName = PadName(u.Name);
    auLevel = u.Level;
    return true;
}

qint16 ClsUsers::ChangePassword(int position, const QByteArray& password)
{
    if (position < 1 || position > kSize || Deleted(qint16(position)) == 1) return 0;
    const QByteArray hash = PasswordHash::Make(password.trimmed());
    if (hash.isEmpty()) return 0;
    UserEntry& u = m_users[size_t(position - 1)];
    const QByteArray old = u.PasswordHash;
    u.PasswordHash = hash;
    if (GrabarUsers() == 1) return 1;
    u.PasswordHash = old;
    return 0;
}
