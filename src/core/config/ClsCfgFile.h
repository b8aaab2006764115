#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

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
    qint16 SaveCfg();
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

    static const QByteArray kSection;
    static const QByteArray kPortsSection;

private:
    void setFreshValues();

    QString m_file;
    QString m_error;
    QMap<int, QString> m_ports;
};
