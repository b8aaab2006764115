#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <functional>

class DatabaseConnection;

// One user of the store. The name is held padded with spaces to 20 bytes.
struct UserEntry
{
    qint16 Version = 1;
    qint16 Code = 0;
    QByteArray Name;
    QByteArray PasswordHash; // salt and hash, never the password
    qint16 Level = 0;
};

// The people who may use the program: 100 positions in the usu table, the logged-in
// user, and a current-entry buffer for the user dialogs.
class ClsUsers
{
public:
    static constexpr int kSize = 100;
    static constexpr int kNameWidth = 20;

    explicit ClsUsers(DatabaseConnection& db);

    void Iniciar() {}
    // 0 loaded, -2 the user table could not be read.
    qint16 CargarUsers();
    // 1 written, 0 a database operation failed.
    qint16 GrabarUsers();
    qint16 Borrar(qint16 indice);
    // Sets Operation and runs the edit dialog the UI registered; false when cancelled or none.
    bool Modificar(qint16 indice);
    void SetEditDialog(std::function<bool()> dialog) { m_editDialog = std::move(dialog); }
    qint16 Deleted(qint16 indice) const;
    qint16 GetCurData(qint16 pPrg);
    qint16 SetCurData(qint16 pPrg);
    bool FindUser(const QByteArray& usr, const QByteArray& psw);
    // The position FindUser would log in with, or 0; nothing changes.
    int FindLogin(const QByteArray& usr, const QByteArray& psw) const;
    // Gives the user at `position` a fresh hash of `password` (trimmed) and writes the table:
    // 1 written, 0 not (the user keeps the old password, in memory as in the table).
    qint16 ChangePassword(int position, const QByteArray& password);
    qint16 GetLevel() const { return auLevel; }

    // The installation's initial administrator password, as a hash; the default user of an
    // empty table gets it. Without one, that user cannot log in.
    void SetInitialPasswordHash(const QByteArray& hash) { m_initialHash = hash; }

    // The current entry. Psw is a password typed by the operator; SetCurData wipes it.
    qint16 Version = 1;
    qint16 Code = 0;
    QByteArray Name;
    QByteArray Psw;
    qint16 Level = 0;
    qint16 Operation = 0;

    // The logged-in user.
    QByteArray auName;
    qint16 auLevel = 0;

    const UserEntry& Entry(int position) const { return m_users[size_t(position - 1)]; }
    // Number of positions in use.
    int Count() const;
    // The first position in use, other than `exceptPosition`, whose trimmed name is `name`
    // trimmed (case counts, as at login); 0 when there is none.
    int FindName(const QByteArray& name, int exceptPosition = 0) const;

    static QByteArray PadName(const QByteArray& name);

    // Whether the users can still be managed after a change: an empty text when it is
    // allowed, otherwise the refusal to show. The last administrator keeps his level and
    // his place, and the last user stays.
    QString RefusalToChange(int position, qint16 newLevel) const;
    QString RefusalToDelete(int position) const;
    // A password chosen now (not one already stored) has at least kMinPassword characters,
    // surrounding spaces not counted: an empty text when it may be used, else the refusal.
    static constexpr int kMinPassword = 8;
    static QString RefusalForNewPassword(const QByteArray& password);

private:
    // Administrators in use other than the one at `position`.
    int otherAdministrators(int position) const;

    DatabaseConnection& m_db;
    std::array<UserEntry, kSize> m_users;
    QByteArray m_initialHash;
    std::function<bool()> m_editDialog;
};
