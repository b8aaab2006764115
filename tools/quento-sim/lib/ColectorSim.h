#pragma once

#include "LecturaSim.h"
#include "OpcionesSim.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSet>

// The collector's side of the protocol, without any I/O: bytes from the host go in,
// the pieces to send come out (an ACK or NAK byte, a reply frame with any leading
// garbage, the gateway's answer). Carriers decide how the pieces reach the wire.
class ColectorSim
{
public:
    explicit ColectorSim(const OpcionesSim& opciones = {});

    const OpcionesSim& Opciones() const { return mOpciones; }
    OpcionesSim& Opciones() { return mOpciones; }

    // Feeds bytes received from the host; returns what to send, in order.
    QList<QByteArray> Recibir(const QByteArray& bytes);
    // True once, right after the reading frame that reaches the cut-after limit was produced.
    bool TomarCorte();
    // A new connection or a reopened line: partial frames and running transfers are forgotten.
    void ReiniciarEnlace();

    // Frame helpers (public for the tests and the tools).
    static quint8 Checksum(const QByteArray& bytes);          // XOR of every byte
    QByteArray TramaRespuesta(const QByteArray& datos) const; // reply frame of this model
    QByteArray TramaLectura(const LecturaSim& lectura) const; // reading frame of this model
    QByteArray TramaFinLecturas() const;                      // model 6: "no more readings" frame

    // Readings.
    void CargarLecturas(const QList<LecturaSim>& lecturas);
    // A punch taken now, kept after the others; a download under way is not disturbed.
    void AgregarLectura(const LecturaSim& lectura) { mLecturas.append(lectura); }
    // n readings dated in the 200 days before the collector's clock; about `proporcionInvalidas`
    // of them (0 to 1) invalid (month 13, minute 75, hour 24, day 00 or a tag with letters).
    void Generar(int n, double proporcionInvalidas = 0.0, quint32 semilla = 1);
    const QList<LecturaSim>& Lecturas() const { return mLecturas; }
    int LecturasEnviadas() const { return mLecturasEnviadas; }

    // Clock: the test clock of the program (Clock::Now) plus an offset that "1"/0x05 adjust.
    QDateTime Reloj() const;
    void FijarReloj(const QDateTime& momento);
    qint64 DesfaseSegundos() const { return mDesfase; }
    int DiaSemana() const { return mDiaSemana; } // as last set by the host (-1: never set)

    QByteArray Id() const { return mOpciones.id; }
    int Borrados() const { return mBorrados; }
    QDateTime UltimoBorrado() const { return mUltimoBorrado; }
    void FijarUltimoBorrado(const QDateTime& momento) { mUltimoBorrado = momento; }
    const QSet<QByteArray>& Suspendidas() const { return mSuspendidas; }
    int ModoBloqueo() const { return mModoBloqueo; }         // 0 after "R" (4, 5), 1 after "6", 2 after "3"
    int Cache() const { return mCache; }                     // -1 until "7" arrives
    const QByteArray& VentanaA() const { return mVentanaA; } // models 4 and 5: "A" + window
    const QByteArray& VentanaB() const { return mVentanaB; }
    const QByteArray& Programa() const { return mPrograma; } // models 4 and 5: "P.." text
    int Reinicios() const { return mReinicios; }
    const QList<QByteArray>& Alarmas() const { return mAlarmas; }
    void CargarAlarmas(const QList<QByteArray>& alarmas) { mAlarmas = alarmas; }
    const QList<QByteArray>& ComandosAlarma() const { return mComandosAlarma; }

    // What the host did.
    const QList<QByteArray>& Comandos() const { return mComandos; } // command texts, without header
    int AcksRecibidos() const { return mAcks; }
    int NaksRecibidos() const { return mNaks; }
    int TramasMalas() const { return mTramasMalas; } // command frames with a bad checksum
    int TramasEnviadas() const { return mTramasEnviadas; }
    int Conexiones() const { return mConexiones; } // gateway "connect" texts answered
    // The line babbles (ruidoAntesAck, ruidoTrasAck, inundar) from now on.
    bool Balbucea() const { return mBalbucea; }
    // The next bytes of an endless stream of noise.
    QByteArray Inundacion(int n);

private:
    enum class Envio { Nada, Lecturas, Alarmas };

    void Byte(quint8 b, QList<QByteArray>& salida);
    void Trama(const QByteArray& trama, QList<QByteArray>& salida);
    // Carry out a command of this model's family; false (nothing done) for any other.
    bool Comando(const QByteArray& cmd, QList<QByteArray>& salida);
    bool ComandoModelo6(const QByteArray& cmd, QList<QByteArray>& salida);
    // The commands every model takes (device number, cache, tags, locks, resets, alarms).
    static bool ComandoComun(const QByteArray& cmd);
    void Enviar(const QByteArray& trama, QList<QByteArray>& salida);
    QByteArray Acuse() const; // the ACK as it goes out, with the babble around it
    void SiguienteLectura(QList<QByteArray>& salida);
    void SiguienteAlarma(QList<QByteArray>& salida);
    bool CortarSiToca();
    bool FijarRelojTexto(const QByteArray& fecha, int diaSemana, const QByteArray& hora,
                         const QByteArray& segundos);
    void Borrar();
    QByteArray RespuestaA() const;
    QByteArray RespuestaB() const;
    bool Familia4o5() const { return mOpciones.modelo == 4 || mOpciones.modelo == 5; }
    int Direccion() const;

    OpcionesSim mOpciones;
    QByteArray mEntrada;     // bytes of the frame being received
    bool mFinTrama = false;  // ETX seen: the next byte is the checksum
    QByteArray mTexto;       // bytes outside frames, for the gateway's connect text
    bool mConectada = false; // gateway: the connect text has been answered
    QByteArray mPendiente;   // last frame sent, resent on NAK
    Envio mEnvio = Envio::Nada;
    int mIndice = 0; // next reading or alarm to send
    bool mCorte = false;
    bool mCortado = false;

    QList<LecturaSim> mLecturas;
    int mLecturasEnviadas = 0;
    qint64 mDesfase = 0;
    int mDiaSemana = -1;
    int mBorrados = 0;
    QDateTime mUltimoBorrado;
    QSet<QByteArray> mSuspendidas;
    int mModoBloqueo = 0;
    int mCache = -1;
    QByteArray mVentanaA, mVentanaB, mPrograma;
    int mReinicios = 0;
    QList<QByteArray> mAlarmas;
    QList<QByteArray> mComandosAlarma;

    QList<QByteArray> mComandos;
    int mAcks = 0;
    int mNaks = 0;
    int mTramasMalas = 0;
    int mTramasEnviadas = 0;
    int mConexiones = 0;
    bool mBalbucea = false;
    quint8 mInundacion = 0; // next byte of the endless stream
};
