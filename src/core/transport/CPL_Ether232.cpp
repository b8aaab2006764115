/*
 * Carries a byte stream in UDP datagrams, each led by a prefix byte. Iniciar has to bind the
 * socket first, because sending and receiving do nothing on an unbound one. UDP_IsData fetches the
 * next datagram once the buffered payload is used up, and UDP_Get hands that payload out byte by
 * byte. The two share mPos and mLen: the payload is spent when mPos passes mLen.
 */
#include "transport/CPL_Ether232.h"

#include "transport/ResultCode.h"

#include <QHostInfo>
#include <QNetworkDatagram>
#include <QUdpSocket>

namespace {
// A literal address needs no lookup; a host name blocks the calling thread until the lookup ends.
// The result is a null address when nothing is found.
QHostAddress resolve(const QByteArray& name)
{
    QHostAddress a;
    if (a.setAddress(QString::fromLatin1(name.trimmed()))) return a;
    const QHostInfo info = QHostInfo::fromName(QString::fromLatin1(name.trimmed()));
    return info.addresses().isEmpty() ? QHostAddress() : info.addresses().first();
}
} // namespace

bool CPL_Ether232::Iniciar(QUdpSocket* pWs, const QByteArray& pAddr, qint32 PLocal, qint32 pRemote)
{
    mSocket = pWs;
    mPos = 1;
    mLen = 0;
    m_error.clear();
    if (!mSocket) return false;
    // Releases the port of an earlier call. If a later step fails, the socket stays unbound and
    // every send returns false.
    mSocket->abort();
    if (PLocal < 0 || PLocal > 65535 || pRemote < 0 || pRemote > 65535) {
        m_error = QStringLiteral("los puertos UDP %1 y %2 no son válidos (0 a 65535)").arg(PLocal).arg(pRemote);
        return false;
    }
    m_remoteHost = resolve(pAddr);
    m_remotePort = quint16(pRemote);
    if (m_remoteHost.isNull()) {
        // Nowhere to send to.
        m_error = pAddr.trimmed().isEmpty()
                      ? QStringLiteral("el adquisidor no tiene dirección de red")
                      : QStringLiteral("no se encuentra la dirección %1").arg(QString::fromLatin1(pAddr.trimmed()));
        return false;
    }
    m_prefix = 0xFF;
    // The local address must suit the remote one's family, or the socket could not send to it.
    const QHostAddress any = m_remoteHost.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress::Any
                                                                                      : QHostAddress::AnyIPv4;
    if (mSocket->bind(any, quint16(PLocal))) return true;
    m_error = QStringLiteral("no se pudo usar el puerto UDP local %1: %2").arg(PLocal).arg(mSocket->errorString());
    return false;
}

bool CPL_Ether232::UDP_Send(const QByteArray& pCmd)
{
    if (!Bound() || m_remoteHost.isNull()) return false;
    const QByteArray datagram = char(m_prefix) + pCmd;
    // True means the whole datagram was handed to the system, not that it arrived.
    return mSocket->writeDatagram(datagram, m_remoteHost, m_remotePort) == datagram.size();
}

bool CPL_Ether232::Bound() const { return mSocket && mSocket->state() == QAbstractSocket::BoundState; }

void CPL_Ether232::ReadDatagram()
{
    mLen = 0;
    mPos = 1;
    if (!Bound() || !mSocket->hasPendingDatagrams()) return;
    const QNetworkDatagram d = mSocket->receiveDatagram();
    if (!d.isValid()) return;
    const QByteArray data = d.data();
    // The converter may restart with another prefix; from now on we speak its one.
    if (!data.isEmpty() && quint8(data[0]) != m_prefix) m_prefix = quint8(data[0]);
    // Sent after the prefix update, so the acknowledgement already carries the new prefix.
    UDP_Send({});
    // A datagram with nothing after its prefix leaves mLen at 0: it is acknowledged but counts as
    // no data.
    mBuffer = data.mid(1);
    mLen = qint32(mBuffer.size());
}

qint32 CPL_Ether232::UDP_IsData()
{
    // With a payload of three bytes, mPos is 4 after the last one; only then is the next datagram
    // read.
    if (mPos > mLen) mLen = 0;
    if (mLen != 0) return mLen;
    ReadDatagram();
    return mLen;
}

QByteArray CPL_Ether232::UDP_Get()
{
    if (mPos > mLen) return {};
    return mBuffer.mid(mPos++ - 1, 1);
}

qint16 CPL_Ether232::UDP_Open()
{
    // Forgets the buffered payload but leaves datagrams waiting in the socket. The next UDP_IsData
    // sees mLen at 0 and reads one, which sets mPos back to 1.
    mPos = 0;
    mLen = 0;
    return ResultCode::Success;
}

qint16 CPL_Ether232::UDP_Close()
{
    mPos = 0;
    mLen = 0;
    return 0;
}

// Empties the queue through ReadDatagram, so the discarded datagrams are still acknowledged.
qint16 CPL_Ether232::UDP_ClearRXBuf()
{
    while (Bound() && mSocket->hasPendingDatagrams()) ReadDatagram();
    // With the queue empty, this call only resets mLen and mPos, so the last discarded payload is
    // not handed out.
    ReadDatagram();
    return 0;
}

qint16 CPL_Ether232::PL_Close()
{
    // The converter needs no closing; bytes still buffered wait for the next clear.
    return ResultCode::Success;
}

void CPL_Ether232::PL_WaitForData(int maxUs)
{
    if (!mSocket) return PhysicalLink::PL_WaitForData(maxUs);
    QUdpSocket* s = mSocket;
    // The condition asks the socket alone; bytes still in mBuffer do not count.
    WaitOn(s, Bound(), maxUs, [s]() { return s->hasPendingDatagrams(); });
}
