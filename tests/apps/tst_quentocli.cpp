/*
 * Runs quento-cli command lines through CliRunner and compares exit code, standard output and
 * standard error, then looks at the files, stored readings and simulator state they leave behind.
 * Tests that talk to a collector follow one path: load a Simulador, let carrier() open it, build a
 * CliRunner from the settings text carrier() filled in, register the collector with the returned
 * options, then run commands against it. The permission, bad-input and help tests share one
 * CliRunner instead, whose users initTestCase() creates. Qt Test runs the slots in declaration
 * order, and that order matters for the audit check that follows levels().
 */
#include "CliRunner.h"
#include "Simulador.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <memory>

// quento-cli as a script runs it: the built program against a simulated collector over
// TCP, UDP and a pseudo-terminal, with its files, database rows and audit trail checked.
class TestQuentoCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void endToEnd_data();
    void endToEnd();
    void linkDropsMidDownload_data();
    void linkDropsMidDownload();
    void interruptCancelsDownload();
    void downloadFileProposalAndReplace();
    void registryCommands();
    void collectorCommands();
    void collectorUnreachable();
    void lockedDatabase();
    void damagedReadingRow();

    void levels_data();
    void levels();
    // Must stay after levels(): it reads the audit lines that those rows left in the shared
    // database.
    void refusedCommandsLeaveNoAuditLine();
    void badInput_data();
    void badInput();
    void missingDatabaseIsNotCreated();
    void initialPasswordAndUsers();
    void help_data();
    void help();

private:
    // Changes made through it last for the whole run, so a test that adds or deletes a user here
    // breaks the later ones that expect exactly these three.
    std::unique_ptr<CliRunner> m_shared; // administrator "quento", "ana" (Básico), "beto" (Avanzado)
};

namespace {

const QByteArray kAnaPassword = "clave-ana";
const QByteArray kBetoPassword = "clave-beto";

// Month and day without a year, as the simulated readings carry them: 5 March gives "0305", and
// "0805" after it makes a punch at 08:05. The year in the expected files is therefore one the tool
// worked out itself.
QByteArray mmdd(const QDate& d) { return d.toString(QStringLiteral("MMdd")).toLatin1(); }
QByteArray ddmmyyyy(const QDate& d) { return d.toString(QStringLiteral("dd/MM/yyyy")).toLatin1(); }
QString isoDate(const QDate& d) { return d.toString(QStringLiteral("yyyy-MM-dd")); }

// Starts the simulator on the carrier and returns the options that register it; `ini`
// receives the serial port mapping of a pseudo-terminal.
QStringList carrier(Simulador& sim, const QString& enlace, QByteArray* ini)
{
    // The device path is known only once the pseudo-terminal is open, so it reaches the tool
    // through the settings text, which maps COM3 to it. Callers must therefore call this before
    // they construct their CliRunner. The other carriers leave `ini` untouched.
    if (enlace == QLatin1String("pty")) {
        const QString path = sim.AbrirPty();
        // An empty list means that the carrier could not be started; callers check for it before
        // they go on.
        if (path.isEmpty()) return {};
        *ini = "[PUERTOS]\r\nCOM3=" + path.toLocal8Bit() + "\r\n";
        return {QStringLiteral("--enlace"), QStringLiteral("serie"), QStringLiteral("--puerto"), QStringLiteral("COM3")};
    }
    // Port 0 lets the system pick a free port, so runs do not collide; Puerto() gives the number
    // actually taken, and that goes into the registration options.
    const bool udp = enlace == QLatin1String("udp");
    if (!(udp ? sim.EscucharUdp(0) : sim.EscucharTcp(0))) return {};
    return {QStringLiteral("--enlace"), enlace, QStringLiteral("--ip"), QStringLiteral("127.0.0.1"),
            QStringLiteral("--puerto-remoto"), QString::number(sim.Puerto()), QStringLiteral("--puerto-local"),
            QStringLiteral("0")};
}

// The descriptions of today's audit lines, in order.
QList<QByteArray> auditDescriptions(const CliRunner& cli, QList<QByteArray>* users = nullptr)
{
    const QString today = isoDate(QDate::currentDate());
    // The query is audited too, so the list returned here ends with an "Auditoría" line of its
    // own, which the expected lists have to include.
    const CliResult r = cli.Admin({QStringLiteral("auditoria"), QStringLiteral("--desde"), today,
                                   QStringLiteral("--hasta"), today});
    QList<QByteArray> out;
    for (const QByteArray& line : r.Lines()) {
        // Fields are separated by tabs; field 1 is the description and field 2 the user. value()
        // yields an empty array for a short line, so a malformed line shows up as a failed
        // comparison rather than an abort.
        const QList<QByteArray> f = line.split('\t');
        out << f.value(1);
        if (users) *users << f.value(2);
    }
    return out;
}

// Expected line of a download file, for collector "7" and without its line end, so that a caller
// can append a name first. The last comma opens an empty field: with ",Juan Pérez" appended, two
// commas stand between the 7 and the name.
QByteArray fileLine(const QByteArray& tag, const QDate& d, const QByteArray& time)
{
    return tag + "," + ddmmyyyy(d) + "," + time + ",7,";
}

} // namespace

void TestQuentoCli::initTestCase()
{
    m_shared = std::make_unique<CliRunner>();
    QVERIFY(m_shared->Ready());
    // The new user's password goes in twice on standard input, the second time as confirmation.
    // Level 0 is listed as Básico and level 1 as Avanzado.
    QCOMPARE(m_shared->Admin({"usuario", "agregar", "ana", "--nivel", "0"}, kAnaPassword + "\n" + kAnaPassword + "\n").Code, 0);
    QCOMPARE(m_shared->Admin({"usuario", "agregar", "beto", "--nivel", "1"}, kBetoPassword + "\n" + kBetoPassword + "\n").Code,
             0);
}

void TestQuentoCli::endToEnd_data()
{
    QTest::addColumn<QString>("enlace");
    QTest::addColumn<int>("modelo");
    QTest::newRow("tcp, modelo 0") << "tcp" << 0;
    QTest::newRow("udp, modelo 2") << "udp" << 2;
    QTest::newRow("pty, modelo 4") << "pty" << 4;
    // Model 6 is the case with a shorter status answer: the test expects neither an identification
    // nor a last erase date from it.
    QTest::newRow("tcp, modelo 6") << "tcp" << 6;
}

void TestQuentoCli::endToEnd()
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
    // Each reading holds MMddHHmm, a second field and the tag number in decimal. The files show
    // the tag as four hexadecimal digits: 42 becomes 002A and 4711 becomes 1267 (18 * 256 + 103).
    sim.CargarLecturas({LecturaSim{mmdd(yesterday) + "1730", "01", "00042"},
                        LecturaSim{mmdd(today) + "0805", "01", "04711"},
                        LecturaSim{mmdd(today) + "0806", "02", "04711"},
                        LecturaSim{mmdd(today) + "0806", "02", "04711"}, // the same punch twice
                        LecturaSim{"13011200", "01", "00042"}});         // month 13: an error reading
    sim.Colector().FijarUltimoBorrado(QDateTime(lastErase, QTime(7, 4)));
    // The seconds are set to 20 on purpose of the check below: the status shows hours and minutes,
    // so 10:30:20 is printed as 10:30.
    sim.Colector().FijarReloj(QDateTime(today, QTime(10, 30, 20)));
    QByteArray ini;
    const QStringList link = carrier(sim, enlace, &ini);
    QVERIFY(!link.isEmpty());
    // Built after carrier(), which has filled `ini` by now; the pty row would otherwise have no
    // COM3 mapping.
    CliRunner cli(ini);
    QVERIFY(cli.Ready());
    // The download does not go ahead when its target folder is missing, so the folder is made
    // first.
    QVERIFY(QDir(cli.Folder()).mkdir(QStringLiteral("lecturas")));

    CliResult r = cli.Admin(QStringList{"adquisidor", "agregar", "--id", "7", "--modelo", QString::number(modelo),
                                        "--archivo", "reloj.txt", "--directorio", cli.Path("lecturas"),
                                        "--descripcion", QStringLiteral("Portón Ñandú")} +
                            link);
    QCOMPARE(r.Code, 0);
    // The command prints the position it chose, and the later commands use that number with
    // --adquisidor.
    QCOMPARE(r.Out, QByteArray("2\n")); // slot 1 holds the default collector of a new registry
    r = cli.Admin({"adquisidores"});
    QCOMPARE(r.Code, 0);
    QCOMPARE(r.Lines().size(), 2);
    const QList<QByteArray> fields = r.Lines()[1].split('\t');
    // Columns by index: position, id, model, serial port, speed, link, address, local port, remote
    // port, file, folder, description. A new column shifts these indexes and the expected text in
    // registryCommands().
    QCOMPARE(fields.size(), 12);
    QCOMPARE(fields[0], QByteArray("2"));
    QCOMPARE(fields[1], QByteArray("7"));
    QCOMPARE(fields[2], QByteArray::number(modelo));
    QCOMPARE(fields[5], enlace == "pty" ? QByteArray("serie") : enlace.toLatin1());
    QCOMPARE(fields[9], QByteArray("reloj.txt"));
    QCOMPARE(fields[11], QStringLiteral("Portón Ñandú").toUtf8()); // UTF-8 on the terminal

    r = cli.Admin({"estado", "--adquisidor", "2"});
    QCOMPARE(r.Code, 0);
    // For model 6 the erase date stays blank and the identification is shown as dashes, although
    // the simulator was given both.
    const QByteArray borrado = modelo == 6 ? QByteArray() : ddmmyyyy(lastErase) + " 07:04";
    QCOMPARE(r.Out, "Fecha: " + ddmmyyyy(today) + " 10:30\nLecturas: 00005\n" +
                        QStringLiteral("Identificación: ").toUtf8() + (modelo == 6 ? "-----" : "7") +
                        "\nUltimo Borrado: " + borrado + "\n");

    r = cli.Admin({"descargar", "--adquisidor", "2"});
    QCOMPARE(r.Err, QByteArray());
    QCOMPARE(r.Code, 0);
    // A faulty reading does not make the command fail; it still ends with 0. "Grabadas 5" includes
    // the month 13 reading, whereas the database receives 4 rows, as checked below.
    QCOMPARE(QString::fromUtf8(r.Out),
             QStringLiteral("Totales 5\nLeídas 5\nErróneas 1\nGrabadas 5\nEXISTEN LECTURAS CON ERRORES.\n"));

    // Each line uses the year of its own date, so on 1 January yesterday's punch is expected with
    // the previous year.
    const QByteArray a = fileLine("002A", yesterday, "17:30") + "\r\n";
    const QByteArray b = fileLine("1267", today, "08:05") + "\r\n";
    const QByteArray c = fileLine("1267", today, "08:06") + "\r\n";
    // The faulty reading keeps its impossible month in the text and is expected under last year.
    // Its line has another layout than the good ones: date as year/month/day, blanks instead of
    // commas, and an error mark.
    const QByteArray error = "002A " + QByteArray::number(today.year() - 1) + "/13/01 12:00 7 ** Error\r\n";
    // The good readings go to both files, while the faulty one appears only in ERRORES.TXT, after
    // them.
    QCOMPARE(TestSupport::ReadFile(cli.Path("lecturas/reloj.txt")), a + b + c + c);
    QCOMPARE(TestSupport::ReadFile(cli.Path("lecturas/ERRORES.TXT")), a + b + c + c + error);
    QVERIFY(!QFile::exists(cli.Path("backup.txt")));
    // Four rows, not three: without --eliminar-repetidos the punch made twice is stored twice.
    QCOMPARE(cli.StoredReadings(), 4);
    // Downloading leaves the readings in the collector.
    QCOMPARE(sim.Colector().Lecturas().size(), 5);
    QCOMPARE(sim.Colector().Borrados(), 0);

    const QStringList range{"--desde", isoDate(yesterday), "--hasta", isoDate(today)};
    // The report has the same fields as the download file but no trailing comma, and ends its
    // lines with a plain line feed on standard output.
    const QByteArray listed = "002A," + ddmmyyyy(yesterday) + ",17:30,7\n1267," + ddmmyyyy(today) + ",08:05,7\n1267," +
                              ddmmyyyy(today) + ",08:06,7\n1267," + ddmmyyyy(today) + ",08:06,7\n";
    r = cli.Admin(QStringList{"informe"} + range);
    QCOMPARE(r.Code, 0);
    QCOMPARE(r.Out, listed);
    // The tag filter ignores letter case: 002a finds 002A.
    r = cli.Admin(QStringList{"informe", "--tag", "002a"} + range);
    QCOMPARE(r.Out, "002A," + ddmmyyyy(yesterday) + ",17:30,7\n");
    r = cli.Admin(QStringList{"informe", "--guardar", "informe.txt"} + range);
    QCOMPARE(r.Code, 0);
    QCOMPARE(r.Out, QByteArray());
    // The saved report differs from the printed one just in its line ends, CR LF instead of LF, so
    // the expected file is derived from the same text.
    QByteArray saved = listed;
    saved.replace("\n", "\r\n");
    QCOMPARE(TestSupport::ReadFile(cli.Path("informe.txt")), saved);

    // Both ends of the range are included. Three of the four rows are from today, hence "Total 3",
    // and yesterday's punch has to survive.
    r = cli.Admin({"borrar-base", "--desde", isoDate(today), "--hasta", isoDate(today)});
    QCOMPARE(r.Code, 0);
    QCOMPARE(r.Out, QByteArray("Total 3\n"));
    QCOMPARE(cli.Admin(QStringList{"informe"} + range).Out, "002A," + ddmmyyyy(yesterday) + ",17:30,7\n");

    r = cli.Admin({"borrar-lecturas", "--adquisidor", "2"});
    QCOMPARE(r.Code, 0);
    QCOMPARE(r.Out, QByteArray("Las lecturas han sido borradas\n"));
    // The simulator lives in this process and needs its event loop to handle what the tool sent.
    // QTRY_VERIFY keeps the loop turning until the list is empty, so the erase may arrive after
    // the tool has exited.
    QTRY_VERIFY(sim.Colector().Lecturas().isEmpty());
    QCOMPARE(sim.Colector().Borrados(), 1);
    r = cli.Admin({"descargar", "--adquisidor", "2"});
    // Code 4 tells a script that there was nothing to do, as distinct from a failure (1). The file
    // from the earlier download must stay as it was.
    QCOMPARE(r.Code, 4);
    QCOMPARE(QString::fromUtf8(r.Out),
             QStringLiteral("Totales 0\nLeídas 0\nErróneas 0\nGrabadas 0\nAdquisidor sin Lecturas\n"));
    QCOMPARE(TestSupport::ReadFile(cli.Path("lecturas/reloj.txt")), a + b + c + c);

    QList<QByteArray> users;
    const QList<QByteArray> audit = auditDescriptions(cli, &users);
    // Registering and deleting from the database leave two lines, one for the menu entry and one
    // for the action. Reading the status, downloading, reporting and erasing the collector leave
    // one. Listing with `adquisidores` leaves none, so the call made above does not show here.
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

void TestQuentoCli::linkDropsMidDownload_data()
{
    QTest::addColumn<QString>("enlace");
    QTest::newRow("tcp") << "tcp";
    QTest::newRow("udp") << "udp";
    QTest::newRow("pty") << "pty";
}

void TestQuentoCli::linkDropsMidDownload()
{
    QFETCH(QString, enlace);
    OpcionesSim o;
    o.id = "7";
    // The cut comes before all six readings are through, yet late enough for the total to be
    // known: the summary still opens with "Totales 6".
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

    // --reemplazar is the mode in which an early truncation would show: if the tool emptied the
    // target before the download was complete, "anterior" would be lost here.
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

void TestQuentoCli::interruptCancelsDownload()
{
    OpcionesSim o;
    o.id = "7";
    o.baudios = 9600; // a pull that lasts long enough to be interrupted
    Simulador sim(o);
    // Forty readings leave a wide margin between the fifth, where the interruption is triggered,
    // and the end of the pull.
    sim.Generar(40);
    QByteArray ini;
    const QStringList link = carrier(sim, QStringLiteral("tcp"), &ini);
    QVERIFY(!link.isEmpty());
    CliRunner cli(ini);
    QVERIFY(cli.Ready());
    QCOMPARE(cli.Admin(QStringList{"adquisidor", "agregar", "--id", "7", "--modelo", "0"} + link).Code, 0);

    // The operator presses Ctrl+C (or the scheduler stops the task) in the middle of the pull.
    QTimer watch;
    // Run() is used instead of Admin() because it takes a callback with the running process. The
    // timer is declared outside that callback, which returns right after starting it, while the
    // ticks come later.
    const CliResult r = cli.Run({"--usuario", "quento", "descargar", "--adquisidor", "2"}, {}, CliRunner::kPassword,
                                [&](QProcess& p) {
                                    // The process is the context object of the connection, so no
                                    // tick can reach the lambda once the process object is gone.
                                    QObject::connect(&watch, &QTimer::timeout, &p, [&]() {
                                        // Triggering on readings sent rather than on elapsed time
                                        // puts the signal in the middle of the pull on slow and
                                        // fast machines alike.
                                        if (sim.Colector().LecturasEnviadas() >= 5) {
                                            // On Unix this sends SIGTERM, which the tool has to
                                            // turn into an orderly cancellation with its own
                                            // message and exit code. Stopping the timer next keeps
                                            // the signal from being sent again on later ticks.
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

void TestQuentoCli::registryCommands()
{
    CliRunner cli;
    QVERIFY(cli.Ready());
    // Sets every registry field explicitly, so the listing below shows what is kept as typed and
    // what is changed: the id "c" stays in lower case, "com4" becomes COM4.
    CliResult r = cli.Admin({"adquisidor", "agregar", "--posicion", "5", "--id", "c", "--modelo", "6", "--puerto", "com4",
                             "--velocidad", "19200", "--enlace", "udp", "--ip", "10.0.0.9", "--puerto-local", "7005",
                             "--puerto-remoto", "7006", "--archivo", "vtr.txt", "--directorio", "datos",
                             "--descripcion", QStringLiteral("Depósito"), "--tipo-numero", "1"});
    QCOMPARE(r.Code, 0);
    QCOMPARE(r.Out, QByteArray("5\n"));
    QCOMPARE(cli.Admin({"adquisidor", "agregar", "--posicion", "5"}).Code, 1); // taken
    // Pins the exact size of the registry file after one successful and one refused addition; a
    // change to its layout that alters the size fails here.
    QCOMPARE(QFileInfo(cli.Path("quedev.dat")).size(), 58100);

    // Only the options given may change. The rest of entry 1 has to keep the values of a new
    // registry, as the listing shows: model 2, COM1, 9600, serial link. --archivo-fecha alone
    // turns the file name into YYYYmmdd.txt.
    r = cli.Admin({"adquisidor", "modificar", "1", "--archivo-fecha", "--descripcion", "Entrada"});
    QCOMPARE(r.Code, 0);
    r = cli.Admin({"adquisidores"});
    // "datos" was given as a relative folder and is listed as a full path under the start-up
    // folder, with native separators and one at the end. The test does not create that folder, so
    // registering has to work without it.
    const QString folder = QDir::toNativeSeparators(cli.Path("datos") + "/");
    QCOMPARE(QString::fromUtf8(r.Out),
             QStringLiteral("1\t1\t2\tCOM1\t9600\tserie\t\t7001\t7001\tYYYYmmdd.txt\t\tEntrada\n"
                            "5\tc\t6\tCOM4\t19200\tudp\t10.0.0.9\t7005\t7006\tvtr.txt\t%1\tDepósito\n")
                 .arg(folder));

    QCOMPARE(cli.Admin({"adquisidor", "borrar", "1"}).Code, 0);
    // Deleting does not renumber: the remaining collector is still selected as position 5 further
    // down.
    QCOMPARE(cli.Admin({"adquisidores"}).Lines().size(), 1);
    // The selected collector (RelojActivo 1) is gone: commands refuse it instead of using stale settings.
    r = cli.Admin({"estado"});
    QCOMPARE(r.Code, 1);
    QCOMPARE(r.Err, QByteArray("No hay un adquisidor en la posición 1\n"));
    QCOMPARE(cli.Admin({"adquisidor", "modificar", "1", "--id", "2"}).Code, 1);
    QCOMPARE(cli.Admin({"seleccionar", "5"}).Code, 0);
    QVERIFY(TestSupport::ReadFile(cli.Path("quento.ini")).contains("RELOJACTIVO=5"));

    // Each refused change, adding at the taken position 5 and modifying the deleted entry 1,
    // leaves just the menu line "Adquisidores"; the accepted ones add a line with the action.
    // Listing, selecting and the refused `estado` leave nothing.
    QCOMPARE(auditDescriptions(cli),
             (QList<QByteArray>{"Adquisidores", "Adquisidores:Agregar", "Adquisidores", "Adquisidores",
                                "Adquisidores:Modificar", "Adquisidores", "Adquisidores:Borrar", "Adquisidores",
                                QStringLiteral("Auditoría").toUtf8()}));
}

void TestQuentoCli::downloadFileProposalAndReplace()
{
    const QDate today = QDate::currentDate();
    OpcionesSim o;
    o.id = "7";
    Simulador sim(o);
    // Tag numbers have seven decimal digits here: 15 becomes 000F and 6699 becomes 1A2B. The last
    // two punches are identical, to tell a download that keeps repeats from one that drops them.
    const QList<LecturaSim> punches{LecturaSim{mmdd(today) + "0700", "01", "0000015"},
                                    LecturaSim{mmdd(today) + "0701", "01", "0006699"},
                                    LecturaSim{mmdd(today) + "0701", "01", "0006699"}};
    sim.CargarLecturas(punches);
    QByteArray ini;
    const QStringList link = carrier(sim, QStringLiteral("tcp"), &ini);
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
    // From here on the commands omit --adquisidor and so work with the selected position 2.
    QCOMPARE(cli.Admin({"seleccionar", "2"}).Code, 0);

    // One file per day in the start-up folder (the entry has no folder); an existing one is added to.
    const QString file = cli.Path(QStringLiteral("Q") + today.toString(QStringLiteral("yyyy-MMdd")) + ".txt");
    TestSupport::WriteFile(file, "anterior\r\n");
    CliResult r = cli.Admin({"descargar"});
    QCOMPARE(r.Code, 0);
    // Tag 000F gets no name in the file, unlike 1A2B, so its line ends with the empty field.
    const QByteArray f = fileLine("000F", today, "07:00") + "\r\n";
    const QByteArray t = fileLine("1A2B", today, "07:01") + ",Juan P\xe9rez\r\n"; // Windows-1252 in the file
    QCOMPARE(TestSupport::ReadFile(file), "anterior\r\n" + f + t + t);

    // The report shows UTF-8 on the terminal and writes Windows-1252 to its file.
    const QStringList day{"--desde", isoDate(today), "--hasta", isoDate(today), "--resaltar"};
    const QByteArray row = "1A2B," + ddmmyyyy(today) + ",07:01,7,Juan P";
    QCOMPARE(cli.Admin(QStringList{"informe"} + day).Out, row + "\xc3\xa9rez\n" + row + "\xc3\xa9rez\n");
    QCOMPARE(cli.Admin(QStringList{"informe", "--guardar", "r.txt"} + day).Code, 0);
    QCOMPARE(TestSupport::ReadFile(cli.Path("r.txt")), row + "\xe9rez\r\n" + row + "\xe9rez\r\n");
    QCOMPARE(cli.Admin({"informe", "--desde", isoDate(today), "--hasta", isoDate(today), "--novedad", "--guardar",
                        "r.txt", "--reemplazar"})
                 .Code,
             4); // nothing to save: the file stays
    QCOMPARE(TestSupport::ReadFile(cli.Path("r.txt")), row + "\xe9rez\r\n" + row + "\xe9rez\r\n");

    // Replacing, and leaving out the repeated punch.
    sim.CargarLecturas(punches);
    r = cli.Admin({"descargar", "--reemplazar", "--eliminar-repetidos"});
    QCOMPARE(r.Code, 0);
    // All three punches are read, but the repeated one is dropped before saving, so "Grabadas" is
    // 2 and the file holds one line for each tag.
    QCOMPARE(QString::fromUtf8(r.Out), QStringLiteral("Totales 3\nLeídas 3\nErróneas 0\nGrabadas 2\n"));
    QCOMPARE(TestSupport::ReadFile(file), f + t);
    // 3 rows from the first download plus 2 from this one. --reemplazar concerns the file and not
    // the database, and repeats are looked for within one download: punches already stored by an
    // earlier one are stored again.
    QCOMPARE(cli.StoredReadings(), 5);

    // Another folder and name for one download, relative to where the tool runs.
    QVERIFY(QDir(cli.Folder()).mkdir(QStringLiteral("otra")));
    sim.CargarLecturas(punches.mid(0, 1));
    r = cli.Admin({"descargar", "--directorio", "otra", "--archivo", "uno.txt"});
    QCOMPARE(r.Code, 0);
    QCOMPARE(TestSupport::ReadFile(cli.Path("otra/uno.txt")), f);
}

void TestQuentoCli::collectorCommands()
{
    OpcionesSim o;
    o.id = "7";
    Simulador sim(o);
    QByteArray ini;
    const QStringList link = carrier(sim, QStringLiteral("tcp"), &ini);
    QVERIFY(!link.isEmpty());
    CliRunner cli(ini);
    QVERIFY(cli.Ready());
    QCOMPARE(cli.Admin(QStringList{"adquisidor", "agregar", "--id", "7", "--modelo", "0"} + link).Code, 0);
    QCOMPARE(cli.Admin({"seleccionar", "2"}).Code, 0);

    // Of the four lines two are sent: the blank one and the two-digit "FF" are passed over without
    // an error. The collector holds tags as five decimal digits, so 1A2B arrives as 06699 and 0C35
    // as 03125.
    TestSupport::WriteFile(cli.Path("lista.sus"), "1A2B\r\nFF\r\n\r\n0C35\r\n");
    CliResult r = cli.Admin({"tags", "inhabilitar", "lista.sus"});
    QCOMPARE(r.Code, 0);
    QCOMPARE(r.Out, QByteArray("Tags enviadas (2)\n"));
    QTRY_COMPARE(sim.Colector().Suspendidas(), (QSet<QByteArray>{"06699", "03125"}));
    // Enabling one tag removes just that tag from the suspended set; 03125 has to remain.
    QCOMPARE(cli.Admin({"tag", "habilitar", "1a2b"}).Code, 0);
    QTRY_COMPARE(sim.Colector().Suspendidas(), QSet<QByteArray>{"03125"});
    QCOMPARE(cli.Admin({"habilitacion-total"}).Code, 0);
    QTRY_COMPARE(sim.Colector().ModoBloqueo(), 2);

    QCOMPARE(cli.Admin({"fecha-hora", "2024-06-02", "07:30"}).Code, 0);
    QCOMPARE(sim.Colector().Reloj().toString(QStringLiteral("yyyyMMddHHmm")), QStringLiteral("202406020730"));
    // The collector counts the days of the week from Sunday = 1, whereas QDate::dayOfWeek() gives
    // 7 for a Sunday.
    QCOMPARE(sim.Colector().DiaSemana(), 1); // a Sunday

    r = cli.Admin({"cambiar-id", "B"});
    QCOMPARE(r.Code, 0);
    QCOMPARE(sim.Colector().Id(), QByteArray("B"));
    // The new id must be stored in the registry as well as in the collector, since the entry is
    // what later commands use to address it.
    QCOMPARE(cli.Admin({"adquisidores"}).Lines().value(1).split('\t').value(1), QByteArray("B"));

    // Sending a list file leaves the menu line alone, even when it succeeds; enabling a single tag
    // adds an action line. `habilitacion-total` is recorded under the same menu entry, followed by
    // its mode.
    const QList<QByteArray> expected{"Adquisidores",
                                     "Adquisidores:Agregar",
                                     QStringLiteral("Suspensión de Tags").toUtf8(),
                                     QStringLiteral("Suspensión de Tags").toUtf8(),
                                     QStringLiteral("Suspensión de Tags:Habilitar").toUtf8(),
                                     QStringLiteral("Suspensión de Tags").toUtf8(),
                                     QStringLiteral("Modo:Habilitación Total").toUtf8(),
                                     "Fecha y Hora",
                                     "Fecha y Hora:Aceptar",
                                     "Cambiar Identificacion",
                                     QStringLiteral("Cambiar identificación:B").toUtf8()};
    const QList<QByteArray> audit = auditDescriptions(cli);
    // The commands' lines are compared first and the query's own line apart from them, so an extra
    // entry between the two fails in the second comparison.
    QCOMPARE(audit.mid(0, expected.size()), expected);
    QCOMPARE(audit.mid(expected.size()), QList<QByteArray>{QStringLiteral("Auditoría").toUtf8()});
}

void TestQuentoCli::collectorUnreachable()
{
    // Slot 1 is the default serial collector on COM1, here a device that does not exist.
    CliRunner cli("[PUERTOS]\r\nCOM1=/nonexistent/tty-quento\r\n");
    QVERIFY(cli.Ready());
    CliResult r = cli.Admin({"estado", "--adquisidor", "1"});
    QCOMPARE(r.Code, 1);
    QCOMPARE(r.Err, QByteArray("Error al comunicarse con el adquisidor\n"));
    r = cli.Admin({"borrar-lecturas", "--adquisidor", "1"});
    QCOMPARE(r.Code, 1);
    // Applies to the next comparison only, and with Continue the checks after it still run. Should
    // that comparison begin to match, Qt Test reports an unexpected pass as a failure, so this
    // line has to go together with the change that makes it match.
    QEXPECT_FAIL("", "the serial carrier answers -200, not -300, when the device cannot be opened", Continue);
    QCOMPARE(r.Err, QByteArray("No se pudo abrir el puerto de comunicaciones\n"));
    // No --adquisidor from here on: in a new folder position 1 is the selected one, so these
    // commands meet the same missing device.
    r = cli.Admin({"fecha-hora"});
    QCOMPARE(r.Code, 1);
    QCOMPARE(r.Err, QByteArray("No se pudo grabar la Fecha y Hora\n"));
    r = cli.Admin({"descargar"});
    QCOMPARE(r.Code, 1);
    QVERIFY(r.Err.startsWith("No se pudieron descargar las lecturas: "));
    // The menu lines are written; the dialogs' lines only after success.
    QCOMPARE(auditDescriptions(cli),
             (QList<QByteArray>{"Leer Estado", "Borrar Lecturas", "Fecha y Hora", "Descarga de Datos",
                                QStringLiteral("Auditoría").toUtf8()}));
}

void TestQuentoCli::lockedDatabase()
{
    CliRunner cli;
    QVERIFY(cli.Ready());
    {
        // The connection has a name of its own, so it does not become the default connection. The
        // block ends the life of `db` and `q` before removeDatabase(), which otherwise warns that
        // the connection is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("locker"));
        db.setDatabaseName(cli.Path(QStringLiteral("quento.qdf")));
        QVERIFY(db.open());
        QSqlQuery q(db);
        // BEGIN IMMEDIATE takes SQLite's write lock at once, without writing anything; a plain
        // BEGIN would take no lock until the first statement that needs one.
        QVERIFY(q.exec(QStringLiteral("BEGIN IMMEDIATE")));
        // Another program holds the write lock: the tool waits a few seconds, then says so.
        const CliResult r = cli.Admin({"descargar"});
        QCOMPARE(r.Code, 1);
        QVERIFY2(r.Err.startsWith("No se pudo escribir en la base de datos"), r.Err.constData());
        // The tool must give up before it prints any summary, so standard output stays empty.
        QCOMPARE(r.Out, QByteArray());
        QVERIFY(q.exec(QStringLiteral("ROLLBACK")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("locker"));
    // With the lock released, a command that writes to the same database works again. The range
    // holds no readings, which counts as success with a total of 0.
    QCOMPARE(cli.Admin({"borrar-base", "--desde", "2024-01-01", "--hasta", "2024-01-02"}).Out, QByteArray("Total 0\n"));
}

void TestQuentoCli::damagedReadingRow()
{
    CliRunner cli;
    QVERIFY(cli.Ready());
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("damage"));
        db.setDatabaseName(cli.Path(QStringLiteral("quento.qdf")));
        QVERIFY(db.open());
        QSqlQuery q(db);
        // Inserted with plain SQL, past the tool itself. 202403011200 puts the row on 1 March
        // 2024, the day asked for below, so the report has to read it; "ZZ" stands where the
        // neighbouring columns hold digits.
        QVERIFY(q.exec(QStringLiteral(
            "INSERT INTO reg(regfyh,regfec,reghor,regrel,reglec,regnum,regnun,regdow,regfl1,regfl2,regfl3,regnre,regdes) "
            "VALUES('202403011200','ZZ','00','00','00','00','0001','202403011200',0,1,1,'1','')")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("damage"));
    // One unreadable row fails the whole report. Nothing is printed, so a script cannot take a
    // partial listing for a complete one.
    const CliResult r = cli.Admin({"informe", "--desde", "2024-03-01", "--hasta", "2024-03-01"});
    QCOMPARE(r.Code, 1);
    QVERIFY2(QString::fromUtf8(r.Err).startsWith(QStringLiteral("Una lectura guardada está dañada")), r.Err.constData());
    QCOMPARE(r.Out, QByteArray());
}

void TestQuentoCli::levels_data()
{
    QTest::addColumn<QString>("usuario");
    QTest::addColumn<QByteArray>("clave"); // null: the password comes on standard input
    QTest::addColumn<QByteArray>("entrada");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");

    const QStringList days{"--desde", "2024-01-01", "--hasta", "2024-01-02"};
    // Refused for both lower levels. The deletion of beto has to be refused in earnest: if it went
    // through, his own rows and the later checks on the list of users would fail.
    const QList<QStringList> adminOnly{{"adquisidor", "borrar", "1"},
                                       {"usuarios"},
                                       {"usuario", "borrar", "beto"},
                                       QStringList{"auditoria"} + days,
                                       QStringList{"borrar-base"} + days};
    for (const QStringList& args : adminOnly) {
        QTest::addRow("básico: %s", qPrintable(args[0])) << "ana" << kAnaPassword << QByteArray() << args << 3;
        QTest::addRow("avanzado: %s", qPrintable(args[0])) << "beto" << kBetoPassword << QByteArray() << args << 3;
    }
    // Refused at level Básico; there are no rows for beto, so this test says nothing about these
    // commands at level Avanzado.
    for (const QStringList& args : QList<QStringList>{{"borrar-lecturas"}, {"fecha-hora"}, {"cambiar-id", "5"}})
        QTest::addRow("básico: %s", qPrintable(args[0])) << "ana" << kAnaPassword << QByteArray() << args << 3;
    // A printed report without any readings still ends with 0; it is saving an empty report with
    // --guardar that ends with 4.
    QTest::newRow("básico: informe") << "ana" << kAnaPassword << QByteArray() << (QStringList{"informe"} + days) << 0;
    QTest::newRow("básico: adquisidores") << "ana" << kAnaPassword << QByteArray() << QStringList{"adquisidores"} << 0;
    QTest::newRow("clave errónea") << "quento" << QByteArray("Secreto") << QByteArray() << QStringList{"usuarios"} << 3;
    QTest::newRow("nombre con otras mayúsculas")
        << "Quento" << QByteArray(CliRunner::kPassword) << QByteArray() << QStringList{"usuarios"} << 3;
    // Blanks around the password are ignored, letter case is not: "  secreto " is accepted, while
    // "Secreto" above is refused.
    QTest::newRow("clave con espacios alrededor")
        << "quento" << QByteArray("  secreto ") << QByteArray() << QStringList{"usuarios"} << 0;
    QTest::newRow("clave por la entrada estándar")
        << "quento" << QByteArray() << QByteArray("secreto\n") << QStringList{"usuarios"} << 0;
    // With neither a password passed nor anything to read, the login has to be refused like a
    // wrong password.
    QTest::newRow("entrada estándar vacía") << "quento" << QByteArray() << QByteArray() << QStringList{"usuarios"} << 3;
}

void TestQuentoCli::levels()
{
    QFETCH(QString, usuario);
    QFETCH(QByteArray, clave);
    QFETCH(QByteArray, entrada);
    QFETCH(QStringList, args);
    QFETCH(int, code);
    const CliResult r = m_shared->Run(QStringList{"--usuario", usuario} + args, entrada, clave);
    QCOMPARE(r.Code, code);
    if (code == 3) {
        // Both kinds of refusal end with 3, so the message has to tell them apart. A login fails
        // in three kinds of row: the user name in another case, the wrong password, and no
        // password at all. The remaining rows with code 3 log in and are stopped by their level.
        const bool loginRefused = usuario == "Quento" || clave == "Secreto" || (clave.isNull() && entrada.isEmpty());
        QCOMPARE(QString::fromUtf8(r.Err), loginRefused
                                               ? QStringLiteral("CLAVE DE ACCESO ERRONEA.  Verifique Mayúsculas y Minúsculas\n")
                                               : QStringLiteral("El usuario no tiene permiso para este comando (nivel %1)\n")
                                                     .arg(usuario == "ana" ? "Básico" : "Avanzado"));
        QCOMPARE(r.Out, QByteArray());
    }
}

void TestQuentoCli::refusedCommandsLeaveNoAuditLine()
{
    QList<QByteArray> users;
    const QList<QByteArray> audit = auditDescriptions(*m_shared, &users);
    // Never empty, since creating the two users and running this query are recorded as well; an
    // empty list would mean that the query itself failed and the loop below checked nothing.
    QVERIFY(!audit.isEmpty());
    for (qsizetype i = 0; i < audit.size(); ++i) {
        // The administrator's own lines come from the setup and from other rows, and are not what
        // is checked here.
        if (users[i] == "quento") continue;
        // What ana and beto were allowed to do; nothing of what they were refused.
        QCOMPARE(users[i], QByteArray("ana"));
        QCOMPARE(audit[i], QByteArray("Informe de Lecturas"));
    }
    // Also shows that the refused deletion in levels() left beto in place.
    QCOMPARE(m_shared->Admin({"usuarios"}).Out,
             QStringLiteral("quento\tAdministrador\nana\tBásico\nbeto\tAvanzado\n").toUtf8());
}

void TestQuentoCli::badInput_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("entrada");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("mensaje"); // the start of standard error

    // Code 2 stands for a command line that is wrong in itself, such as a date that does not
    // exist. Code 1 in the rows further down means that the input was well formed but could not be
    // carried out.
    QTest::newRow("fecha que no existe") << QStringList{"informe", "--desde", "2024-02-30", "--hasta", "2024-03-01"}
                                         << QByteArray() << 2 << "Fecha inválida en --desde";
    QTest::newRow("fecha en otro formato") << QStringList{"auditoria", "--desde", "01/03/2024", "--hasta", "2024-03-01"}
                                           << QByteArray() << 2 << "Fecha inválida en --desde";
    QTest::newRow("falta --hasta") << QStringList{"borrar-base", "--desde", "2024-03-01"} << QByteArray() << 2
                                   << "Faltan --desde";
    QTest::newRow("hora inválida") << QStringList{"informe", "--desde", "2024-03-01", "--hasta", "2024-03-01",
                                                  "--hora-hasta", "24:00"}
                                   << QByteArray() << 2 << "Hora inválida en --hora-hasta";
    QTest::newRow("fecha-hora inválida") << QStringList{"fecha-hora", "2024-06-31", "07:30"} << QByteArray() << 2
                                         << "Fecha y hora inválidas";
    QTest::newRow("opción desconocida") << QStringList{"estado", "--velocidad", "9600"} << QByteArray() << 2
                                        << "Opción desconocida: --velocidad";
    // Repeating an option is refused even when both values are the same.
    QTest::newRow("opción repetida") << QStringList{"informe", "--desde", "2024-03-01", "--desde", "2024-03-01"}
                                     << QByteArray() << 2 << "La opción --desde está repetida";
    QTest::newRow("opción sin valor") << QStringList{"informe", "--desde"} << QByteArray() << 2
                                      << "Falta el valor de la opción --desde";
    // --crear-base belongs to the tool and is accepted before the command, as
    // initialPasswordAndUsers() uses it; after the command it counts as unknown.
    QTest::newRow("opción de la herramienta después del comando") << QStringList{"usuarios", "--crear-base"}
                                                                   << QByteArray() << 2 << "Opción desconocida";
    QTest::newRow("comando desconocido") << QStringList{"leer"} << QByteArray() << 2 << "Comando desconocido: leer";
    QTest::newRow("tag no hexadecimal") << QStringList{"tag", "inhabilitar", "1G"} << QByteArray() << 2
                                        << "El número de tag es erróneo";
    QTest::newRow("tag del informe no hexadecimal")
        << QStringList{"informe", "--desde", "2024-03-01", "--hasta", "2024-03-01", "--tag", "12XZ"} << QByteArray() << 2
        << "El número de tag es erróneo";
    // Five digits are one too many here; the four of 1A2B are accepted in collectorCommands().
    QTest::newRow("tag más largo que LONGTOUCH") << QStringList{"tag", "habilitar", "1A2B3"} << QByteArray() << 2
                                                 << "El número de tag es erróneo";
    QTest::newRow("identificación de dos caracteres") << QStringList{"cambiar-id", "AB"} << QByteArray() << 2
                                                      << "La identificación de adquisidor es incorrecto(1-32/a-z/A-Z)";
    QTest::newRow("posición fuera de rango") << QStringList{"seleccionar", "101"} << QByteArray() << 2
                                             << "La posición del adquisidor debe ser un número de 1 a 100";
    // 57 lies within 1 to 100 but holds no collector, so this ends with 1, whereas 101 above is
    // refused with 2 for its range.
    QTest::newRow("posición libre") << QStringList{"estado", "--adquisidor", "57"} << QByteArray() << 1
                                    << "No hay un adquisidor en la posición 57";
    QTest::newRow("carpeta de descarga inexistente") << QStringList{"descargar", "--directorio", "no-existe"}
                                                     << QByteArray() << 1 << "La carpeta de destino no existe";
    // A single blank counts as an empty name.
    QTest::newRow("nombre de archivo vacío") << QStringList{"descargar", "--archivo", " "} << QByteArray() << 2
                                             << "El nombre del archivo no puede quedar vacio";
    QTest::newRow("archivo de suspendidos inexistente") << QStringList{"tags", "habilitar", "no-existe.sus"}
                                                        << QByteArray() << 1
                                                        << "El nombre del archivo no puede quedar vacio";
    QTest::newRow("modelo fuera de rango") << QStringList{"adquisidor", "agregar", "--modelo", "7"} << QByteArray() << 2
                                           << "--modelo debe ser un número de 0 a 6";
    QTest::newRow("enlace desconocido") << QStringList{"adquisidor", "agregar", "--enlace", "modem"} << QByteArray()
                                        << 2 << "--enlace debe ser serie, udp o tcp";
    QTest::newRow("claves distintas") << QStringList{"usuario", "agregar", "carla", "--nivel", "1"}
                                      << QByteArray("uno\ndos\n") << 1 << "La clave y su verificacón NO coinciden";
    QTest::newRow("clave vacía") << QStringList{"usuario", "agregar", "carla", "--nivel", "1"} << QByteArray("\n\n")
                                 << 1 << "La clave no puede quedar vacía";
    // 21 characters, one over the limit, and the same both times, so that the length is what gets
    // refused and not the confirmation.
    QTest::newRow("clave de más de 20 caracteres")
        << QStringList{"usuario", "agregar", "carla", "--nivel", "1"}
        << QByteArray("123456789012345678901\n123456789012345678901\n") << 1
        << "La clave no puede tener más de 20 caracteres";
    QTest::newRow("usuario inexistente") << QStringList{"usuario", "borrar", "nadie"} << QByteArray() << 1
                                         << "El usuario nadie no existe";
    QTest::newRow("nivel inválido") << QStringList{"usuario", "agregar", "carla", "--nivel", "3"} << QByteArray() << 2
                                    << "--nivel debe ser";
    // The shared database already has users, and the initial password can be set only while there
    // are none.
    QTest::newRow("clave inicial ya fijada") << QStringList{"clave-inicial"} << QByteArray("x\nx\n") << 1
                                             << "La clave inicial sólo se fija";
}

void TestQuentoCli::badInput()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, entrada);
    QFETCH(int, code);
    QFETCH(QString, mensaje);
    // Runs as administrator, so a missing permission cannot be what stops the command.
    const CliResult r = m_shared->Admin(args, entrada);
    QCOMPARE(r.Code, code);
    // Compares the start of the message only, so a row may leave out whatever detail follows.
    QVERIFY2(QString::fromUtf8(r.Err).startsWith(mensaje), r.Err.constData());
    QCOMPARE(r.Out, QByteArray());
    // quento, ana and beto. The rows that try to add "carla" depend on this check to show that a
    // refused password or level stored nothing.
    QCOMPARE(m_shared->Admin({"usuarios"}).Lines().size(), 3); // no user was added by a refused command
}

void TestQuentoCli::missingDatabaseIsNotCreated()
{
    QTemporaryDir empty;
    // Supplies the program to run; its own folder does not matter because --carpeta points
    // elsewhere.
    CliRunner cli;
    CliResult r = cli.Admin({"--carpeta", empty.path(), "usuarios"});
    QCOMPARE(r.Code, 1);
    QCOMPARE(r.Err, QByteArray("El archivo de bases de datos no existe.\n"));
    // The error alone is not enough: the failed command must not leave a new, empty database
    // behind for the next run to open.
    QVERIFY(!QFile::exists(empty.filePath("quento.qdf")));

    r = cli.Admin({"--carpeta", empty.filePath("no-existe"), "usuarios"});
    QCOMPARE(r.Code, 1);
    QVERIFY(r.Err.startsWith("La carpeta de inicio no existe"));
    // Run() without --usuario, since the missing user name has to be reported as a wrong command
    // line.
    r = cli.Run({"usuarios"});
    QCOMPARE(r.Code, 2);
    QCOMPARE(r.Err, QByteArray("Falta el usuario: --usuario NOMBRE\n"));
    r = cli.Run({});
    QCOMPARE(r.Code, 2);
}

void TestQuentoCli::initialPasswordAndUsers()
{
    QTemporaryDir dir;
    TestSupport::WriteFile(dir.filePath("quento.ini"), "[COMMON]\r\nVERSION=2\r\n");
    CliRunner runner; // only to run the program
    const QStringList in{"--carpeta", dir.path()};
    // A new database: nobody can log in until the initial password is set.
    CliResult r = runner.Run(in + QStringList{"--crear-base", "--usuario", "quento", "usuarios"}, {}, "");
    QCOMPARE(r.Code, 3);
    // Needs no --usuario, as there is nobody to log in yet. The null password leaves standard
    // input to carry the new one, typed twice.
    r = runner.Run(in + QStringList{"clave-inicial"}, "primera\nprimera\n", QByteArray());
    QCOMPARE(r.Code, 0);
    // The password must not appear in readable form in the settings file.
    QVERIFY(!TestSupport::ReadFile(dir.filePath("quento.ini")).contains("primera"));
    r = runner.Run(in + QStringList{"--usuario", "quento", "usuarios"}, {}, "primera");
    QCOMPARE(r.Code, 0);
    QCOMPARE(r.Out, QByteArray("quento\tAdministrador\n"));
    // The default user is the last one: it cannot be deleted.
    r = runner.Run(in + QStringList{"--usuario", "quento", "usuario", "borrar", "quento"}, {}, "primera");
    QCOMPARE(r.Code, 1);
    QCOMPARE(QString::fromUtf8(r.Err), QStringLiteral("No se puede borrar el último usuario\n"));
    // Login password first, then the new one twice, all on standard input.
    r = runner.Run(in + QStringList{"--usuario", "quento", "usuario", "modificar", "quento", "--clave"},
                   "primera\nsegunda\nsegunda\n", QByteArray());
    QCOMPARE(r.Code, 0);
    QCOMPARE(runner.Run(in + QStringList{"--usuario", "quento", "usuarios"}, {}, "primera").Code, 3);
    QCOMPARE(runner.Run(in + QStringList{"--usuario", "quento", "usuarios"}, {}, "segunda").Code, 0);
    // Once users are stored, the initial password can no longer be set.
    QCOMPARE(runner.Run(in + QStringList{"clave-inicial"}, "x\nx\n", QByteArray()).Code, 1);
}

void TestQuentoCli::help_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("herramienta") << QStringList{"--help"};
    // A new command has to be added to this list by hand to have its help checked.
    for (const char* c : {"clave-inicial", "adquisidores", "adquisidor", "seleccionar", "estado", "descargar",
                          "borrar-lecturas", "fecha-hora", "cambiar-id", "tag", "tags", "habilitacion-total", "informe",
                          "borrar-base", "auditoria", "usuarios", "usuario"})
        QTest::newRow(c) << QStringList{c, "--help"};
}

void TestQuentoCli::help()
{
    QFETCH(QStringList, args);
    CliRunner& cli = *m_shared;
    // No user and no password are given, so help has to come before the login.
    const CliResult r = cli.Run(args, {}, QByteArray());
    QCOMPARE(r.Code, 0);
    QVERIFY(r.Out.startsWith("Uso: quento-cli "));
    QCOMPARE(r.Err, QByteArray());
    // Bytes that are not valid UTF-8 are decoded to a replacement character and come back
    // different, so the round trip matches for proper UTF-8 alone.
    QVERIFY(QString::fromUtf8(r.Out).toUtf8() == r.Out); // UTF-8 on the terminal
    // The single argument is the tool's own --help, which lists the commands. Each must start a
    // line after two blanks and be followed by a blank, so the line for "usuarios" cannot pass for
    // "usuario".
    if (args.size() == 1)
        for (const char* c : {"clave-inicial", "descargar", "habilitacion-total", "auditoria", "usuario"})
            QVERIFY(r.Out.contains(QByteArray("\n  ") + c + " "));
}

// Creates a QCoreApplication: no display is needed, but there is an event loop for the simulator
// and the timers. The moc file is included below because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestQuentoCli)
#include "tst_quentocli.moc"
