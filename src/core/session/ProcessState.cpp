/*
 * Brings up the objects of one run and keeps the state that depends on where the database is.
 * OpenDatabase must come first: it reads the settings into a temporary object, chooses between the
 * local file and the server, and records the choice in m_usesServer. LoadStores then fills Cfg,
 * Registry and Users, and that same flag decides where the initial password's hash is read and
 * written. MostrarConfig points the engine at one collector from what was loaded.
 */
#include "session/ProcessState.h"

#include "delivery/Outbox.h"

#include "app/Ansi.h"
#include "app/FileErrors.h"
#include "config/IniFile.h"
#include "db/DatabaseError.h"
#include "db/DatabaseSchema.h"
#include "db/DatabaseStatement.h"
#include "readings/DownloadJournal.h"
#include "tags/ClsTarjetas.h"
#include "users/LoginGuard.h"
#include "users/PasswordHash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace {
const QByteArray kInstallSection = "INSTALACION";
const QByteArray kInitialPasswordKey = "CLAVEINICIAL";
} // namespace

ProcessState::ProcessState(const QString& startFolder)
    : Users(Db), Audit(Db, Users), m_startFolder(startFolder)
{
    // The lambda looks the device up in Cfg at each call, so settings loaded later by LoadStores
    // apply. It holds `this`, so the object must stay at its address.
    Engine.SetPortResolver([this](int n) { return Cfg.SerialDevice(n); });
}

DatabaseServer ProcessState::ServerOf(const ClsCfgFile& settings) { return settings.Server(); }

QString ProcessState::MissingDatabaseText() const
{
    if (m_usesServer)
        return QStringLiteral("La base de datos del servidor no tiene las tablas de Quento.");
    return QStringLiteral("El archivo de bases de datos no existe.");
}

namespace {
// A queue of an earlier version is brought to this one. A user the server does not let change
// tables still opens the database: the delivery commands tell the error when they meet it.
void upgradeQueue(DatabaseConnection& db)
{
    try {
        Outbox::Upgrade(db);
    } catch (const DatabaseError&) {
    }
}
} // namespace

ProcessState::DatabaseResult ProcessState::openServer(const ClsCfgFile& settings, bool createWhenMissing,
                                                      QString* error)
{
    bool created = false;
    try {
        Db.Open(ServerOf(settings));
        // Checked before the Ensure calls below, so a database without the program's tables is
        // left untouched unless creation was allowed.
        if (!DatabaseSchema::HasOwnTables(Db)) {
            if (!createWhenMissing) {
                Db.Close();
                return DatabaseResult::Missing;
            }
            DatabaseSchema::Create(Db);
            created = true;
        }
        LoginGuard::EnsureTable(Db);
        upgradeQueue(Db);
        // This table holds the initial password's hash, which InitialPasswordHash reads and
        // SetInitialPassword writes when the database is on a server.
        Db.EnsureTable(QStringLiteral("ins"), QStringLiteral("CREATE TABLE IF NOT EXISTS ins(insclv VARCHAR(255) NOT NULL);"));
        DownloadJournal::Recover(m_startFolder, Db, nullptr);
    } catch (const DatabaseError& e) {
        // Also reached when a step after Open fails, so a database that is only half prepared is
        // not left open.
        Db.Close();
        if (error) *error = e.Message();
        return DatabaseResult::Failed;
    }
    return created ? DatabaseResult::Created : DatabaseResult::Opened;
}

QString ProcessState::SettingsFault() const
{
    // Cfg gets its path in LoadStores; before that the file in the start-up folder is meant. The
    // same fallback recurs wherever this class needs the settings file.
    const QString path = Cfg.FilePath().isEmpty() ? FilePath(QStringLiteral("quento.ini")) : Cfg.FilePath();
    const QFileInfo info(path);
    if (!info.exists()) return {};
    QString cause;
    if (info.isDir()) {
        cause = FileErrors::Describe(EISDIR);
    } else {
        QFile f(path);
        // Opening the file is the real test: whatever stops it is turned into the operator's text.
        if (!f.open(QIODevice::ReadOnly)) cause = FileErrors::Describe(f);
    }
    if (cause.isEmpty()) return {};
    return QStringLiteral("No se puede leer la configuración %1: %2").arg(QDir::toNativeSeparators(path), cause);
}

ProcessState::DatabaseResult ProcessState::OpenDatabase(bool createWhenMissing, QString* error)
{
    // A separate object, because Cfg is filled later, in LoadStores; what is read here serves to
    // choose and open the database.
    ClsCfgFile settings;
    settings.Init(Cfg.FilePath().isEmpty() ? FilePath(QStringLiteral("quento.ini")) : Cfg.FilePath());
    settings.LoadCfg();
    if (!settings.KnownEngine()) {
        if (error)
            *error = QStringLiteral("MOTOR=%1 en [BASE] de quento.ini no es sqlite ni postgresql")
                         .arg(QString::fromLocal8Bit(settings.Motor));
        return DatabaseResult::Failed;
    }
    m_usesServer = settings.UsesServer();
    if (m_usesServer) return openServer(settings, createWhenMissing, error);

    const QString path = FilePath(QStringLiteral("quento.qdf"));
    const bool exists = DatabaseSchema::FileExists(path);
    // Returns before anything is opened, so asking about a missing database does not create the
    // file.
    if (!exists && !createWhenMissing) return DatabaseResult::Missing;
    // Causes that the database would only report as "not a database" or "unknown error".
    const QString shown = QDir::toNativeSeparators(path);
    QString cause;
    const QFileInfo folder(m_startFolder);
    // The first matching cause wins: a 0-byte file in a folder without write permission is
    // reported as empty, not as a folder problem. Tests on the file itself need it to exist, while
    // the folder must be writable even for a new one.
    if (exists && QFileInfo(path).size() == 0)
        cause = QStringLiteral("el archivo %1 está vacío (0 bytes); no es una base de datos de Quento").arg(shown);
    else if (exists && !QFileInfo(path).isReadable())
        cause = QStringLiteral("no se puede leer el archivo %1 (permiso denegado)").arg(shown);
    else if (!folder.isWritable())
        cause = QStringLiteral("la carpeta de inicio %1 no permite escribir (permiso denegado); la base de datos "
                               "necesita escribir allí")
                    .arg(QDir::toNativeSeparators(m_startFolder));
    else if (exists && !QFileInfo(path).isWritable())
        cause = QStringLiteral("el archivo %1 es de sólo lectura (permiso denegado)").arg(shown);
    if (!cause.isEmpty()) {
        if (error) *error = cause;
        return DatabaseResult::Failed;
    }
    try {
        Db.Open(path);
        // Tables are created just for a file that did not exist; an existing one has to prove
        // itself in the check below.
        if (!exists) DatabaseSchema::Create(Db);
        // A database of another program is not taken for ours (a lost user table alone is the
        // user store's own error).
        if (!DatabaseSchema::HasOwnTables(Db)) {
            Db.Close();
            if (error) *error = QStringLiteral("el archivo %1 no es una base de datos de Quento (no tiene ninguna de sus tablas)").arg(shown);
            return DatabaseResult::Failed;
        }
        LoginGuard::EnsureTable(Db);
        upgradeQueue(Db);
        // A download that died half-way is undone (or finished, when it had committed)
        // before anything else reads the files; one that cannot be resolved now is tried
        // again, and blocks, at the next download.
        DownloadJournal::Recover(m_startFolder, Db, nullptr);
    } catch (const DatabaseError& e) {
        if (error) *error = e.Message();
        return DatabaseResult::Failed;
    }
    return exists ? DatabaseResult::Opened : DatabaseResult::Created;
}

qint16 ProcessState::LoadStores()
{
    Cfg.Init(FilePath(QStringLiteral("quento.ini")));
    Cfg.LoadCfg();
    Engine.SetTimeOut(Cfg.TimeOut);
    Registry.Iniciar(FilePath(QStringLiteral("quedev.dat")));
    Registry.CargarRelojes();
    Users.Iniciar();
    // The hash is handed over before CargarUsers runs. Its source depends on m_usesServer, so
    // OpenDatabase must have been called by now.
    Users.SetInitialPasswordHash(InitialPasswordHash());
    Users.SetInitialPasswordSource(
        m_usesServer ? QStringLiteral("la clave inicial guardada en el servidor, tabla ins")
                     : QStringLiteral("CLAVEINICIAL en [INSTALACION] de %1")
                           .arg(QDir::toNativeSeparators(Cfg.FilePath().isEmpty() ? FilePath(QStringLiteral("quento.ini"))
                                                                                   : Cfg.FilePath())));
    const qint16 rc = Users.CargarUsers();
    m_userTableEmpty = false;
    // The count is taken only after a good load, so a table that cannot be read is not mistaken
    // for an empty one, which would make NeedsInitialPassword ask for a new password.
    if (rc == 0) {
        try {
            auto st = Db.Query(QStringLiteral("SELECT count(*) AS n FROM usu;"));
            m_userTableEmpty = st->Step() == 0 && st->ColumnInt(QStringLiteral("n")) == 0;
        } catch (const DatabaseError&) {
        }
    }
    return rc;
}

void ProcessState::MostrarConfig(int n)
{
    // Slots run from 1 to kSlots; 0, for example, selects the fixed settings below and devdat.txt
    // in the start-up folder.
    if (n < 1 || n > ClsListaRelojes::kSlots) {
        LinkSettings fallback;
        fallback.Port = "COM1";
        fallback.Speed = "9600";
        fallback.Noise = 1;
        fallback.LocalPort = 7001;
        fallback.RemotePort = 7001;
        fallback.ConnectTimeout = Cfg.TimeOutModem;
        Engine.Select("1", 2, fallback);
        m_selectedFile = m_startFolder + QStringLiteral("devdat.txt");
    } else {
        // Loads entry n into the registry's current fields, which the lines below read; it has to
        // come before them.
        Registry.GetCurData(n);
        LinkSettings link = Registry.m_Link;
        link.ConnectTimeout = Cfg.TimeOutModem;
        Engine.Select(Registry.M_Numero, Registry.m_Modelo, link);
        // Path and name are joined as bytes and converted together. A name "mayo" becomes
        // "mayo.txt" when m_ArchivoFecha is not 0 and stays "mayo" otherwise.
        m_selectedFile = Ansi::ToUnicode(Registry.m_Path + Registry.M_Archivo) +
                         (Registry.m_ArchivoFecha != 0 ? QStringLiteral(".txt") : QString());
    }
    // Stored as given, even when n was out of range and the fixed settings were used.
    Cfg.RelojActivo = qint16(n);
}

QByteArray ProcessState::InitialPasswordHash() const
{
    if (m_usesServer) {
        try {
            // The query goes through a non-const reference so that this method can remain const
            // for its callers.
            auto& db = const_cast<DatabaseConnection&>(Db);
            auto st = db.Query(QStringLiteral("SELECT insclv FROM ins ORDER BY rowid DESC LIMIT 1;"));
            const QByteArray hash = st->Step() == 0 ? st->ColumnText(QStringLiteral("insclv")) : QByteArray();
            st->Close();
            return hash;
        } catch (const DatabaseError&) {
            // A database error gives the same answer as an empty table: no hash.
            return {};
        }
    }
    IniFile ini;
    ini.Load(Cfg.FilePath().isEmpty() ? FilePath(QStringLiteral("quento.ini")) : Cfg.FilePath());
    return ini.ReadValue(kInstallSection, kInitialPasswordKey, {});
}

bool ProcessState::SetInitialPassword(const QByteArray& password, QString* error)
{
    const QByteArray hash = PasswordHash::Make(password);
    // Nothing has been stored yet, so a failure here leaves the former password in force.
    if (hash.isEmpty()) {
        if (error) *error = QStringLiteral("No se pudo calcular la clave");
        return false;
    }
    if (m_usesServer) {
        try {
            // One row: the last administrator's password set, in one commit.
            Db.Begin();
            try {
                // Removed and replaced within one transaction: if the insert fails, the rollback
                // brings the former row back. The inner catch then rethrows, so that the outer one
                // can pass the message on. Begin stands outside the inner try, so a transaction
                // that did not start is not rolled back.
                Db.Execute(QStringLiteral("DELETE FROM ins;"));
                DatabaseStatement st;
                st.Attach(Db);
                st.Prepare(QStringLiteral("INSERT INTO ins(insclv) VALUES(?);"));
                st.Bind(1, hash, DatabaseStatement::Text);
                st.Step();
                st.Close();
                Db.Commit();
            } catch (const DatabaseError&) {
                Db.Rollback();
                throw;
            }
        } catch (const DatabaseError& e) {
            if (error) *error = e.Message();
            return false;
        }
    } else {
        const QString path = Cfg.FilePath().isEmpty() ? FilePath(QStringLiteral("quento.ini")) : Cfg.FilePath();
        IniFile ini;
        // The file is loaded before the one value is changed, and a failed load ends here with
        // nothing written.
        if (!ini.LoadForChange(path, error)) return false;
        ini.WriteValue(kInstallSection, kInitialPasswordKey, hash);
        if (!ini.Save(path, error)) return false;
    }
    // Reached only once the hash is stored, so Users does not hold one that was lost on the way.
    // The reload then runs with the new hash, as in LoadStores.
    Users.SetInitialPasswordHash(hash);
    Users.CargarUsers();
    return true;
}

QStringList ProcessState::StoreWarnings() const
{
    QStringList warnings;
    for (const QString& w : {ClsListaRelojes::DamageOf(FilePath(QStringLiteral("quedev.dat"))),
                             ClsTarjetas::DamageOf(FilePath(QStringLiteral("quento.tar")))})
        if (!w.isEmpty()) warnings << w;
    return warnings;
}

// The hash is read again at each call, so this turns false right after SetInitialPassword although
// m_userTableEmpty keeps its value from LoadStores. Before LoadStores has run, the answer is
// false.
bool ProcessState::NeedsInitialPassword() const { return m_userTableEmpty && InitialPasswordHash().isEmpty(); }
