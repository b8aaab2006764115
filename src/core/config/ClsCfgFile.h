#pragma once

#include "config/HoursRules.h"
#include "db/DatabaseServer.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <memory>

// The program's settings, kept in quento.ini, section COMMON. One instance lives for the
// whole run; every part of the program reads its properties from it.
class ClsCfgFile
{
public:
    ClsCfgFile();

    void Init(const QString& pFile);
    const QString& FilePath() const { return m_file; }

    // Fresh values, then the file when its VERSION is above 0. Returns 0.
    qint16 LoadCfg();
    // Writes the eleven keys; other sections and keys of the file stay as they were.
    // Returns 0, or -1 when the file could not be written (LastError tells why).
    // After a LoadCfg of the same file, only the settings changed since (here, or in a copy
    // of this object) are written: what another program saved in the others meanwhile (a
    // scheduled quento-cli, another workstation) stays, and is taken in.
    qint16 SaveCfg();
    // LoadCfg, but RelojActivo stays the collector selected here. When the file names another
    // one than it did, that later choice is what SaveCfg leaves in the file, until another
    // collector is selected here.
    void LoadCfgKeepingSelection();
    const QString& LastError() const { return m_error; }

    qint16 Version = 2;
    QByteArray FormatoFecha;
    qint16 RelojActivo = 1;
    qint16 Longtag = 4;
    qint16 TimeOut = 1;
    qint16 TimeOutModem = 45;
    qint16 Backup = 0;
    qint16 ModoVirtual = 0;
    qint16 ModoLegajo = 0;
    qint16 EliminarDuplicados = 0;
    QByteArray Delimitador; // the resolved separator: a tab, a space, or the text itself

    // The device behind a serial port name "COMn": the [PUERTOS] entry COMn when the file
    // has one, otherwise /dev/ttyS<n-1> (Linux) or COMn itself (Windows). Read by LoadCfg.
    QString SerialDevice(int comNumber) const;
    QString SerialDevice(const QByteArray& portName) const;
    // The [PUERTOS] entries: COM number -> device. SaveCfg writes them back, dropping the
    // COMn keys of the file that the map no longer holds.
    const QMap<int, QString>& SerialPorts() const { return m_ports; }
    void SetSerialPorts(const QMap<int, QString>& ports) { m_ports = ports; }

    // [BASE]: where the folder's database lives. MOTOR is "sqlite" (the file quento.qdf, the
    // default) or "postgresql" (a server: SERVIDOR, PUERTO, NOMBRE, USUARIO, and SSL as libpq's
    // sslmode). Kept as written; the database password is never among them. SaveCfg writes a
    // key only when its value differs from the file's, or from the default when the file has
    // none, so a folder that keeps SQLite gets no [BASE] section.
    QByteArray Motor = "sqlite";
    QByteArray Servidor;
    QByteArray Puerto = "5432";
    QByteArray Nombre;
    QByteArray Usuario;
    QByteArray Ssl = "prefer";
    // SITIO: the site this folder's collectors stand at, when several folders share one
    // server; empty for the computer's host name (SiteName).
    QByteArray Sitio;
    QString SiteName() const;
    // MOTOR names PostgreSQL (any case, spaces around ignored).
    bool UsesServer() const;
    // MOTOR is one of the two engines.
    bool KnownEngine() const;
    // The server that SERVIDOR, PUERTO, NOMBRE, USUARIO and SSL name (whatever MOTOR says); a
    // PUERTO that is not a number gives port 0, which the server's Problem() refuses.
    DatabaseServer Server() const;

    // [PLANILLA] SEPARADOR: the column separator of the spreadsheet files (the report's CSV,
    // the tag base export): ";" (the default: what a spreadsheet set up for Spanish expects),
    // "," or "TAB"; any other value reads as the default. SaveCfg writes it only when it
    // differs from what the file says (or from the default when the file has no such key).
    char SeparadorPlanilla = ';';

    // [HORAS]: the rules of the worked hours (see HoursRules).
    HoursRules Horas;

    static const QByteArray kSection;
    static const QByteArray kPortsSection;
    static const QByteArray kBaseSection;
    static const QByteArray kSpreadsheetSection;

private:
    void setFreshValues();
    void readBase(const class IniFile& ini);
    void writeBase(class IniFile& ini) const;
    void writeSeparator(class IniFile& ini) const;

    void readFile();
    void writeAll(class IniFile& ini) const;
    // Takes what the file holds now for every setting not changed since it was last seen.
    void takeUnchangedFromDisk();
    void seen();

    QString m_file;
    QString m_error;
    QMap<int, QString> m_ports;
    // The settings as last loaded from or saved to m_file; none before the first.
    std::shared_ptr<const ClsCfgFile> m_seen;
    // RelojActivo while it counts as not changed here: SaveCfg then leaves the file's.
    qint16 m_unchangedSelection = 1;
};
