/*
 * Plays the collector's side of the line protocol: bytes from the host go into Recibir(), and the
 * pieces to send back come out as a list. Byte() splits the stream into frames, ACK, NAK and
 * gateway text; Trama() checks a frame and its address and hands the command to ComandoModelo6()
 * or Comando(). Replies go through Enviar(), which keeps the last one so that a NAK can repeat it.
 * Readings and alarms share mIndice as their place in the list, and an ACK moves a running list
 * on. mOpciones picks the model and adds noise, silence, cuts and refusals.
 */
#include "ColectorSim.h"

#include "app/Clock.h"

#include <QRandomGenerator>

#include <algorithm>

namespace {

constexpr char STX = 0x02;
constexpr char ETX = 0x03;
constexpr char ACK = 0x06;
constexpr char NAK = 0x15;

// Longest command frame taken in; anything longer is noise and is dropped.
constexpr int kTramaMaxima = 300;

QByteArray Digitos(qint64 valor, int ancho)
{
    // Truncation keeps the leading digits, 12345 in width 4 giving 1234, so callers cap a count
    // before they pass it.
    return QByteArray::number(valor).rightJustified(ancho, '0', true);
}

// Day of the week as the host writes it: 1 Sunday to 7 Saturday.
int DiaDomingoUno(const QDate& fecha)
{
    return fecha.dayOfWeek() % 7 + 1;
}

bool Numero(const QByteArray& texto, int* valor)
{
    // Digits only, so a sign or a space is refused, which toInt() alone would accept. *valor is
    // left as it was on failure.
    if (texto.isEmpty()) return false;
    for (char c : texto)
        if (c < '0' || c > '9') return false;
    *valor = texto.toInt();
    return true;
}

} // namespace

ColectorSim::ColectorSim(const OpcionesSim& opciones)
    : mOpciones(opciones)
    , mBalbucea(opciones.balbucearDesde.isEmpty())
{
}

// XOR of the bytes. A frame that ends in its own checksum therefore gives 0 as a whole, which is
// how Trama() tests it.
quint8 ColectorSim::Checksum(const QByteArray& bytes)
{
    quint8 x = 0;
    for (char c : bytes)
        x ^= quint8(c);
    return x;
}

int ColectorSim::Direccion() const
{
    // The host sends the leading digits of the device number as one byte.
    int valor = 0;
    // An id "12A" gives 12, and one without leading digits gives 0. Stopping past 255 keeps a long
    // id from overflowing the int.
    for (char c : mOpciones.id) {
        if (c < '0' || c > '9') break;
        valor = valor * 10 + (c - '0');
        if (valor > 255) break;
    }
    return valor;
}

QByteArray ColectorSim::TramaRespuesta(const QByteArray& datos) const
{
    QByteArray t;
    t.append(STX);
    // Three data bytes give a length of 6 (STX, length, data, ETX) in a frame of 7 bytes, the
    // checksum being left out. A largoExtra other than 0 makes the length wrong while the checksum
    // still matches.
    if (mOpciones.modelo == 6)
        t.append(char(datos.size() + 3 + mOpciones.largoExtra)); // STX through ETX, as the host counts its own
    t.append(datos);
    t.append(ETX);
    // The checksum comes last because it covers everything before it, STX and ETX included.
    t.append(char(Checksum(t)));
    return t;
}

QByteArray ColectorSim::TramaLectura(const LecturaSim& l) const
{
    if (mOpciones.modelo != 6) return TramaRespuesta(l.lector + l.momento + l.tarjeta);

    const QDateTime ahora = Reloj();
    int anio = ahora.date().year();
    int mes = 0;
    // A reading carries no year. A month later than the clock's must be from last year: month 12
    // read in March gets the year before.
    if (Numero(l.momento.left(2), &mes) && mes > ahora.date().month()) --anio;
    QByteArray d;
    d.append(char(Direccion()));
    d.append(char(0x01));
    // Model 6 has one character for the reader and five for the tag: reader "02" goes as '2' and
    // tag "0012345" as "12345".
    d.append(l.lector.isEmpty() ? '1' : l.lector.back());
    d.append(l.anulada ? '0' : '1');
    d.append(Digitos(anio, 4));
    d.append(l.momento.leftJustified(8, '0', true));
    d.append("00000");
    d.append(l.tarjeta.rightJustified(5, '0').right(5));
    return TramaRespuesta(d);
}

QByteArray ColectorSim::TramaFinLecturas() const
{
    QByteArray d;
    d.append(char(Direccion()));
    d.append(char(0x01));
    d.append('0'); // not a reader digit: the host stores nothing
    return TramaRespuesta(d);
}

QByteArray ColectorSim::RespuestaA() const
{
    // A fixed status from the options replaces the built one for every model, but is still framed
    // and given a checksum.
    if (!mOpciones.estadoA.isEmpty()) return TramaRespuesta(mOpciones.estadoA);
    const QDateTime r = Reloj();
    if (mOpciones.modelo == 6) {
        // Day of the week, YYYYMMDD, hhmm, ss: the host keeps the clock from characters 10 to 17.
        QByteArray d;
        d.append(char(Direccion()));
        d.append(char(0x04));
        d.append(char('0' + DiaDomingoUno(r.date())));
        // Counted from 1, STX is character 1 and the day of the week 5, so the year takes 6 to 9
        // and MMDDhhmm 10 to 17.
        d.append(r.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1());
        return TramaRespuesta(d);
    }
    // YY MMDDhhmm ss, day of the week, lock mode, id: the id lands at position 16.
    const int dia = DiaDomingoUno(r.date()) - (Familia4o5() ? 0 : 1);
    QByteArray d = r.toString(QStringLiteral("yyMMddHHmmss")).toLatin1();
    d.append(char('0' + dia));
    d.append(char('0' + mModoBloqueo));
    d.append(mOpciones.id.isEmpty() ? '?' : mOpciones.id.front());
    return TramaRespuesta(d);
}

QByteArray ColectorSim::RespuestaB() const
{
    const qint64 cantidad = mLecturas.size();
    if (mOpciones.modelo == 6) {
        QByteArray d;
        d.append(char(Direccion()));
        d.append(char(0x03));
        d.append(Digitos(std::min<qint64>(cantidad, 9999), 4));
        return TramaRespuesta(d);
    }
    // Last erase YY MMDDhhmm and the count: the erase lands at 22-29, the count at 30-34.
    QByteArray d = mUltimoBorrado.isValid() ? mUltimoBorrado.toString(QStringLiteral("yyMMddHHmm")).toLatin1()
                                            : QByteArray("0000000000");
    d.append(Digitos(std::min<qint64>(cantidad, 99999), 5));
    return TramaRespuesta(d);
}

QList<QByteArray> ColectorSim::Recibir(const QByteArray& bytes)
{
    QList<QByteArray> salida;
    for (char c : bytes)
        Byte(quint8(c), salida);
    // Cleared only after the bytes were processed, so a silent collector still obeys commands and
    // counts them. The echo is added afterwards and is heard even then.
    if (mOpciones.silencioso) salida.clear();
    if (mOpciones.eco && !bytes.isEmpty()) salida.prepend(bytes);
    return salida;
}

bool ColectorSim::TomarCorte()
{
    // Reading the flag clears it, so a cut is reported once; mCortado stays set and prevents a
    // second one.
    const bool corte = mCorte;
    mCorte = false;
    return corte;
}

// Forgets a half-received frame, the reply kept for a NAK and any running list. Readings, clock
// and mIndice stay as they are.
void ColectorSim::ReiniciarEnlace()
{
    mEntrada.clear();
    mFinTrama = false;
    mTexto.clear();
    mPendiente.clear();
    mEnvio = Envio::Nada;
}

void ColectorSim::Byte(quint8 b, QList<QByteArray>& salida)
{
    // A buffer that is not empty means a frame is open, so ACK, NAK and STX values inside it are
    // taken as data.
    if (!mEntrada.isEmpty()) {
        mEntrada.append(char(b));
        bool completa = false;
        if (mOpciones.modelo == 6) {
            // The length byte tells where the frame ends: ETX may also be a data byte.
            const int len = quint8(mEntrada.at(1));
            if (mEntrada.size() >= 2 && len < 4) {
                mEntrada.clear();
                return;
            }
            // The length counts STX through ETX, and the checksum adds one more byte.
            completa = mEntrada.size() >= 2 && mEntrada.size() == len + 1;
        } else if (mFinTrama) {
            // The byte after ETX is the checksum and closes the frame whatever its value, even
            // when it equals STX or ETX.
            completa = true;
        } else if (b == quint8(ETX)) {
            mFinTrama = true;
        }
        if (completa) {
            const QByteArray trama = mEntrada;
            // Emptied before the frame is handled, so that the next byte is read as outside a
            // frame.
            mEntrada.clear();
            mFinTrama = false;
            Trama(trama, salida);
        } else if (mEntrada.size() > kTramaMaxima) {
            mEntrada.clear();
            mFinTrama = false;
        }
        return;
    }

    // A gateway that has not connected onwards passes nothing to the collector.
    const bool alColector = !mOpciones.pasarela || mConectada;
    // Until the gateway is connected, 0x01 stands in for the byte, so STX, ACK and NAK fall to the
    // default case and are kept as text.
    switch (alColector ? b : 0x01) {
    case quint8(STX):
        mEntrada.append(STX);
        mFinTrama = false;
        return;
    case quint8(ACK):
        ++mAcks;
        // The host has the last reply, so there is nothing left to repeat. On model 6 readings are
        // not pushed on by ACK: each is asked for with command 0x01.
        mPendiente.clear();
        if (mEnvio == Envio::Lecturas)
            SiguienteLectura(salida);
        else if (mEnvio == Envio::Alarmas)
            SiguienteAlarma(salida);
        return;
    case quint8(NAK):
        ++mNaks;
        // The repeat goes through Enviar() and counts as a new frame. If only frame 3 is set to be
        // corrupted, its repeat is frame 4 and arrives whole.
        if (!mPendiente.isEmpty()) Enviar(mPendiente, salida);
        return;
    default:
        break;
    }

    // Text outside frames: the gateway's "connect", TAB, address, TAB, "23", NUL.
    if (b == 0) {
        if (mOpciones.pasarela && mTexto.startsWith("connect\t")) {
            mConectada = true;
            ++mConexiones;
            salida.append(QByteArrayLiteral("OK\r\n"));
        }
        mTexto.clear();
        return;
    }
    mTexto.append(char(b));
    if (mTexto.size() > 200) mTexto.remove(0, mTexto.size() - 200);
    const int inicio = mTexto.lastIndexOf("connect");
    // Whatever came before the last "connect" is dropped, so the startsWith() test at the NUL
    // works even after noise.
    if (inicio > 0) mTexto.remove(0, inicio);
}

void ColectorSim::Trama(const QByteArray& trama, QList<QByteArray>& salida)
{
    // A frame too short or without ETX before the checksum gets no answer, while a wrong checksum
    // gets a NAK, before the address is looked at.
    if (trama.size() < 4 || trama.at(trama.size() - 2) != ETX) return;
    if (Checksum(trama) != 0) {
        ++mTramasMalas;
        salida.append(QByteArray(1, NAK));
        return;
    }

    QByteArray cmd;
    if (mOpciones.modelo == 6) {
        if (trama.size() < 5 || quint8(trama.at(2)) != Direccion())
            return; // for another collector on the line
        // Left out are STX, length and address in front and ETX and checksum behind, five bytes: a
        // frame of 6 holds a command of one byte.
        cmd = trama.mid(3, trama.size() - 5);
    } else if (mOpciones.modelo == 2) {
        // The literal is split because "\x02E1" would be read as one long hex escape.
        if (!trama.startsWith("\x02"
                              "E1"))
            return;
        cmd = trama.mid(3, trama.size() - 5);
    } else {
        const QByteArray cabecera = QByteArray(1, STX) + "R" + mOpciones.id;
        if (!trama.startsWith(cabecera)) return;
        cmd = trama.mid(cabecera.size(), trama.size() - cabecera.size() - 2);
    }

    // Recorded before the options below can ignore or refuse it, so the list also holds commands
    // that had no effect.
    mComandos.append(cmd);
    // Once started, the babble stays on. The ACK of this very command already carries the noise.
    if (cmd.startsWith(mOpciones.balbucearDesde)) mBalbucea = true;
    // A new command ends any running list and drops the reply kept for a NAK, whether or not the
    // command is then accepted.
    mEnvio = Envio::Nada;
    mPendiente.clear();
    // The order decides when several options match: no answer at all wins over an ACK without
    // effect, and that over a NAK.
    if (!mOpciones.noAtender.isEmpty() && cmd.startsWith(mOpciones.noAtender)) return;
    if (!mOpciones.sinEfecto.isEmpty() && cmd.startsWith(mOpciones.sinEfecto)) {
        salida.append(Acuse());
        return;
    }
    if (mOpciones.responderNak) {
        salida.append(QByteArray(1, NAK));
        return;
    }
    // A collector answers only the commands of its own family: anything else (another
    // family's command, an empty one) is refused with NAK and changes nothing.
    if (mOpciones.modelo == 6) {
        if (!ComandoModelo6(cmd, salida)) salida.append(QByteArray(1, NAK));
    } else {
        // The position is noted because salida may already hold answers to earlier bytes of the
        // same call, which must stay in front of this ACK.
        const qsizetype acuse = salida.size();
        if (Comando(cmd, salida))
            salida.insert(acuse, Acuse()); // the ACK goes before any reply
        else
            salida.append(QByteArray(1, NAK));
    }
}

QByteArray ColectorSim::Acuse() const
{
    if (!mBalbucea) return QByteArray(1, ACK);
    const bool enterrado = mOpciones.inundar;
    return (enterrado ? QByteArrayLiteral("??") : mOpciones.ruidoAntesAck) + ACK +
           (enterrado ? QByteArrayLiteral("??") : mOpciones.ruidoTrasAck);
}

QByteArray ColectorSim::Inundacion(int n)
{
    // Every value in turn: an ACK is always followed by more bytes in the same piece, as
    // long as pieces start at multiples of 32.
    QByteArray bytes(n, Qt::Uninitialized);
    // The counter goes on from one call to the next. In 32 bytes starting at 0, ACK (0x06) is the
    // seventh, with 25 more behind it.
    for (char& b : bytes) b = char(mInundacion++);
    return bytes;
}

bool ColectorSim::ComandoComun(const QByteArray& cmd)
{
    if (cmd.isEmpty()) return false;
    const char c = cmd.front();
    const QByteArray resto = cmd.mid(1);
    // Status, download, clock and erase are missing here because ComandoModelo6() has its own
    // codes for them; a bare "R" belongs to models 4 and 5.
    return (c == 'R' && !resto.isEmpty()) || c == '7' || c == '5' || c == '4' || cmd == "3" || cmd == "6"
           || cmd == "\x89" || cmd == "C" || c == '8';
}

bool ColectorSim::Comando(const QByteArray& cmd, QList<QByteArray>& salida)
{
    if (cmd.isEmpty()) return false;
    const QByteArray resto = cmd.mid(1);
    const char c = cmd.front();
    if (mOpciones.modelo == 6 && !ComandoComun(cmd)) return false;

    // Whole commands are tested before prefixes: "A" and "B" before the texts that start with
    // them, and "89" before the other '8' commands. Changing that order would send them to the
    // wrong branch.
    if (cmd == "A") {
        Enviar(RespuestaA(), salida);
    } else if (cmd == "B") {
        Enviar(RespuestaB(), salida);
    } else if (c == 'A' && Familia4o5()) {
        mVentanaA = resto;
    } else if (c == 'B' && Familia4o5()) {
        mVentanaB = resto;
    } else if (c == 'P' && Familia4o5()) {
        mPrograma = resto;
    } else if (cmd == "0") {
        mEnvio = Envio::Lecturas;
        mIndice = 0;
        SiguienteLectura(salida);
    } else if (cmd == "2") {
        Borrar();
    } else if (c == '1') {
        // YYMMDD, day of the week (0 Sunday; 1 Sunday on models 4 and 5), hhmm; an impossible
        // moment leaves the clock as it was.
        if (resto.size() == 11) {
            int dia = 0;
            // The day is kept with Sunday as 1: a Friday comes as 5 and is kept as 6, while models
            // 4 and 5 already send 6. The command is accepted even if the clock was not set.
            if (Numero(resto.mid(6, 1), &dia))
                FijarRelojTexto("20" + resto.left(6), Familia4o5() ? dia : dia + 1, resto.mid(7, 4), "00");
        }
    } else if (c == 'R') {
        if (resto.isEmpty()) {
            if (!Familia4o5()) return false; // the lock of models 4 and 5 only
            mModoBloqueo = 0;
        } else {
            // From the next frame on, the header or address is checked against the new id, except
            // on model 2, whose header is fixed.
            mOpciones.id = resto;
        }
    } else if (c == '7') {
        int valor = 0;
        if (Numero(resto, &valor)) mCache = valor;
    } else if (c == '5') {
        QByteArray tag = resto;
        // Command '4' stores the tag as it comes, so the "AB" ending must go or the tag would not
        // be found in the set.
        if (Familia4o5() && tag.endsWith("AB")) tag.chop(2);
        mSuspendidas.remove(tag);
    } else if (c == '4') {
        mSuspendidas.insert(resto);
    } else if (cmd == "3") {
        mSuspendidas.clear();
        mModoBloqueo = 2;
    } else if (cmd == "6") {
        mModoBloqueo = 1;
    } else if (cmd == "\x89" || cmd == "C") {
        ++mReinicios;
    } else if (cmd == "89") {
        // The first alarm goes out now and each ACK brings the next, as with readings.
        mEnvio = Envio::Alarmas;
        mIndice = 0;
        SiguienteAlarma(salida);
    } else if (c == '8') {
        mComandosAlarma.append(resto);
        if (resto == "A") mAlarmas.clear();
    } else {
        return false;
    }
    return true;
}

bool ColectorSim::ComandoModelo6(const QByteArray& cmd, QList<QByteArray>& salida)
{
    // Erase and clock are confirmed with the address and the command: STX 05 ADDR cmd ETX.
    const auto eco = [this](char comando) {
        QByteArray d;
        d.append(char(Direccion()));
        d.append(comando);
        return TramaRespuesta(d);
    };
    if (cmd == "\x04") {
        mIndice = 0; // a status starts a new download
        Enviar(RespuestaA(), salida);
    } else if (cmd == "\x03") {
        mIndice = 0;
        Enviar(RespuestaB(), salida);
    } else if (cmd == "\x01") {
        // Matters when the cut is due before any reading, as with cortarTras 0: nothing is sent
        // for this request.
        if (CortarSiToca()) return true;
        // The index moves on when the reading is sent, not when it is confirmed. A lost one comes
        // again with a NAK, while another 0x01 asks for the next.
        if (mIndice < mLecturas.size()) {
            Enviar(TramaLectura(mLecturas.at(mIndice++)), salida);
            ++mLecturasEnviadas;
            // With cortarTras 3 the cut falls right after the third reading. With cortarEnMedio
            // that piece also loses its second half: 20 bytes become 10.
            if (CortarSiToca() && mOpciones.cortarEnMedio) salida.back().chop(salida.back().size() / 2);
        } else {
            Enviar(TramaFinLecturas(), salida);
        }
    } else if (cmd == "\x02") {
        Borrar();
        Enviar(eco(0x02), salida);
    } else if (!cmd.isEmpty() && cmd.front() == 0x05) {
        // Day of the week, YYYYMMDD, hhmm, ss.
        const QByteArray p = cmd.mid(1);
        int dia = 0;
        // Character 0 is the day, 1 to 8 the date, 9 to 12 the time and 13-14 the seconds. The
        // confirmation goes out even if the clock stayed as it was.
        if (p.size() == 15 && Numero(p.left(1), &dia))
            FijarRelojTexto(p.mid(1, 8), dia, p.mid(9, 4), p.mid(13, 2));
        Enviar(eco(0x05), salida);
    } else {
        return Comando(cmd, salida);
    }
    return true;
}

void ColectorSim::Enviar(const QByteArray& trama, QList<QByteArray>& salida)
{
    ++mTramasEnviadas;
    // The clean frame is kept, without the noise in front or the damage below, so a repeat starts
    // from good bytes.
    mPendiente = trama;
    QByteArray pieza = mOpciones.basura + trama;
    // Frames are counted from 1, repeats included. Only the last byte, the checksum, is changed,
    // so the frame keeps its length and fails the check.
    if (mOpciones.corromperTramas.contains(mTramasEnviadas)) pieza.back() = char(pieza.back() ^ 0x5A);
    salida.append(pieza);
}

bool ColectorSim::CortarSiToca()
{
    // A negative cortarTras means no cut, and mCortado limits it to one, so a later download runs
    // to its end.
    if (mOpciones.cortarTras < 0 || mCortado || mLecturasEnviadas < mOpciones.cortarTras) return false;
    mCortado = true;
    mCorte = true;
    mEnvio = Envio::Nada;
    return true;
}

void ColectorSim::SiguienteLectura(QList<QByteArray>& salida)
{
    if (CortarSiToca()) return;
    // The end of the list is told by silence: the ACK of the last reading gets no answer.
    if (mIndice >= mLecturas.size()) {
        mEnvio = Envio::Nada;
        return;
    }
    Enviar(TramaLectura(mLecturas.at(mIndice++)), salida);
    ++mLecturasEnviadas;
    if (CortarSiToca() && mOpciones.cortarEnMedio) salida.back().chop(salida.back().size() / 2);
}

void ColectorSim::SiguienteAlarma(QList<QByteArray>& salida)
{
    if (mIndice >= mAlarmas.size()) {
        mEnvio = Envio::Nada;
        return;
    }
    Enviar(TramaRespuesta(mAlarmas.at(mIndice++)), salida);
}

bool ColectorSim::FijarRelojTexto(const QByteArray& fecha, int diaSemana, const QByteArray& hora,
                                  const QByteArray& segundos)
{
    const QDate d = QDate::fromString(QString::fromLatin1(fecha), QStringLiteral("yyyyMMdd"));
    const QTime t = QTime::fromString(QString::fromLatin1(hora + segundos), QStringLiteral("HHmmss"));
    // Both parts must be valid before anything changes, so a bad time does not leave a new date
    // behind. The day of the week is stored as told and not compared with the date.
    if (!d.isValid() || !t.isValid()) return false;
    FijarReloj(QDateTime(d, t));
    mDiaSemana = diaSemana;
    return true;
}

void ColectorSim::Borrar()
{
    mLecturas.clear();
    mIndice = 0;
    ++mBorrados;
    // Taken from the simulated clock, so the erase time in RespuestaB() agrees with the time the
    // collector reports.
    mUltimoBorrado = Reloj();
}

void ColectorSim::CargarLecturas(const QList<LecturaSim>& lecturas)
{
    mLecturas = lecturas;
    mIndice = 0;
}

void ColectorSim::Generar(int n, double proporcionInvalidas, quint32 semilla)
{
    // The same seed gives the same readings only while the clock gives the same time and the draws
    // below keep their order.
    QRandomGenerator azar(semilla);
    const QDateTime ahora = Reloj();
    QList<qint64> atras;
    for (int i = 0; i < n; ++i)
        atras.append(azar.bounded(qint64(200) * 24 * 3600));
    std::sort(atras.begin(), atras.end(), std::greater<>()); // oldest first, as a collector stores them

    QList<LecturaSim> lecturas;
    lecturas.reserve(n);
    for (qint64 segundos : atras) {
        LecturaSim l;
        l.momento = ahora.addSecs(-segundos).toString(QStringLiteral("MMddHHmm")).toLatin1();
        l.lector = Digitos(1 + azar.bounded(4), 2);
        // Numbers up to 99999 in seven digits start with two zeros, so model 6 loses nothing by
        // sending the last five.
        l.tarjeta = Digitos(1 + azar.bounded(99999), 7);
        if (azar.generateDouble() < proporcionInvalidas) {
            // The sixth fault, the annulled mark, is drawn only for model 6, since the other
            // models' frames do not carry it.
            switch (azar.bounded(mOpciones.modelo == 6 ? 6 : 5)) {
            case 0:
                l.momento.replace(0, 2, "13");
                break;
            case 1:
                l.momento.replace(6, 2, "75");
                break;
            case 2:
                l.momento.replace(4, 2, "24");
                break;
            case 3:
                l.momento.replace(2, 2, "00");
                break;
            case 4:
                // Position 4 is among the last five characters, so the letter also reaches the
                // host on model 6.
                l.tarjeta.replace(4, 1, "A");
                break;
            default:
                l.anulada = true;
                break;
            }
        }
        lecturas.append(l);
    }
    CargarLecturas(lecturas);
}

QDateTime ColectorSim::Reloj() const
{
    // Only the offset from the program's clock is stored, so the simulated clock keeps running
    // after it is set.
    return Clock::Now().addSecs(mDesfase);
}

void ColectorSim::FijarReloj(const QDateTime& momento)
{
    mDesfase = Clock::Now().secsTo(momento);
}
