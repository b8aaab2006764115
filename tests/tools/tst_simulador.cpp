/*
 * Drives a Simulador in the test's own process through real TCP sockets, UDP sockets and
 * pseudo-terminals, and compares the raw bytes it sends. A test fills in OpcionesSim, builds the
 * simulator, opens one link, writes host frames made by Host0 or Host6 and collects the answer
 * while the event loop runs, since both ends share that loop. Besides the bytes, the counters of
 * the simulator and its collector show what was taken in. Tests that expect kRespuestaA must pin
 * the clock to kAhora first, because that reply contains the time.
 */
#include "Simulador.h"
#include "TestSupport.h"

#include <QNetworkDatagram>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using TestSupport::Hex;

namespace {

const QDateTime kAhora(QDate(2024, 3, 15), QTime(8, 5, 30));

QByteArray Trama(const QByteArray& sinChecksum)
{
    quint8 x = 0;
    for (char c : sinChecksum)
        x ^= quint8(c);
    return sinChecksum + char(x);
}

// Builds a command for the models that use the text form: STX, R1, the command, ETX and the
// checksum. Host0("A") is six bytes long.
QByteArray Host0(const QByteArray& cmd)
{
    return Trama("\x02R1" + cmd + "\x03");
}

// Builds a model 6 command. The length byte counts STX, itself, the 01, the command and ETX but
// not the checksum, hence size plus 4: a one-byte command gives 5.
QByteArray Host6(const QByteArray& cmd)
{
    return Trama(QByteArray("\x02") + char(cmd.size() + 4) + "\x01" + cmd + "\x03");
}

// The 18 bytes are spelled out instead of built with Trama, so the simulator's checksum is
// compared with a fixed value. With the ACK in front the answer is 19 bytes, the number the tests
// wait for.
const QByteArray kRespuestaA = Hex("02 32 34 30 33 31 35 30 38 30 35 33 30 35 30 31 03 3A");

// Cards run from 1000000 upwards, so readings differ and keep their order. Entry i is the same for
// whatever n, which lets a test call this again to get the reading it expects.
QList<LecturaSim> Lecturas(int n)
{
    QList<LecturaSim> l;
    for (int i = 0; i < n; ++i)
        l.append(LecturaSim{"03150805", "01", QByteArray::number(1000000 + i)});
    return l;
}

// The host's end of a pseudo-terminal, read without blocking while the simulator runs.
class LadoHost
{
public:
    // O_NONBLOCK matters because the simulator runs in this same thread: a read that blocked would
    // stop the very side that has to answer.
    explicit LadoHost(const QString& ruta) { mFd = ::open(qPrintable(ruta), O_RDWR | O_NOCTTY | O_NONBLOCK); }
    ~LadoHost()
    {
        if (mFd >= 0) ::close(mFd);
    }
    bool Abierto() const { return mFd >= 0; }
    void Escribir(const QByteArray& b)
    {
        // A short write fails the test here, but QCOMPARE returns only from this method, not from
        // the caller.
        QCOMPARE(::write(mFd, b.constData(), size_t(b.size())), ssize_t(b.size()));
    }
    // Reads until n bytes came, the line hung up, or the wait gave up; *colgado tells a hang-up.
    QByteArray Leer(int n, bool* colgado = nullptr)
    {
        QByteArray r;
        QDeadlineTimer limite(5000);
        while (r.size() < n && !limite.hasExpired()) {
            // Gives the simulator its turn to read and write; without it nothing would arrive
            // until the deadline.
            QCoreApplication::processEvents();
            pollfd p{mFd, POLLIN, 0};
            // Waits at most a millisecond, so the event loop is served again soon. A hang-up also
            // wakes poll, although only POLLIN is requested.
            if (::poll(&p, 1, 1) <= 0) continue;
            char b[256];
            // Takes up to 256 bytes whatever n says, so the result can be longer than n and a
            // surplus byte shows up in the caller's comparison.
            const ssize_t k = ::read(mFd, b, sizeof b);
            if (k > 0) {
                r.append(b, k);
            } else if (k == 0 || (errno != EAGAIN && errno != EINTR)) {
                // An end of file or an error other than "try again" or "interrupted" counts as a
                // hang-up. Bytes read before it are still returned.
                if (colgado) *colgado = true;
                break;
            }
        }
        return r;
    }

private:
    int mFd = -1;
};

} // namespace

// Each test builds its own simulator and lets the system choose ports, so none depends on what
// another left behind.
class TestSimulador : public QObject
{
    Q_OBJECT

private slots:
    void tcp();
    void tcpReconexion();
    void tcpCorte_data();
    void tcpCorte();
    void udp_data();
    void udp();
    void udpPartirYJuntar_data();
    void udpPartirYJuntar();
    void udpSinAcuses();
    void pty();
    void ptyConQSerialPort();
    void ptyPasarela();
    void ptyCorte();
    void udpCorte();
    void ritmo();
    void ritmoUdp();
    void ruido();
    void errores();
};

void TestSimulador::tcp()
{
    TestSupport::FixedNow ahora(kAhora);
    OpcionesSim o;
    Simulador sim(o);
    QVERIFY(sim.EscucharTcp(0));
    QVERIFY(sim.Puerto() != 0);
    sim.CargarLecturas(Lecturas(3));
    QSignalSpy comandos(&sim, &Simulador::comandoRecibido);

    QTcpSocket host;
    host.connectToHost(QHostAddress::LocalHost, sim.Puerto());
    QVERIFY(host.waitForConnected(2000));
    host.write(Host0("A"));
    QByteArray r;
    QTRY_VERIFY((r += host.readAll()).size() >= 19);
    QCOMPARE(r.toHex(' '), (Hex("06") + kRespuestaA).toHex(' '));
    QCOMPARE(comandos.size(), 1);
    QCOMPARE(comandos.at(0).at(0).toByteArray(), QByteArray("A"));

    // Download: each reading after the host's ACK of the previous one.
    host.write(Hex("06") + Host0("0"));
    // The expected frame comes from the simulator's own TramaLectura, so what is tested here is
    // the order of readings and the wait for each ACK.
    QByteArray esperado = Hex("06") + sim.Colector().TramaLectura(Lecturas(3).at(0));
    r.clear();
    QTRY_VERIFY((r += host.readAll()).size() >= esperado.size());
    QCOMPARE(r, esperado);
    for (int i = 1; i < 3; ++i) {
        host.write(Hex("06"));
        esperado = sim.Colector().TramaLectura(Lecturas(3).at(i));
        r.clear();
        QTRY_VERIFY((r += host.readAll()).size() >= esperado.size());
        QCOMPARE(r, esperado);
    }
    host.write(Hex("06"));
    // One ACK for the reply to A plus one for each of the three readings makes four; the last one
    // must not bring a further reading.
    QTRY_COMPARE(sim.Colector().AcksRecibidos(), 4);
    QCOMPARE(sim.Colector().LecturasEnviadas(), 3);
}

void TestSimulador::tcpReconexion()
{
    TestSupport::FixedNow ahora(kAhora);
    Simulador sim(OpcionesSim{});
    QVERIFY(sim.EscucharTcp(0));
    QTcpSocket primero;
    primero.connectToHost(QHostAddress::LocalHost, sim.Puerto());
    QVERIFY(primero.waitForConnected(2000));
    primero.write(Host0("A").left(3)); // half a frame, then the host reconnects
    // Makes sure the half frame has left this socket before the second connection is opened.
    QTRY_COMPARE(primero.bytesToWrite(), 0);

    QTcpSocket segundo;
    segundo.connectToHost(QHostAddress::LocalHost, sim.Puerto());
    QVERIFY(segundo.waitForConnected(2000));
    // A new connection displaces the old one. The three bytes left over from it must not be joined
    // to the next command, or the A below would not be understood.
    QTRY_COMPARE(primero.state(), QAbstractSocket::UnconnectedState);
    segundo.write(Host0("A"));
    QByteArray r;
    QTRY_VERIFY((r += segundo.readAll()).size() >= 19);
    QCOMPARE(r, Hex("06") + kRespuestaA);
}

void TestSimulador::tcpCorte_data()
{
    QTest::addColumn<bool>("enMedio");
    QTest::newRow("tras la segunda lectura") << false;
    QTest::newRow("en medio de la segunda lectura") << true;
}

void TestSimulador::tcpCorte()
{
    QFETCH(bool, enMedio);
    OpcionesSim o;
    o.cortarTras = 2;
    o.cortarEnMedio = enMedio;
    Simulador sim(o);
    sim.CargarLecturas(Lecturas(5));
    QSignalSpy cortes(&sim, &Simulador::enlaceCortado);
    QVERIFY(sim.EscucharTcp(0));
    QTcpSocket host;
    host.connectToHost(QHostAddress::LocalHost, sim.Puerto());
    QVERIFY(host.waitForConnected(2000));
    host.write(Host0("0"));
    QByteArray r;
    // 21 bytes are the ACK and one 20-byte reading: STX, 2 of code, 8 of date, 7 of card, ETX and
    // checksum.
    QTRY_VERIFY((r += host.readAll()).size() >= 21);
    host.write(Hex("06"));
    QTRY_COMPARE(host.state(), QAbstractSocket::UnconnectedState);
    // What arrived before the disconnection stays readable in the socket's buffer.
    r += host.readAll();
    QByteArray segunda = sim.Colector().TramaLectura(Lecturas(5).at(1));
    // Of the 20 bytes, the last 10 are dropped: the cut falls after the first half of the frame.
    if (enMedio) segunda.chop(segunda.size() / 2);
    QCOMPARE(r, Hex("06") + sim.Colector().TramaLectura(Lecturas(5).at(0)) + segunda);
    QCOMPARE(cortes.size(), 1);

    // The server still takes a new connection, and the collector answers on it.
    QTcpSocket otra;
    otra.connectToHost(QHostAddress::LocalHost, sim.Puerto());
    QVERIFY(otra.waitForConnected(2000));
    otra.write(Host0("6"));
    QByteArray respuesta;
    QTRY_VERIFY(!(respuesta += otra.readAll()).isEmpty());
    QCOMPARE(respuesta, Hex("06"));
}

void TestSimulador::udp_data()
{
    QTest::addColumn<int>("prefijo");
    // The host below starts with FF in both rows, so the first row keeps the prefix and the second
    // makes the simulator answer with another.
    QTest::newRow("prefijo FF") << 0xFF;
    QTest::newRow("prefijo nuevo") << 0x7E;
}

void TestSimulador::udp()
{
    QFETCH(int, prefijo);
    TestSupport::FixedNow ahora(kAhora);
    OpcionesSim o;
    o.prefijoUdp = quint8(prefijo);
    Simulador sim(o);
    QVERIFY(sim.EscucharUdp(0));

    QUdpSocket host;
    QVERIFY(host.bind(QHostAddress::LocalHost, 0));
    host.writeDatagram(Hex("FF") + Host0("A"), QHostAddress::LocalHost, sim.Puerto());
    QList<QByteArray> recibidos;
    // The lambda empties the socket at each try and keeps what it got, so the datagrams may arrive
    // spread over several tries.
    QTRY_VERIFY([&] {
        while (host.hasPendingDatagrams())
            recibidos.append(host.receiveDatagram().data());
        return recibidos.size() >= 3;
    }());
    const QByteArray p(1, char(prefijo));
    // The converter's acknowledgement, then the collector's ACK and its reply.
    QCOMPARE(recibidos.at(0), p);
    QCOMPARE(recibidos.at(1), p + Hex("06"));
    QCOMPARE(recibidos.at(2), p + kRespuestaA);
    QCOMPARE(sim.UltimoPrefijoRecibido(), 0xFF);

    // The host adopts the prefix and acknowledges; a datagram holding only the prefix is not acknowledged
    // back.
    host.writeDatagram(p, QHostAddress::LocalHost, sim.Puerto());
    host.writeDatagram(p + Hex("06"), QHostAddress::LocalHost, sim.Puerto());
    QTRY_COMPARE(sim.Colector().AcksRecibidos(), 1);
    // Only the datagram with nothing but the prefix counts as an acknowledgement; the one that
    // also carries 06 counts as a collector ACK.
    QCOMPARE(sim.AcusesRecibidos(), 1);
    QCOMPARE(sim.UltimoPrefijoRecibido(), prefijo);
    QTRY_VERIFY(host.hasPendingDatagrams());
    QCOMPARE(host.receiveDatagram().data(), p); // the acknowledgement of the ACK datagram
    // A short pause gives an unwanted second acknowledgement time to arrive.
    QTest::qWait(20);
    QVERIFY(!host.hasPendingDatagrams());
}

void TestSimulador::udpPartirYJuntar_data()
{
    QTest::addColumn<int>("partir");
    QTest::addColumn<bool>("juntar");
    QTest::addColumn<int>("datagramas");
    QTest::newRow("una trama por datagrama") << 0 << false << 2;
    QTest::newRow("partida de a 5") << 5 << false << 5; // ACK, then 18 bytes in 5 + 5 + 5 + 3
    QTest::newRow("juntas") << 0 << true << 1;
}

void TestSimulador::udpPartirYJuntar()
{
    QFETCH(int, partir);
    QFETCH(bool, juntar);
    QFETCH(int, datagramas);
    TestSupport::FixedNow ahora(kAhora);
    OpcionesSim o;
    o.partirUdp = partir;
    o.juntarUdp = juntar;
    // Without the converter's own acknowledgements, the number of datagrams depends only on how
    // the reply is divided.
    o.acusesUdp = false;
    Simulador sim(o);
    QVERIFY(sim.EscucharUdp(0));
    QUdpSocket host;
    QVERIFY(host.bind(QHostAddress::LocalHost, 0));
    host.writeDatagram(Hex("FF") + Host0("A"), QHostAddress::LocalHost, sim.Puerto());
    QList<QByteArray> recibidos;
    QTRY_VERIFY([&] {
        while (host.hasPendingDatagrams())
            recibidos.append(host.receiveDatagram().data());
        return recibidos.size() >= datagramas;
    }());
    // Reaching the expected number is not enough: the pause lets surplus datagrams come in, and
    // the exact count is checked afterwards.
    QTest::qWait(20);
    while (host.hasPendingDatagrams())
        recibidos.append(host.receiveDatagram().data());
    QCOMPARE(recibidos.size(), datagramas);
    QByteArray flujo;
    for (const QByteArray& d : recibidos) {
        // Each piece carries the prefix again. Once it is removed, the pieces must add up to the
        // same byte stream in all three rows.
        QCOMPARE(d.front(), '\xFF');
        flujo += d.mid(1);
    }
    QCOMPARE(flujo, Hex("06") + kRespuestaA);
}

void TestSimulador::udpSinAcuses()
{
    OpcionesSim o;
    o.acusesUdp = false;
    o.silencioso = true;
    Simulador sim(o);
    QVERIFY(sim.EscucharUdp(0));
    QUdpSocket host;
    QVERIFY(host.bind(QHostAddress::LocalHost, 0));
    host.writeDatagram(Hex("FF") + Host0("A"), QHostAddress::LocalHost, sim.Puerto());
    // Waiting until the command is recorded shows that the silence which follows is not just a
    // datagram still on its way.
    QTRY_COMPARE(sim.Colector().Comandos().size(), 1);
    QTest::qWait(20);
    QVERIFY(!host.hasPendingDatagrams());
    QCOMPARE(sim.DatagramasEnviados(), 0);
}

void TestSimulador::pty()
{
    TestSupport::FixedNow ahora(kAhora);
    OpcionesSim o;
    o.modelo = 6;
    Simulador sim(o);
    sim.CargarLecturas(Lecturas(1));
    const QString ruta = sim.AbrirPty();
    QVERIFY2(!ruta.isEmpty(), qPrintable(sim.UltimoError()));
    QCOMPARE(sim.RutaPty(), ruta);

    LadoHost host(ruta);
    QVERIFY(host.Abierto());
    host.Escribir(Host6("\x04"));
    // The reply starts directly with its frame, without an ACK in front, which is why the clock
    // sits at offset 9.
    const QByteArray a = host.Leer(21);
    QCOMPARE(a.size(), 21);
    QCOMPARE(a.mid(9, 8), QByteArray("03150805")); // the clock at characters 10 to 17
    host.Escribir(Hex("06") + Host6("\x01"));
    const QByteArray l = host.Leer(30);
    QCOMPARE(l, sim.Colector().TramaLectura(Lecturas(1).at(0)));
}

void TestSimulador::ptyConQSerialPort()
{
    // The host opens and closes the port once per command: every open must work.
    TestSupport::FixedNow ahora(kAhora);
    Simulador sim(OpcionesSim{});
    const QString ruta = sim.AbrirPty();
    QVERIFY(!ruta.isEmpty());
    for (int vez = 0; vez < 3; ++vez) {
        QSerialPort puerto(ruta);
        puerto.setBaudRate(9600);
        QVERIFY2(puerto.open(QIODevice::ReadWrite), qPrintable(puerto.errorString()));
        // Discards bytes still in the port's buffers, so that r holds only the answer to this
        // round's command.
        puerto.clear();
        puerto.write(Host0("A"));
        QByteArray r;
        QTRY_VERIFY((r += puerto.readAll()).size() >= 19);
        QCOMPARE(r, Hex("06") + kRespuestaA);
        puerto.write(Hex("06"));
        // The ACK must leave before the port is closed. The wait also returns false when nothing
        // is left to send, hence the second condition.
        QVERIFY(puerto.waitForBytesWritten(1000) || puerto.bytesToWrite() == 0);
        puerto.close();
    }
    QTRY_COMPARE(sim.Colector().AcksRecibidos(), 3);
}

void TestSimulador::ptyPasarela()
{
    TestSupport::FixedNow ahora(kAhora);
    OpcionesSim o;
    o.pasarela = true;
    Simulador sim(o);
    LadoHost host(sim.AbrirPty());
    QVERIFY(host.Abierto());
    // The request ends in a NUL byte, which is added separately because a QByteArray made from a
    // literal stops at the first NUL.
    host.Escribir(QByteArray("connect\t10.1.2.3\t23") + QByteArray(1, '\0'));
    // The gateway's reply must be read before the command goes out, or it would be mixed with the
    // collector's answer.
    QCOMPARE(host.Leer(4), QByteArray("OK\r\n"));
    host.Escribir(Host0("A"));
    QCOMPARE(host.Leer(19), Hex("06") + kRespuestaA);
}

void TestSimulador::ptyCorte()
{
    OpcionesSim o;
    o.cortarTras = 1;
    Simulador sim(o);
    sim.CargarLecturas(Lecturas(3));
    QSignalSpy cortes(&sim, &Simulador::enlaceCortado);
    LadoHost host(sim.AbrirPty());
    QVERIFY(host.Abierto());
    host.Escribir(Host0("0"));
    bool colgado = false;
    // Asks for far more bytes than can come, so the read ends with the hang-up and not with a full
    // count.
    const QByteArray r = host.Leer(1000, &colgado);
    QVERIFY(colgado); // the port vanished under the host
    QCOMPARE(r, Hex("06") + sim.Colector().TramaLectura(Lecturas(3).at(0)));
    QCOMPARE(cortes.size(), 1);
}

void TestSimulador::udpCorte()
{
    OpcionesSim o;
    o.cortarTras = 1;
    o.acusesUdp = false;
    Simulador sim(o);
    sim.CargarLecturas(Lecturas(3));
    QSignalSpy cortes(&sim, &Simulador::enlaceCortado);
    QVERIFY(sim.EscucharUdp(0));
    QUdpSocket host;
    QVERIFY(host.bind(QHostAddress::LocalHost, 0));
    host.writeDatagram(Hex("FF") + Host0("0"), QHostAddress::LocalHost, sim.Puerto());
    QTRY_COMPARE(cortes.size(), 1);
    QList<QByteArray> recibidos;
    QTRY_VERIFY([&] {
        while (host.hasPendingDatagrams())
            recibidos.append(host.receiveDatagram().data());
        return recibidos.size() >= 2;
    }());
    // Entry 0 is the datagram with the ACK; the reading follows in its own.
    QCOMPARE(recibidos.at(1), Hex("FF") + sim.Colector().TramaLectura(Lecturas(3).at(0)));

    // A converter that lost power: no acknowledgement, no answer.
    host.writeDatagram(Hex("FF 06"), QHostAddress::LocalHost, sim.Puerto());
    host.writeDatagram(Hex("FF") + Host0("A"), QHostAddress::LocalHost, sim.Puerto());
    QTest::qWait(30);
    QVERIFY(!host.hasPendingDatagrams());
    // Still one command, the download: the A sent after the cut did not reach the collector.
    QCOMPARE(sim.Colector().Comandos().size(), 1);
}

void TestSimulador::ritmo()
{
    TestSupport::FixedNow ahora(kAhora);
    OpcionesSim o;
    o.baudios = 1200; // 19 bytes take about 160 ms: longer than one polling step of the wait below
    Simulador sim(o);
    sim.CargarLecturas(Lecturas(1));
    LadoHost host(sim.AbrirPty());
    QVERIFY(host.Abierto());
    host.Escribir(Host0("A"));
    // The reply leaves at the line's pace: part of it is still queued at first.
    QTRY_VERIFY(sim.Colector().Comandos().size() == 1);
    // Has to be checked before the host reads, since Leer runs the event loop until the whole
    // reply is out. At ten bits per byte, 190 bits at 1200 baud take 158 ms.
    QVERIFY(sim.Pendientes() > 0);
    QCOMPARE(host.Leer(19), Hex("06") + kRespuestaA);
    QTRY_COMPARE(sim.Pendientes(), 0);
}

void TestSimulador::ruido()
{
    // Silent but noisy: bytes keep coming and none of them is an ACK.
    OpcionesSim o;
    o.silencioso = true;
    o.ruidoMs = 2;
    Simulador sim(o);
    QVERIFY(sim.EscucharTcp(0));
    QTcpSocket host;
    host.connectToHost(QHostAddress::LocalHost, sim.Puerto());
    QVERIFY(host.waitForConnected(2000));
    host.write(Host0("A"));
    QByteArray r;
    QTRY_VERIFY((r += host.readAll()).size() >= 5);
    // The number of noise bytes depends on timing, so the expected string is made as long as what
    // arrived.
    QCOMPARE(r, QByteArray(r.size(), '?'));
    // The command is recorded although it gets no answer.
    QCOMPARE(sim.Colector().Comandos(), QList<QByteArray>{"A"});
}

void TestSimulador::errores()
{
    Simulador uno(OpcionesSim{});
    QVERIFY(uno.EscucharTcp(0));
    Simulador otro(OpcionesSim{});
    // The first simulator still holds the port, so listening must fail, and the error has to name
    // the port.
    QVERIFY(!otro.EscucharTcp(uno.Puerto()));
    QVERIFY(otro.UltimoError().contains(QString::number(uno.Puerto())));

    Simulador u1(OpcionesSim{});
    QVERIFY(u1.EscucharUdp(0));
    Simulador u2(OpcionesSim{});
    QVERIFY(!u2.EscucharUdp(u1.Puerto()));
    QVERIFY(!u2.UltimoError().isEmpty());
}

void TestSimulador::ritmoUdp()
{
    // Over UDP a datagram leaves whole, once the line could have carried all its bytes.
    TestSupport::FixedNow ahora(kAhora);
    OpcionesSim o;
    o.baudios = 600;
    o.acusesUdp = false;
    // Joins ACK and reply into one datagram, so all 19 bytes wait together: about 317 ms at 600
    // baud.
    o.juntarUdp = true;
    Simulador sim(o);
    QVERIFY(sim.EscucharUdp(0));
    QUdpSocket host;
    QVERIFY(host.bind(QHostAddress::LocalHost, 0));
    host.writeDatagram(Hex("FF") + Host0("A"), QHostAddress::LocalHost, sim.Puerto());
    QTRY_COMPARE(sim.Colector().Comandos().size(), 1);
    // The prefix is not part of the count: 19 bytes are pending, while the datagram that leaves
    // has 20.
    QCOMPARE(sim.Pendientes(), 19);
    QTRY_VERIFY(host.hasPendingDatagrams());
    QCOMPARE(host.receiveDatagram().data(), Hex("FF 06") + kRespuestaA);
    QCOMPARE(sim.Pendientes(), 0);
}

QTEST_GUILESS_MAIN(TestSimulador)
#include "tst_simulador.moc"
