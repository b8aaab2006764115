#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

#ifdef Q_OS_WIN
// No Qt serial-port module there: COM ports through the Win32 API, with the same interface.
class WinSerialPort;
using SerialPort = WinSerialPort;
#else
class QSerialPort;
using SerialPort = QSerialPort;
#endif
class QTcpSocket;
class QUdpSocket;

// Host of the three carriers: the serial port (with the serial members of the link) and
// the two sockets the network links drive. No window: only the carriers matter.
class FComm
{
public:
    FComm();
    ~FComm();
    FComm(const FComm&) = delete;
    FComm& operator=(const FComm&) = delete;

    // Port number n ("COMn") to a device path. The program maps it through the settings file.
    using PortResolver = std::function<QString(int)>;
    void SetPortResolver(PortResolver resolver);
    static QString DefaultDevice(int comNumber);

    // Stores the line; nothing is opened.
    void SetPort(const QByteArray& pTelefono, qint16 pPuerto, const QByteArray& pVelocidad);
    // -100 open (or modem line with CTS), -300 refused without error, -500 modem without
    // CTS, -200 any error of the port.
    qint16 OpenPort();
    // Direct lines only: a modem line stays as the dialer left it.
    void ClosePort();

    const QByteArray& mTelefono() const { return m_telefono; }
    qint16 mPuerto() const { return m_puerto; }
    const QByteArray& mVelocidad() const { return m_velocidad; }

    // The serial control itself, as the link and the direct members use it.
    bool PortOpen() const;
    // Opens with the current port number and settings; false when it did not open.
    bool SetPortOpen(bool open);
    void SetCommPort(qint16 port);
    // "9600,n,8,1": speed, parity (n e o m s), data bits, stop bits. False when unreadable.
    bool SetSettings(const QByteArray& settings);
    void SetInputLen(qint16 len);
    qint32 InCount() const;
    void DiscardInput();
    bool Output(const QByteArray& bytes);
    QByteArray Input();

    // Why the port did not open at the last OpenPort, in the operator's words; empty when it did.
    const QString& LastError() const { return m_error; }

    SerialPort* Port() { return m_port.get(); }
    QUdpSocket& WSock() { return *m_udp; }
    QTcpSocket& WsTCP() { return *m_tcp; }

private:
    bool applySettings();
    qint16 openPort();
    // The port's refusal in the operator's words.
    QString portError(const QString& path) const;
    QString devicePath(int comNumber) const;

    std::unique_ptr<SerialPort> m_port;
    std::unique_ptr<QUdpSocket> m_udp;
    std::unique_ptr<QTcpSocket> m_tcp;
    PortResolver m_resolver;

    QByteArray m_telefono;
    qint16 m_puerto = 0;
    QByteArray m_velocidad;
    QString m_error;

    // The serial control's own properties.
    qint16 m_commPort = 1;
    QByteArray m_settings = "9600,n,8,1";
    qint16 m_inputLen = 0;
};
