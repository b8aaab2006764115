/*
 * Binds the database, settings, collector registry, users and communication engine to one start-up
 * folder. OpenDatabase has to come before LoadStores, which queries Db; MostrarConfig then copies
 * a registry slot into the engine. The hash of the initial password lives in the settings file,
 * and together with the empty-table flag from LoadStores it decides whether a first password is
 * still needed.
 */
#include "app/ProcessState.h"

#include "app/Ansi.h"
#include "config/IniFile.h"
#include "db/DatabaseError.h"
#include "db/DatabaseSchema.h"
#include "readings/DownloadJournal.h"
#include "users/PasswordHash.h"

namespace {
const QByteArray kInstallSection = "INSTALACION";
const QByteArray kInitialPasswordKey = "CLAVEINICIAL";
} // namespace

ProcessState::ProcessState(const QString& startFolder)
    : Users(Db), Audit(Db, Users), m_startFolder(startFolder)
{
    // The lambda reads Cfg at each call, not once here, and it holds this object's address, so the
    // object must stay in place while the engine can call it.
    Engine.SetPortResolver([this](int n) { return Cfg.SerialDevice(n); });
}

ProcessState::DatabaseResult ProcessState::OpenDatabase(bool createWhenMissing, QString* error)
{
    const QString path = FilePath(QStringLiteral("quento.qdf"));
    // Asked before Open, since the answer decides both whether the tables are created and which
    // result is returned.
    const bool exists = DatabaseSchema::FileExists(path);
    if (!exists && !createWhenMissing) return DatabaseResult::Missing;
    try {
        Db.Open(path);
        if (!exists) DatabaseSchema::Create(Db);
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
    Users.SetInitialPasswordHash(InitialPasswordHash());
    const qint16 rc = Users.CargarUsers();
    // Stays false when the load or the count fails, so an unreadable table is not mistaken for a
    // new installation.
    m_userTableEmpty = false;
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
    // A number outside 1 to kSlots, such as 0, selects a default set-up on COM1 with devdat.txt;
    // it still becomes RelojActivo.
    if (n < 1 || n > ClsListaRelojes::kSlots) {
        Engine.SetTimeRecorder("1", 2, "COM1", "9600", "", 1, "", 0, 7001, 7001, Cfg.TimeOutModem);
        m_selectedFile = m_startFolder + QStringLiteral("devdat.txt");
    } else {
        Registry.GetCurData(n);
        Engine.SetTimeRecorder(Registry.M_Numero, Registry.m_Modelo, Registry.m_Puerto, Registry.m_Velocidad,
                               Registry.m_Telefono, Registry.M_Comunicacion, Registry.m_IP,
                               Registry.m_TipoInterface, Registry.m_PortLocal, Registry.m_PortRemoto,
                               Cfg.TimeOutModem);
        m_selectedFile = Ansi::ToUnicode(Registry.m_Path + Registry.M_Archivo) +
                         (Registry.m_ArchivoFecha != 0 ? QStringLiteral(".txt") : QString());
    }
    Cfg.RelojActivo = qint16(n);
}

QByteArray ProcessState::InitialPasswordHash() const
{
    IniFile ini;
    // While Cfg has no path, quento.ini in the start-up folder is read. A missing key gives an
    // empty hash, which NeedsInitialPassword takes as not set.
    ini.Load(Cfg.FilePath().isEmpty() ? FilePath(QStringLiteral("quento.ini")) : Cfg.FilePath());
    return ini.ReadValue(kInstallSection, kInitialPasswordKey, {});
}

bool ProcessState::SetInitialPassword(const QByteArray& password, QString* error)
{
    const QByteArray hash = PasswordHash::Make(password);
    if (hash.isEmpty()) {
        if (error) *error = QStringLiteral("No se pudo calcular la clave");
        return false;
    }
    const QString path = Cfg.FilePath().isEmpty() ? FilePath(QStringLiteral("quento.ini")) : Cfg.FilePath();
    IniFile ini;
    ini.Load(path);
    ini.WriteValue(kInstallSection, kInitialPasswordKey, hash);
    // Users gets the new hash only once the file is saved, so a failed save leaves the running
    // copy with the old one.
    if (!ini.Save(path, error)) return false;
    Users.SetInitialPasswordHash(hash);
    Users.CargarUsers();
    return true;
}

bool ProcessState::NeedsInitialPassword() const { return m_userTableEmpty && InitialPasswordHash().isEmpty(); }
