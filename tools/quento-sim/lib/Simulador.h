#pragma once

#include "ColectorSim.h"
#include "LecturaSim.h"
#include "OpcionesSim.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

class QSocketNotifier;
class QTcpServer;
class QTcpSocket;
class QUdpSocket;

// A simulated collector on one carrier: a TCP server, a UDP serial-to-Ethernet converter
// or a pseudo-terminal. Everything is event-driven, so it works in the caller's thread
// while the host's waits run the event loop.
class Simulador : public QObject
{
    Q_OBJECT

public:
    explicit Simulador(const OpcionesSim& opciones, QObject* parent = nullptr);
    ~Simulador() override;

    // Port 0 takes a free port; Puerto() tells which. False with UltimoError() on failure.
    bool EscucharTcp(quint16 puerto, const QHostAddress& direccion = QHostAddress::LocalHost);
    bool EscucharUdp(quint16 puerto, const QHostAddress& direccion = QHostAddress::LocalHost);
    // Creates a pseudo-terminal and returns the path a host opens as its serial port; empty on failure.
    QString AbrirPty();
    void Cerrar();

    quint16 Puerto() const { return mPuerto; }
    QString RutaPty() const { return mRutaPty; }
    QString UltimoError() const { return mError; }

    // The collector's state and log (clock, id, readings, erase, tags, lock, alarms, ACK/NAK counts).
    ColectorSim& Colector() { return mColector; }
    const ColectorSim& Colector() const { return mColector; }
    void CargarLecturas(const QList<LecturaSim>& lecturas) { mColector.CargarLecturas(lecturas); }
    void AgregarLectura(const LecturaSim& lectura) { mColector.AgregarLectura(lectura); }
    void Generar(int n, double proporcionInvalidas = 0.0, quint32 semilla = 1)
    {
        mColector.Generar(n, proporcionInvalidas, semilla);
    }

    // UDP: the prefix byte of the last datagram the host sent (-1 before any).
    int UltimoPrefijoRecibido() const { return mPrefijoRecibido; }
    int DatagramasRecibidos() const { return mDatagramasRecibidos; }
    int DatagramasEnviados() const { return mDatagramasEnviados; }
    int AcusesRecibidos() const { return mAcusesRecibidos; } // datagrams holding only the prefix
    // Bytes still queued by the pacing (0 when all was written).
    qint64 Pendientes() const;

signals:
    void comandoRecibido(const QByteArray& comando);
    void enlaceCortado();

private:
    enum class Medio { Ninguno, Tcp, Udp, Pty };

    void Entrada(const QByteArray& bytes);
    void Encolar(const QList<QByteArray>& piezas);
    void Bombear();
    qint64 Escribir(const QByteArray& bytes); // bytes taken, -1 when the carrier is gone
    void Cortar();
    void CortarCuandoLeyo();
    void Ruido();
    void Inundar();
    void Empezar(Medio medio);
    void LeerTcp();
    void NuevaConexion();
    void LeerUdp();
    void LeerPty();

    ColectorSim mColector;
    Medio mMedio = Medio::Ninguno;
    quint16 mPuerto = 0;
    QString mRutaPty;
    QString mError;

    QTcpServer* mServidor = nullptr;
    QTcpSocket* mCliente = nullptr;
    QUdpSocket* mUdp = nullptr;
    QHostAddress mUdpRemoto;
    quint16 mUdpPuertoRemoto = 0;
    int mPrefijoRecibido = -1;
    int mDatagramasRecibidos = 0;
    int mDatagramasEnviados = 0;
    int mAcusesRecibidos = 0;
    int mMaestro = -1;
    int mEsclavo = -1;
    QSocketNotifier* mNotificador = nullptr;

    // Output queue: whole units (datagrams on UDP) and how much of the head was written.
    QList<QByteArray> mCola;
    qint64 mEscritosCabeza = 0;
    bool mCortePendiente = false;
    QTimer mRitmo;
    QTimer mRuido;
    QTimer mInundacion;
    QTimer mEsperaCorte; // pty: the cut waits until the host has read what was sent
    int mEsperasCorte = 0;
    QElapsedTimer mReloj;
    double mCredito = 0; // bytes the line could have carried but that were not yet written
    qint64 mUltimoNs = 0;
};
