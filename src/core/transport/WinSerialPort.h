#pragma once

#include <QIODevice>
#include <QStringList>

// A Windows COM port ("COM1", "COM12"...) through the Win32 communications API, with the part
// of QSerialPort's interface the serial link uses, so FComm drives it the same way on both
// systems. Reads never block (the port's read timeouts say "return what is there"); a wait
// polls the driver's input queue every millisecond.
class WinSerialPort : public QIODevice
{
    Q_OBJECT
public:
    enum Direction { Input = 1, Output = 2, AllDirections = Input | Output };
    enum Parity { NoParity = 0, EvenParity = 2, OddParity = 3, SpaceParity = 4, MarkParity = 5 };
    enum DataBits { Data5 = 5, Data6 = 6, Data7 = 7, Data8 = 8 };
    enum StopBits { OneStop = 1, OneAndHalfStop = 3, TwoStop = 2 };
    enum FlowControl { NoFlowControl, HardwareControl, SoftwareControl };
    enum PinoutSignal {
        NoSignal = 0x00,
        DataCarrierDetectSignal = 0x08,
        DataSetReadySignal = 0x10,
        RingIndicatorSignal = 0x20,
        ClearToSendSignal = 0x80,
    };
    Q_DECLARE_FLAGS(PinoutSignals, PinoutSignal)
    enum SerialPortError {
        NoError,
        DeviceNotFoundError,
        PermissionError,
        OpenError,
        WriteError,
        ReadError,
        ResourceError,
        UnsupportedOperationError,
        UnknownError,
        TimeoutError,
        NotOpenError
    };
    Q_ENUM(SerialPortError)

    explicit WinSerialPort(QObject* parent = nullptr);
    ~WinSerialPort() override;

    // The COM port names this computer has now (from the system's device map), sorted.
    static QStringList AvailablePorts();

    void setPortName(const QString& name) { m_name = name; }
    QString portName() const { return m_name; }
    bool setBaudRate(qint32 rate);
    bool setParity(Parity parity);
    bool setDataBits(DataBits bits);
    bool setStopBits(StopBits bits);
    bool setFlowControl(FlowControl flow);

    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    bool waitForReadyRead(int msecs) override;
    bool flush() { return isOpen(); }
    bool clear(Direction directions = AllDirections);
    PinoutSignals pinoutSignals();

    SerialPortError error() const { return m_error; }
    void clearError() { m_error = NoError; }

signals:
    void errorOccurred(WinSerialPort::SerialPortError error);

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    bool applySettings();
    void fail(SerialPortError error, unsigned long systemError) const;
    qint64 queued() const;

    void* m_handle = nullptr; // HANDLE; null while closed
    QString m_name;
    qint32 m_baud = 9600;
    Parity m_parity = NoParity;
    DataBits m_bits = Data8;
    StopBits m_stop = OneStop;
    mutable SerialPortError m_error = NoError;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(WinSerialPort::PinoutSignals)
