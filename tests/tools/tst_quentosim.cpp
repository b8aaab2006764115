/*
 * Starts the simulator as a child process and judges it from outside: exit code, standard output,
 * standard error and the bytes it sends over TCP. Tests that need it running first read one line
 * of output, the port number or terminal path, then play the host's side with frames built by
 * Trama, and stop the program through Terminar. Qt Test runs a slot ending in _data first and the
 * matching slot once per row, so QFETCH names must equal the column names.
 */
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QTest>

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

// The quento-sim program as scripts use it: its first line, its help, its refusals.
class TestQuentoSim : public QObject
{
    Q_OBJECT

private slots:
    void ayuda();
    void primeraLinea_data();
    void primeraLinea();
    void lineasQueNoSonFallas_data();
    void lineasQueNoSonFallas();
    void errores_data();
    void errores();
    void lecturasDeArchivo();
    void marcacionConSenal();
};

namespace {

// The checksum is the XOR of all bytes, STX and ETX included: for 02 52 31 42 03 it runs 02, 50,
// 61, 23, 20, so hex 20 is appended. The argument must therefore hold the complete frame up to
// ETX.
QByteArray Trama(const QByteArray& sinChecksum)
{
    quint8 x = 0;
    for (char c : sinChecksum)
        x ^= quint8(c);
    return sinChecksum + char(x);
}

// Asks for an orderly exit and kills only after three seconds without one. The second wait
// collects a killed process, and returns at once if the program had already ended.
void Terminar(QProcess& p)
{
    p.terminate();
    if (!p.waitForFinished(3000)) p.kill();
    p.waitForFinished(3000);
}

} // namespace

void TestQuentoSim::ayuda()
{
    QProcess p;
    p.start(QUENTO_SIM, {"--help"});
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitCode(), 0);
    const QString texto = QString::fromUtf8(p.readAllStandardOutput());
    // The start of the usage line must match exactly, while the words below only have to appear
    // somewhere in the text.
    QVERIFY(texto.startsWith("Uso: quento-sim --modelo N [--id C] (--tcp PUERTO | --udp PUERTO | --serie)"));
    for (const char* opcion :
         {"--modelo",      "--id",       "--tcp",      "--udp",     "--serie",      "--generar",
          "--invalidas",   "--lecturas", "--pasarela", "--prefijo", "--silencioso", "--nak",
          "--corromper",   "--basura",   "--partir",   "--juntar",  "--cortar",     "--cortar-en-medio",
          "--baudios",     "--ruido",    "--alarma",   "--traza",   "--sin-acuses", "--direccion",
          "--ruido-antes-ack", "--ruido-tras-ack", "--inundar", "--balbucear-desde", "--eco", "--largo-extra",
          "pseudoterminal"})
        QVERIFY2(texto.contains(QLatin1String(opcion)), opcion);
}

void TestQuentoSim::primeraLinea_data()
{
    QTest::addColumn<QStringList>("argumentos");
    // Port 0 leaves the choice to the system, so parallel runs do not compete for a fixed port;
    // the printed number is how the test learns it.
    QTest::newRow("tcp") << QStringList{"--modelo", "0", "--tcp", "0", "--generar", "5"};
    QTest::newRow("udp") << QStringList{"--modelo", "6", "--id", "3", "--udp", "0", "--prefijo", "FE"};
    QTest::newRow("serie") << QStringList{"--modelo", "2", "--serie", "--pasarela", "--baudios", "9600"};
    // 9999 is the largest count accepted for model 6; errores holds the matching refusal of 10000.
    QTest::newRow("modelo 6 con todas las lecturas que anuncia")
        << QStringList{"--modelo", "6", "--udp", "0", "--generar", "9999"};
    // This row also goes through the TCP exchange in primeraLinea. Two noise bytes ahead of the
    // ACK would move the count from offset 12 to 14, so this first status reply must still come
    // without them.
    QTest::newRow("línea que balbucea desde el borrado")
        << QStringList{"--modelo", "0", "--tcp", "0", "--generar", "5", "--inundar", "--ruido-antes-ack", "2",
                       "--balbucear-desde", "2"};
}

void TestQuentoSim::primeraLinea()
{
    QFETCH(QStringList, argumentos);
    QProcess p;
    p.start(QUENTO_SIM, argumentos);
    QVERIFY(p.waitForStarted(5000));
    QTRY_VERIFY(p.canReadLine());
    const QByteArray linea = p.readLine().trimmed();
    if (argumentos.contains("--serie")) {
        QVERIFY2(linea.startsWith("/dev/"), linea.constData());
        // Opening the path shows that the printed terminal exists; no data is exchanged. O_NOCTTY
        // keeps it from becoming the test's controlling terminal.
        const int fd = ::open(linea.constData(), O_RDWR | O_NOCTTY);
        QVERIFY(fd >= 0);
        ::close(fd);
    } else {
        bool ok = false;
        const int puerto = linea.toInt(&ok);
        QVERIFY2(ok && puerto > 0 && puerto < 65536, linea.constData());
        if (argumentos.contains("--tcp")) {
            QTcpSocket host;
            host.connectToHost(QHostAddress::LocalHost, quint16(puerto));
            QVERIFY(host.waitForConnected(2000));
            host.write(Trama("\x02R1B\x03"));
            QByteArray r;
            // The condition has a side effect: each try appends what has arrived, so r collects a
            // reply that comes in several pieces.
            QTRY_VERIFY((r += host.readAll()).size() >= 19);
            // Offset 12 counts from the ACK in front of the frame; within the frame itself the
            // count starts at offset 11.
            QCOMPARE(r.mid(30 - 18, 5), QByteArray("00005")); // the five generated readings
        }
    }
    Terminar(p);
}

// The program's own frame comes back ahead of the answer on an echoing line; a stray byte
// comes in one piece with the ACK; model 6's LEN counts what --largo-extra says more.
void TestQuentoSim::lineasQueNoSonFallas_data()
{
    QTest::addColumn<QStringList>("argumentos");
    QTest::addColumn<QByteArray>("trama");
    QTest::addColumn<QByteArray>("comienzo"); // what the host reads first
    const QByteArray b = Trama("\x02R1B\x03");
    QTest::newRow("eco") << QStringList{"--modelo", "0", "--eco"} << b << b + "\x06\x02";
    QTest::newRow("un byte antes del ACK") << QStringList{"--modelo", "0", "--ruido-antes-ack", "1"} << b
                                            << QByteArray("?\x06\x02");
    // The second byte is the frame's own length, STX through ETX without the checksum: 5 here.
    const QByteArray estado6 = Trama(QByteArray("\x02\x05\x01\x03\x03", 5));
    QTest::newRow("modelo 6, largo 2 de más") << QStringList{"--modelo", "6", "--largo-extra", "2"} << estado6
                                             << QByteArray("\x02\x0b\x01\x03", 4); // 9 bytes STX to ETX, LEN 11
    // Model 6 sends no ACK of its own: right after the echo comes the reply's STX and its length,
    // 9.
    QTest::newRow("modelo 6, eco") << QStringList{"--modelo", "6", "--eco"} << estado6 << estado6 + "\x02\x09";
}

void TestQuentoSim::lineasQueNoSonFallas()
{
    QFETCH(QStringList, argumentos);
    QFETCH(QByteArray, trama);
    QFETCH(QByteArray, comienzo);
    QProcess p;
    // The link and the readings are the same for each row, so the rows carry only the model and
    // the option under test.
    p.start(QUENTO_SIM, argumentos + QStringList{"--tcp", "0", "--generar", "5"});
    QVERIFY(p.waitForStarted(5000));
    QTRY_VERIFY(p.canReadLine());
    const quint16 puerto = quint16(p.readLine().trimmed().toUInt());
    QTcpSocket host;
    host.connectToHost(QHostAddress::LocalHost, puerto);
    QVERIFY(host.waitForConnected(2000));
    host.write(trama);
    QByteArray r;
    // Four bytes past the compared start must arrive as well, which shows that the reply goes on
    // after it.
    QTRY_VERIFY((r += host.readAll()).size() >= comienzo.size() + 4);
    QCOMPARE(r.left(comienzo.size()).toHex(' '), comienzo.toHex(' '));
    Terminar(p);
}

void TestQuentoSim::errores_data()
{
    QTest::addColumn<QStringList>("argumentos");
    QTest::addColumn<QString>("mensaje");
    // The texts are fragments looked up in standard error; rows that give only an option's name
    // leave the rest of the wording free.
    QTest::newRow("sin modelo") << QStringList{"--tcp", "0"} << "falta --modelo";
    QTest::newRow("modelo 7") << QStringList{"--modelo", "7", "--tcp", "0"} << "--modelo";
    QTest::newRow("sin enlace") << QStringList{"--modelo", "0"} << "indique un enlace";
    // Exactly one link is required, so two links get the same message as none.
    QTest::newRow("dos enlaces") << QStringList{"--modelo", "0", "--tcp", "0", "--serie"}
                                 << "indique un enlace";
    QTest::newRow("opción desconocida")
        << QStringList{"--modelo", "0", "--serie", "--rapido"} << "desconocida";
    QTest::newRow("archivo ausente") << QStringList{"--modelo", "0", "--serie", "--lecturas",
                                                    "/no/existe.txt"}
                                     << "no se puede abrir";
    // Hex 1FF is 511, more than the single byte a prefix takes.
    QTest::newRow("prefijo malo") << QStringList{"--modelo", "0", "--udp", "0", "--prefijo", "1FF"}
                                  << "--prefijo";
    QTest::newRow("proporción mala") << QStringList{"--modelo",  "0", "--tcp",       "0",
                                                    "--generar", "3", "--invalidas", "2"}
                                     << "--invalidas";
    // A collector cannot hold more readings than its status can announce.
    QTest::newRow("modelo 6, 10000 lecturas")
        << QStringList{"--modelo", "6", "--tcp", "0", "--generar", "10000"} << "a lo sumo 9999 lecturas";
    QTest::newRow("modelo 0, 100000 lecturas")
        << QStringList{"--modelo", "0", "--tcp", "0", "--generar", "100000"} << "a lo sumo 99999 lecturas";
    QTest::newRow("ruido tras el ACK fuera de rango")
        << QStringList{"--modelo", "0", "--tcp", "0", "--ruido-tras-ack", "0"} << "--ruido-tras-ack";
    QTest::newRow("largo de más fuera del modelo 6")
        << QStringList{"--modelo", "0", "--tcp", "0", "--largo-extra", "1"} << "--largo-extra es sólo para el modelo 6";
    QTest::newRow("largo de más fuera de rango")
        << QStringList{"--modelo", "6", "--tcp", "0", "--largo-extra", "3"} << "--largo-extra debe ser 0, 1 o 2";
    QTest::newRow("balbucear sin ruido")
        << QStringList{"--modelo", "0", "--tcp", "0", "--balbucear-desde", "2"} << "--balbucear-desde necesita";
}

void TestQuentoSim::errores()
{
    QFETCH(QStringList, argumentos);
    QFETCH(QString, mensaje);
    QProcess p;
    p.start(QUENTO_SIM, argumentos);
    // The simulator keeps running once it accepts its options, so a bad command line let through
    // by mistake shows up here as a timeout.
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitCode(), 2);
    // Scripts take the first line of standard output for a port or a path, so an error must not
    // appear there.
    QVERIFY(p.readAllStandardOutput().isEmpty());
    const QString error = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(error.contains(mensaje), qPrintable(error));
}

void TestQuentoSim::lecturasDeArchivo()
{
    QTemporaryFile archivo;
    QVERIFY(archivo.open());
    // The line with # yields no reading. The others give month, day, hour and minute in eight
    // digits, then a two-digit code and the card; neither month 13 nor the letter in 12A45 stops
    // the load.
    archivo.write("# dos lecturas, una inválida\n03150805 01 0004711\n13011200 02 12A45\n");
    // Closing flushes the text to disk for the child process. The file itself stays until archivo
    // is destroyed.
    archivo.close();
    QProcess p;
    p.start(QUENTO_SIM, {"--modelo", "0", "--tcp", "0", "--lecturas", archivo.fileName()});
    QTRY_VERIFY(p.canReadLine());
    QTcpSocket host;
    host.connectToHost(QHostAddress::LocalHost, quint16(p.readLine().trimmed().toInt()));
    QVERIFY(host.waitForConnected(2000));
    host.write(Trama("\x02R10\x03"));
    QByteArray r;
    QTRY_VERIFY((r += host.readAll()).size() >= 20);
    // In the frame the code comes before the date, the reverse of the file. The literals are split
    // because "\x0201" would be read as one hex escape.
    QCOMPARE(r, "\x06" + Trama("\x02"
                               "01"
                               "03150805"
                               "0004711"
                               "\x03"));
    // The host's ACK releases the next reading. The invalid one arrives unaltered, and its
    // five-character card makes the frame 18 bytes long.
    host.write("\x06");
    r.clear();
    QTRY_VERIFY((r += host.readAll()).size() >= 18);
    QCOMPARE(r, Trama("\x02"
                      "02"
                      "13011200"
                      "12A45"
                      "\x03"));
    Terminar(p);
}

// kill -USR1 adds a punch after the stored ones, as someone punching during a download.
void TestQuentoSim::marcacionConSenal()
{
    QTemporaryFile archivo;
    QVERIFY(archivo.open());
    archivo.write("03150805 01 0004711\n");
    archivo.close();
    QProcess p;
    p.start(QUENTO_SIM, {"--modelo", "0", "--tcp", "0", "--lecturas", archivo.fileName()});
    QTRY_VERIFY(p.canReadLine());
    const quint16 puerto = quint16(p.readLine().trimmed().toInt());
    QTcpSocket host;
    host.connectToHost(QHostAddress::LocalHost, puerto);
    QVERIFY(host.waitForConnected(2000));
    host.write(Trama("\x02R10\x03"));
    QByteArray r;
    QTRY_VERIFY((r += host.readAll()).size() >= 20);
    // The signal goes out while the only stored reading still waits for its ACK, so the download
    // is not over yet.
    QCOMPARE(::kill(pid_t(p.processId()), SIGUSR1), 0);
    QByteArray err;
    // This message tells that the reading has been added. An ACK sent before it could be handled
    // while the list still had nothing more to send.
    QTRY_VERIFY2((err += p.readAllStandardError()).contains("lectura agregada"), err.constData());
    host.write("\x06");
    r.clear();
    QTRY_VERIFY((r += host.readAll()).size() >= 20);
    QVERIFY2(r.contains("0099999"), r.toHex(' ').constData());
    Terminar(p);
}

// Provides the QCoreApplication whose event loop sockets and processes rely on, without needing a
// display. The .moc include below is required because the Q_OBJECT class is declared in a source
// file.
QTEST_GUILESS_MAIN(TestQuentoSim)
#include "tst_quentosim.moc"
