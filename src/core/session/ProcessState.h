#pragma once

#include "config/ClsCfgFile.h"
#include "db/DatabaseConnection.h"
#include "protocol/ClsKairon.h"
#include "registry/ClsListaRelojes.h"
#include "users/ClsAuditoria.h"
#include "users/ClsUsers.h"

#include <QString>
#include <QStringList>

// The long-lived objects of one run, created in start-up order: database, settings,
// protocol engine, collector registry, user store and audit trail, all bound to the
// files of one start-up folder.
class ProcessState
{
public:
    // `startFolder` ends with the native separator.
    explicit ProcessState(const QString& startFolder);

    QString FilePath(const QString& name) const { return m_startFolder + name; }
    const QString& StartFolder() const { return m_startFolder; }

    // Why quento.ini cannot be read (a folder of that name, no permission), in the operator's
    // words; empty when it can, or when it does not exist (the defaults apply then). Read
    // before anything else: every setting, the initial password among them, comes from it.
    QString SettingsFault() const;

    enum class DatabaseResult { Opened, Created, Missing, Failed };
    // Opens the database that [BASE] in quento.ini names: quento.qdf, or the server's database
    // (no quento.qdf is made or read then). When it is missing (the file, or the program's
    // tables on the server) it is created with its tables only if allowed.
    DatabaseResult OpenDatabase(bool createWhenMissing, QString* error);
    // Whether the last OpenDatabase went to a server.
    bool UsesServer() const { return m_usesServer; }
    // What is missing when OpenDatabase answered Missing, in the operator's words.
    QString MissingDatabaseText() const;
    // The server that the [BASE] settings name.
    static DatabaseServer ServerOf(const ClsCfgFile& settings);

    // Settings, the engine's reply time-out, the registry and the user store, in that order.
    // Returns the user store's load result (0, or -2 when the user table cannot be read).
    qint16 LoadStores();

    // Selects collector n: the engine is pointed at it (the fixed fallback settings when n
    // is outside 1..100), the registry's current entry holds it, RelojActivo keeps it.
    void MostrarConfig(int n);
    // The readings file shown for the selected collector.
    QString SelectedFile() const { return m_selectedFile; }

    // The installation's initial administrator password, kept only as a hash: in the
    // settings file ([INSTALACION] CLAVEINICIAL), or on the server when the database is there,
    // so that every folder pointed at it shares the administrator.
    QByteArray InitialPasswordHash() const;
    bool SetInitialPassword(const QByteArray& password, QString* error);
    // Store files that cannot be read (collector registry, tag base): each reads as empty and
    // is copied aside before its next save. One message per damaged file.
    QStringList StoreWarnings() const;

    // True while the user table is empty and no initial password is set: nobody can log in.
    bool NeedsInitialPassword() const;

    DatabaseConnection Db;
    ClsCfgFile Cfg;
    ClsKairon Engine;
    ClsListaRelojes Registry;
    ClsUsers Users;
    ClsAuditoria Audit;

private:
    DatabaseResult openServer(const ClsCfgFile& settings, bool createWhenMissing, QString* error);

    QString m_startFolder;
    bool m_usesServer = false;
    QString m_selectedFile;
    bool m_userTableEmpty = false;
};
