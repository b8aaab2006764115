#pragma once

#include <QByteArray>
#include <QSet>

// How a simulated collector behaves, including the faults it is asked to show.
struct OpcionesSim
{
    int modelo = 0;      // 0 to 6; other numbers behave like 0
    QByteArray id = "1"; // device number; model 6 reads it as a decimal number

    // Serial gateway: expects "connect\t<ip>\t23\0" and answers "OK\r\n" before acting as the collector.
    bool pasarela = false;

    // UDP converter: prefix byte of the datagrams it sends, and whether it acknowledges
    // each host datagram that carries data with a datagram holding only its prefix.
    quint8 prefijoUdp = 0xFF;
    bool acusesUdp = true;

    // Status: when not empty, the data of the reply to the first status command exactly as
    // given, for a clock the collector reports wrongly (a month 13, say).
    QByteArray estadoA;

    // A two-wire half-duplex line: everything the host sends comes back to it, ahead of the
    // collector's answer.
    bool eco = false;
    // Model 6: the LEN of the frames it sends counts this many bytes more than they have.
    int largoExtra = 0;

    // Faults.
    bool silencioso = false;    // takes commands in but never sends a byte
    bool responderNak = false;  // answers NAK to every command frame and acts on none
    QSet<int> corromperTramas;  // 1-based numbers of the frames sent (resends count) whose checksum is spoilt
    QByteArray basura;          // bytes sent before the STX of every frame
    int partirUdp = 0;          // UDP: at most this many payload bytes per datagram (0: a frame per datagram)
    bool juntarUdp = false;     // UDP: everything one host datagram causes goes out in one datagram
    int cortarTras = -1;        // drop the link once this many reading frames were sent (-1: never)
    bool cortarEnMedio = false; // and the last of them leaves only half sent
    int baudios = 0;            // pace the bytes sent as a serial line at this speed (0: as fast as possible)
    int ruidoMs = 0; // a noise byte (never STX, ACK or NAK) every so many ms while the line is idle (0: none)

    // A babbling line. The ACK of a command goes out with these bytes just before it (so it is
    // not the first byte the host sees) and just after it (so the line does not go quiet).
    QByteArray ruidoAntesAck;
    QByteArray ruidoTrasAck;
    // The line never goes quiet: bytes of every value (ACK, NAK, STX and ETX among them) flow
    // without pause, and each ACK goes out buried in noise.
    bool inundar = false;
    // When not empty, the babble starts with the first command that begins with this text;
    // until then the collector answers cleanly.
    QByteArray balbucearDesde;
    // When not empty, the commands that begin with this text are lost on the line: the
    // collector neither carries them out nor answers them.
    QByteArray noAtender;
    // When not empty, the commands that begin with this text are acknowledged as usual but
    // not carried out.
    QByteArray sinEfecto;
};
