/*
 * Runs quento-cli with chosen arguments, passwords and standard input, and checks its exit status,
 * both outputs and the files it leaves behind. Tests that change the registry, the users or the
 * settings build their own CliRunner, while the others share the folder that initTestCase fills
 * with three users. Rows from the _data functions pass through QFETCH into the test of the same
 * name. The slots run in the order declared, and refusedLoginsAndCommandsAreAudited depends on it,
 * because it reads the audit lines that the levels rows wrote. The statuses expected are 0 for
 * done, 1 for a command that could not be carried out, 2 for a wrong call, 3 for a refused login
 * or level, 4 for a report without readings and 5 for a login without a password.
 */
#include "CliRunner.h"
#include "StoredReading.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>

using namespace CliDates;

// quento-cli's commands that need no collector: login and levels, the registry and the
// users, bad input, the database's faults, and the help texts.
class TestCliOperator : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void registryCommands();
    void lockedDatabase();
    void damagedReadingRow();
    void informeFormats_data();
    void informeFormats();
    void levels_data();
    void levels();
    // Must stay declared after levels(): it checks the audit lines those rows leave in the shared
    // folder, and fails when it is run on its own.
    void refusedLoginsAndCommandsAreAudited();
    void ownFilesAreNotOutputs_data();
    void ownFilesAreNotOutputs();
    void failedLoginsLockTheNameAcrossProcesses();
    void parallelGuessesStopAtTheLimit();
    void lastAdministrator_data();
    void lastAdministrator();
    void unwritableOutputFails_data();
    void unwritableOutputFails();
    void unusableDatabaseNamesTheCause();
    void badInput_data();
    void badInput();
    void missingDatabaseIsNotCreated();
    void unwritableTargetFolder();
    void initialPasswordAndUsers();
    void passwordFromTerminalIsNotEchoed();
    void help_data();
    void help();
    void wrongCallShowsTheUsage_data();
    void wrongCallShowsTheUsage();

private:
    // Tests that use this folder must leave its users alone: refusedLoginsAndCommandsAreAudited
    // compares the whole list, and badInput expects three lines after every row. Wrong passwords
    // for "quento" add up here too. The levels rows spend one of the five that lock a name, so a
    // few more would refuse the administrator in later tests.
    std::unique_ptr<CliRunner> m_shared; // administrator "quento", "ana" (Básico), "beto" (Avanzado)
};

namespace {
// Both must keep to the limits that badInput checks, at least 8 and at most 20 characters; these
// have 9 and 10.
const QByteArray kAnaPassword = "clave-ana";
const QByteArray kBetoPassword = "clave-beto";
} // namespace

// Qt Test runs this once before the first test, and runs none of them if it fails. So a test that
// uses m_shared can count on all three users being there.
void TestCliOperator::initTestCase()
{
    m_shared = std::make_unique<CliRunner>();
    QVERIFY(m_shared->Ready());
    // A new user's password is read from standard input twice, the second time as verification,
    // hence the doubled line. Both lines go to the new user, so the administrator's own password
    // has to reach the program another way.
    QCOMPARE(m_shared->Admin({"usuario", "agregar", "ana", "--nivel", "0"}, kAnaPassword + "\n" + kAnaPassword + "\n").Code, 0);
    QCOMPARE(m_shared->Admin({"usuario", "agregar", "beto", "--nivel", "1"}, kBetoPassword + "\n" + kBetoPassword + "\n").Code,
             0);
}

// Follows the registry through adding, changing, listing, deleting and selecting, then compares
// the whole audit of the day. Each step builds on the one before, and one more command in between
// can change the audit list expected at the end.
void TestCliOperator::registryCommands()
{
    CliRunner cli;
    QVERIFY(cli.Ready());
    // The values are chosen to show what gets normalised: "com4" is listed as COM4 below, and the
    // relative "datos" as a full path under the folder. Standard output is just the position
    // taken, 5.
    CliResult r = cli.Admin({"adquisidor", "agregar", "--posicion", "5", "--id", "c", "--modelo", "6", "--puerto", "com4",
                             "--velocidad", "19200", "--enlace", "udp", "--ip", "10.0.0.9", "--puerto-local", "7005",
                             "--puerto-remoto", "7006", "--archivo", "vtr.txt", "--directorio", "datos",
                             "--descripcion", QStringLiteral("Depósito"), "--tipo-numero", "1"});
    QCOMPARE(r.Code, 0);
    QCOMPARE(r.Out, QByteArray("5\n"));
    // The call is well formed, so a position in use gives status 1 and not the 2 of a wrong call.
    QCOMPARE(cli.Admin({"adquisidor", "agregar", "--posicion", "5"}).Code, 1); // taken
    // The size is exact although just positions 1 and 5 are filled, so a change in the length of
    // the registry file shows up here.
    QCOMPARE(QFileInfo(cli.Path("quedev.dat")).size(), 58100);
    QVERIFY(TestSupport::ReadFile(cli.Path("quedev.dat")).contains("Dep\xf3sito")); // Windows-1252 in the file

    // Position 1 was not added by this test; the folder starts with it. Only the file name and the
    // description are given, and --archivo-fecha turns the file column into YYYYmmdd.txt.
    r = cli.Admin({"adquisidor", "modificar", "1", "--archivo-fecha", "--descripcion", "Entrada"});
    QCOMPARE(r.Code, 0);
    r = cli.Admin({"adquisidores"});
    // The listing is tab separated: position, identification, model, port, speed, link, address,
    // local port, remote port, file, folder, description. The folder column ends in a separator,
    // so one is added to the expected path.
    const QString folder = QDir::toNativeSeparators(cli.Path("datos") + "/");
    QCOMPARE(QString::fromUtf8(r.Out),
             QStringLiteral("1\t1\t2\tCOM1\t9600\tserie\t\t7001\t7001\tYYYYmmdd.txt\t\tEntrada\n"
                            "5\tc\t6\tCOM4\t19200\tudp\t10.0.0.9\t7005\t7006\tvtr.txt\t%1\tDepósito\n")
                 .arg(folder));

    QCOMPARE(cli.Admin({"adquisidor", "borrar", "1"}).Code, 0);
    QCOMPARE(cli.Admin({"adquisidores"}).Lines().size(), 1);
    // The selected collector (RelojActivo 1) is gone: commands refuse it instead of using stale settings.
    r = cli.Admin({"estado"});
    QCOMPARE(r.Code, 1);
    QCOMPARE(r.Err, QByteArray("No hay un adquisidor en la posición 1\n"));
    // Changing an empty position fails; it does not create the entry.
    QCOMPARE(cli.Admin({"adquisidor", "modificar", "1", "--id", "2"}).Code, 1);
    QCOMPARE(cli.Admin({"seleccionar", "5"}).Code, 0);
    QVERIFY(TestSupport::ReadFile(cli.Path("quento.ini")).contains("RELOJACTIVO=5"));

    // Each of the five "adquisidor" commands writes "Adquisidores", and the three that succeeded
    // add a second line with the action. The refused ones, position 5 taken and position 1 gone,
    // stop at the first. Listing, "estado" and "seleccionar" leave nothing. "Auditoría" at the end
    // comes from reading the audit itself.
    QCOMPARE(cli.AuditToday(),
             (QList<QByteArray>{"Adquisidores", "Adquisidores:Agregar", "Adquisidores", "Adquisidores",
                                "Adquisidores:Modificar", "Adquisidores", "Adquisidores:Borrar", "Adquisidores",
                                QStringLiteral("Auditoría").toUtf8()}));
}

// The test process plays the other program: it holds the write lock through a connection of its
// own while quento-cli runs, then lets go and checks that the same folder works again.
void TestCliOperator::lockedDatabase()
{
    CliRunner cli;
    QVERIFY(cli.Ready());
    {
        // The connection and its query live in this inner block because removeDatabase needs every
        // object that uses the connection destroyed first; otherwise Qt warns that it is still in
        // use. The other tests that open the file directly follow the same pattern.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("locker"));
        db.setDatabaseName(cli.Path(QStringLiteral("quento.qdf")));
        QVERIFY(db.open());
        QSqlQuery q(db);
        // IMMEDIATE takes the write lock at once. A plain BEGIN would take none until the first
        // write, and the command would find the database free.
        QVERIFY(q.exec(QStringLiteral("BEGIN IMMEDIATE")));
        // Another program holds the write lock: the tool waits a few seconds, then says so.
        const CliResult r = cli.Admin({"descargar"});
        QCOMPARE(r.Code, 1);
        QVERIFY2(r.Err.startsWith("No se pudo escribir en la base de datos"), r.Err.constData());
        QCOMPARE(r.Out, QByteArray());
        QVERIFY(q.exec(QStringLiteral("ROLLBACK")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("locker"));
    // With the lock released the command goes through, and a range without readings is a success
    // that counts 0, not a failure.
    QCOMPARE(cli.Admin({"borrar-base", "--desde", "2024-01-01", "--hasta", "2024-01-02"}).Out, QByteArray("Total 0\n"));
}

// A row that cannot be read stops the report with a message. The row is put straight into the
// table, as a real damage would be found there.
void TestCliOperator::damagedReadingRow()
{
    CliRunner cli;
    QVERIFY(cli.Ready());
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("damage"));
        db.setDatabaseName(cli.Path(QStringLiteral("quento.qdf")));
        QVERIFY(db.open());
        QSqlQuery q(db);
        // regfyh is well formed and falls on the reported day, so the row is picked up by the
        // range; regfec holds 'ZZ', which is no number.
        QVERIFY(q.exec(QStringLiteral(
            "INSERT INTO reg(regfyh,regfec,reghor,regrel,reglec,regnum,regnun,regdow,regfl1,regfl2,regfl3,regnre,regdes) "
            "VALUES('202403011200','ZZ','00','00','00','00','0001','202403011200',0,1,1,'1','')")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("damage"));
    const CliResult r = cli.Admin({"informe", "--desde", "2024-03-01", "--hasta", "2024-03-01"});
    QCOMPARE(r.Code, 1);
    QVERIFY2(QString::fromUtf8(r.Err).startsWith(QStringLiteral("Una lectura guardada está dañada")), r.Err.constData());
    // Nothing is printed, not even a partial list that could pass for the whole report.
    QCOMPARE(r.Out, QByteArray());
}

void TestCliOperator::informeFormats_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("out");  // standard output
    QTest::addColumn<QByteArray>("file"); // the start of informe.* afterwards; empty: left as it was
    QTest::addColumn<QByteArray>("settings"); // added to quento.ini
    // The text form leaves the description bare, although it holds quotes and a comma. On standard
    // output it is UTF-8 with plain line feeds; the "txt to a file" row below gets Windows-1252
    // and CR LF for the same readings.
    QTest::newRow("txt on the terminal") << QStringList{} << 0
                                         << QByteArray("1A2B,01/03/2024,07:00,1,Jos\xc3\xa9 \"Pepe\", el de turno\n"
                                                       "000F,01/03/2024,23:59,2\n")
                                         << QByteArray() << QByteArray();
    // Semicolons unless the folder or the command says otherwise: what a spreadsheet set up for
    // Spanish expects.
    QTest::newRow("csv on the terminal")
        << QStringList{"--formato", "csv"} << 0
        << QByteArray("Fecha;Hora;Adquisidor;Tag;Legajo;Descripci\xc3\xb3n;Marca\n"
                      "2024-03-01;07:00;1;1A2B;;\"Jos\xc3\xa9 \"\"Pepe\"\", el de turno\";Resaltar\n"
                      "2024-03-01;23:59;2;000F;;;\n")
        << QByteArray() << QByteArray();
    // A csv file starts with the UTF-8 byte order mark and ends its lines in CR LF, and standard
    // output has neither. A field with quotes is enclosed and its quotes doubled: José "Pepe"
    // becomes "José ""Pepe""". The format name is accepted in capitals, and --salida replaces the
    // existing file without --reemplazar.
    QTest::newRow("csv to a file, replacing it")
        << QStringList{"--formato", "CSV", "--salida", "informe.csv"} << 0 << QByteArray()
        << QByteArray("\xef\xbb\xbf"
                      "Fecha;Hora;Adquisidor;Tag;Legajo;Descripci\xc3\xb3n;Marca\r\n"
                      "2024-03-01;07:00;1;1A2B;;\"Jos\xc3\xa9 \"\"Pepe\"\", el de turno\";Resaltar\r\n"
                      "2024-03-01;23:59;2;000F;;;\r\n")
        << QByteArray();
    // The settings column is appended to quento.ini, so the separator comes from the folder and
    // the command line says nothing about it.
    QTest::newRow("csv with commas, the folder's setting")
        << QStringList{"--formato", "csv"} << 0
        << QByteArray("Fecha,Hora,Adquisidor,Tag,Legajo,Descripci\xc3\xb3n,Marca\n"
                      "2024-03-01,07:00,1,1A2B,,\"Jos\xc3\xa9 \"\"Pepe\"\", el de turno\",Resaltar\n"
                      "2024-03-01,23:59,2,000F,,,\n")
        << QByteArray() << QByteArray("[PLANILLA]\r\nSEPARADOR=,\r\n");
    // The folder says comma and the command says tab, and the command wins. The separator is given
    // as a word, "tab", like "coma" below.
    QTest::newRow("csv with tabs, the command's choice over the folder's")
        << QStringList{"--formato", "csv", "--separador", "tab", "--salida", "informe.csv"} << 0 << QByteArray()
        << QByteArray("\xef\xbb\xbf"
                      "Fecha\tHora\tAdquisidor\tTag\tLegajo\tDescripci\xc3\xb3n\tMarca\r\n"
                      "2024-03-01\t07:00\t1\t1A2B\t\t\"Jos\xc3\xa9 \"\"Pepe\"\", el de turno\"\tResaltar\r\n"
                      "2024-03-01\t23:59\t2\t000F\t\t\t\r\n")
        << QByteArray("[PLANILLA]\r\nSEPARADOR=,\r\n");
    QTest::newRow("--separador coma") << QStringList{"--formato", "csv", "--separador", "coma"} << 0
                                      << QByteArray("Fecha,Hora,Adquisidor,Tag,Legajo,Descripci\xc3\xb3n,Marca\n"
                                                    "2024-03-01,07:00,1,1A2B,,\"Jos\xc3\xa9 \"\"Pepe\"\", el de turno\",Resaltar\n"
                                                    "2024-03-01,23:59,2,000F,,,\n")
                                      << QByteArray() << QByteArray();
    // Refused as a wrong call instead of being ignored, and the file named in --salida is left as
    // it was.
    QTest::newRow("--separador is for csv") << QStringList{"--separador", "coma", "--salida", "informe.csv"} << 2
                                            << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("unknown separator") << QStringList{"--formato", "csv", "--separador", "|"} << 2 << QByteArray()
                                       << QByteArray() << QByteArray();
    // The file is called informe.csv, yet the text form is written: the format comes from
    // --formato, not from the extension.
    QTest::newRow("txt to a file keeps Windows-1252")
        << QStringList{"--salida", "informe.csv"} << 0 << QByteArray()
        << QByteArray("1A2B,01/03/2024,07:00,1,Jos\xe9 \"Pepe\", el de turno\r\n000F,01/03/2024,23:59,2\r\n") << QByteArray();
    // Just the start of a PDF is given here. The test treats "%PDF-" as a special case and
    // compares no further content.
    QTest::newRow("pdf") << QStringList{"--formato", "pdf", "--salida", "informe.csv"} << 0 << QByteArray()
                         << QByteArray("%PDF-") << QByteArray();
    QTest::newRow("pdf needs a file") << QStringList{"--formato", "pdf"} << 2 << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("unknown format") << QStringList{"--formato", "xls", "--salida", "informe.csv"} << 2 << QByteArray()
                                    << QByteArray() << QByteArray();
    QTest::newRow("--guardar is the text form only")
        << QStringList{"--formato", "csv", "--guardar", "informe.csv"} << 2 << QByteArray() << QByteArray() << QByteArray();
    // No stored reading has tag 77. That gives status 4, apart from the failures, and an empty
    // report does not overwrite an earlier one.
    QTest::newRow("nothing matches: the file stays")
        << QStringList{"--tag", "77", "--formato", "csv", "--salida", "informe.csv"} << 4 << QByteArray() << QByteArray() << QByteArray();
}

// Stores three readings, puts an old informe.csv in place, runs the report for 1 March 2024 with
// the row's arguments and compares the status, standard output and file. Every row works on the
// same readings, so their differences come from the arguments and settings alone.
void TestCliOperator::informeFormats()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, settings);
    CliRunner cli;
    QVERIFY(cli.Ready());
    // The row's section goes after what the folder already has in quento.ini, so its own settings
    // stay in force.
    TestSupport::WriteFile(cli.Path("quento.ini"), TestSupport::ReadFile(cli.Path("quento.ini")) + settings);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("readings"));
        db.setDatabaseName(cli.Path(QStringLiteral("quento.qdf")));
        QVERIFY(db.open());
        QSqlQuery q(db);
        // The later reading is stored first, while the rows expect 07:00 before 23:59, so the
        // report has to sort. 23:59 is also the last minute that --hasta 2024-03-01 takes in.
        QVERIFY(q.exec(StoredReading{"202403012359", "000F", "2", 0, ""}.Sql()));
        QVERIFY(q.exec(StoredReading{"202403010700", "1A2B", "1", 20, "Jos\xe9 \"Pepe\", el de turno"}.Sql()));
        // Midnight of the next day, one minute past the range, must not appear. The literal is
        // split because a hexadecimal escape takes all the hex digits that follow, and the "a"
        // would become part of it.
        QVERIFY(q.exec(StoredReading{"202403020000", "1A2B", "1", 0, "otro d\xed" "a"}.Sql()));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("readings"));
    // Known old content tells a file that was replaced from one that was not touched.
    TestSupport::WriteFile(cli.Path("informe.csv"), "anterior\r\n");
    const CliResult r = cli.Admin(QStringList{"informe", "--desde", "2024-03-01", "--hasta", "2024-03-01"} + args);
    QVERIFY2(r.Code == code, r.Err.constData());
    QCOMPARE(r.Out, out);
    const QByteArray after = TestSupport::ReadFile(cli.Path("informe.csv"));
    // An empty expectation means the old content must still be there. For a PDF the start and the
    // closing %%EOF are checked, which a file cut short would lack; everything else is compared
    // byte for byte.
    if (file.isEmpty()) QCOMPARE(after, QByteArray("anterior\r\n"));
    else if (file == "%PDF-") QVERIFY(after.startsWith(file) && after.contains("%%EOF"));
    else QCOMPARE(after, file);
}

// Rows for who may run what, and for what counts as the right name and password. Rows on the
// shared folder must not alter its users, so commands that would change them appear just where
// they are refused.
void TestCliOperator::levels_data()
{
    QTest::addColumn<QString>("usuario");
    QTest::addColumn<QByteArray>("clave"); // null: the password comes on standard input
    QTest::addColumn<QByteArray>("entrada");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");

    const QStringList days{"--desde", "2024-01-01", "--hasta", "2024-01-02"};
    // Each of these is tried as Básico and as Avanzado, and both must be refused. "usuario borrar
    // beto" would remove a shared user if it got through; the user list checked later would show
    // it.
    const QList<QStringList> adminOnly{{"adquisidor", "borrar", "1"},
                                       {"usuarios"},
                                       {"usuario", "borrar", "beto"},
                                       QStringList{"auditoria"} + days,
                                       QStringList{"borrar-base"} + days};
    for (const QStringList& args : adminOnly) {
        QTest::addRow("básico: %s", qPrintable(args[0])) << "ana" << kAnaPassword << QByteArray() << args << 3;
        QTest::addRow("avanzado: %s", qPrintable(args[0])) << "beto" << kBetoPassword << QByteArray() << args << 3;
    }
    // Tried as Básico alone; these rows do not settle what Avanzado gets. No collector is
    // simulated in this test, so status 3 also shows that the level is checked before one is
    // contacted.
    for (const QStringList& args : QList<QStringList>{{"borrar-lecturas"}, {"fecha-hora"}, {"cambiar-id", "5"}})
        QTest::addRow("básico: %s", qPrintable(args[0])) << "ana" << kAnaPassword << QByteArray() << args << 3;
    QTest::newRow("básico: informe") << "ana" << kAnaPassword << QByteArray() << (QStringList{"informe"} + days) << 0;
    QTest::newRow("básico: adquisidores") << "ana" << kAnaPassword << QByteArray() << QStringList{"adquisidores"} << 0;
    // This and the next row are the two wrong logins that refusedLoginsAndCommandsAreAudited looks
    // for later.
    QTest::newRow("clave errónea") << "quento" << QByteArray("Secreto") << QByteArray() << QStringList{"usuarios"} << 3;
    // The password is right, but user names are case sensitive. The message is the same as for a
    // wrong password, so it does not tell which of the two failed.
    QTest::newRow("nombre con otras mayúsculas")
        << "Quento" << QByteArray(CliRunner::kPassword) << QByteArray() << QStringList{"usuarios"} << 3;
    // Spaces around the password are dropped before it is compared.
    QTest::newRow("clave con espacios alrededor")
        << "quento" << QByteArray("  secreto-1 ") << QByteArray() << QStringList{"usuarios"} << 0;
    // A null clave leaves the password to be read as the first line of standard input.
    QTest::newRow("clave por la entrada estándar")
        << "quento" << QByteArray() << QByteArray("secreto-1\n") << QStringList{"usuarios"} << 0;
    // No password at all is not a wrong one: its own status, never counted (tst_clilogin).
    QTest::newRow("entrada estándar vacía") << "quento" << QByteArray() << QByteArray() << QStringList{"usuarios"} << 5;
}

void TestCliOperator::levels()
{
    QFETCH(QString, usuario);
    QFETCH(QByteArray, clave);
    QFETCH(QByteArray, entrada);
    QFETCH(QStringList, args);
    QFETCH(int, code);
    const CliResult r = m_shared->Run(QStringList{"--usuario", usuario} + args, entrada, clave);
    QCOMPARE(r.Code, code);
    if (code == 3) {
        // Status 3 covers both a failed login and a level that is too low, and their messages
        // differ. Only the "Quento" and "Secreto" rows fail at the login; the other refusals name
        // the user's level.
        const bool loginRefused = usuario == "Quento" || clave == "Secreto";
        QCOMPARE(QString::fromUtf8(r.Err), loginRefused
                                               ? QStringLiteral("CLAVE DE ACCESO ERRONEA.  Verifique Mayúsculas y Minúsculas\n")
                                               : QStringLiteral("El usuario no tiene permiso para este comando (nivel %1)\n")
                                                     .arg(usuario == "ana" ? "Básico" : "Avanzado"));
        QCOMPARE(r.Out, QByteArray());
    }
}

// Goes through the audit lines in step with their users and collects every name that was refused
// something. The set must come out as the four names that the levels rows used.
void TestCliOperator::refusedLoginsAndCommandsAreAudited()
{
    QList<QByteArray> users;
    const QList<QByteArray> audit = m_shared->AuditToday(&users);
    QVERIFY(!audit.isEmpty());
    const QByteArray wrong = "Acceso denegado: " + QStringLiteral("clave errónea").toUtf8();
    QSet<QByteArray> refusedFor;
    for (qsizetype i = 0; i < audit.size(); ++i) {
        // Tested before the skip of "quento" below, because one of the wrong passwords was his. It
        // also catches "Quento", who is no user and would fail the check on ana and beto.
        if (audit[i] == wrong) {
            refusedFor << users[i];
            continue;
        }
        if (users[i] == "quento") continue;
        // What ana and beto were allowed to do, and each command they were refused.
        QVERIFY2(users[i] == "ana" || users[i] == "beto", users[i].constData());
        // ana also listed the collectors with success, and no such line is allowed here: that
        // listing is not audited.
        QVERIFY2(audit[i] == "Informe de Lecturas" || audit[i].startsWith("Sin permiso: "), audit[i].constData());
        if (audit[i].startsWith("Sin permiso: ")) refusedFor << users[i];
    }
    // Wrong passwords with the name tried, other capitals included; refused commands for both levels.
    QCOMPARE(refusedFor, (QSet<QByteArray>{"quento", "Quento", "ana", "beto"}));
    QVERIFY(audit.contains("Sin permiso: Borrar Lecturas"));
    // beto is still listed, so the refused "usuario borrar beto" rows did nothing.
    QCOMPARE(m_shared->Admin({"usuarios"}).Out,
             QStringLiteral("quento\tAdministrador\nana\tBásico\nbeto\tAvanzado\n").toUtf8());
}

// Each row tries another way to make the program write over quento.ini, quento.qdf or quedev.dat.
// Several pass --reemplazar, which allows replacing a file but must not extend to these.
void TestCliOperator::ownFilesAreNotOutputs_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("file"); // the own file that must stay as it was
    const QStringList report{"informe", "--desde", "2020-01-01", "--hasta", "2030-12-31", "--guardar"};
    QTest::newRow("report over the database") << (report + QStringList{"quento.qdf", "--reemplazar"}) << "quento.qdf";
    // The plain text of the path does not match the settings file; it has to be resolved first.
    // The test creates "sub" so that the path really exists.
    QTest::newRow("report over the settings through ..")
        << (report + QStringList{"sub/../quento.ini", "--reemplazar"}) << "quento.ini";
    // The link has a harmless name and leads to quedev.dat, so its target is what counts.
    QTest::newRow("report through a symbolic link") << (report + QStringList{"enlace.txt"}) << "quedev.dat";
    // SQLite keeps its write-ahead log beside the database under the same name plus "-wal". The
    // name is refused in capitals too.
    QTest::newRow("report over the database log") << (report + QStringList{"QUENTO.QDF-WAL"}) << "quento.qdf";
    QTest::newRow("download over the database")
        << QStringList{"descargar", "--directorio", ".", "--archivo", "quento.qdf", "--reemplazar"} << "quento.qdf";
    QTest::newRow("download over the registry from another folder")
        << QStringList{"descargar", "--directorio", "sub/..", "--archivo", "quedev.dat"} << "quedev.dat";
    // Refused when the entry is saved, before any download could use it.
    QTest::newRow("collector entry pointing at the settings")
        << QStringList{"adquisidor", "modificar", "1", "--archivo", "quento.ini"} << "quento.ini";
}

void TestCliOperator::ownFilesAreNotOutputs()
{
    QFETCH(QStringList, args);
    QFETCH(QString, file);
    CliRunner cli;
    QVERIFY(cli.Ready());
    QVERIFY(QDir(cli.Folder()).mkpath("sub"));
    QCOMPARE(cli.Admin({"adquisidor", "modificar", "1", "--descripcion", "Entrada"}).Code, 0); // quedev.dat exists
    QVERIFY(QFile::link(cli.Path("quedev.dat"), cli.Path("enlace.txt")));
    // Changing a collector entry takes an administrator, so ana gets level 2 for that row. With 0
    // she would be refused for her level, status 3, before the file name was looked at.
    QCOMPARE(cli.Admin({"usuario", "agregar", "ana", "--nivel", args[0] == "adquisidor" ? "2" : "0"},
                       kAnaPassword + "\n" + kAnaPassword + "\n")
                 .Code,
             0);
    const QByteArray before = TestSupport::ReadFile(cli.Path(file));
    const CliResult r = cli.Run(QStringList{"--usuario", "ana"} + args, {}, kAnaPassword);
    QCOMPARE(r.Code, 1);
    QVERIFY2(r.Err.startsWith("No se puede escribir en "), r.Err.constData());
    QVERIFY2(r.Err.contains(": es un archivo propio del programa\n"), r.Err.constData());
    // The database cannot be compared byte for byte, since the run itself may write its login and
    // audit lines there. It is enough that it is still an SQLite file and still lists both users,
    // quento and ana.
    if (file == "quento.qdf") {
        QVERIFY(TestSupport::ReadFile(cli.Path(file)).startsWith("SQLite format 3"));
        QCOMPARE(cli.Admin({"usuarios"}).Lines().size(), 2);
    } else {
        QCOMPARE(TestSupport::ReadFile(cli.Path(file)), before);
    }
}

// Every attempt is a separate run of the program, so the count of failures has to live in the
// database. Five failures lock the name, and the sixth attempt is refused with the right password.
void TestCliOperator::failedLoginsLockTheNameAcrossProcesses()
{
    CliRunner cli;
    QVERIFY(cli.Ready());
    QCOMPARE(cli.Admin({"usuario", "agregar", "ana", "--nivel", "0"}, kAnaPassword + "\n" + kAnaPassword + "\n").Code, 0);
    const QStringList list{"--usuario", "ana", "adquisidores"};
    for (int i = 0; i < 5; ++i) {
        const CliResult r = cli.Run(list, {}, "adivinanza");
        QCOMPARE(r.Code, 3);
        QCOMPARE(QString::fromUtf8(r.Err), QStringLiteral("CLAVE DE ACCESO ERRONEA.  Verifique Mayúsculas y Minúsculas\n"));
    }
    // The right password is not even looked at now; other names still log in.
    CliResult r = cli.Run(list, {}, kAnaPassword);
    QCOMPARE(r.Code, 3);
    QCOMPARE(QString::fromUtf8(r.Err), QStringLiteral("Demasiados intentos fallidos; espere unos minutos\n"));
    QCOMPARE(r.Out, QByteArray());
    QCOMPARE(cli.Admin({"adquisidores"}).Code, 0);

    QList<QByteArray> users;
    const QList<QByteArray> audit = cli.AuditToday(&users);
    const QByteArray wrong = "Acceso denegado: " + QStringLiteral("clave errónea").toUtf8();
    // The sixth attempt has its own audit text, so it does not raise the count of wrong passwords.
    QCOMPARE(audit.count(wrong), 5);
    QCOMPARE(audit.count("Acceso denegado: demasiados intentos"), 1);
    for (qsizetype i = 0; i < audit.size(); ++i)
        if (audit[i].startsWith("Acceso denegado")) QCOMPARE(users[i], QByteArray("ana"));

    // Five minutes after the last failure the name is free again.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("aging"));
        db.setDatabaseName(cli.Path(QStringLiteral("quento.qdf")));
        QVERIFY(db.open());
        QSqlQuery q(db);
        // Moves the stored times 300 seconds, five minutes, into the past instead of making the
        // test wait that long.
        QVERIFY(q.exec(QStringLiteral("UPDATE usuint SET intfyh=intfyh-300")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("aging"));
    QCOMPARE(cli.Run(list, {}, kAnaPassword).Code, 0);
}

// Twelve wrong guesses run side by side against one folder. If the count were read, checked and
// raised in separate steps, several processes could see the same number and more than five would
// get through.
void TestCliOperator::parallelGuessesStopAtTheLimit()
{
    CliRunner cli;
    QVERIFY(cli.Ready());
    // Many guesses at once: each is counted before its password is checked, so only the
    // first five are checked whatever the timing.
    std::vector<std::unique_ptr<QProcess>> runs;
    for (int i = 0; i < 12; ++i) {
        // QProcess can be neither copied nor moved, so the vector holds pointers. start() does not
        // wait for the program to end, which lets the runs overlap.
        auto p = std::make_unique<QProcess>();
        p->setProgram(QStringLiteral(QUENTO_CLI_PATH));
        p->setArguments({"--carpeta", cli.Folder(), "--usuario", "quento", "usuarios"});
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUENTO_CLAVE"), QStringLiteral("adivinanza-%1").arg(i));
        p->setProcessEnvironment(env);
        p->start();
        runs.push_back(std::move(p));
    }
    int wrong = 0;
    int locked = 0;
    for (auto& p : runs) {
        // Waiting in the order of starting is fine whichever ends first: QProcess keeps the exit
        // code and the output of a finished program.
        QVERIFY(p->waitForFinished(60000));
        QCOMPARE(p->exitCode(), 3);
        const QString err = QString::fromUtf8(p->readAllStandardError());
        if (err.startsWith(QStringLiteral("CLAVE DE ACCESO ERRONEA"))) ++wrong;
        else if (err == QStringLiteral("Demasiados intentos fallidos; espere unos minutos\n")) ++locked;
        else QFAIL(qPrintable(err));
    }
    // Of the 12 runs, 5 are told the password is wrong and the other 7 that the name is locked.
    QCOMPARE(wrong, 5);
    QCOMPARE(locked, int(runs.size()) - 5);
}

// The administrator acts on himself. Without a second administrator, each way of losing the last
// one must fail with status 1 and its own message.
void TestCliOperator::lastAdministrator_data()
{
    QTest::addColumn<bool>("secondAdministrator");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("mensaje");
    const QString lastLevel = QStringLiteral("No se puede quitar el nivel Administrador al último administrador\n");
    QTest::newRow("demote himself to Básico") << false << QStringList{"usuario", "modificar", "quento", "--nivel", "0"} << 1
                                              << lastLevel;
    QTest::newRow("demote himself to Avanzado") << false << QStringList{"usuario", "modificar", "quento", "--nivel", "1"}
                                                << 1 << lastLevel;
    QTest::newRow("delete himself") << false << QStringList{"usuario", "borrar", "quento"} << 1
                                    << QStringLiteral("No se puede borrar el último administrador\n");
    QTest::newRow("demote with another administrator")
        << true << QStringList{"usuario", "modificar", "quento", "--nivel", "0"} << 0 << QString();
    QTest::newRow("delete with another administrator") << true << QStringList{"usuario", "borrar", "quento"} << 0
                                                       << QString();
}

void TestCliOperator::lastAdministrator()
{
    QFETCH(bool, secondAdministrator);
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, mensaje);
    CliRunner cli;
    QVERIFY(cli.Ready());
    // A second user exists in every row, as administrator or as Básico. So a refusal to delete
    // quento is about the last administrator, not about the last user, which has another message
    // in initialPasswordAndUsers.
    QCOMPARE(cli.Admin({"usuario", "agregar", "ana", "--nivel", secondAdministrator ? "2" : "0"},
                       kAnaPassword + "\n" + kAnaPassword + "\n")
                 .Code,
             0);
    const CliResult r = cli.Admin(args);
    QCOMPARE(r.Code, code);
    QCOMPARE(QString::fromUtf8(r.Err), mensaje);
    // Somebody can still manage the users.
    const CliResult list = cli.Run({"--usuario", secondAdministrator ? "ana" : "quento", "usuarios"}, {},
                                   secondAdministrator ? kAnaPassword : QByteArray(CliRunner::kPassword));
    QCOMPARE(list.Code, 0);
}

void TestCliOperator::unwritableOutputFails_data()
{
    QTest::addColumn<QStringList>("args");
    // The shared folder's audit lines were written on the day of the run, so asking for today
    // gives the command something to write.
    const QString today = Iso(QDate::currentDate());
    QTest::newRow("adquisidores") << QStringList{"adquisidores"};
    QTest::newRow("usuarios") << QStringList{"usuarios"};
    QTest::newRow("auditoria") << QStringList{"auditoria", "--desde", today, "--hasta", today};
    QTest::newRow("help") << QStringList{"informe", "--help"};
}

// Every write to /dev/full fails for lack of space. A command that did its work but could not
// deliver the output must end with 1, so that a script does not take an empty file for a good one.
void TestCliOperator::unwritableOutputFails()
{
    QFETCH(QStringList, args);
    if (!QFileInfo::exists(QStringLiteral("/dev/full"))) QSKIP("no /dev/full here");
    QProcess p;
    p.setProgram(QStringLiteral(QUENTO_CLI_PATH));
    p.setArguments(QStringList{"--carpeta", m_shared->Folder(), "--usuario", "quento"} + args);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUENTO_CLAVE"), QString::fromUtf8(CliRunner::kPassword));
    p.setProcessEnvironment(env);
    // Standard output has to go straight to the device, which is why the program is started here
    // with QProcess and not through CliRunner.
    p.setStandardOutputFile(QStringLiteral("/dev/full"));
    p.start();
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 1);
    QCOMPARE(QString::fromUtf8(p.readAllStandardError()),
             QStringLiteral("No se pudo escribir la salida: el disco está lleno\n"));
}

void TestCliOperator::unusableDatabaseNamesTheCause()
{
    CliRunner cli;
    QVERIFY(cli.Ready());
    QFile::remove(cli.Path("quento.qdf"));
    // SQLite accepts an empty file as a new, empty database, so opening it raises no error and the
    // program has to notice by itself.
    TestSupport::WriteFile(cli.Path("quento.qdf"), {});
    CliResult r = cli.Admin({"usuarios"});
    QCOMPARE(r.Code, 1);
    QVERIFY2(r.Err.startsWith("No se pudo abrir la base de datos: el archivo "), r.Err.constData());
    QVERIFY2(QString::fromUtf8(r.Err).contains(QStringLiteral("está vacío")), r.Err.constData());
    QCOMPARE(QFileInfo(cli.Path("quento.qdf")).size(), 0); // left for the operator to look at

    // A database of another program.
    QFile::remove(cli.Path("quento.qdf"));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        db.setDatabaseName(cli.Path(QStringLiteral("quento.qdf")));
        QVERIFY(db.open());
        QSqlQuery q(db);
        // SQLite writes nothing until something is stored, so a table is created to make this a
        // real database file that simply lacks Quento's tables.
        QVERIFY(q.exec(QStringLiteral("CREATE TABLE x(a)")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
    r = cli.Admin({"usuarios"});
    QCOMPARE(r.Code, 1);
    QVERIFY2(QString::fromUtf8(r.Err).contains(QStringLiteral("no es una base de datos de Quento")), r.Err.constData());
}

// A call that is wrong as written gives status 2. One that is well formed but does not fit the
// stored data, the files or the password rules gives 1. entrada is what the program reads after
// the administrator's login.
void TestCliOperator::badInput_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("entrada");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("mensaje"); // the start of standard error

    // The format is right and the day is not: February 2024 had 29 days.
    QTest::newRow("fecha que no existe") << QStringList{"informe", "--desde", "2024-02-30", "--hasta", "2024-03-01"}
                                         << QByteArray() << 2 << "Fecha inválida en --desde";
    QTest::newRow("fecha en otro formato") << QStringList{"auditoria", "--desde", "01/03/2024", "--hasta", "2024-03-01"}
                                           << QByteArray() << 2 << "Fecha inválida en --desde";
    QTest::newRow("falta --hasta") << QStringList{"borrar-base", "--desde", "2024-03-01"} << QByteArray() << 2
                                   << "Faltan --desde";
    // The last time of the day is 23:59; 24:00 is not taken as the end of the day.
    QTest::newRow("hora inválida") << QStringList{"informe", "--desde", "2024-03-01", "--hasta", "2024-03-01",
                                                  "--hora-hasta", "24:00"}
                                   << QByteArray() << 2 << "Hora inválida en --hora-hasta";
    QTest::newRow("fecha-hora inválida") << QStringList{"fecha-hora", "2024-06-31", "07:30"} << QByteArray() << 2
                                         << "Fecha y hora inválidas";
    // "adquisidor agregar" knows --velocidad, but "estado" does not: options are checked for each
    // command.
    QTest::newRow("opción desconocida") << QStringList{"estado", "--velocidad", "9600"} << QByteArray() << 2
                                        << "Opción desconocida: --velocidad";
    // Refused even though both values are the same.
    QTest::newRow("opción repetida") << QStringList{"informe", "--desde", "2024-03-01", "--desde", "2024-03-01"}
                                     << QByteArray() << 2 << "La opción --desde está repetida";
    QTest::newRow("opción sin valor") << QStringList{"informe", "--desde"} << QByteArray() << 2
                                      << "Falta el valor de la opción --desde";
    // --crear-base belongs before the command; after it, it is checked as an option of the command
    // and is not known there.
    QTest::newRow("opción de la herramienta después del comando") << QStringList{"usuarios", "--crear-base"}
                                                                   << QByteArray() << 2 << "Opción desconocida";
    QTest::newRow("comando desconocido") << QStringList{"leer"} << QByteArray() << 2 << "Comando desconocido: leer";
    QTest::newRow("tag no hexadecimal") << QStringList{"tag", "inhabilitar", "1G"} << QByteArray() << 2
                                        << "El número de tag es erróneo";
    QTest::newRow("tag del informe no hexadecimal")
        << QStringList{"informe", "--desde", "2024-03-01", "--hasta", "2024-03-01", "--tag", "12XZ"} << QByteArray() << 2
        << "El número de tag es erróneo";
    // All five characters are valid hexadecimal digits, so the length is the one reason for the
    // refusal.
    QTest::newRow("tag más largo que LONGTOUCH") << QStringList{"tag", "habilitar", "1A2B3"} << QByteArray() << 2
                                                 << "El número de tag es erróneo";
    QTest::newRow("identificación de dos caracteres") << QStringList{"cambiar-id", "AB"} << QByteArray() << 2
                                                      << "La identificación de adquisidor es incorrecto(1-32/a-z/A-Z)";
    QTest::newRow("posición fuera de rango") << QStringList{"seleccionar", "101"} << QByteArray() << 2
                                             << "La posición del adquisidor debe ser un número de 1 a 100";
    // 57 lies within 1 to 100 but holds no collector, so the status is 1. The 101 in the row above
    // cannot be a position at all and gives 2.
    QTest::newRow("posición libre") << QStringList{"estado", "--adquisidor", "57"} << QByteArray() << 1
                                    << "No hay un adquisidor en la posición 57";
    QTest::newRow("carpeta de descarga inexistente") << QStringList{"descargar", "--directorio", "no-existe"}
                                                     << QByteArray() << 1 << "La carpeta de destino no existe";
    // A name of blanks counts as empty.
    QTest::newRow("nombre de archivo vacío") << QStringList{"descargar", "--archivo", " "} << QByteArray() << 2
                                             << "El nombre del archivo no puede quedar vacio";
    QTest::newRow("archivo de suspendidos inexistente") << QStringList{"tags", "habilitar", "no-existe.sus"}
                                                        << QByteArray() << 1
                                                        << "El nombre del archivo no puede quedar vacio";
    QTest::newRow("modelo fuera de rango") << QStringList{"adquisidor", "agregar", "--modelo", "7"} << QByteArray() << 2
                                           << "--modelo debe ser un número de 0 a 6";
    QTest::newRow("enlace desconocido") << QStringList{"adquisidor", "agregar", "--enlace", "modem"} << QByteArray()
                                        << 2 << "--enlace debe ser serie, udp o tcp";
    // The two lines differ, so the verification fails and no user is stored.
    QTest::newRow("claves distintas") << QStringList{"usuario", "agregar", "carla", "--nivel", "1"}
                                      << QByteArray("uno\ndos\n") << 1 << "La clave y su verificacón NO coinciden";
    QTest::newRow("clave vacía") << QStringList{"usuario", "agregar", "carla", "--nivel", "1"} << QByteArray("\n\n")
                                 << 1 << "La clave no puede quedar vacía";
    // 21 characters, one more than allowed. The name of 21 letters further down tests the same
    // limit, but gives 2 because it is an argument and not typed input.
    QTest::newRow("clave de más de 20 caracteres")
        << QStringList{"usuario", "agregar", "carla", "--nivel", "1"}
        << QByteArray("123456789012345678901\n123456789012345678901\n") << 1
        << "La clave no puede tener más de 20 caracteres";
    // Refused rather than stored with the characters replaced, after which other passwords might
    // match it.
    QTest::newRow("clave con caracteres fuera de Windows-1252")
        << QStringList{"usuario", "agregar", "carla", "--nivel", "1"} << QStringLiteral("клава\nклава\n").toUtf8() << 1
        << "La clave tiene caracteres que el programa no puede guardar";
    // No password is supplied here: the name is checked before one is asked for.
    QTest::newRow("nombre con caracteres fuera de Windows-1252")
        << QStringList{"usuario", "agregar", QStringLiteral("Ωmega"), "--nivel", "1"} << QByteArray() << 2
        << "El nombre de usuario tiene caracteres que el programa no puede guardar";
    QTest::newRow("nombre de más de 20 caracteres")
        << QStringList{"usuario", "agregar", "abcdefghijklmnopqrstu", "--nivel", "1"} << QByteArray() << 2
        << "El nombre de usuario admite hasta 20 caracteres";
    QTest::newRow("usuario inexistente") << QStringList{"usuario", "borrar", "nadie"} << QByteArray() << 1
                                         << "El usuario nadie no existe";
    QTest::newRow("nivel inválido") << QStringList{"usuario", "agregar", "carla", "--nivel", "3"} << QByteArray() << 2
                                    << "--nivel debe ser";
    // Seven characters, one short of the minimum.
    QTest::newRow("clave de menos de 8 caracteres")
        << QStringList{"usuario", "agregar", "carla", "--nivel", "1"} << QByteArray("corta12\ncorta12\n") << 1
        << "La clave debe tener al menos 8 caracteres";
    QTest::newRow("tabulador en el nombre de usuario") << QStringList{"usuario", "agregar", "car\tla", "--nivel", "1"}
                                                       << QByteArray() << 2
                                                       << "El nombre de usuario no admite tabuladores";
    QTest::newRow("fin de línea en el nombre de usuario")
        << QStringList{"usuario", "agregar", "car\nla", "--nivel", "1"} << QByteArray() << 2
        << "El nombre de usuario no admite tabuladores";
    // Tabs separate the columns of the "adquisidores" listing, so one inside a description would
    // shift those after it.
    QTest::newRow("tabulador en la descripción")
        << QStringList{"adquisidor", "agregar", "--descripcion", "Puerta\tnorte"} << QByteArray() << 2
        << "--descripcion no admite tabuladores";
    // The text after the escape character is a terminal command that clears the screen; printed in
    // a listing, it would act on the reader's terminal.
    QTest::newRow("escape en la descripción")
        << QStringList{"adquisidor", "agregar", "--descripcion", "Puerta\x1b[2J"} << QByteArray() << 2
        << "--descripcion no admite tabuladores";
    QTest::newRow("dirección con una orden detrás") << QStringList{"adquisidor", "agregar", "--ip", "999.1.1.1; ls"}
                                                    << QByteArray() << 2 << "--ip";
    // 999 is too big for an octet, and the text is not accepted as a computer name either.
    QTest::newRow("dirección con un octeto de más de 255")
        << QStringList{"adquisidor", "agregar", "--ip", "999.1.1.1"} << QByteArray() << 2
        << "--ip debe ser una dirección IPv4 o IPv6 o un nombre de equipo";
    QTest::newRow("clave inicial ya fijada") << QStringList{"clave-inicial"} << QByteArray("tercera-3\ntercera-3\n") << 1
                                             << "La clave inicial sólo se fija";
}

// Besides the status and the start of the message, each row must leave standard output empty and
// the three shared users as they were, so a refusal cannot have done half of its work.
void TestCliOperator::badInput()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, entrada);
    QFETCH(int, code);
    QFETCH(QString, mensaje);
    const CliResult r = m_shared->Admin(args, entrada);
    QCOMPARE(r.Code, code);
    QVERIFY2(QString::fromUtf8(r.Err).startsWith(mensaje), r.Err.constData());
    QCOMPARE(r.Out, QByteArray());
    QCOMPARE(m_shared->Admin({"usuarios"}).Lines().size(), 3); // no user was added by a refused command
}

// Opening a missing file with SQLite normally creates it. A mistyped folder must end in an error
// instead, with no new database left there.
void TestCliOperator::missingDatabaseIsNotCreated()
{
    QTemporaryDir empty;
    CliRunner cli;
    CliResult r = cli.Admin({"--carpeta", empty.path(), "usuarios"});
    QCOMPARE(r.Code, 1);
    QCOMPARE(r.Err, QByteArray("El archivo de bases de datos no existe.\n"));
    QVERIFY(!QFile::exists(empty.filePath("quento.qdf")));

    r = cli.Admin({"--carpeta", empty.filePath("no-existe"), "usuarios"});
    QCOMPARE(r.Code, 1);
    QVERIFY(r.Err.startsWith("La carpeta de inicio no existe"));
    // The program has no default user: without --usuario the call is wrong, status 2, and so is a
    // call with no arguments at all.
    r = cli.Run({"usuarios"});
    QCOMPARE(r.Code, 2);
    QCOMPARE(r.Err, QByteArray("Falta el usuario: --usuario NOMBRE\n"));
    r = cli.Run({});
    QCOMPARE(r.Code, 2);
}

void TestCliOperator::unwritableTargetFolder()
{
    const QString folder = m_shared->Path(QStringLiteral("solo-lectura"));
    QVERIFY(QDir().mkpath(folder));
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    // A user such as root may write whatever the permissions say, and then the refusal cannot be
    // provoked.
    if (QFileInfo(folder).isWritable()) {
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QSKIP("this user may write into any folder");
    }
    const CliResult r = m_shared->Admin({"descargar", "--directorio", "solo-lectura"});
    // Restored before the checks, because a failed check leaves the function at once and the
    // folder would stay read-only.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(r.Code, 1);
    QVERIFY2(r.Err.startsWith("No se puede escribir en "), r.Err.constData());
    QCOMPARE(r.Out, QByteArray());
}

// Takes a new installation from no password to a changed one. The steps depend on each other: the
// initial password can be set just once, and later logins use what the earlier runs stored.
void TestCliOperator::initialPasswordAndUsers()
{
    QTemporaryDir dir;
    // The settings have no [INSTALLATION] section with CLAVEINICIAL, which is the state the first
    // command has to report.
    TestSupport::WriteFile(dir.filePath("quento.ini"), "[COMMON]\r\nVERSION=2\r\n");
    CliRunner runner; // only to run the program
    const QStringList in{"--carpeta", dir.path()};
    // A new database: nobody can log in until the initial password is set.
    // That is the installation's state, not a wrong password: told so, and not counted.
    CliResult r = runner.Run(in + QStringList{"--crear-base", "--usuario", "quento", "usuarios"}, {}, "");
    // The login password is set but empty here, which elsewhere gives 5. The missing initial
    // password is reported first, with status 1.
    QCOMPARE(r.Code, 1);
    QVERIFY2(r.Err.startsWith("Falta la clave inicial del administrador (CLAVEINICIAL en [INSTALACION] de "),
             r.Err.constData());
    // Runs without --usuario, as nobody can log in yet. The two lines are the password and its
    // verification.
    r = runner.Run(in + QStringList{"clave-inicial"}, "primera-1\nprimera-1\n", QByteArray());
    QCOMPARE(r.Code, 0);
    // The password must not end up readable in the settings file.
    QVERIFY(!TestSupport::ReadFile(dir.filePath("quento.ini")).contains("primera"));
    r = runner.Run(in + QStringList{"--usuario", "quento", "usuarios"}, {}, "primera-1");
    QCOMPARE(r.Code, 0);
    QCOMPARE(r.Out, QByteArray("quento\tAdministrador\n"));
    // The default user is the last one: it cannot be deleted.
    r = runner.Run(in + QStringList{"--usuario", "quento", "usuario", "borrar", "quento"}, {}, "primera-1");
    QCOMPARE(r.Code, 1);
    QCOMPARE(QString::fromUtf8(r.Err), QStringLiteral("No se puede borrar el último usuario\n"));
    // Login password first, then the new one twice, all on standard input.
    r = runner.Run(in + QStringList{"--usuario", "quento", "usuario", "modificar", "quento", "--clave"},
                   "primera-1\nsegunda-2\nsegunda-2\n", QByteArray());
    QCOMPARE(r.Code, 0);
    // The change takes effect at once: the old password is refused and the new one accepted.
    QCOMPARE(runner.Run(in + QStringList{"--usuario", "quento", "usuarios"}, {}, "primera-1").Code, 3);
    QCOMPARE(runner.Run(in + QStringList{"--usuario", "quento", "usuarios"}, {}, "segunda-2").Code, 0);
    // Once users are stored, the initial password can no longer be set.
    r = runner.Run(in + QStringList{"clave-inicial"}, "tercera-3\ntercera-3\n", QByteArray());
    QCOMPARE(r.Code, 1);
    QVERIFY2(r.Err.startsWith("La clave inicial sólo se fija"), r.Err.constData());
}

// Gives the program a pseudo-terminal as standard input. The test types at the master end and
// reads back there whatever the terminal echoed.
void TestCliOperator::passwordFromTerminalIsNotEchoed()
{
    // O_NOCTTY keeps this terminal from becoming the controlling terminal of the test process.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0);
    // Both calls are needed before the other end can be opened; the program opens it through
    // setStandardInputFile.
    QVERIFY(grantpt(master) == 0 && unlockpt(master) == 0);
    const QString slave = QString::fromLocal8Bit(ptsname(master));

    QProcess p;
    p.setProgram(QStringLiteral(QUENTO_CLI_PATH));
    p.setArguments({"--carpeta", m_shared->Folder(), "--usuario", "quento", "usuarios"});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With the variable set the program would take the password from it and not prompt.
    env.remove(QStringLiteral("QUENTO_CLAVE"));
    p.setProcessEnvironment(env);
    p.setStandardInputFile(slave); // standard input is a terminal
    QSignalSpy finished(&p, &QProcess::finished);
    p.start();
    // Type only once the prompt is there: switching the echo off drops what was typed before.
    QByteArray prompt;
    // The condition is evaluated again and again until it holds, and each time adds what has
    // arrived since. A prompt that comes in pieces is therefore put together.
    QTRY_VERIFY_WITH_TIMEOUT((prompt += p.readAllStandardError()) == "Clave: ", 20000);
    // Ten bytes: nine of the password and the line feed that ends the line.
    QCOMPARE(::write(master, "secreto-1\n", 10), ssize_t(10));
    QVERIFY(finished.wait(20000));
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(p.readAllStandardOutput().startsWith("quento\tAdministrador\n"));
    // What the terminal showed: the line end, never the password.
    fcntl(master, F_SETFL, O_NONBLOCK);
    char shown[256];
    // The master was made non-blocking just before, so this read returns even if the terminal
    // showed nothing; it then gives -1.
    const ssize_t n = ::read(master, shown, sizeof shown);
    ::close(master);
    // The -1 of a failed read becomes 0. QByteArray takes a negative size to mean text ended by a
    // zero byte, and would read the unfilled buffer.
    QVERIFY(!QByteArray(shown, int(qMax<ssize_t>(n, 0))).contains("secreto"));
}

void TestCliOperator::help_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("herramienta") << QStringList{"--help"};
    QTest::newRow("versión") << QStringList{"--version"};
    for (const char* c : {"clave-inicial", "adquisidores", "adquisidor", "seleccionar", "estado", "descargar",
                          "borrar-lecturas", "fecha-hora", "cambiar-id", "tag", "tags", "habilitacion-total", "informe",
                          "borrar-base", "auditoria", "usuarios", "usuario"})
        QTest::newRow(c) << QStringList{c, "--help"};
}

void TestCliOperator::help()
{
    QFETCH(QStringList, args);
    CliRunner& cli = *m_shared;
    // No user and no password are given: help and version have to work without a login.
    const CliResult r = cli.Run(args, {}, QByteArray());
    QCOMPARE(r.Code, 0);
    if (args == QStringList{"--version"}) {
        // Said before anything else, with no folder, login or command.
        QCOMPARE(r.Out, QByteArray("quento-cli " QUENTO_VERSION "\n"));
        QCOMPARE(r.Err, QByteArray());
        return;
    }
    QVERIFY(r.Out.startsWith("Uso: quento-cli "));
    QCOMPARE(r.Err, QByteArray());
    // Bytes that are not valid UTF-8 turn into replacement characters when decoded, so the text
    // would not come back the same. A lone Windows-1252 \xf3 would be caught this way.
    QVERIFY(QString::fromUtf8(r.Out).toUtf8() == r.Out); // UTF-8 on the terminal
    // Only the general help has a single argument at this point, as --version has already
    // returned. It must list the commands, each on an indented line.
    if (args.size() == 1)
        for (const char* c : {"clave-inicial", "descargar", "habilitacion-total", "auditoria", "usuario"})
            QVERIFY(r.Out.contains(QByteArray("\n  ") + c + " "));
}

// A command called with the wrong words is told its "Uso:" lines, the same as its help starts with.
void TestCliOperator::wrongCallShowsTheUsage_data()
{
    // Each row has a word too many, a word or option missing, or an unknown word. The first
    // argument must be the command itself, because the test asks for the help of args[0].
    QTest::addColumn<QStringList>("args");
    QTest::newRow("estado") << QStringList{"estado", "ahora"};
    QTest::newRow("borrar-lecturas") << QStringList{"borrar-lecturas", "todo"};
    QTest::newRow("fecha-hora") << QStringList{"fecha-hora", "2024-03-01", "07:30", "sobra"};
    QTest::newRow("cambiar-id") << QStringList{"cambiar-id"};
    QTest::newRow("descargar") << QStringList{"descargar", "1"};
    QTest::newRow("tag") << QStringList{"tag", "suspender", "0A2B"};
    QTest::newRow("tags") << QStringList{"tags", "habilitar"};
    QTest::newRow("habilitacion-total") << QStringList{"habilitacion-total", "1"};
    QTest::newRow("base-tags") << QStringList{"base-tags", "copiar", "tags.csv"};
    QTest::newRow("auditoria") << QStringList{"auditoria", "--desde", "2024-03-01"};
    QTest::newRow("borrar-base") << QStringList{"borrar-base", "todo"};
    QTest::newRow("adquisidor") << QStringList{"adquisidor", "modificar"};
    QTest::newRow("seleccionar") << QStringList{"seleccionar"};
    QTest::newRow("usuarios") << QStringList{"usuarios", "ana"};
    QTest::newRow("usuario") << QStringList{"usuario", "ana"};
    // The password is not accepted as an argument; it counts as one word too many.
    QTest::newRow("clave-inicial") << QStringList{"clave-inicial", "secreta"};
    QTest::newRow("migrar-base") << QStringList{"migrar-base"};
}

void TestCliOperator::wrongCallShowsTheUsage()
{
    QFETCH(QStringList, args);
    CliRunner& cli = *m_shared;
    const QByteArray help = cli.Run({args[0], "--help"}, {}, QByteArray()).Out;
    // The usage lines end at the first blank line of the help. indexOf gives the first of the two
    // line feeds, so left(blank + 1) below keeps the one that closes the last usage line and drops
    // the blank line.
    const qsizetype blank = help.indexOf("\n\n");
    // Without a blank line indexOf gives -1, left(0) would be empty, and the comparison below
    // would mean nothing.
    QVERIFY(help.startsWith("Uso: quento-cli ") && blank > 0);
    const CliResult r = cli.Admin(args);
    QCOMPARE(r.Code, 2);
    QCOMPARE(r.Err, help.left(blank + 1));
    QCOMPARE(r.Out, QByteArray());
}

// Sets up a QCoreApplication, which gives QProcess and the timed waits their event loop without
// needing a display.
QTEST_GUILESS_MAIN(TestCliOperator)
#include "tst_clioperator.moc"
