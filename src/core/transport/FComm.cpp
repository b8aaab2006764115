/*
 * Keeps one serial port and two sockets for the link classes, and does the opening, reading and
 * writing of the serial one itself. SetPort only stores the line; OpenPort turns its number into a
 * device path, checks the settings text, applies it and opens, answering with a ResultCode and
 * leaving the wording in m_error. Output, Input, InCount and DiscardInput then work on the open
 * port and give false, empty, zero or nothing when it is closed. The sockets are created and
 * aborted here but driven by their users.
 */
#include "transport/FComm.h"

#include "transport/ResultCode.h"

#ifdef Q_OS_WIN
#include "transport/WinSerialPort.h"
#else
#include <QSerialPort>
#endif
#include <QTcpSocket>
#include <QUdpSocket>

FComm::FComm()
    : m_port(std::make_unique<SerialPort>())
    , m_udp(std::make_unique<QUdpSocket>())
    , m_tcp(std::make_unique<QTcpSocket>())
{
    // A port that vanishes (adapter pulled, pty master gone) keeps signalling readable and
    // failing the read; closing it turns the rest of the exchange into a plain timeout.
    QObject::connect(
        m_port.get(), &SerialPort::errorOccurred, m_port.get(),
        [this](SerialPort::SerialPortError e) {
            // Runs queued, after the port call that reported the error has returned, so the port
            // is never closed underneath its own read. Several errors may be queued before the
            // first is handled, hence the isOpen test.
            if ((e == SerialPort::ResourceError || e == SerialPort::ReadError) && m_port->isOpen())
                m_port->close();
        },
        Qt::QueuedConnection);
}

FComm::~FComm()
{
    if (m_port->isOpen()) m_port->close();
    // abort drops a connection at once instead of waiting for unsent data, so destruction does not
    // linger on a dead peer.
    m_tcp->abort();
    m_udp->abort();
}

void FComm::SetPortResolver(PortResolver resolver) { m_resolver = std::move(resolver); }

QString FComm::DefaultDevice(int comNumber)
{
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(comNumber);
#else
    // Device names count from 0 and COM numbers from 1: COM3 becomes /dev/ttyS2.
    return QStringLiteral("/dev/ttyS%1").arg(comNumber - 1);
#endif
}

QString FComm::devicePath(int comNumber) const
{
    // An empty path means "no such port"; openPort and SetPortOpen both refuse on it, so neither
    // the resolver nor DefaultDevice is asked about zero or negative numbers.
    if (comNumber < 1) return {};
    return m_resolver ? m_resolver(comNumber) : DefaultDevice(comNumber);
}

void FComm::SetPort(const QByteArray& pTelefono, qint16 pPuerto, const QByteArray& pVelocidad)
{
    m_telefono = pTelefono.trimmed();
    m_puerto = pPuerto;
    m_velocidad = pVelocidad.trimmed();
}

qint16 FComm::OpenPort()
{
    // Cleared first so that a text from an earlier attempt cannot survive a success. The generic
    // Reason fills in only where openPort set nothing more exact, as on the modem path.
    m_error.clear();
    const qint16 rc = openPort();
    if (rc != ResultCode::Success && m_error.isEmpty()) m_error = ResultCode::Reason(rc);
    return rc;
}

// Reads the port's current error, so it has to be called before anything clears it or starts
// another operation on the port.
QString FComm::portError(const QString& path) const
{
    const QString shown = QStringLiteral("%1 (%2)").arg(QStringLiteral("COM%1").arg(m_commPort), path);
    switch (m_port->error()) {
    case SerialPort::PermissionError:
        return QStringLiteral("no se pudo abrir el puerto %1: permiso denegado (el usuario no puede leer ni "
                              "escribir en él, o ya lo tiene abierto otro programa)")
            .arg(shown);
    case SerialPort::DeviceNotFoundError:
        return QStringLiteral("no se pudo abrir el puerto %1: no existe en esta computadora").arg(shown);
    case SerialPort::OpenError:
        return QStringLiteral("no se pudo abrir el puerto %1: ya está abierto").arg(shown);
    case SerialPort::UnsupportedOperationError:
        return QStringLiteral("el puerto %1 no acepta la velocidad %2").arg(shown, QString::fromLatin1(m_velocidad));
    case SerialPort::NoError:
        return QStringLiteral("no se pudo abrir el puerto %1").arg(shown);
    default:
        return QStringLiteral("no se pudo abrir el puerto %1: %2").arg(shown, m_port->errorString());
    }
}

qint16 FComm::openPort()
{
    if (!m_telefono.isEmpty()) {
        // A modem line is opened and dialled elsewhere; here it only has to carry CTS.
        if (!m_port->isOpen()) return ResultCode::Failure;
        // An old error is wiped so that the test after pinoutSignals reflects that call alone;
        // otherwise a failed query and a line without CTS could not be told apart.
        m_port->clearError();
        const auto signals_ = m_port->pinoutSignals();
        if (m_port->error() != SerialPort::NoError) return ResultCode::Failure;
        return (signals_ & SerialPort::ClearToSendSignal) ? ResultCode::Success : ResultCode::NoCarrier;
    }
    // A direct port that is already open is kept as it is: a line newly given to SetPort takes
    // effect only after ClosePort.
    if (m_port->isOpen()) return ResultCode::Success;

    m_commPort = m_puerto;
    // A speed of "9600" becomes "9600,n,8,1". Since four parts are required, a stored speed that
    // itself holds a comma is refused too.
    if (!SetSettings(m_velocidad + ",n,8,1")) {
        m_error = QStringLiteral("la velocidad «%1» no es un número de baudios").arg(QString::fromLatin1(m_velocidad));
        return ResultCode::Failure;
    }
    const QString path = devicePath(m_commPort);
    if (path.isEmpty()) {
        m_error = QStringLiteral("el puerto COM%1 no corresponde a ningún puerto serie de esta computadora").arg(m_commPort);
        return ResultCode::Failure;
    }
    m_port->clearError();
    if (!SetPortOpen(true)) {
        m_error = portError(path);
        // NoError here relies on the clearError before the attempt: the port stayed closed yet
        // reported nothing, which callers get as -300 instead of -200.
        return m_port->error() == SerialPort::NoError ? ResultCode::PortNotOpened : ResultCode::Failure;
    }
    return ResultCode::Success;
}

void FComm::ClosePort()
{
    if (m_telefono.isEmpty() && m_port->isOpen()) m_port->close();
}

bool FComm::PortOpen() const { return m_port->isOpen(); }

bool FComm::SetPortOpen(bool open)
{
    if (!open) {
        if (m_port->isOpen()) m_port->close();
        return true;
    }
    if (m_port->isOpen()) return true;
    const QString path = devicePath(m_commPort);
    if (path.isEmpty()) return false;
    m_port->setPortName(path);
    // On a closed port the setters just store their values and the open puts them into effect, so
    // a value refused here stops the attempt before the device is touched.
    if (!applySettings()) return false;
    // Flow control and the modem lines are left as the driver has them.
    m_port->setFlowControl(SerialPort::NoFlowControl);
    if (!m_port->open(QIODevice::ReadWrite)) return false;
    return m_port->isOpen();
}

void FComm::SetCommPort(qint16 port) { m_commPort = port; }

// Checks all four parts before storing, so a refused text leaves the previous settings in force
// and applySettings can index and convert m_settings without checks of its own.
bool FComm::SetSettings(const QByteArray& settings)
{
    const QList<QByteArray> parts = settings.split(',');
    if (parts.size() != 4) return false;
    bool ok = false;
    const int speed = parts[0].trimmed().toInt(&ok);
    if (!ok || speed <= 0) return false;
    const QByteArray parity = parts[1].trimmed().toLower();
    if (parity.size() != 1 || !QByteArray("neoms").contains(parity[0])) return false;
    const int bits = parts[2].trimmed().toInt(&ok);
    if (!ok || bits < 5 || bits > 8) return false;
    const QByteArray stop = parts[3].trimmed();
    if (stop != "1" && stop != "1.5" && stop != "2") return false;
    m_settings = settings;
    // An open port takes the new settings immediately; a closed one gets them from SetPortOpen.
    return m_port->isOpen() ? applySettings() : true;
}

bool FComm::applySettings()
{
    const QList<QByteArray> parts = m_settings.split(',');
    const int speed = parts[0].trimmed().toInt();
    SerialPort::Parity parity = SerialPort::NoParity;
    switch (parts[1].trimmed().toLower().at(0)) {
    case 'e': parity = SerialPort::EvenParity; break;
    case 'o': parity = SerialPort::OddParity; break;
    case 'm': parity = SerialPort::MarkParity; break;
    case 's': parity = SerialPort::SpaceParity; break;
    default: break;
    }
    const auto bits = SerialPort::DataBits(parts[2].trimmed().toInt());
    const QByteArray stop = parts[3].trimmed();
    const auto stopBits = stop == "2" ? SerialPort::TwoStop
                          : stop == "1.5" ? SerialPort::OneAndHalfStop
                                          : SerialPort::OneStop;
    return m_port->setBaudRate(speed) && m_port->setParity(parity) && m_port->setDataBits(bits)
           && m_port->setStopBits(stopBits);
}

// Zero means no limit, and negative lengths are folded into it. With 1, each Input call returns at
// most one byte and the rest waits for the next call.
void FComm::SetInputLen(qint16 len) { m_inputLen = len < 0 ? 0 : len; }

qint32 FComm::InCount() const { return m_port->isOpen() ? qint32(m_port->bytesAvailable()) : 0; }

void FComm::DiscardInput()
{
    if (!m_port->isOpen()) return;
    m_port->clear(SerialPort::Input);
    m_port->readAll(); // what Qt had buffered already
}

bool FComm::Output(const QByteArray& bytes)
{
    if (!m_port->isOpen()) return false;
    // A partly accepted write counts as failure, though the accepted bytes may still go out. True
    // means the bytes were taken over, not that the other end received them.
    if (m_port->write(bytes) != bytes.size()) return false;
    m_port->flush(); // hand it to the driver now rather than at the next event-loop pass
    return true;
}

QByteArray FComm::Input()
{
    if (!m_port->isOpen()) return {};
    return m_inputLen > 0 ? m_port->read(m_inputLen) : m_port->readAll();
}
