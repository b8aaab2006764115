/*
 * Plays the host against a simulated collector of card readings: frames go into Recibir(), and the
 * bytes that come back and the state left behind are compared. Models 0, 1, 3, 4 and 5 share an
 * addressed header, model 2 has a short fixed one, and model 6 uses a length byte and a binary
 * address. Host() builds all three without help from the simulator, so an error in its framing
 * cannot cancel itself out. Status texts and reading years depend on the current time, so the
 * cases that compare them hold a FixedNow for as long as the collector is used.
 */
#include "ArchivoLecturas.h"
#include "ColectorSim.h"
#include "TestSupport.h"

#include <QTest>

using TestSupport::Hex;

namespace {

// Friday 15 March 2024, 08:05:30.
const QDateTime kAhora(QDate(2024, 3, 15), QTime(8, 5, 30));

// A host frame written independently of the simulator: the three families.
QByteArray Host(int modelo, const QByteArray& id, const QByteArray& cmd)
{
    // The frame runs from STX to ETX and a checksum. For model 0, id "1" and command "A" it is 02
    // 52 31 41 03 23.
    QByteArray f("\x02");
    if (modelo == 6) {
        // The length counts everything after STX, itself and the checksum included: a one-byte
        // command gives 5 in a frame of 6 bytes.
        f.append(char(cmd.size() + 4));
        f.append(char(id.toInt()));
    } else if (modelo == 2) {
        // This family carries no collector number, so `id` has no effect here.
        f.append("E1");
    } else {
        f.append("R" + id);
    }
    f.append(cmd);
    f.append('\x03');
    // The checksum is the XOR of every byte so far, STX and ETX included: 02^52^31^41^03 = 23.
    quint8 x = 0;
    for (char c : f)
        x ^= quint8(c);
    f.append(char(x));
    return f;
}

// Recibir() answers with a list of pieces; joined, they are compared by their bytes alone, however
// the simulator grouped them.
QByteArray Todo(const QList<QByteArray>& piezas)
{
    QByteArray t;
    for (const QByteArray& p : piezas)
        t += p;
    return t;
}

OpcionesSim Modelo(int modelo, const QByteArray& id = "1")
{
    OpcionesSim o;
    o.modelo = modelo;
    o.id = id;
    return o;
}

// The status text exactly as the host composes it from the two replies.
QByteArray TextoEstado(ColectorSim& c)
{
    // Sends two real commands and acknowledges each, so calling it adds to the collector's
    // command, frame and ACK counts. Take any baseline for those counts after the call.
    const int m = c.Opciones().modelo;
    if (m == 6) {
        const QByteArray a = Todo(c.Recibir(Host(6, c.Id(), "\x04")));
        c.Recibir("\x06");
        const QByteArray b = Todo(c.Recibir(Host(6, c.Id(), "\x03")));
        c.Recibir("\x06");
        // Model 6 sends no text of this shape, so one is put together with the same 36 positions:
        // 11 characters of date and time from offset 6 (after the weekday and the first digit of
        // the year), 18 of fixed filler, a "0" before the four-digit count, and two of padding.
        return a.mid(6, 11) + "AAAAAAAAA001010001" + "0" + b.mid(4, 4) + "00";
    }
    QByteArray a = Todo(c.Recibir(Host(m, c.Id(), "A")));
    c.Recibir("\x06");
    QByteArray b = Todo(c.Recibir(Host(m, c.Id(), "B")));
    c.Recibir("\x06");
    if (!a.startsWith('\x06') || !b.startsWith('\x06')) return {};
    // Only the ACKs are dropped; STX, ETX and checksum stay. Each half is 18 bytes, so the second
    // one's data begins at position 19 of the joined text.
    return a.mid(1) + b.mid(1);
}

// One good reading and one that cannot be right, with month 13 and a letter in the card number.
// The tests expect the second to travel as it is, not to be corrected or left out.
QList<LecturaSim> DosLecturas()
{
    return {LecturaSim{"03150805", "01", "0004711"}, LecturaSim{"13011200", "02", "12A45"}};
}

} // namespace

// Qt Test calls a slot once for each row of the slot with the same name plus _data, so the two
// have to keep matching names and column types.
class TestColectorSim : public QObject
{
    Q_OBJECT

private slots:
    void respuestas_data();
    void respuestas();
    void otraFamilia_data();
    void otraFamilia();
    void textoEstado_data();
    void textoEstado();
    void lecturasEnCadena_data();
    void lecturasEnCadena();
    void lecturasModelo6();
    void reloj_data();
    void reloj();
    void comandos_data();
    void comandos();
    void tarjetasModelos4y5();
    void cambioDeId();
    void borrado_data();
    void borrado();
    void alarmas();
    void tramasPartidas();
    void fallas_data();
    void fallas();
    void balbuceo_data();
    void balbuceo();
    void inundacion();
    void corte_data();
    void corte();
    void pasarela();
    void generar();
    void archivoLecturas_data();
    void archivoLecturas();
};

void TestColectorSim::respuestas_data()
{
    QTest::addColumn<int>("modelo");
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<QByteArray>("entrada");
    QTest::addColumn<QByteArray>("salida");

    // The data reads 24 03 15 08 05 30 (date and time), 5 (weekday) and 01 (collector number in
    // two digits), between STX and ETX plus checksum 3A.
    const QByteArray aModelo0 = Hex("02 32 34 30 33 31 35 30 38 30 35 33 30 35 30 31 03 3A");
    QTest::newRow("modelo 0, A") << 0 << QByteArray("1") << Hex("02 52 31 41 03 23") << Hex("06") + aModelo0;
    QTest::newRow("modelo 1, A") << 1 << QByteArray("1") << Hex("02 52 31 41 03 23") << Hex("06") + aModelo0;
    QTest::newRow("modelo 3, A") << 3 << QByteArray("1") << Hex("02 52 31 41 03 23") << Hex("06") + aModelo0;
    // Models 4 and 5 count the day of the week from 1 (Sunday): Friday is 6.
    QTest::newRow("modelo 4, A") << 4 << QByteArray("1") << Hex("02 52 31 41 03 23")
                                 << Hex("06 02 32 34 30 33 31 35 30 38 30 35 33 30 36 30 31 03 39");
    // The request has no collector number, yet the reply tells it: 30 37 is "07".
    QTest::newRow("modelo 2, A, id del estado")
        << 2 << QByteArray("7") << Hex("02 45 31 41 03 34")
        << Hex("06 02 32 34 30 33 31 35 30 38 30 35 33 30 35 30 37 03 3C");
    // The 15 data characters are "00", eight zeros where the month, day, hour and minute of the
    // last erase go, and "00002" for the two readings loaded.
    QTest::newRow("modelo 0, B sin borrado previo")
        << 0 << QByteArray("1") << Host(0, "1", "B")
        << Hex("06 02 30 30 30 30 30 30 30 30 30 30 30 30 30 30 32 03 33");
    // Model 6 puts no ACK before its frame. Here the weekday comes first and the year has four
    // digits; length 14 hex is 20, in a frame of 21 bytes.
    QTest::newRow("modelo 6, 0x04 sin ACK")
        << 6 << QByteArray("1") << Hex("02 05 01 04 03 01")
        << Hex("02 14 01 04 36 32 30 32 34 30 33 31 35 30 38 30 35 33 30 03 2B");
    // The command byte equals ETX, so the end of the frame has to come from the length byte;
    // stopping at the first 03 would cut it short.
    QTest::newRow("modelo 6, 0x03 con ETX como comando")
        << 6 << QByteArray("1") << Hex("02 05 01 03 03 06") << Hex("02 09 01 03 30 30 30 32 03 08");
    QTest::newRow("modelo 6, dirección 3")
        << 6 << QByteArray("3") << Hex("02 05 03 04 03 03")
        << Hex("02 14 03 04 36 32 30 32 34 30 33 31 35 30 38 30 35 33 30 03 29");
    QTest::newRow("basura antes del STX")
        << 0 << QByteArray("1") << Hex("FF 41 00 02 52 31 41 03 23") << Hex("06") + aModelo0;
    // A sound frame for another number gets silence rather than NAK, since several collectors may
    // share a line and only the one addressed may speak.
    QTest::newRow("otro equipo") << 0 << QByteArray("1") << Host(0, "2", "A") << QByteArray();
    QTest::newRow("modelo 6, otra dirección") << 6 << QByteArray("1") << Host(6, "2", "\x04") << QByteArray();
    QTest::newRow("familia equivocada") << 2 << QByteArray("1") << Hex("02 52 31 41 03 23") << QByteArray();
    // One bit off the right checksum, 23: the collector answers NAK and does not carry out the
    // command.
    QTest::newRow("checksum malo") << 0 << QByteArray("1") << Hex("02 52 31 41 03 24") << Hex("15");
    QTest::newRow("modelo 6, checksum malo") << 6 << QByteArray("1") << Hex("02 05 01 04 03 00") << Hex("15");
    // Even an empty command needs length 4, so 2 cannot be a frame; it is passed over without an
    // answer.
    QTest::newRow("modelo 6, largo imposible")
        << 6 << QByteArray("1") << Hex("02 02 01 04 03 01") << QByteArray();
    QTest::newRow("comando desconocido: NAK") << 0 << QByteArray("1") << Host(0, "1", "Z") << Hex("15");
    // Both frames arrive in one call, and each must get its own ACK.
    QTest::newRow("dos tramas seguidas")
        << 0 << QByteArray("1") << Host(0, "1", "6") + Host(0, "1", "3") << Hex("06 06");
}

void TestColectorSim::respuestas()
{
    QFETCH(int, modelo);
    QFETCH(QByteArray, id);
    QFETCH(QByteArray, entrada);
    QFETCH(QByteArray, salida);
    TestSupport::FixedNow ahora(kAhora);
    ColectorSim c(Modelo(modelo, id));
    c.CargarLecturas(DosLecturas());
    QCOMPARE(Todo(c.Recibir(entrada)).toHex(' '), salida.toHex(' '));

    // Byte by byte gives the same.
    ColectorSim d(Modelo(modelo, id));
    d.CargarLecturas(DosLecturas());
    QByteArray junto;
    for (char b : entrada)
        junto += Todo(d.Recibir(QByteArray(1, b)));
    QCOMPARE(junto.toHex(' '), salida.toHex(' '));
}

void TestColectorSim::textoEstado_data()
{
    QTest::addColumn<int>("modelo");
    QTest::addColumn<QByteArray>("id");
    // Model 6 takes its address from a number, so its id must be digits; the others show that a
    // letter works too.
    for (int m = 0; m <= 6; ++m)
        QTest::addRow("modelo %d", m) << m << QByteArray(m == 6 ? "12" : "K");
}

void TestColectorSim::textoEstado()
{
    QFETCH(int, modelo);
    QFETCH(QByteArray, id);
    TestSupport::FixedNow ahora(kAhora);
    ColectorSim c(Modelo(modelo, id));
    QList<LecturaSim> lecturas;
    for (int i = 0; i < 1234; ++i)
        lecturas.append(LecturaSim{"03010000", "01", "1"});
    c.CargarLecturas(lecturas);
    // Month, day, hour and minute all differ, here and in the erase date, so a field read from the
    // wrong place cannot match by chance.
    c.FijarReloj(QDateTime(QDate(2024, 11, 28), QTime(23, 59, 10)));
    c.FijarUltimoBorrado(QDateTime(QDate(2024, 2, 9), QTime(7, 4)));

    const QByteArray t = TextoEstado(c);
    QCOMPARE(t.size(), 36);
    QCOMPARE(t.mid(3, 2), QByteArray("11"));
    QCOMPARE(t.mid(5, 2), QByteArray("28"));
    QCOMPARE(t.mid(7, 2), QByteArray("23"));
    QCOMPARE(t.mid(9, 2), QByteArray("59"));
    // The count always takes five digits: 1234 readings give "01234". In model 6 the first zero is
    // the one TextoEstado() adds.
    QCOMPARE(t.mid(29, 5), QByteArray("01234"));
    // Position 15 is the last character of the collector number, and for model 6 it is only
    // filler. The erase date at 21 is filler there too, so it is checked just for the others.
    if (modelo == 6) {
        QCOMPARE(t.mid(15, 1), QByteArray("A"));
    } else {
        QCOMPARE(t.mid(15, 1), QByteArray("K"));
        QCOMPARE(t.mid(21, 8), QByteArray("02090704"));
    }
}

void TestColectorSim::lecturasEnCadena_data()
{
    QTest::addColumn<int>("modelo");
    QTest::newRow("direccionado") << 0;
    QTest::newRow("cabecera corta") << 2;
    QTest::newRow("Norvel II") << 4;
}

void TestColectorSim::lecturasEnCadena()
{
    QFETCH(int, modelo);
    TestSupport::FixedNow ahora(kAhora);
    ColectorSim c(Modelo(modelo));
    c.CargarLecturas(DosLecturas());

    // A reading travels as reader "01", moment "03150805" and card "0004711", with no separators,
    // then ETX and checksum.
    const QByteArray primera = Hex("02 30 31 30 33 31 35 30 38 30 35 30 30 30 34 37 31 31 03 39");
    QCOMPARE(Todo(c.Recibir(Host(modelo, "1", "0"))).toHex(' '), (Hex("06") + primera).toHex(' '));
    // A NAK brings the same frame again; the ACK the next one.
    QCOMPARE(Todo(c.Recibir("\x15")).toHex(' '), primera.toHex(' '));
    // The card goes out with its own five characters, not padded to seven, so this frame is two
    // bytes shorter than the first.
    const QByteArray segunda = Todo(c.Recibir("\x06"));
    QCOMPARE(segunda, ColectorSim(Modelo(modelo))
                          .TramaRespuesta("02"
                                          "13011200"
                                          "12A45"));
    // The first of these ACKs confirms the last reading and ends the stream; the second finds
    // nothing under way and must bring nothing either.
    QVERIFY(Todo(c.Recibir("\x06")).isEmpty());
    QVERIFY(Todo(c.Recibir("\x06")).isEmpty());
    // Three frames went out, but the one repeated after the NAK is not counted as another reading.
    QCOMPARE(c.LecturasEnviadas(), 2);
    QCOMPARE(c.AcksRecibidos(), 3);
    QCOMPARE(c.NaksRecibidos(), 1);
    QCOMPARE(c.Lecturas().size(), 2); // a download does not empty the collector

    // A new command stops the stream; "0" starts over from the first reading.
    c.Recibir(Host(modelo, "1", "0"));
    // The status frame replaces the pending reading, so the ACK that follows belongs to the status
    // and must not release the second reading.
    QVERIFY(Todo(c.Recibir(Host(modelo, "1", "A"))).startsWith("\x06\x02"));
    QVERIFY(Todo(c.Recibir("\x06")).isEmpty());
    QCOMPARE(Todo(c.Recibir(Host(modelo, "1", "0"))).toHex(' '), (Hex("06") + primera).toHex(' '));
}

void TestColectorSim::lecturasModelo6()
{
    TestSupport::FixedNow ahora(kAhora);
    ColectorSim c(Modelo(6));
    QList<LecturaSim> lecturas = DosLecturas();
    lecturas[1].anulada = true;
    c.CargarLecturas(lecturas);

    const QByteArray pedir = Hex("02 05 01 01 03 04");
    const QByteArray primera = Todo(c.Recibir(pedir));
    // After the header come reader digit 1, validity 1, year 2024, moment 03150805 and the card
    // filled with zeros to ten places, "0000004711". Length 1D hex is 29, one less than the 30
    // bytes.
    QCOMPARE(primera.toHex(' '), Hex("02 1D 01 01 31 31 32 30 32 34 30 33 31 35 30 38 30 35 30 30 30 30 "
                                     "30 30 34 37 31 31 03 11")
                                     .toHex(' '));
    QCOMPARE(primera.size(), 30);
    QCOMPARE(Todo(c.Recibir("\x15")), primera);
    QVERIFY(Todo(c.Recibir("\x06")).isEmpty()); // model 6 sends one reading per request

    const QByteArray segunda = Todo(c.Recibir(pedir));
    // The size is the same for a five-character card, because the field is filled to ten: it
    // starts at 18, so "12A45" is found at 23.
    QCOMPARE(segunda.size(), 30);
    QCOMPARE(segunda.at(4), '2');                    // reader digit: last character of "02"
    QCOMPARE(segunda.at(5), '0');                    // marked invalid by the collector
    QCOMPARE(segunda.mid(6, 4), QByteArray("2023")); // month 13 is "later": previous year
    QCOMPARE(segunda.mid(10, 8), QByteArray("13011200"));
    QCOMPARE(segunda.mid(23, 5), QByteArray("12A45"));

    // No more readings: a frame whose position 5 is not a reader digit.
    QCOMPARE(Todo(c.Recibir(pedir)).toHex(' '), Hex("02 06 01 01 30 03 37").toHex(' '));
    // The status starts the next download from the first reading.
    c.Recibir(Host(6, "1", "\x04"));
    QCOMPARE(Todo(c.Recibir(pedir)), primera);
}

// A frame well made for this collector but carrying a command of the other family (or
// none): refused with NAK, and nothing in the collector changes.
void TestColectorSim::otraFamilia_data()
{
    QTest::addColumn<int>("modelo");
    QTest::addColumn<QByteArray>("comando");

    // Some of these begin like a valid command. Model 0 takes "A" alone but must refuse
    // "A00002359", and takes "R5" but not a bare "R", so looking at the first letter is not
    // enough.
    const struct
    {
        const char* nombre;
        int modelo;
        QByteArray comando;
    } casos[] = {
        {"modelo 0, borrado del modelo 6", 0, QByteArray("\x02")},
        {"modelo 0, estado del modelo 6", 0, QByteArray("\x04")},
        {"modelo 0, lectura del modelo 6", 0, QByteArray("\x01")},
        {"modelo 3, reloj del modelo 6", 3, QByteArray("\x05" "620240315080500")},
        {"modelo 2, comando vacío", 2, QByteArray()},
        {"modelo 0, ventana de los Norvel", 0, QByteArray("A00002359")},
        {"modelo 1, programa de los Norvel", 1, QByteArray("P02")},
        {"modelo 0, bloqueo 0 de los Norvel", 0, QByteArray("R")},
        {"modelo 6, estado A", 6, QByteArray("A")},
        {"modelo 6, estado B", 6, QByteArray("B")},
        {"modelo 6, inicio de lecturas 0", 6, QByteArray("0")},
        {"modelo 6, borrado 2", 6, QByteArray("2")},
        {"modelo 6, reloj 1", 6, QByteArray("124031550805")},
        {"modelo 6, comando vacío", 6, QByteArray()},
    };
    for (const auto& c : casos) QTest::newRow(c.nombre) << c.modelo << c.comando;
}

void TestColectorSim::otraFamilia()
{
    QFETCH(int, modelo);
    QFETCH(QByteArray, comando);
    TestSupport::FixedNow ahora(kAhora);
    ColectorSim c(Modelo(modelo));
    c.CargarLecturas(DosLecturas());
    // The fixed time keeps the seconds still, so the texts taken before and after can be compared
    // whole.
    const QByteArray antes = TextoEstado(c);
    QVERIFY(!antes.isEmpty());
    // Read after the status text, whose own two frames would otherwise be counted.
    const int tramas = c.TramasEnviadas();

    QCOMPARE(Todo(c.Recibir(Host(modelo, "1", comando))).toHex(' '), QByteArray("15"));
    QCOMPARE(c.Comandos().back(), comando); // it arrived whole: refused, not missed
    QCOMPARE(c.TramasEnviadas(), tramas);
    QCOMPARE(c.Lecturas().size(), 2);
    QCOMPARE(c.Borrados(), 0);
    QCOMPARE(c.DesfaseSegundos(), 0);
    QCOMPARE(c.Id(), QByteArray("1"));
    QCOMPARE(c.ModoBloqueo(), 0);
    QVERIFY(c.VentanaA().isEmpty());
    QVERIFY(c.Programa().isEmpty());
    // A host ACK afterwards starts nothing either.
    QVERIFY(Todo(c.Recibir("\x06")).isEmpty());
    QCOMPARE(TextoEstado(c), antes);
}

void TestColectorSim::reloj_data()
{
    QTest::addColumn<int>("modelo");
    QTest::addColumn<QByteArray>("comando");
    QTest::addColumn<QByteArray>("respuesta");
    QTest::addColumn<QDateTime>("reloj");
    QTest::addColumn<int>("diaSemana");

    const QDateTime viernes(QDate(2024, 3, 15), QTime(8, 5));
    // The command is 1, then 24 03 15 (date), 5 (weekday) and 0805. This model counts weekdays
    // from 0 on Sunday while DiaSemana() counts from 1, so the 5 sent is expected back as 6.
    QTest::newRow("modelo 0") << 0 << QByteArray("124031550805") << Hex("06") << viernes << 6;
    QTest::newRow("modelo 4") << 4 << QByteArray("124031560805") << Hex("06") << viernes << 6;
    // 17 March 2024 is a Sunday, the low end of the range: these models send it as 1 and it is
    // kept as 1.
    QTest::newRow("modelo 5 domingo")
        << 5 << QByteArray("124031710805") << Hex("06") << QDateTime(QDate(2024, 3, 17), QTime(8, 5)) << 1;
    // The literal is split after \x05 because a hex escape takes every hex digit that follows;
    // joined, the 620240... would become part of it. Model 6 answers with a frame that repeats the
    // command byte, not with an ACK.
    QTest::newRow("modelo 6") << 6
                              << QByteArray("\x05"
                                            "620240315080500")
                              << Hex("02 05 01 05 03 00") << viernes << 6;
    // Month 13 is acknowledged all the same, so an ACK does not prove the clock was set. The empty
    // date in this row stands for "still the current time", and -1 for a weekday never received.
    QTest::newRow("fecha imposible: sin cambio")
        << 0 << QByteArray("124133150805") << Hex("06") << QDateTime() << -1;
}

void TestColectorSim::reloj()
{
    QFETCH(int, modelo);
    QFETCH(QByteArray, comando);
    QFETCH(QByteArray, respuesta);
    QFETCH(QDateTime, reloj);
    QFETCH(int, diaSemana);
    // Another year than the one in the commands, so a clock that was not set cannot pass for one
    // that was.
    TestSupport::FixedNow ahora(QDateTime(QDate(2025, 1, 2), QTime(10, 0)));
    ColectorSim c(Modelo(modelo));
    QCOMPARE(Todo(c.Recibir(Host(modelo, "1", comando))).toHex(' '), respuesta.toHex(' '));
    QCOMPARE(c.Reloj(), reloj.isValid() ? reloj : QDateTime(QDate(2025, 1, 2), QTime(10, 0)));
    QCOMPARE(c.DiaSemana(), diaSemana);
    QCOMPARE(c.Comandos(), QList<QByteArray>{comando});
}

void TestColectorSim::comandos_data()
{
    QTest::addColumn<int>("modelo");
    QTest::addColumn<QList<QByteArray>>("comandos");
    QTest::addColumn<QStringList>("suspendidas");
    QTest::addColumn<int>("bloqueo");
    QTest::addColumn<int>("cache");
    QTest::addColumn<int>("reinicios");

    using L = QList<QByteArray>;
    // "4" plus five digits suspends that card. The expected list is in sorted order, not in the
    // order sent.
    QTest::newRow("suspender dos") << 0 << L{"412345", "400042"} << QStringList{"00042", "12345"} << 0 << -1
                                   << 0;
    QTest::newRow("suspender y habilitar")
        << 1 << L{"412345", "400042", "512345"} << QStringList{"00042"} << 0 << -1 << 0;
    // "3" empties the suspended list and also leaves the lock mode at 2, so it is more than a
    // series of "5" commands.
    QTest::newRow("habilitar todas") << 3 << L{"412345", "3"} << QStringList{} << 2 << -1 << 0;
    QTest::newRow("modelo 6 suspende sin ACK") << 6 << L{"412345"} << QStringList{"12345"} << 0 << -1 << 0;
    QTest::newRow("bloqueo 1") << 0 << L{"6"} << QStringList{} << 1 << -1 << 0;
    QTest::newRow("bloqueo 0 en Norvel") << 4 << L{"6", "R"} << QStringList{} << 0 << -1 << 0;
    // What follows the 7 is the cache value, in one or two digits: "75" gives 5 and "799" gives
    // 99. In the other rows -1 means it was never set.
    QTest::newRow("caché") << 0 << L{"75"} << QStringList{} << 0 << 5 << 0;
    QTest::newRow("caché máxima") << 2 << L{"799"} << QStringList{} << 0 << 99 << 0;
    QTest::newRow("reinicios") << 0 << L{"\x89", "C"} << QStringList{} << 0 << -1 << 2;
}

void TestColectorSim::comandos()
{
    QFETCH(int, modelo);
    QFETCH(QList<QByteArray>, comandos);
    QFETCH(QStringList, suspendidas);
    QFETCH(int, bloqueo);
    QFETCH(int, cache);
    QFETCH(int, reinicios);
    ColectorSim c(Modelo(modelo));
    // Model 6 carries out these commands without a word, so only the state checked below shows
    // that they arrived.
    for (const QByteArray& cmd : comandos)
        QCOMPARE(Todo(c.Recibir(Host(modelo, "1", cmd))), modelo == 6 ? QByteArray() : QByteArray("\x06"));
    QStringList tags;
    for (const QByteArray& t : c.Suspendidas())
        tags.append(QString::fromLatin1(t));
    tags.sort();
    QCOMPARE(tags, suspendidas);
    QCOMPARE(c.ModoBloqueo(), bloqueo);
    QCOMPARE(c.Cache(), cache);
    QCOMPARE(c.Reinicios(), reinicios);
    QCOMPARE(c.Comandos(), comandos);
}

void TestColectorSim::tarjetasModelos4y5()
{
    ColectorSim c(Modelo(4));
    c.Recibir(Host(4, "1", "412345"));
    // Split after \xFF so that the zeros are not read as part of the escape. The last command
    // enables card 12345 with two characters more than the five digits, and the card must still be
    // recognised.
    for (const QByteArray& cmd : {QByteArray("P02"),
                                  QByteArray("A\xFF"
                                             "00002359"),
                                  QByteArray("B\xFF"
                                             "00002359"),
                                  QByteArray("512345AB")})
        QCOMPARE(Todo(c.Recibir(Host(4, "1", cmd))), QByteArray("\x06"));
    QVERIFY(c.Suspendidas().isEmpty());
    QCOMPARE(c.Programa(), QByteArray("02"));
    // The window is kept as it came, leading FF byte included; only the command letter is removed.
    QCOMPARE(c.VentanaA(), QByteArray("\xFF"
                                      "00002359"));
    QCOMPARE(c.VentanaB(), QByteArray("\xFF"
                                      "00002359"));
}

void TestColectorSim::cambioDeId()
{
    ColectorSim c(Modelo(0, "1"));
    // The ACK is the last answer under the old number: from the next frame on, the host has to
    // address "5".
    QCOMPARE(Todo(c.Recibir(Host(0, "1", "R5"))), QByteArray("\x06"));
    QCOMPARE(c.Id(), QByteArray("5"));
    QVERIFY(Todo(c.Recibir(Host(0, "1", "A"))).isEmpty()); // the old number no longer answers
    QVERIFY(Todo(c.Recibir(Host(0, "5", "A"))).startsWith("\x06\x02"));

    // Model 6 takes the new number as a text digit, but uses it as a binary address: "R9" leads to
    // 09 in the reply, not 39.
    ColectorSim seis(Modelo(6, "1"));
    seis.Recibir(Host(6, "1", "R9"));
    QVERIFY(Todo(seis.Recibir(Host(6, "9", "\x04"))).startsWith("\x02\x14\x09"));
}

void TestColectorSim::borrado_data()
{
    QTest::addColumn<int>("modelo");
    QTest::addColumn<QByteArray>("comando");
    QTest::addColumn<QByteArray>("respuesta");
    QTest::newRow("modelo 0") << 0 << QByteArray("2") << Hex("06");
    QTest::newRow("modelo 6") << 6 << QByteArray("\x02") << Hex("02 05 01 02 03 07");
}

void TestColectorSim::borrado()
{
    QFETCH(int, modelo);
    QFETCH(QByteArray, comando);
    QFETCH(QByteArray, respuesta);
    TestSupport::FixedNow ahora(kAhora);
    ColectorSim c(Modelo(modelo));
    c.CargarLecturas(DosLecturas());
    // Set apart from the fixed current time, so the erase date can only match if it was taken from
    // the collector's own clock.
    c.FijarReloj(QDateTime(QDate(2024, 2, 10), QTime(17, 45)));
    QCOMPARE(Todo(c.Recibir(Host(modelo, "1", comando))).toHex(' '), respuesta.toHex(' '));
    QVERIFY(c.Lecturas().isEmpty());
    QCOMPARE(c.Borrados(), 1);
    QCOMPARE(c.UltimoBorrado(), QDateTime(QDate(2024, 2, 10), QTime(17, 45)));
    const QByteArray t = TextoEstado(c);
    QCOMPARE(t.mid(29, 5), QByteArray("00000"));
    // 10 February, 17:45 gives "02101745". For model 6 these positions are filler from
    // TextoEstado().
    if (modelo != 6) QCOMPARE(t.mid(21, 8), QByteArray("02101745"));
}

void TestColectorSim::alarmas()
{
    ColectorSim c(Modelo(0));
    c.CargarAlarmas({"PUERTA", "BATERIA"});
    // Alarms are chained like readings: the first comes with the ACK of the command, and each host
    // ACK releases the next until none is left.
    QCOMPARE(Todo(c.Recibir(Host(0, "1", "89"))), QByteArray("\x06") + c.TramaRespuesta("PUERTA"));
    QCOMPARE(Todo(c.Recibir("\x06")), c.TramaRespuesta("BATERIA"));
    QVERIFY(Todo(c.Recibir("\x06")).isEmpty());
    // "8X1" is noted but deletes nothing, and neither did sending the alarms; "8A" empties the
    // list. The "9" that asks for alarms is not among the commands noted.
    c.Recibir(Host(0, "1", "8X1"));
    QCOMPARE(c.Alarmas().size(), 2);
    c.Recibir(Host(0, "1", "8A"));
    QVERIFY(c.Alarmas().isEmpty());
    QCOMPARE(c.ComandosAlarma(), (QList<QByteArray>{"X1", "A"}));
    QCOMPARE(Todo(c.Recibir(Host(0, "1", "89"))), QByteArray("\x06"));
}

void TestColectorSim::tramasPartidas()
{
    // Bytes that arrive in any grouping give the same answers.
    TestSupport::FixedNow ahora(kAhora);
    ColectorSim entera(Modelo(0));
    ColectorSim partida(Modelo(0));
    // The ACK between the two status requests matters: it has to be taken as the answer to A and
    // not as the start of a frame.
    const QByteArray flujo = Host(0, "1", "412345") + Host(0, "1", "A") + "\x06" + Host(0, "1", "B");
    const QByteArray esperado = Todo(entera.Recibir(flujo));
    QByteArray obtenido;
    // The first frame is 11 bytes long, so the fourth piece holds its ETX and checksum together
    // with the STX of the next one; nothing after a finished frame may be thrown away.
    for (int i = 0; i < flujo.size(); i += 3)
        obtenido += Todo(partida.Recibir(flujo.mid(i, 3)));
    QCOMPARE(obtenido.toHex(' '), esperado.toHex(' '));
    QCOMPARE(partida.Comandos(), (QList<QByteArray>{"412345", "A", "B"}));
}

void TestColectorSim::fallas_data()
{
    QTest::addColumn<QString>("falla");
    QTest::addColumn<QByteArray>("esperado");
    const QByteArray a = Hex("02 32 34 30 33 31 35 30 38 30 35 33 30 35 30 31 03 3A");
    QTest::newRow("silencioso") << "silencioso" << QByteArray();
    QTest::newRow("NAK") << "nak" << Hex("15");
    // The noise falls between the ACK and the frame, so the host has to look for the STX instead
    // of expecting it right after the ACK.
    QTest::newRow("basura") << "basura" << Hex("06 5A 3F 00") + a;
    // 17 good bytes and a last one of 60 where 3A belongs: only the checksum is spoiled.
    QTest::newRow("checksum de la primera trama") << "corromper1" << Hex("06") + a.left(17) + Hex("60");
    QTest::newRow("checksum de la segunda") << "corromper2" << Hex("06") + a;
}

void TestColectorSim::fallas()
{
    QFETCH(QString, falla);
    QFETCH(QByteArray, esperado);
    TestSupport::FixedNow ahora(kAhora);
    OpcionesSim o = Modelo(0);
    o.silencioso = falla == "silencioso";
    o.responderNak = falla == "nak";
    if (falla == "basura") o.basura = Hex("5A 3F 00");
    // The number counts frames sent, repeats included: 1 spoils the first answer and 2 spoils its
    // repeat after the NAK.
    if (falla.startsWith("corromper")) o.corromperTramas = {falla.right(1).toInt()};
    ColectorSim c(o);
    QCOMPARE(Todo(c.Recibir(Host(0, "1", "A"))).toHex(' '), esperado.toHex(' '));
    // The command is recorded under every fault, so a host that sees no answer cannot conclude
    // that it was not received.
    QCOMPARE(c.Comandos(), QList<QByteArray>{"A"});
    // The host's NAK brings the frame again, this time sound (it is the second frame sent).
    const QByteArray reenvio = Todo(c.Recibir("\x15"));
    if (falla == "corromper1") QCOMPARE(reenvio.toHex(' '), esperado.mid(1, 17).toHex(' ') + " 3a");
    if (falla == "corromper2") QCOMPARE(reenvio.right(1), Hex("60"));
    // No frame went out in these two cases, so there is nothing to repeat.
    if (falla == "silencioso" || falla == "nak") QVERIFY(reenvio.isEmpty());
}

// A babbling line: noise right before and after each ACK, from the first command that starts
// with the given text on; the commands are still carried out.
void TestColectorSim::balbuceo_data()
{
    QTest::addColumn<QByteArray>("antes");
    QTest::addColumn<QByteArray>("tras");
    QTest::addColumn<bool>("inundar");
    QTest::addColumn<QByteArray>("acuse"); // what goes out for the erase, the babbling command
    QTest::newRow("ruido antes del ACK") << QByteArray("??") << QByteArray() << false << QByteArray("??\x06");
    QTest::newRow("ruido tras el ACK") << QByteArray() << QByteArray("?") << false << QByteArray("\x06?");
    QTest::newRow("ACK entre ruido") << QByteArray("?") << QByteArray("?") << false << QByteArray("?\x06?");
    // With no noise given, flooding puts two "?" of its own on each side of the ACK.
    QTest::newRow("inundación") << QByteArray() << QByteArray() << true << QByteArray("??\x06??");
}

void TestColectorSim::balbuceo()
{
    QFETCH(QByteArray, antes);
    QFETCH(QByteArray, tras);
    QFETCH(bool, inundar);
    QFETCH(QByteArray, acuse);
    OpcionesSim o = Modelo(0);
    o.ruidoAntesAck = antes;
    o.ruidoTrasAck = tras;
    o.inundar = inundar;
    // Compared with the start of the command, so "R5" stays clean and the erase sets it off.
    o.balbucearDesde = "2";
    ColectorSim c(o);
    c.Generar(3);
    QVERIFY(!c.Balbucea());
    QCOMPARE(Todo(c.Recibir(Host(0, "1", "R5"))), QByteArray("\x06")); // clean until the erase
    // Addressed to 5, since the command before has already changed the number.
    QCOMPARE(Todo(c.Recibir(Host(0, "5", "2"))), acuse);
    QVERIFY(c.Balbucea());
    QCOMPARE(c.Borrados(), 1);
    QCOMPARE(c.Id(), QByteArray("5"));
    // A babbling line stays so.
    QCOMPARE(Todo(c.Recibir(Host(0, "5", "6"))), acuse);
}

// The endless stream holds every byte value, and an ACK in it is never the last byte of a piece.
void TestColectorSim::inundacion()
{
    ColectorSim c(Modelo(0));
    QByteArray flujo;
    // 16 pieces of 32 bytes make 512, twice the 256 possible values. One piece alone cannot hold
    // them all, so each call must go on from the last rather than start over.
    for (int i = 0; i < 16; ++i) {
        const QByteArray pieza = c.Inundacion(32);
        QCOMPARE(pieza.size(), 32);
        QVERIFY(!pieza.endsWith('\x06'));
        flujo += pieza;
    }
    for (int v = 0; v < 256; ++v) QVERIFY2(flujo.contains(char(v)), qPrintable(QString::number(v)));
}

void TestColectorSim::corte_data()
{
    QTest::addColumn<int>("modelo");
    QTest::addColumn<int>("cortar");
    QTest::addColumn<int>("enviadas");
    QTest::addColumn<bool>("enMedio");
    QTest::newRow("tras 2") << 0 << 2 << 2 << false;
    QTest::newRow("tras 2, en medio de la trama") << 0 << 2 << 2 << true;
    // Cut before the first reading: the command's ACK still goes out, alone.
    QTest::newRow("tras 0") << 0 << 0 << 0 << false;
    QTest::newRow("modelo 6 tras 1") << 6 << 1 << 1 << false;
    QTest::newRow("modelo 6 tras 1, en medio") << 6 << 1 << 1 << true;
    // A negative value means no cut, so all three readings arrive.
    QTest::newRow("nunca") << 0 << -1 << 3 << false;
}

void TestColectorSim::corte()
{
    QFETCH(int, modelo);
    QFETCH(int, cortar);
    QFETCH(int, enviadas);
    QFETCH(bool, enMedio);
    OpcionesSim o = Modelo(modelo);
    o.cortarTras = cortar;
    o.cortarEnMedio = enMedio;
    ColectorSim c(o);
    const QList<LecturaSim> lecturas{LecturaSim{"03150805", "01", "1"}, LecturaSim{"03150806", "01", "2"},
                                     LecturaSim{"03150807", "01", "3"}};
    c.CargarLecturas(lecturas);
    int cortes = 0;
    QByteArray flujo;
    if (modelo == 6) {
        // Each request brings one reading, so the loop has one turn more than there are readings;
        // it ends at the cut, as a host that lost the line would.
        for (int i = 0; i < 4 && cortes == 0; ++i) {
            flujo += Todo(c.Recibir(Host(6, "1", "\x01")));
            cortes += c.TomarCorte();
        }
    } else {
        flujo += Todo(c.Recibir(Host(modelo, "1", "0")));
        cortes += c.TomarCorte();
        // These ACKs go on after the cut, to show that nothing more is sent and that TomarCorte()
        // reports it just once.
        for (int i = 0; i < 4; ++i) {
            flujo += Todo(c.Recibir("\x06"));
            cortes += c.TomarCorte();
        }
    }
    QByteArray esperado = modelo == 6 ? QByteArray() : QByteArray("\x06");
    for (int i = 0; i < enviadas; ++i)
        esperado += c.TramaLectura(lecturas.at(i));
    // Half of the last frame is missing: 15 of 30 bytes in model 6. It still counts as sent, so
    // `enviadas` must be at least 1 in the rows that cut inside a frame.
    if (enMedio) esperado.chop(c.TramaLectura(lecturas.at(enviadas - 1)).size() / 2);
    QCOMPARE(flujo.toHex(' '), esperado.toHex(' '));
    QCOMPARE(c.LecturasEnviadas(), enviadas);
    QCOMPARE(cortes, cortar < 0 ? 0 : 1);
}

void TestColectorSim::pasarela()
{
    TestSupport::FixedNow ahora(kAhora);
    OpcionesSim o = Modelo(0);
    o.pasarela = true;
    ColectorSim c(o);
    // Even a sound frame, an ACK and a NAK are swallowed without being counted while the gateway
    // has no connection.
    QVERIFY(
        Todo(c.Recibir(Host(0, "1", "A") + "\x06\x15")).isEmpty()); // nothing passes before the connect text
    QCOMPARE(c.AcksRecibidos() + c.NaksRecibidos(), 0);
    QVERIFY(c.Comandos().isEmpty());
    // The connect text ends with a zero byte, which is added apart because a plain literal would
    // be taken to end there.
    QCOMPARE(Todo(c.Recibir(QByteArray("connect\t192.168.0.9\t23", 22) + QByteArray(1, '\0'))),
             QByteArray("OK\r\n"));
    QCOMPARE(c.Conexiones(), 1);
    QVERIFY(Todo(c.Recibir(Host(0, "1", "A"))).startsWith("\x06\x02"));
    // A later status sends the connect text again; it is answered again.
    QCOMPARE(Todo(c.Recibir(QByteArray("connect\t10.0.0.1\t23") + QByteArray(1, '\0') + Host(0, "1", "6"))),
             QByteArray("OK\r\n\x06"));
    QCOMPARE(c.Conexiones(), 2);
}

void TestColectorSim::generar()
{
    TestSupport::FixedNow ahora(kAhora);
    ColectorSim c(Modelo(0));
    // 2000 readings, none of them invalid, from seed 7.
    c.Generar(2000, 0.0, 7);
    QCOMPARE(c.Lecturas().size(), 2000);
    for (const LecturaSim& l : c.Lecturas()) {
        // The moment carries no year, and with the clock in March it may belong to this year or
        // the one before, so either may make it a real date.
        const QDateTime m = QDateTime::fromString(QString::fromLatin1("2024" + l.momento), "yyyyMMddHHmm");
        const QDateTime mAnterior =
            QDateTime::fromString(QString::fromLatin1("2023" + l.momento), "yyyyMMddHHmm");
        QVERIFY2(m.isValid() || mAnterior.isValid(), l.momento.constData());
        QCOMPARE(l.lector.size(), 2);
        QCOMPARE(l.tarjeta.size(), 7);
        bool ok = false;
        l.tarjeta.toInt(&ok);
        QVERIFY(ok);
    }
    // The same seed must give the same readings in another collector, so that a run can be
    // repeated.
    ColectorSim mismo(Modelo(0));
    mismo.Generar(2000, 0.0, 7);
    QCOMPARE(mismo.Lecturas(), c.Lecturas());

    c.Generar(2000, 0.25, 7);
    int invalidas = 0;
    for (const LecturaSim& l : c.Lecturas()) {
        bool ok = false;
        l.tarjeta.toInt(&ok);
        const int mes = l.momento.left(2).toInt(), dia = l.momento.mid(2, 2).toInt();
        const int hora = l.momento.mid(4, 2).toInt(), minuto = l.momento.mid(6, 2).toInt();
        // Counts a reading once even if several of its fields are wrong.
        invalidas += !ok || mes > 12 || dia < 1 || hora > 23 || minuto > 59;
    }
    // A quarter of 2000 is 500; the margin of 100 on either side leaves room for chance.
    QVERIFY2(invalidas > 400 && invalidas < 600, qPrintable(QString::number(invalidas)));
}

void TestColectorSim::archivoLecturas_data()
{
    QTest::addColumn<QByteArray>("texto");
    QTest::addColumn<int>("cantidad");
    QTest::addColumn<bool>("valido");
    QTest::newRow("vacío") << QByteArray() << 0 << true;
    QTest::newRow("comentarios y blancos") << QByteArray("# prueba\n\n03150805 01 0004711\r\n") << 1 << true;
    QTest::newRow("tabuladores y anulada") << QByteArray("13011200\t02\t12A45\tanulada\n") << 1 << true;
    // A single bad line makes the whole text fail, with an error and no readings. A fourth field
    // is accepted when it is the word "anulada", and "x" is refused.
    QTest::newRow("faltan campos") << QByteArray("03150805 01\n") << 0 << false;
    QTest::newRow("cuarto campo raro") << QByteArray("03150805 01 1 x\n") << 0 << false;
}

void TestColectorSim::archivoLecturas()
{
    QFETCH(QByteArray, texto);
    QFETCH(int, cantidad);
    QFETCH(bool, valido);
    QString error;
    const QList<LecturaSim> l = ArchivoLecturas::Analizar(texto, &error);
    QCOMPARE(l.size(), cantidad);
    QCOMPARE(error.isEmpty(), valido);
    // What Escribir() produces must read back the same, the void mark included; for the rows that
    // fail this is only the empty list.
    QCOMPARE(ArchivoLecturas::Analizar(ArchivoLecturas::Escribir(l)), l);
    if (QTest::currentDataTag() == QByteArray("tabuladores y anulada"))
        QCOMPARE(l.front(), (LecturaSim{"13011200", "02", "12A45", true}));
}

// The class with Q_OBJECT is in a .cpp, so its moc output has to be included after it; no GUI
// application is started.
QTEST_GUILESS_MAIN(TestColectorSim)
#include "tst_colectorsim.moc"
