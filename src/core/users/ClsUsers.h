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
    qint64 RowId = 0; // its row in usu; 0 for the default user, not stored yet
};

// What became of a change of the user table.
struct UserChange
{
    enum class Code {
        Done,
        Refused, // a rule of the store, or the user changed meanwhile at another workstation
        Failed,  // the database did not take it
    };
    Code Result = Code::Failed;
    QString Reason;   // in the operator's words, when not Done
    int Position = 0; // the user's position afterwards; 0 after a delete
    bool Ok() const { return Result == Code::Done; }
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
    // 1 written, 0 a database operation failed. Rewrites the whole table from the store:
    // the program's own edits go row by row through AddUser, ChangeUser and DeleteUser.
    qint16 GrabarUsers();

    // Changes of one user, each in a transaction of its own that holds the users' write
    // lock, reads the table again and checks the rules on what it holds then (a name used
    // once, 100 positions, the last administrator and the last user stay). Only the rows
    // concerned are written. Whatever the outcome, the store is read again afterwards, so
    // that positions and lists show the table as it is.
    // When a user is logged in (auName), he must still be an administrator in the table.
    UserChange AddUser(const QByteArray& name, const QByteArray& password, qint16 level);
    // `position` as the store held it; an empty `name` keeps the name, a `level` below 0 the
    // level, an empty `password` the stored password.
    UserChange ChangeUser(int position, const QByteArray& name, qint16 level, const QByteArray& password);
    UserChange DeleteUser(int position);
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
    // Gives the user at `position` a fresh hash of `password` (trimmed) and writes his row:
    // 1 written, 0 not (the user keeps the old password, in memory as in the table); any
    // user may change his own, so no administrator is required.
    qint16 ChangePassword(int position, const QByteArray& password);
    // The reason the last ChangePassword was not written.
    const QString& LastRefusal() const { return m_lastRefusal; }
    qint16 GetLevel() const { return auLevel; }

    // The installation's initial administrator password, as a hash; the default user of an
    // empty table gets it. Without one, that user cannot log in. `source` names where it is
    // kept, for the operator.
    void SetInitialPasswordHash(const QByteArray& hash) { m_initialHash = hash; }
    void SetInitialPasswordSource(const QString& source) { m_initialSource = source; }

    // Why `usr` cannot log in whatever password is typed, when the fault is the installation's
    // (the initial password missing or damaged, a stored password damaged): an empty text
    // when some user of that name has a usable password, or none has the name.
    QString LoginFault(const QByteArray& usr) const;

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

    // The position of the user held in row `rowId` under `name` (trimmed), or 0: where a user
    // read before sits after the store is read again, if he is still there unchanged.
    int FindRow(qint64 rowId, const QByteArray& name) const;

    static QString ChangedElsewhereText(const QByteArray& name);
    static QString NotAdministratorText();

private:
    // Administrators in use other than the one at `position`.
    int otherAdministrators(int position) const;
    // Fills the store from the table; raises DatabaseError.
    void load();
    // Runs `change` on the table as it stands, inside the users' write transaction.
    UserChange edit(bool byAdministrator, const std::function<UserChange()>& change);
    void insertRow(int position);
    // Writes the changed fields of the entry at `position` to its row.
    void updateRow(int position, bool name, bool password, bool level);
    // Stores the default user of an empty table before the table gets another row.
    void storeDefaultUser();
    UserChange changeUser(int position, const QByteArray& name, qint16 level, const QByteArray& password,
                          bool byAdministrator);

    DatabaseConnection& m_db;
    std::array<UserEntry, kSize> m_users;
    QByteArray m_initialHash;
    QString m_initialSource = QStringLiteral("CLAVEINICIAL en [INSTALACION] de quento.ini");
    std::function<bool()> m_editDialog;
    QString m_lastRefusal;
};
