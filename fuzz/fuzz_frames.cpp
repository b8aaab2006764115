// Arbitrary byte streams from a collector: the frame receiver and the reading parser must
// never crash, never store a frame over 50 bytes, and every reading they keep must have the
// fixed RawReading layout up to the reader code.
#include "protocol/ClsKairon.h"
#include "transport/PhysicalLink.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>

namespace {

// Serves the fuzz input as the collector's bytes. When it runs dry the engine is asked to
// stop, so a wait ends at once instead of sitting out a timeout.
class StreamLink : public PhysicalLink
{
public:
    QByteArray incoming;
    ClsKairon* engine = nullptr;

    qint16 PL_Open() override { return -100; }
    qint16 PL_Close() override { return -100; }
    qint16 PL_ClearRXBuf() override { return 0; } // the whole input is the reply stream
    qint16 PL_SetInputLen(qint16 len) override
    {
        m_len = len;
        return 0;
    }
    bool PL_SendBuffer(const QByteArray& b) override
    {
        // After a NAK the engine pauses before the next attempt: stop there too.
        if (b == "\x15" && engine) engine->SetCancel(1);
        return true;
    }
    qint32 PL_IsData() override
    {
        if (incoming.isEmpty() && engine) engine->SetCancel(1);
        return qint32(incoming.size());
    }
    QByteArray PL_GetBuff() override
    {
        const QByteArray piece = m_len > 0 ? incoming.left(m_len) : incoming;
        incoming.remove(0, piece.size());
        return piece;
    }

private:
    qint16 m_len = 1;
};

QCoreApplication* App()
{
    static int argc = 1;
    static char name[] = "fuzz_frames";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return app;
}

bool Digits(const QByteArray& s)
{
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    App();
    if (size < 1) return 0;
    const qint16 models[] = {0, 2, 6, 4};
    const qint16 model = models[data[0] & 3];
    const bool readings = data[0] & 4;

    StreamLink link;
    link.incoming = QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    ClsKairon k(link);
    link.engine = &k;
    k.SetTimeRecorder("1", model, "COM1", "9600", "", 1, "", 0, 0, 0, 0);
    k.SetTimeOut(1);

    for (int i = 0; i < 200 && !link.incoming.isEmpty(); ++i) {
        k.SetCancel(0);
        if (readings) {
            k.Record_Process(2);
        } else {
            k.Alarm_Process(2);
        }
    }

    for (int i = 0; i < k.AlarmCount; ++i) {
        const QByteArray f = k.Alarm_Get(i);
        if (f.size() > 50 || f.size() < 3 || f[0] != '\x02' || ClsKairon::L_CheckORex(f) != 0) std::abort();
    }
    if (k.RegCountErr > k.RegCount) std::abort();
    for (int i = 0; i < k.RegCount; ++i) {
        const QByteArray r = k.Record_Get(i);
        // Flag, year, four fixed two-character fields, "0", the device number and the reader.
        if (r.size() < 17 || (r[0] != '0' && r[0] != '1') || !Digits(r.mid(1, 4)) || r[13] != '0' || r[14] != '1')
            std::abort();
        if (r[0] == '0' && !Digits(r.mid(5, 8) + r.mid(17))) std::abort();
    }
    return 0;
}
