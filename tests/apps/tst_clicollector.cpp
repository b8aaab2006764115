#include "CliRunner.h"
#include "Simulador.h"
#include "TestSupport.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <sys/types.h>

using namespace CliDates;

// quento-cli as a script runs it against a collector: the built program and a simulated
// collector over TCP, UDP and a pseudo-terminal, with the files, database rows and audit
// trail checked.
class TestCliCollector : public QObject
{
    Q_OBJECT

private slots:
    void endToEnd_data();
    void endToEnd();
    void linkDropsMidDownload_data();
    void linkDropsMidDownload();
    void interruptCancelsDownload();
    void unreadableStatusFailsTheDownload_data();
    void unreadableStatusFailsTheDownload();
    void model6FrameThatIsNotAReading();
    void floodedLineErasesNothingReported_data();
    void floodedLineErasesNothingReported();
    void signalStopsAnyCommand_data();
    void signalStopsAnyCommand();
    void downloadFileProposalAndReplace();
    void collectorCommands();
    void collectorUnreachable();
    void fleetSaysHowToHandleASerialCollector_data();
    void fleetSaysHowToHandleASerialCollector();
    void fleetDownload();
};

namespace {

// Starts the simulator on the carrier and returns the options that register it; `ini`
// receives the serial port mapping of a pseudo-terminal.
QStringList carrier(Simulador& sim, const QString& enlace, QByteArray* ini)
{
    if (enlace == QLatin1String("pty")) {
        const QString path = sim.AbrirPty();
        if (path.isEmpty()) return {};
        *ini = "[PUERTOS]\r\nCOM3=" + path.toLocal8Bit() + "\r\n";
        return {QStringLiteral("--enlace"), QStringLiteral("serie"), QStringLiteral("--puerto"), QStringLiteral("COM3")};
    }
    const bool udp = enlace == QLatin1String("udp");
    if (!(udp ? sim.EscucharUdp(0) : sim.EscucharTcp(0))) return {};
    return {QStringLiteral("--enlace"), enlace, QStringLiteral("--ip"), QStringLiteral("127.0.0.1"),
            QStringLiteral("--puerto-remoto"), QString::number(sim.Puerto()), QStringLiteral("--puerto-local"),
            QStringLiteral("0")};
}

QByteArray fileLine(const QByteArray& tag, const QDate& d, const QByteArray& time)
{
    return tag + "," + DdMmYyyy(d) + "," + time + ",7,";
}

// The rows of a case that runs over each kind of link carrier() makes.
void eachLink()
{
    QTest::addColumn<QString>("enlace");
    for (const char* enlace : {"tcp", "udp", "pty"}) QTest::newRow(enlace) << QString::fromLatin1(enlace);
}

} // namespace

void TestCliCollector::endToEnd_data()
{
    QTest::addColumn<QString>("enlace");
    QTest::addColumn<int>("modelo");
    QTest::newRow("tcp, modelo 0") << "tcp" << 0;
    QTest::newRow("udp, modelo 2") << "udp" << 2;
    QTest::newRow("pty, modelo 4") << "pty" << 4;
    QTest::newRow("udp, modelo 6") << "udp" << 6;
}

void TestCliCollector::endToEnd()
{
    QFETCH(QString, enlace);
    QFETCH(int, modelo);
    const QDate today = QDate::currentDate();
    const QDate yesterday = today.addDays(-1);
    const QDate lastErase = today.addDays(-40);

    OpcionesSim o;
    o.modelo = modelo;
    o.id = "7";
    Simulador sim(o);
    sim.CargarLecturas({LecturaSim{Mmdd(yesterday) + "1730", "01", "00042"},
                        LecturaSim{Mmdd(today) + "0805", "01", "04711"},
                        LecturaSim{Mmdd(today) + "0806", "02", "04711"},
                        LecturaSim{Mmdd(today) + "0806", "02", "04711"}, // the same punch twice
                        LecturaSim{"13011200", "01", "00042"}});         // month 13: an error reading
    sim.Colector().FijarUltimoBorrado(QDateTime(lastErase, QTime(7, 4)));
    sim.Colector().FijarReloj(QDateTime(today, QTime(10, 30, 20)));
    QByteArray ini;
    const QStringList link = carrier(sim, enlace, &ini);
    QVERIFY(!link.isEmpty());
    CliRunner cli(ini);
    QVERIFY(cli.Ready());
    QVERIFY(QDir(cli.Folder()).mkdir(QStringLiteral("lecturas")));

    CliResult r = cli.Admin(QStringList{"adquisidor", "agregar", "--id", "7", "--modelo", QString::number(modelo),
                                        "--archivo", "reloj.txt", "--directorio", cli.Path("lecturas"),
                                        "--descripcion", QStringLiteral("Portón Ñandú")} +
                            link);
    QCOMPARE(r.Code, 0);
    QCOMPARE(r.Out, QByteArray("2\n")); // slot 1 holds the default collector of a new registry
    r = cli.Admin({"adquisidores"});
    QCOMPARE(r.Code, 0);
    QCOMPARE(r.Lines().size(), 2);
    const QList<QByteArray> fields = r.Lines()[1].split('\t');
    QCOMPARE(fields.size(), 12);
    QCOMPARE(fields[0], QByteArray("2"));
    QCOMPARE(fields[1], QByteArray("7"));
    QCOMPARE(fields[2], QByteArray::number(modelo));
    QCOMPARE(fields[5], enlace == "pty" ? QByteArray("serie") : enlace.toLatin1());
    QCOMPARE(fields[9], QByteArray("reloj.txt"));
    QCOMPARE(fields[11], QStringLiteral("Portón Ñandú").toUtf8()); // UTF-8 on the terminal

    r = cli.Admin({"estado", "--adquisidor", "2"});
    QCOMPARE(r.Code, 0);
    const QByteArray borrado = modelo == 6 ? QByteArray() : DdMmYyyy(lastErase) + " 07:04";
    const QByteArray shown = "Fecha: " + DdMmYyyy(today) + " 10:30\nLecturas: 00005\n" +
                             QStringLiteral("Identificación: ").toUtf8() + (modelo == 6 ? "-----" : "7") +
                             "\nUltimo Borrado: " + borrado + "\n";
    QVERIFY2(r.Out.startsWith(shown), r.Out.constData());
    // Then how far the collector's clock is from the computer's, in whole minutes.
    const QList<QByteArray> lines = r.Lines();
    QCOMPARE(lines.size(), 5);
    QVERIFY2(lines[4].startsWith(QStringLiteral("Desvío: ").toUtf8()) && lines[4].endsWith("0 s"), lines[4].constData());

    r = cli.Admin({"descargar", "--adquisidor", "2"});
    QCOMPARE(r.Err, QByteArray());
    QCOMPARE(r.Code, 0);
    QCOMPARE(QString::fromUtf8(r.Out),
             QStringLiteral("Totales 5\nLeídas 5\nErróneas 1\nGrabadas 5\nEXISTEN LECTURAS CON ERRORES.\n"));

    const QByteArray a = fileLine("002A", yesterday, "17:30") + "\r\n";
    const QByteArray b = fileLine("1267", today, "08:05") + "\r\n";
    const QByteArray c = fileLine("1267", today, "08:06") + "\r\n";
    const QByteArray error = "002A " + QByteArray::number(today.year() - 1) + "/13/01 12:00 7 ** Error\r\n";
    QCOMPARE(TestSupport::ReadFile(cli.Path("lecturas/reloj.txt")), a + b + c + c);
    QCOMPARE(TestSupport::ReadFile(cli.Path("lecturas/ERRORES.TXT")), a + b + c + c + error);
    QVERIFY(!QFile::exists(cli.Path("backup.txt")));
    QCOMPARE(cli.StoredReadings(), 4);
    // Downloading leaves the readings in the collector.
    QCOMPARE(sim.Colector().Lecturas().size(), 5);
    QCOMPARE(sim.Colector().Borrados(), 0);

    const QStringList range{"--desde", Iso(yesterday), "--hasta", Iso(today)};
    const QByteArray listed = "002A," + DdMmYyyy(yesterday) + ",17:30,7\n1267," + DdMmYyyy(today) + ",08:05,7\n1267," +
                              DdMmYyyy(today) + ",08:06,7\n1267," + DdMmYyyy(today) + ",08:06,7\n";
    r = cli.Admin(QStringList{"informe"} + range);
    QCOMPARE(r.Code, 0);
    QCOMPARE(r.Out, listed);
    r = cli.Admin(QStringList{"informe", "--tag", "002a"} + range);
    QCOMPARE(r.Out, "002A," + DdMmYyyy(yesterday) + ",17:30,7\n");
    r = cli.Admin(QStringList{"informe", "--guardar", "informe.txt"} + range);
    QCOMPARE(r.Code, 0);
    QCOMPARE(r.Out, QByteArray());
    QByteArray saved = listed;
    saved.replace("\n", "\r\n");
    QCOMPARE(TestSupport::ReadFile(cli.Path("informe.txt")), saved);

    r = cli.Admin({"borrar-base", "--desde", Iso(today), "--hasta", Iso(today)});
    QCOMPARE(r.Code, 0);
    QCOMPARE(r.Out, QByteArray("Total 3\n"));
    QCOMPARE(cli.Admin(QStringList{"informe"} + range).Out, "002A," + DdMmYyyy(yesterday) + ",17:30,7\n");

    r = cli.Admin({"borrar-lecturas", "--adquisidor", "2"});
    QCOMPARE(r.Code, 0);
    QCOMPARE(r.Out, QByteArray("Las lecturas han sido borradas\n"));
    QTRY_VERIFY(sim.Colector().Lecturas().isEmpty());
    QCOMPARE(sim.Colector().Borrados(), 1);
    r = cli.Admin({"descargar", "--adquisidor", "2"});
    QCOMPARE(r.Code, 4);
    QCOMPARE(QString::fromUtf8(r.Out),
             QStringLiteral("Totales 0\nLeídas 0\nErróneas 0\nGrabadas 0\nAdquisidor sin Lecturas\n"));
    QCOMPARE(TestSupport::ReadFile(cli.Path("lecturas/reloj.txt")), a + b + c + c);

    QList<QByteArray> users;
    const QList<QByteArray> audit = cli.AuditToday(&users);
    const QList<QByteArray> expected{"Adquisidores",
                                     "Adquisidores:Agregar",
                                     "Leer Estado",
                                     "Descarga de Datos",
                                     "Informe de Lecturas",
                                     "Informe de Lecturas",
                                     "Informe de Lecturas",
                                     "Borrar Base de Datos",
                                     "Borrar base de datos:Borrar",
                                     "Informe de Lecturas",
                                     "Borrar Lecturas",
                                     "Descarga de Datos",
                                     QStringLiteral("Auditoría").toUtf8()};
    QCOMPARE(audit, expected);
    QCOMPARE(users, QList<QByteArray>(expected.size(), "quento"));
}

void TestCliCollector::linkDropsMidDownload_data()
{
    eachLink();
}

void TestCliCollector::linkDropsMidDownload()
{
    QFETCH(QString, enlace);
    OpcionesSim o;
    o.id = "7";
    o.cortarTras = 3;
    Simulador sim(o);
    sim.Generar(6);
    QByteArray ini;
    const QStringList link = carrier(sim, enlace, &ini);
    QVERIFY(!link.isEmpty());
    CliRunner cli(ini);
    QVERIFY(cli.Ready());
    QCOMPARE(cli.Admin(QStringList{"adquisidor", "agregar", "--id", "7", "--modelo", "0", "--archivo", "reloj.txt"} + link)
                 .Code,
             0);
    TestSupport::WriteFile(cli.Path("reloj.txt"), "anterior\r\n");

    const CliResult r = cli.Admin({"descargar", "--adquisidor", "2", "--reemplazar"});
    QCOMPARE(r.Code, 1);
    QVERIFY2(r.Err.startsWith("No se pudieron descargar las lecturas: "), r.Err.constData());
    QVERIFY(r.Out.startsWith("Totales 6\n"));
    QVERIFY(r.Out.endsWith("Errores durante la descarga\n"));
    // Nothing stored, nothing written, and the file to be replaced keeps what it held.
    QCOMPARE(cli.StoredReadings(), 0);
    QCOMPARE(TestSupport::ReadFile(cli.Path("reloj.txt")), QByteArray("anterior\r\n"));
    QVERIFY(!QFile::exists(cli.Path("ERRORES.TXT")));
    QCOMPARE(sim.Colector().Lecturas().size(), 6);
    QCOMPARE(sim.Colector().Borrados(), 0);
}

void TestCliCollector::interruptCancelsDownload()
{
    OpcionesSim o;
    o.id = "7";
    o.baudios = 9600; // a pull that lasts long enough to be interrupted
    Simulador sim(o);
    sim.Generar(40);
    QByteArray ini;
    const QStringList link = carrier(sim, QStringLiteral("pty"), &ini);
    QVERIFY(!link.isEmpty());
    CliRunner cli(ini);
    QVERIFY(cli.Ready());
    QCOMPARE(cli.Admin(QStringList{"adquisidor", "agregar", "--id", "7", "--modelo", "0"} + link).Code, 0);

    // The operator presses Ctrl+C (or the scheduler stops the task) in the middle of the pull.
    QTimer watch;
    const CliResult r = cli.Run({"--usuario", "quento", "descargar", "--adquisidor", "2"}, {}, CliRunner::kPassword,
                                [&](QProcess& p) {
                                    QObject::connect(&watch, &QTimer::timeout, &p, [&]() {
                                        if (sim.Colector().LecturasEnviadas() >= 5) {
                                            p.terminate();
                                            watch.stop();
                                        }
                                    });
                                    watch.start(1);
                                });
    QCOMPARE(r.Code, 1);
    QCOMPARE(QString::fromUtf8(r.Err),
             QStringLiteral("No se pudieron descargar las lecturas: Descarga cancelada: no se grabó ninguna lectura\n"));
    QCOMPARE(cli.StoredReadings(), 0);
    QVERIFY(!QFile::exists(cli.Path("devdat.txt")));
    QCOMPARE(sim.Colector().Lecturas().size(), 40);
}

// A status the collector never gets across whole (its reply spoilt on every attempt, or only
// noise on the line, which acknowledges no command): the download fails and says why, with
// no count taken from it, so a script that erases after a successful download erases nothing.
void TestCliCollector::unreadableStatusFailsTheDownload_data()
{
    QTest::addColumn<QString>("enlace");
    QTest::addColumn<bool>("babbling");
    QTest::addColumn<QString>("why");
    const QString unreadable = QStringLiteral("No se pudo leer el estado del adquisidor");
    const QString unacknowledged = QStringLiteral("El adquisidor no respondió al pedido de lecturas (código -200)");
    QTest::newRow("tcp, status spoilt") << "tcp" << false << unreadable;
    QTest::newRow("udp, status spoilt") << "udp" << false << unreadable;
    QTest::newRow("tcp, noise and no frame") << "tcp" << true << unacknowledged;
    QTest::newRow("pty, noise and no frame") << "pty" << true << unacknowledged;
}

void TestCliCollector::unreadableStatusFailsTheDownload()
{
    QFETCH(QString, enlace);
    QFETCH(bool, babbling);
    QFETCH(QString, why);
    OpcionesSim o;
    o.id = "7";
    if (babbling) {
        o.silencioso = true;
        o.ruidoMs = 50;
    } else {
        o.corromperTramas = {1, 2, 3};
    }
    Simulador sim(o);
    sim.Generar(5);
    QByteArray ini;
    const QStringList link = carrier(sim, enlace, &ini);
    QVERIFY(!link.isEmpty());
    CliRunner cli(ini);
    QVERIFY(cli.Ready());
    QCOMPARE(cli.Admin(QStringList{"adquisidor", "agregar", "--id", "7", "--modelo", "0"} + link).Code, 0);

    const CliResult r = cli.Admin({"descargar", "--adquisidor", "2"});
    QCOMPARE(r.Code, 1);
    QCOMPARE(QString::fromUtf8(r.Err), QStringLiteral("No se pudieron descargar las lecturas: ") + why + "\n");
    QVERIFY2(!r.Out.contains("-1"), r.Out.constData());
    QCOMPARE(cli.StoredReadings(), 0);
    QVERIFY(!sim.Colector().Comandos().contains("0"));
    QCOMPARE(sim.Colector().Lecturas().size(), 5);
}

// A model-6 collector holding a frame that is no reading: the download ends, the good
// readings are stored, and the odd frame goes to the error file as received.
void TestCliCollector::model6FrameThatIsNotAReading()
{
    const QDate today = QDate::currentDate();
    OpcionesSim o;
    o.modelo = 6;
    o.id = "7";
    Simulador sim(o);
    sim.CargarLecturas({LecturaSim{Mmdd(today) + "0805", "01", "00011"}, LecturaSim{Mmdd(today) + "0806", "07", "00042"},
                        LecturaSim{Mmdd(today) + "0807", "02", "00013"}});
    QByteArray ini;
    const QStringList link = carrier(sim, QStringLiteral("pty"), &ini);
    QVERIFY(!link.isEmpty());
    CliRunner cli(ini);
    QVERIFY(cli.Ready());
    QCOMPARE(cli.Admin(QStringList{"adquisidor", "agregar", "--id", "7", "--modelo", "6", "--archivo", "reloj.txt"} +
                       link)
                 .Code,
             0);

    const CliResult r = cli.Admin({"descargar", "--adquisidor", "2"});
    QCOMPARE(r.Err, QByteArray());
    QCOMPARE(r.Code, 0);
    QCOMPARE(QString::fromUtf8(r.Out),
             QStringLiteral("Totales 3\nLeídas 3\nErróneas 1\nGrabadas 3\nEXISTEN LECTURAS CON ERRORES.\n"));
    QCOMPARE(cli.StoredReadings(), 2);
    const QByteArray file = TestSupport::ReadFile(cli.Path("reloj.txt"));
    QVERIFY(file.startsWith(fileLine("000B", today, "08:05")));
    QVERIFY(file.contains(fileLine("000D", today, "08:07")));
    QVERIFY(!file.contains("002A"));
    const QByteArray errors = TestSupport::ReadFile(cli.Path("ERRORES.TXT"));
    const QByteArray errorLine = "002A " + today.toString(QStringLiteral("yyyy/MM/dd")).toLatin1() + " 08:06 7 ** Error";
    QVERIFY2(errors.contains(errorLine), errors.constData());
}

// A line that floods bytes, ACKs among them, without pause, and loses the erase command:
// the collector's count, read again after the command, keeps the erase from being reported
// done and is told.
void TestCliCollector::floodedLineErasesNothingReported_data()
{
    eachLink();
}

void TestCliCollector::floodedLineErasesNothingReported()
{
    QFETCH(QString, enlace);
    OpcionesSim o;
    o.id = "7";
    o.inundar = true;
    // The status before the erase comes clean; the erase command is lost in the stream.
    o.balbucearDesde = "2";
    o.noAtender = "2";
    Simulador sim(o);
    sim.Generar(5);
    QByteArray ini;
    const QStringList link = carrier(sim, enlace, &ini);
    QVERIFY(!link.isEmpty());
    CliRunner cli(ini);
    QVERIFY(cli.Ready());
    QCOMPARE(cli.Admin(QStringList{"adquisidor", "agregar", "--id", "7", "--modelo", "0"} + link).Code, 0);
    const CliResult r = cli.Admin({"borrar-lecturas", "--adquisidor", "2"});
    QCOMPARE(r.Code, 1);
    // The stream's ACKs pass for the erase's; its count, read again, tells the truth (or
    // cannot be read at all in the stream).
    QVERIFY2(r.Err.startsWith("NO se pudieron borrar las lecturas: el adquisidor "), r.Err.constData());
    QVERIFY2(r.Err.contains("sigue con 5 lecturas") || r.Err.contains("no se sabe si borr"), r.Err.constData());
    QVERIFY2(!r.Out.contains("han sido borradas"), r.Out.constData());
    QVERIFY(sim.Colector().Comandos().contains("2")); // the frame did reach the line
    QCOMPARE(sim.Colector().Lecturas().size(), 5);
}

// SIGINT or SIGTERM stops any collector command while it waits on a collector that never
// answers but keeps the line busy: the command ends at once with its own failure message
// (not killed), after no further frame.
void TestCliCollector::signalStopsAnyCommand_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("error");
    QTest::newRow("descargar, SIGTERM")
        << QStringList{"descargar"} << int(SIGTERM)
        << QStringLiteral("No se pudieron descargar las lecturas: Descarga cancelada: no se grabó ninguna lectura\n");
    QTest::newRow("descargar, SIGINT")
        << QStringList{"descargar"} << int(SIGINT)
        << QStringLiteral("No se pudieron descargar las lecturas: Descarga cancelada: no se grabó ninguna lectura\n");
    QTest::newRow("estado, SIGINT") << QStringList{"estado"} << int(SIGINT)
                                    << QStringLiteral("Error al comunicarse con el adquisidor\n");
    QTest::newRow("borrar-lecturas, SIGTERM") << QStringList{"borrar-lecturas"} << int(SIGTERM)
                                              << QStringLiteral("NO se pudieron borrar las lecturas\n");
    QTest::newRow("fecha-hora, SIGTERM") << QStringList{"fecha-hora"} << int(SIGTERM)
                                         << QStringLiteral("No se pudo grabar la Fecha y Hora\n");
}

void TestCliCollector::signalStopsAnyCommand()
{
    QFETCH(QStringList, command);
    QFETCH(int, signal);
    QFETCH(QString, error);
    OpcionesSim o;
    o.id = "7";
    o.silencioso = true;
    o.ruidoMs = 50;
    Simulador sim(o);
    sim.Generar(5);
    QByteArray ini;
    const QStringList link = carrier(sim, QStringLiteral("tcp"), &ini);
    QVERIFY(!link.isEmpty());
    CliRunner cli(ini);
    QVERIFY(cli.Ready());
    QCOMPARE(cli.Admin(QStringList{"adquisidor", "agregar", "--id", "7", "--modelo", "0"} + link).Code, 0);
    QCOMPARE(cli.Admin({"seleccionar", "2"}).Code, 0);
    // A reply time-out long enough that only the signal can end the wait in time.
    QByteArray settings = TestSupport::ReadFile(cli.Path("quento.ini"));
    QVERIFY(settings.contains("TIMEOUT=1\r\n"));
    settings.replace("TIMEOUT=1\r\n", "TIMEOUT=30\r\n");
    TestSupport::WriteFile(cli.Path("quento.ini"), settings);

    const CliResult r = cli.Run(QStringList{"--usuario", "quento"} + command, {}, CliRunner::kPassword,
                                [&](QProcess& p) {
                                    // Once the first frame has reached the collector, the tool waits on it.
                                    QObject::connect(&sim, &Simulador::comandoRecibido, &p, [&p, signal] {
                                        if (p.state() == QProcess::Running) ::kill(pid_t(p.processId()), signal);
                                    });
                                });
    QCOMPARE(r.Code, 1);
    QCOMPARE(QString::fromUtf8(r.Err), error);
    QCOMPARE(sim.Colector().Comandos().size(), 1);
    QCOMPARE(cli.StoredReadings(), 0);
}

void TestCliCollector::downloadFileProposalAndReplace()
{
    const QDate today = QDate::currentDate();
    OpcionesSim o;
    o.id = "7";
    Simulador sim(o);
    const QList<LecturaSim> punches{LecturaSim{Mmdd(today) + "0700", "01", "0000015"},
                                    LecturaSim{Mmdd(today) + "0701", "01", "0006699"},
                                    LecturaSim{Mmdd(today) + "0701", "01", "0006699"}};
    sim.CargarLecturas(punches);
    QByteArray ini;
    const QStringList link = carrier(sim, QStringLiteral("pty"), &ini);
    QVERIFY(!link.isEmpty());
    CliRunner cli(ini);
    QVERIFY(cli.Ready());
    // Tag 6699 (1A2B) is "Juan Pérez", marked for highlighting.
    QVERIFY(QFile::copy(TestSupport::DataFile(QStringLiteral("tags_v2_three_records.tar")), cli.Path("quento.tar")));
    QCOMPARE(cli.Admin(QStringList{"adquisidor", "agregar", "--id", "7", "--modelo", "0", "--archivo", "Qyyyy-MMdd",
                                   "--archivo-fecha"} +
                       link)
                 .Code,
             0);
    QCOMPARE(cli.Admin({"adquisidores"}).Lines().value(1).split('\t').value(9), QByteArray("Qyyyy-MMdd.txt"));
    QCOMPARE(cli.Admin({"seleccionar", "2"}).Code, 0);

    // One file per day in the start-up folder (the entry has no folder); an existing one is added to.
    const QString file = cli.Path(QStringLiteral("Q") + today.toString(QStringLiteral("yyyy-MMdd")) + ".txt");
    TestSupport::WriteFile(file, "anterior\r\n");
    CliResult r = cli.Admin({"descargar"});
    QCOMPARE(r.Code, 0);
    const QByteArray f = fileLine("000F", today, "07:00") + "\r\n";
    const QByteArray t = fileLine("1A2B", today, "07:01") + ",Juan P\xe9rez\r\n"; // Windows-1252 in the file
    QCOMPARE(TestSupport::ReadFile(file), "anterior\r\n" + f + t + t);

    // The report shows UTF-8 on the terminal and writes Windows-1252 to its file.
    const QStringList day{"--desde", Iso(today), "--hasta", Iso(today), "--resaltar"};
    const QByteArray row = "1A2B," + DdMmYyyy(today) + ",07:01,7,Juan P";
    QCOMPARE(cli.Admin(QStringList{"informe"} + day).Out, row + "\xc3\xa9rez\n" + row + "\xc3\xa9rez\n");
    QCOMPARE(cli.Admin(QStringList{"informe", "--guardar", "r.txt"} + day).Code, 0);
    QCOMPARE(TestSupport::ReadFile(cli.Path("r.txt")), row + "\xe9rez\r\n" + row + "\xe9rez\r\n");
    QCOMPARE(cli.Admin({"informe", "--desde", Iso(today), "--hasta", Iso(today), "--novedad", "--guardar",
                        "r.txt", "--reemplazar"})
                 .Code,
             4); // nothing to save: the file stays
    QCOMPARE(TestSupport::ReadFile(cli.Path("r.txt")), row + "\xe9rez\r\n" + row + "\xe9rez\r\n");

    // Replacing, and leaving out the repeated punch.
    sim.CargarLecturas(punches);
    r = cli.Admin({"descargar", "--reemplazar", "--eliminar-repetidos"});
    QCOMPARE(r.Code, 0);
    QCOMPARE(QString::fromUtf8(r.Out), QStringLiteral("Totales 3\nLeídas 3\nErróneas 0\nGrabadas 2\n"));
    QCOMPARE(TestSupport::ReadFile(file), f + t);
    QCOMPARE(cli.StoredReadings(), 5);

    // Another folder and name for one download, relative to where the tool runs.
    QVERIFY(QDir(cli.Folder()).mkdir(QStringLiteral("otra")));
    sim.CargarLecturas(punches.mid(0, 1));
    r = cli.Admin({"descargar", "--directorio", "otra", "--archivo", "uno.txt"});
    QCOMPARE(r.Code, 0);
    QCOMPARE(TestSupport::ReadFile(cli.Path("otra/uno.txt")), f);
}

void TestCliCollector::collectorCommands()
{
    OpcionesSim o;
    o.id = "7";
    Simulador sim(o);
    QByteArray ini;
    const QStringList link = carrier(sim, QStringLiteral("pty"), &ini);
    QVERIFY(!link.isEmpty());
    CliRunner cli(ini);
    QVERIFY(cli.Ready());
    QCOMPARE(cli.Admin(QStringList{"adquisidor", "agregar", "--id", "7", "--modelo", "0"} + link).Code, 0);
    QCOMPARE(cli.Admin({"seleccionar", "2"}).Code, 0);

    // The database is never opened as a list (it would drop the folder's locks on it).
    CliResult r = cli.Admin({"tags", "inhabilitar", "quento.qdf"});
    QCOMPARE(r.Code, 1);
    QVERIFY2(r.Err.contains("es un archivo propio del programa"), r.Err.constData());
    TestSupport::WriteFile(cli.Path("lista.sus"), "1A2B\r\nFF\r\n\r\n0C35\r\n");
    r = cli.Admin({"tags", "inhabilitar", "lista.sus"});
    QCOMPARE(r.Code, 0);
    QCOMPARE(r.Out, QByteArray("Tags enviadas (2)\n"));
    QTRY_COMPARE(sim.Colector().Suspendidas(), (QSet<QByteArray>{"06699", "03125"}));
    QCOMPARE(cli.Admin({"tag", "habilitar", "1a2b"}).Code, 0);
    QTRY_COMPARE(sim.Colector().Suspendidas(), QSet<QByteArray>{"03125"});
    QCOMPARE(cli.Admin({"habilitacion-total"}).Code, 0);
    QTRY_COMPARE(sim.Colector().ModoBloqueo(), 2);

    QCOMPARE(cli.Admin({"fecha-hora", "2024-06-02", "07:30"}).Code, 0);
    QCOMPARE(sim.Colector().Reloj().toString(QStringLiteral("yyyyMMddHHmm")), QStringLiteral("202406020730"));
    QCOMPARE(sim.Colector().DiaSemana(), 1); // a Sunday

    r = cli.Admin({"cambiar-id", "B"});
    QCOMPARE(r.Code, 0);
    QCOMPARE(sim.Colector().Id(), QByteArray("B"));
    QCOMPARE(cli.Admin({"adquisidores"}).Lines().value(1).split('\t').value(1), QByteArray("B"));

    const QList<QByteArray> expected{"Adquisidores",
                                     "Adquisidores:Agregar",
                                     QStringLiteral("Suspensión de Tags").toUtf8(),
                                     QStringLiteral("Suspensión de Tags:Inhabilitar (2) lista.sus").toUtf8(),
                                     QStringLiteral("Suspensión de Tags").toUtf8(),
                                     QStringLiteral("Suspensión de Tags:Habilitar").toUtf8(),
                                     QStringLiteral("Suspensión de Tags").toUtf8(),
                                     QStringLiteral("Modo:Habilitación Total").toUtf8(),
                                     "Fecha y Hora",
                                     "Fecha y Hora:Aceptar",
                                     "Cambiar Identificacion",
                                     QStringLiteral("Cambiar identificación:B").toUtf8()};
    const QList<QByteArray> audit = cli.AuditToday();
    QCOMPARE(audit.mid(0, expected.size()), expected);
    QCOMPARE(audit.mid(expected.size()), QList<QByteArray>{QStringLiteral("Auditoría").toUtf8()});
}

void TestCliCollector::collectorUnreachable()
{
    // Slot 1 is the default serial collector on COM1, here a device that does not exist.
    CliRunner cli("[PUERTOS]\r\nCOM1=/nonexistent/tty-quento\r\n");
    QVERIFY(cli.Ready());
    CliResult r = cli.Admin({"estado", "--adquisidor", "1"});
    QCOMPARE(r.Code, 1);
    QCOMPARE(r.Err, QByteArray("Error al comunicarse con el adquisidor\n"));
    r = cli.Admin({"borrar-lecturas", "--adquisidor", "1"});
    QCOMPARE(r.Code, 1);
    // A missing device is an error of the serial facility (-200), not a port that refused to open (-300).
    QCOMPARE(r.Err, QByteArray("NO se pudieron borrar las lecturas\n"));
    r = cli.Admin({"fecha-hora"});
    QCOMPARE(r.Code, 1);
    QCOMPARE(r.Err, QByteArray("No se pudo grabar la Fecha y Hora\n"));
    r = cli.Admin({"descargar"});
    QCOMPARE(r.Code, 1);
    QVERIFY(r.Err.startsWith("No se pudieron descargar las lecturas: "));
    // The menu lines are written; the dialogs' lines only after success.
    QCOMPARE(cli.AuditToday(),
             (QList<QByteArray>{"Leer Estado", "Borrar Lecturas", "Fecha y Hora", "Descarga de Datos",
                                QStringLiteral("Auditoría").toUtf8()}));
}

// A run over every collector that fails on a serial one whose port is missing, or on the
// collector on COM1 a new folder starts with, ends by saying how to set it up or delete it: a
// scheduled run would otherwise fail on it every time. A collector someone set up is left to
// its failure line.
void TestCliCollector::fleetSaysHowToHandleASerialCollector_data()
{
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<QStringList>("change");
    QTest::addColumn<QString>("hint");
    QTest::newRow("missing port") << QByteArray("/nonexistent/tty-quento") << QStringList()
                                  << "Adquisidor 1: el puerto serie COM1 (/nonexistent/tty-quento) no existe.";
    QTest::newRow("new folder's collector")
        << QByteArray("/dev/null") << QStringList()
        << "Adquisidor 1: es el adquisidor en COM1 (/dev/null) que trae toda carpeta nueva.";
    QTest::newRow("collector set up") << QByteArray("/dev/null") << QStringList{"--descripcion", "Portería"}
                                      << QString();
}

void TestCliCollector::fleetSaysHowToHandleASerialCollector()
{
    QFETCH(QByteArray, device);
    QFETCH(QStringList, change);
    QFETCH(QString, hint);
    CliRunner cli("[PUERTOS]\r\nCOM1=" + device + "\r\n");
    QVERIFY(cli.Ready());
    if (!change.isEmpty()) QCOMPARE(cli.Admin(QStringList{"adquisidor", "modificar", "1"} + change).Code, 0);
    const CliResult r = cli.Admin({"descargar", "--todos"});
    QCOMPARE(r.Code, 1);
    QVERIFY(r.Out.contains("\n1\t1\t"));
    const QString err = QString::fromUtf8(r.Err);
    if (hint.isEmpty()) {
        QCOMPARE(err, QString());
        return;
    }
    QVERIFY2(err.startsWith(hint), qPrintable(err));
    QVERIFY(err.contains(QStringLiteral("\"quento-cli adquisidor modificar 1 --puerto COMn\"")));
    QVERIFY(err.contains(QStringLiteral("\"quento-cli adquisidor borrar 1\"")));
}

// Several collectors in one run: one whose link drops mid-download fails alone, the others are
// stored and, being safe, erased; the JSON summary says so.
void TestCliCollector::fleetDownload()
{
    OpcionesSim a;
    a.id = "7";
    Simulador simA(a);
    simA.Generar(5);
    OpcionesSim b;
    b.id = "8";
    b.cortarTras = 2;
    Simulador simB(b);
    simB.Generar(6);
    OpcionesSim c;
    c.id = "9";
    c.modelo = 2;
    Simulador simC(c);
    simC.Generar(3);
    OpcionesSim d;
    d.id = "5";
    Simulador simD(d);
    simD.Generar(4);
    QByteArray ini;
    const QStringList linkA = carrier(simA, "tcp", &ini);
    const QStringList linkB = carrier(simB, "tcp", &ini);
    const QStringList linkC = carrier(simC, "udp", &ini);
    const QStringList linkD = carrier(simD, "pty", &ini);
    QVERIFY(!linkA.isEmpty() && !linkB.isEmpty() && !linkC.isEmpty() && !linkD.isEmpty());
    CliRunner cli(ini);
    QVERIFY(cli.Ready());
    QCOMPARE(cli.Admin(QStringList{"adquisidor", "agregar", "--id", "7", "--modelo", "0", "--archivo", "a.txt",
                                   "--descripcion", "Entrada"} + linkA).Code, 0);
    QCOMPARE(cli.Admin(QStringList{"adquisidor", "agregar", "--id", "8", "--modelo", "0", "--archivo", "b.txt"} + linkB)
                 .Code, 0);
    QCOMPARE(cli.Admin(QStringList{"adquisidor", "agregar", "--id", "9", "--modelo", "2", "--archivo", "c.txt"} + linkC)
                 .Code, 0);

    QCOMPARE(cli.Admin(QStringList{"adquisidor", "agregar", "--id", "5", "--modelo", "0", "--archivo", "d.txt"} + linkD)
                 .Code, 0);

    // The registry's default entry goes: every collector left is a simulated one.
    QCOMPARE(cli.Admin({"adquisidor", "borrar", "1"}).Code, 0);

    // TCP, UDP and a serial line at once.
    CliResult r = cli.Admin({"descargar", "--todos", "--json", "--borrar-despues"});
    QCOMPARE(r.Code, 1);
    const QJsonDocument doc = QJsonDocument::fromJson(r.Out);
    QVERIFY2(doc.isObject(), r.Out.constData());
    const QJsonArray list = doc.object().value("adquisidores").toArray();
    QCOMPARE(list.size(), 4);
    struct Expect { int pos; const char* id; const char* result; int stored; bool erased; };
    const Expect expected[] = {{2, "7", "ok", 5, true}, {3, "8", "error", 0, false}, {4, "9", "ok", 3, true},
                               {5, "5", "ok", 4, true}};
    for (int i = 0; i < 4; ++i) {
        const QJsonObject o = list[i].toObject();
        QCOMPARE(o.value("posicion").toInt(), expected[i].pos);
        QCOMPARE(o.value("identificacion").toString(), QString::fromLatin1(expected[i].id));
        QCOMPARE(o.value("resultado").toString(), QString::fromLatin1(expected[i].result));
        QCOMPARE(o.value("grabadas").toInt(), expected[i].stored);
        QCOMPARE(o.value("borrado").toBool(), expected[i].erased);
        QCOMPARE(o.value("motivo").toString().isEmpty(), expected[i].erased);
    }
    QCOMPARE(list[0].toObject().value("descripcion").toString(), QStringLiteral("Entrada"));
    QCOMPARE(list[1].toObject().value("anunciadas").toInt(), 6);
    QCOMPARE(cli.StoredReadings(), 12);
    QCOMPARE(simD.Colector().Borrados(), 1);
    QCOMPARE(simA.Colector().Borrados(), 1);
    QCOMPARE(simB.Colector().Borrados(), 0);
    QCOMPARE(simC.Colector().Borrados(), 1);

    // Nothing left on the two erased collectors: "sin lecturas" is no failure; plain summary.
    r = cli.Admin({"descargar", "--adquisidores", "2,4"});
    QCOMPARE(r.Code, 0);
    const QList<QByteArray> lines = r.Lines();
    QVERIFY2(lines.size() == 5, r.Out.constData());
    // Each collector's line comes as it ends: those on different links end in any order.
    QList<QByteArray> ended = lines.mid(0, 2);
    std::sort(ended.begin(), ended.end());
    QVERIFY(ended[0].startsWith("Adquisidor 2 (7) Entrada: sin lecturas"));
    QVERIFY(ended[1].startsWith("Adquisidor 4 (9): sin lecturas"));
    QVERIFY(lines[2].startsWith("Posición\tIdentificación\t"));
    QVERIFY(lines[3].startsWith("2\t7\tEntrada\t0\t0\t0\t0\tsin lecturas\tno\t"));
}

QTEST_GUILESS_MAIN(TestCliCollector)
#include "tst_clicollector.moc"
