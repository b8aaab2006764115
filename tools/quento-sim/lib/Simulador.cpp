#include "Simulador.h"

#include <QNetworkDatagram>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#ifdef Q_OS_WIN
#include <io.h>
#else
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

Simulador::Simulador(const OpcionesSim& opciones, QObject* parent) : QObject(parent), mColector(opciones)
{
    mRitmo.setTimerType(Qt::PreciseTimer);
    mRitmo.setInterval(1);
    connect(&mRitmo, &QTimer::timeout, this, &Simulador::Bombear);
    connect(&mRuido, &QTimer::timeout, this, &Simulador::Ruido);
    mInundacion.setInterval(2);
    connect(&mInundacion, &QTimer::timeout, this, &Simulador::Inundar);
    mEsperaCorte.setInterval(2);
    connect(&mEsperaCorte, &QTimer::timeout, this, &Simulador::CortarCuandoLeyo);
    mReloj.start();
}

Simulador::~Simulador()
{
    Cerrar();
}

bool Simulador::EscucharTcp(quint16 puerto, const QHostAddress& direccion)
{
    Cerrar();
    mServidor = new QTcpServer(this);
    if (!mServidor->listen(direccion, puerto)) {
        mError =
            QStringLiteral("no se puede escuchar en TCP %1: %2").arg(puerto).arg(mServidor->errorString());
        delete mServidor;
        mServidor = nullptr;
        return false;
    }
    connect(mServidor, &QTcpServer::newConnection, this, &Simulador::NuevaConexion);
    mPuerto = mServidor->serverPort();
    Empezar(Medio::Tcp);
    return true;
}

bool Simulador::EscucharUdp(quint16 puerto, const QHostAddress& direccion)
{
    Cerrar();
    mUdp = new QUdpSocket(this);
    if (!mUdp->bind(direccion, puerto, QAbstractSocket::DontShareAddress)) {
        mError = QStringLiteral("no se puede escuchar en UDP %1: %2").arg(puerto).arg(mUdp->errorString());
        delete mUdp;
        mUdp = nullptr;
        return false;
    }
    connect(mUdp, &QUdpSocket::readyRead, this, &Simulador::LeerUdp);
    mPuerto = mUdp->localPort();
    Empezar(Medio::Udp);
    return true;
}

QString Simulador::AbrirPty()
{
    Cerrar();
#ifdef Q_OS_WIN
    // Windows has no pseudo-terminals: there the simulator serves TCP and UDP only.
    mError = QStringLiteral("Windows no tiene pseudoterminales: use --tcp o --udp");
    return {};
#else
    char nombre[256] = {};
    if (::openpty(&mMaestro, &mEsclavo, nombre, nullptr, nullptr) != 0) {
        mError = QStringLiteral("no se puede crear el pseudoterminal: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
        mMaestro = mEsclavo = -1;
        return {};
    }
    // Raw line, so nothing echoes or translates before the host sets its own modes. The
    // slave stays open here: with no one holding it the master would report hang-ups.
    termios modos{};
    if (::tcgetattr(mEsclavo, &modos) == 0) {
        ::cfmakeraw(&modos);
        ::tcsetattr(mEsclavo, TCSANOW, &modos);
    }
    ::fcntl(mMaestro, F_SETFL, ::fcntl(mMaestro, F_GETFL) | O_NONBLOCK);
    ::fcntl(mMaestro, F_SETFD, FD_CLOEXEC);
    ::fcntl(mEsclavo, F_SETFD, FD_CLOEXEC);
    mNotificador = new QSocketNotifier(mMaestro, QSocketNotifier::Read, this);
    connect(mNotificador, &QSocketNotifier::activated, this, &Simulador::LeerPty);
    mRutaPty = QString::fromLocal8Bit(nombre);
    Empezar(Medio::Pty);
    return mRutaPty;
#endif
}

void Simulador::Empezar(Medio medio)
{
    mMedio = medio;
    if (mColector.Opciones().ruidoMs > 0) mRuido.start(mColector.Opciones().ruidoMs);
    if (mColector.Opciones().inundar) mInundacion.start();
}

void Simulador::Inundar()
{
    // Whenever what was sent has left, more: the line never goes quiet, yet nothing piles up
    // while the host does not read.
    const bool alguien = (mMedio == Medio::Tcp && mCliente) || (mMedio == Medio::Udp && mUdpPuertoRemoto != 0) ||
                         (mMedio == Medio::Pty && mMaestro >= 0);
    if (alguien && mColector.Balbucea() && mCola.isEmpty() && !mCortePendiente)
        Encolar({mColector.Inundacion(32)});
}

void Simulador::Ruido()
{
    // Only between frames, and only once someone is there to hear it.
    const bool alguien = (mMedio == Medio::Tcp && mCliente) ||
                         (mMedio == Medio::Udp && mUdpPuertoRemoto != 0) ||
                         (mMedio == Medio::Pty && mMaestro >= 0);
    if (alguien && mCola.isEmpty() && !mCortePendiente) Encolar({QByteArrayLiteral("?")});
}

void Simulador::Cerrar()
{
    mRitmo.stop();
    mRuido.stop();
    mInundacion.stop();
    mEsperaCorte.stop();
    mCola.clear();
    mEscritosCabeza = 0;
    mCortePendiente = false;
    if (mCliente) {
        mCliente->disconnect(this);
        mCliente->abort();
        mCliente->deleteLater();
        mCliente = nullptr;
    }
    delete mServidor;
    mServidor = nullptr;
    delete mUdp;
    mUdp = nullptr;
    delete mNotificador;
    mNotificador = nullptr;
    if (mMaestro >= 0) ::close(mMaestro);
    if (mEsclavo >= 0) ::close(mEsclavo);
    mMaestro = mEsclavo = -1;
    mMedio = Medio::Ninguno;
}

qint64 Simulador::Pendientes() const
{
    qint64 n = -mEscritosCabeza;
    for (const QByteArray& pieza : mCola)
        n += pieza.size();
    return n;
}

void Simulador::Entrada(const QByteArray& bytes)
{
    const int antes = mColector.Comandos().size();
    const QList<QByteArray> piezas = mColector.Recibir(bytes);
    const bool corte = mColector.TomarCorte();
    Encolar(piezas);
    if (corte) {
        mCortePendiente = true;
        Bombear();
    }
    const QList<QByteArray>& comandos = mColector.Comandos();
    for (int i = antes; i < comandos.size(); ++i)
        emit comandoRecibido(comandos.at(i));
}

void Simulador::Encolar(const QList<QByteArray>& piezas)
{
    QList<QByteArray> unidades;
    const OpcionesSim& o = mColector.Opciones();
    if (mMedio == Medio::Udp && o.juntarUdp) {
        QByteArray todo;
        for (const QByteArray& p : piezas)
            todo += p;
        if (!todo.isEmpty()) unidades.append(todo);
    } else if (mMedio == Medio::Udp && o.partirUdp > 0) {
        for (const QByteArray& p : piezas)
            for (qsizetype i = 0; i < p.size(); i += o.partirUdp)
                unidades.append(p.mid(i, o.partirUdp));
    } else {
        for (const QByteArray& p : piezas)
            if (!p.isEmpty()) unidades.append(p);
    }
    if (unidades.isEmpty()) return;
    if (mCola.isEmpty()) {
        // The line was idle: the first byte needs its own time on the wire.
        mCredito = 0;
        mUltimoNs = mReloj.nsecsElapsed();
    }
    mCola.append(unidades);
    Bombear();
}

void Simulador::Bombear()
{
    const int baudios = mColector.Opciones().baudios;
    if (baudios > 0) {
        const qint64 ahora = mReloj.nsecsElapsed();
        mCredito += double(ahora - mUltimoNs) * baudios / 10.0 / 1e9; // 8N1: ten bits a byte
        mUltimoNs = ahora;
    }
    bool atascado = false;
    while (!mCola.isEmpty()) {
        QByteArray& cabeza = mCola.first();
        const qint64 resto = cabeza.size() - mEscritosCabeza;
        qint64 permitido = resto;
        if (baudios > 0) {
            if (mMedio == Medio::Udp) {
                if (mCredito < resto) break; // a datagram leaves once all its bytes had their time
            } else {
                permitido = std::min<qint64>(resto, qint64(std::floor(mCredito)));
                if (permitido <= 0) break;
            }
        }
        const qint64 n = Escribir(
            mEscritosCabeza == 0 && permitido == resto ? cabeza : cabeza.mid(mEscritosCabeza, permitido));
        if (n < 0) {
            // The carrier is gone; what was queued cannot be delivered.
            mCola.clear();
            mEscritosCabeza = 0;
            break;
        }
        if (baudios > 0) mCredito -= double(n);
        mEscritosCabeza += n;
        if (mEscritosCabeza >= cabeza.size()) {
            mCola.removeFirst();
            mEscritosCabeza = 0;
        } else if (n < permitido) {
            atascado = true; // the pty is full; retry on the next tick
            break;
        }
    }
    if (mCola.isEmpty()) {
        mRitmo.stop();
        if (mCortePendiente) {
            mCortePendiente = false;
            if (mMedio == Medio::Pty) {
                mEsperasCorte = 0;
                mEsperaCorte.start();
            } else {
                Cortar();
            }
        }
    } else if ((baudios > 0 || atascado) && !mRitmo.isActive()) {
        mRitmo.start();
    }
}

qint64 Simulador::Escribir(const QByteArray& bytes)
{
    switch (mMedio) {
    case Medio::Tcp:
        if (!mCliente || mCliente->state() != QAbstractSocket::ConnectedState) return -1;
        return mCliente->write(bytes);
    case Medio::Udp:
        if (!mUdp || mUdpPuertoRemoto == 0) return -1;
        ++mDatagramasEnviados;
        mUdp->writeDatagram(QByteArray(1, char(mColector.Opciones().prefijoUdp)) + bytes, mUdpRemoto,
                            mUdpPuertoRemoto);
        return bytes.size();
    case Medio::Pty: {
        if (mMaestro < 0) return -1;
        const ssize_t n = ::write(mMaestro, bytes.constData(), size_t(bytes.size()));
        if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
        return n;
    }
    case Medio::Ninguno:
        break;
    }
    return -1;
}

void Simulador::CortarCuandoLeyo()
{
    // A hang-up throws away what the host has not read yet, so the cut waits for the slave's
    // input queue to drain (two quiet checks in a row), at most about two seconds.
    int sinLeer = 0;
#ifndef Q_OS_WIN
    if (mEsclavo >= 0 && ::ioctl(mEsclavo, TIOCINQ, &sinLeer) != 0) sinLeer = 0;
#endif
    ++mEsperasCorte;
    if (mEsclavo >= 0 && sinLeer > 0 && mEsperasCorte < 1000) {
        mEsperasCorte = 1;
        return;
    }
    if (mEsperasCorte < 2) return;
    mEsperaCorte.stop();
    Cortar();
}

void Simulador::Cortar()
{
    switch (mMedio) {
    case Medio::Tcp:
        if (mCliente) mCliente->disconnectFromHost(); // sends what is buffered, then closes
        break;
    case Medio::Udp:
        // A converter that lost power: it neither answers nor acknowledges from now on.
        if (mUdp) mUdp->disconnect(this);
        break;
    case Medio::Pty:
        // The serial port vanishes: the host's descriptor reports a hang-up. The notifier
        // may be the one whose signal brought us here, so it goes later.
        if (mNotificador) {
            mNotificador->setEnabled(false);
            mNotificador->deleteLater();
            mNotificador = nullptr;
        }
        if (mMaestro >= 0) ::close(mMaestro);
        if (mEsclavo >= 0) ::close(mEsclavo);
        mMaestro = mEsclavo = -1;
        break;
    case Medio::Ninguno:
        break;
    }
    emit enlaceCortado();
}

void Simulador::NuevaConexion()
{
    while (QTcpSocket* nuevo = mServidor->nextPendingConnection()) {
        if (mCliente) {
            // The host reconnects when it finds its connection gone; the old one is dropped.
            mCliente->disconnect(this);
            mCliente->abort();
            mCliente->deleteLater();
        }
        mCliente = nuevo;
        mCliente->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(mCliente, &QTcpSocket::readyRead, this, &Simulador::LeerTcp);
        connect(mCliente, &QTcpSocket::disconnected, this, [this, nuevo] {
            if (mCliente == nuevo) {
                mCliente = nullptr;
                mCola.clear();
                mEscritosCabeza = 0;
            }
            nuevo->deleteLater();
        });
        mCola.clear();
        mEscritosCabeza = 0;
        mColector.ReiniciarEnlace();
    }
}

void Simulador::LeerTcp()
{
    if (mCliente) Entrada(mCliente->readAll());
}

void Simulador::LeerUdp()
{
    while (mUdp && mUdp->hasPendingDatagrams()) {
        const QNetworkDatagram d = mUdp->receiveDatagram();
        if (!d.isValid() || d.data().isEmpty()) continue;
        ++mDatagramasRecibidos;
        mUdpRemoto = d.senderAddress();
        mUdpPuertoRemoto = quint16(d.senderPort());
        mPrefijoRecibido = quint8(d.data().front());
        const QByteArray carga = d.data().mid(1);
        if (carga.isEmpty()) {
            ++mAcusesRecibidos; // the host's acknowledgement of one of ours
            continue;
        }
        if (mColector.Opciones().acusesUdp) {
            ++mDatagramasEnviados;
            mUdp->writeDatagram(QByteArray(1, char(mColector.Opciones().prefijoUdp)), mUdpRemoto,
                                mUdpPuertoRemoto);
        }
        Entrada(carga);
    }
}

void Simulador::LeerPty()
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(mMaestro, buffer, sizeof buffer);
        if (n > 0) {
            Entrada(QByteArray(buffer, n));
            if (mMaestro < 0) return; // the link was cut while handling these bytes
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        // Nothing more will come from this master; stop watching it rather than spin.
        if (mNotificador) mNotificador->setEnabled(false);
        return;
    }
}
