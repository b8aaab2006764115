/*
 * Implements a COM port as an unbuffered QIODevice on a synchronous Win32 handle. The setters
 * store line parameters, which open writes to the driver along with the timeouts; after that
 * reads, writes and byte counts go straight to the driver's queues. Failures in opening, reading,
 * writing or querying pass through fail, which records m_error and emits errorOccurred. That error
 * stays set until clearError, and waitForReadyRead gives up while it is.
 */
#include "transport/WinSerialPort.h"

#include <QDeadlineTimer>
#include <QSettings>
#include <QThread>

#include <algorithm>

#include <windows.h>

namespace {

HANDLE handleOf(void* h) { return static_cast<HANDLE>(h); }

WinSerialPort::SerialPortError openErrorOf(DWORD e)
{
    switch (e) {
    case ERROR_FILE_NOT_FOUND:
    // Windows answers "access denied" for a COM port that is already open elsewhere, so both codes
    // below end up as PermissionError.
    case ERROR_PATH_NOT_FOUND: return WinSerialPort::DeviceNotFoundError;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return WinSerialPort::PermissionError;
    default: return WinSerialPort::OpenError;
    }
}

QString systemText(DWORD e)
{
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, e, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString out = n ? QString::fromWCharArray(text, int(n)).trimmed() : QStringLiteral("error %1").arg(e);
    // FormatMessageW allocated this buffer, so it must go back through LocalFree, after the text
    // was copied into the QString.
    if (text) LocalFree(text);
    return out;
}

} // namespace

WinSerialPort::WinSerialPort(QObject* parent) : QIODevice(parent) {}

// The base destructor cannot reach this override any more, so the handle and the timer request
// have to be released here.
WinSerialPort::~WinSerialPort() { close(); }

QStringList WinSerialPort::AvailablePorts()
{
    // Every serial driver lists its ports here, plugged-in adapters included.
    QSettings map(QStringLiteral("HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM"), QSettings::NativeFormat);
    QStringList out;
    for (const QString& key : map.allKeys()) {
        const QString name = map.value(key).toString();
        if (!name.isEmpty() && !out.contains(name)) out << name;
    }
    std::sort(out.begin(), out.end(), [](const QString& a, const QString& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b; // COM2 before COM10
    });
    return out;
}

// Like the other line setters, it only stores the value while the port is closed, and open applies
// it; on an open port the whole set is written to the driver again.
bool WinSerialPort::setBaudRate(qint32 rate)
{
    if (rate <= 0) return false;
    m_baud = rate;
    return !isOpen() || applySettings();
}

bool WinSerialPort::setParity(Parity parity)
{
    m_parity = parity;
    return !isOpen() || applySettings();
}

bool WinSerialPort::setDataBits(DataBits bits)
{
    m_bits = bits;
    return !isOpen() || applySettings();
}

bool WinSerialPort::setStopBits(StopBits bits)
{
    m_stop = bits;
    return !isOpen() || applySettings();
}

// Nothing is stored: applySettings switches flow control off each time, so any other mode is
// refused.
bool WinSerialPort::setFlowControl(FlowControl flow) { return flow == NoFlowControl; }

void WinSerialPort::fail(SerialPortError error, unsigned long systemError) const
{
    // Recorded before the signal, so a directly connected slot already sees it through error().
    // The member is mutable and the object cast because const queries such as bytesAvailable can
    // also discover a lost port.
    m_error = error;
    auto* self = const_cast<WinSerialPort*>(this);
    self->setErrorString(systemText(DWORD(systemError)));
    emit self->errorOccurred(error);
}

bool WinSerialPort::open(OpenMode mode)
{
    if (isOpen()) return true;
    // "\\.\" reaches every port, also those past COM9 that the bare name does not.
    const QString path = QStringLiteral("\\\\.\\") + m_name;
    // Share mode 0 makes the port exclusive, and the absence of the overlapped flag makes ReadFile
    // and WriteFile return only when finished or timed out. The handle gets both directions
    // whatever `mode` says.
    const HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_READ | GENERIC_WRITE, 0,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        fail(openErrorOf(e), e);
        return false;
    }
    // Set before applySettings, which works on m_handle. The failure branch resets it to null, so
    // a later close does nothing.
    m_handle = h;
    COMMTIMEOUTS timeouts{};
    // The immediate return also depends on the two total read timeouts staying zero, as the empty
    // initializer leaves them.
    timeouts.ReadIntervalTimeout = MAXDWORD; // a read returns at once with what has arrived
    timeouts.WriteTotalTimeoutConstant = 5000;
    if (!SetCommTimeouts(h, &timeouts) || !applySettings()) {
        // Fetched before CloseHandle, which could overwrite the thread's last error.
        const DWORD e = GetLastError();
        CloseHandle(h);
        m_handle = nullptr;
        fail(OpenError, e);
        return false;
    }
    PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
    // Waits poll every millisecond: the system's timer has to tick that finely meanwhile.
    timeBeginPeriod(1);
    // Comes last because isOpen turns true here. Unbuffered keeps QIODevice from reading ahead, so
    // waiting bytes stay in the driver, where queued counts them and clear can drop them.
    return QIODevice::open(mode | QIODevice::Unbuffered);
}

void WinSerialPort::close()
{
    // The handle decides, so a repeated close returns here and timeEndPeriod runs once for each
    // successful open. QIODevice::close goes first, while the handle is still valid for slots of
    // aboutToClose.
    if (!m_handle) return;
    QIODevice::close();
    CloseHandle(handleOf(m_handle));
    m_handle = nullptr;
    timeEndPeriod(1);
}

bool WinSerialPort::applySettings()
{
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // Starts from the driver's current state, so the fields not assigned below keep their values.
    if (!GetCommState(handleOf(m_handle), &dcb)) return false;
    dcb.BaudRate = DWORD(m_baud);
    dcb.ByteSize = BYTE(m_bits);
    switch (m_parity) {
    case EvenParity: dcb.Parity = EVENPARITY; break;
    case OddParity: dcb.Parity = ODDPARITY; break;
    case SpaceParity: dcb.Parity = SPACEPARITY; break;
    case MarkParity: dcb.Parity = MARKPARITY; break;
    default: dcb.Parity = NOPARITY; break;
    }
    dcb.fParity = m_parity != NoParity;
    // The numbers of the two enumerations differ (OneAndHalfStop is 3, ONE5STOPBITS is 1), so they
    // are mapped instead of cast as the data bits are.
    dcb.StopBits = m_stop == TwoStop ? TWOSTOPBITS : m_stop == OneAndHalfStop ? ONE5STOPBITS : ONESTOPBIT;
    dcb.fBinary = TRUE;
    // No flow control; the DTR and RTS lines stay as the driver has them.
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    // These two modes let the driver toggle RTS by itself; they become a steady "on", while a line
    // that was plainly on or off is left alone.
    if (dcb.fRtsControl == RTS_CONTROL_HANDSHAKE || dcb.fRtsControl == RTS_CONTROL_TOGGLE)
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
    if (dcb.fDtrControl == DTR_CONTROL_HANDSHAKE) dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    // Zero bytes are kept; with this on, the driver would discard them from the received data.
    dcb.fNull = FALSE;
    dcb.fErrorChar = FALSE;
    // Otherwise a parity or framing error would block further reads and writes until
    // ClearCommError is called.
    dcb.fAbortOnError = FALSE;
    return SetCommState(handleOf(m_handle), &dcb) != 0;
}

qint64 WinSerialPort::queued() const
{
    if (!m_handle) return 0;
    DWORD errors = 0;
    COMSTAT status{};
    // Gives the input count and also resets the driver's error flags; the flags themselves are not
    // used.
    if (!ClearCommError(handleOf(m_handle), &errors, &status)) {
        // The port went away (an adapter pulled out).
        fail(ResourceError, GetLastError());
        return 0;
    }
    return qint64(status.cbInQue);
}

qint64 WinSerialPort::bytesAvailable() const { return QIODevice::bytesAvailable() + queued(); }

bool WinSerialPort::waitForReadyRead(int msecs)
{
    if (!isOpen()) return false;
    const QDeadlineTimer deadline(msecs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(msecs));
    for (;;) {
        // Checked before the error and the deadline, so bytes already there are reported even with
        // a zero timeout or an older error pending. If the port is lost, queued sets m_error and
        // the next test ends the loop.
        if (queued() > 0) {
            emit readyRead();
            return true;
        }
        if (m_error != NoError || deadline.hasExpired()) return false;
        Sleep(1);
    }
}

bool WinSerialPort::clear(Direction directions)
{
    if (!m_handle) return false;
    DWORD flags = 0;
    if (directions & Input) flags |= PURGE_RXCLEAR | PURGE_RXABORT;
    if (directions & Output) flags |= PURGE_TXCLEAR | PURGE_TXABORT;
    return PurgeComm(handleOf(m_handle), flags) != 0;
}

WinSerialPort::PinoutSignals WinSerialPort::pinoutSignals()
{
    PinoutSignals out = NoSignal;
    DWORD status = 0;
    if (!m_handle || !GetCommModemStatus(handleOf(m_handle), &status)) {
        // The empty set returned here looks the same as "no line asserted", so callers must check
        // error(), as FComm::openPort does.
        fail(m_handle ? UnknownError : NotOpenError, GetLastError());
        return out;
    }
    if (status & MS_CTS_ON) out |= ClearToSendSignal;
    if (status & MS_DSR_ON) out |= DataSetReadySignal;
    if (status & MS_RING_ON) out |= RingIndicatorSignal;
    if (status & MS_RLSD_ON) out |= DataCarrierDetectSignal;
    return out;
}

qint64 WinSerialPort::readData(char* data, qint64 maxSize)
{
    DWORD n = 0;
    // With the timeouts set in open, an empty queue yields success with n at 0; -1 is kept for
    // real failures.
    if (!ReadFile(handleOf(m_handle), data, DWORD(qMin<qint64>(maxSize, MAXDWORD)), &n, nullptr)) {
        fail(ReadError, GetLastError());
        return -1;
    }
    return qint64(n);
}

qint64 WinSerialPort::writeData(const char* data, qint64 maxSize)
{
    qint64 done = 0;
    while (done < maxSize) {
        DWORD n = 0;
        // A timed-out write can succeed with nothing taken, so n == 0 also ends the loop. If 6 of
        // 10 bytes went out before that, 6 is returned, and FComm::Output reports false because 6
        // is not 10.
        if (!WriteFile(handleOf(m_handle), data + done, DWORD(qMin<qint64>(maxSize - done, MAXDWORD)), &n, nullptr) ||
            n == 0) {
            fail(WriteError, GetLastError());
            return done > 0 ? done : -1;
        }
        done += n;
    }
    return done;
}
