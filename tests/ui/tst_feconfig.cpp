/*
 * Opens the configuration dialog on a temporary folder with a known settings file, fills in its
 * fields, presses its buttons and compares what follows. The Site helper supplies folder, session
 * and audit lines, while a recording prompter catches the messages. An accepted change is looked
 * for in the settings in memory, in the file and, where it matters, in the engine, the audit trail
 * and a second reader of the file; a refused one must leave them as they were. Many tests are
 * table-driven, with combo boxes given as positions, so the order of their entries matters
 * throughout. The connection trials that need a real server run against a scratch PostgreSQL
 * database.
 */
#include "ScratchServerDatabase.h"
#include "TestPrompter.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include "db/DatabaseConnection.h"
#include "db/DatabaseSchema.h"
#include "ui/FEConfig.h"
#include "ui/FormP.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTcpServer>
#include <QSignalSpy>
#include <QTest>

#include <unistd.h>

// The configuration dialog: what it shows of the settings file, the checks of Aceptar, and
// a confirmed change reaching the file, the protocol engine and the audit trail only once
// the file was written.
class TestFEConfig : public QObject
{
    Q_OBJECT

private slots:
    void showsTheSettings_data();
    void showsTheSettings();
    void legajoDisablesVirtual();
    void checks_data();
    void checks();
    void changeReachesFileEngineAndAudit();
    void failedSaveKeepsOldSettings_data();
    void failedSaveKeepsOldSettings();
    void serialPortMap();
    void cancelChangesNothing();
    void fromMainWindow();
    void databaseGroup();
    void databaseSettings_data();
    void databaseSettings();
    void databaseChecks_data();
    void databaseChecks();
    void tryConnection_data();
    void tryConnection();
    void noPasswordInTheFile();
};

namespace {

// Finds a button by its object name. An unknown name gives a null pointer, and the callers use the
// result at once, so the names must match those the dialog sets.
QPushButton* button(const QDialog& d, const char* name) { return d.findChild<QPushButton*>(QString::fromLatin1(name)); }

// The starting point of most tests. TIMEOUT=1 is the value that refused and cancelled changes are
// compared with, and having no [BASE] section means SQLite. The slashes of the date format are
// escaped with a backslash, and the setting keeps that backslash in memory too.
const QByteArray kIni = "[COMMON]\r\nVERSION=2\r\nFFECHA=dd\\/mm\\/YYYY\r\nRELOJACTIVO=1\r\nLONGTOUCH=4\r\n"
                        "TIMEOUT=1\r\nTIMEOUTMODEM=45\r\nBACKUP=0\r\nMODOVIRTUAL=0\r\nMODOLEGAJO=0\r\n"
                        "ELIMINARDUPLICADOS=0\r\nDELIMITER=,\r\n";

// A folder with settings `ini` and a logged-in administrator.
struct Site
{
    explicit Site(const QByteArray& ini = kIni)
    {
        // Written before the login, because the login already reads the settings. A test that
        // replaces the file afterwards has to call LoadStores to see the new contents.
        TestSupport::WriteFile(UiTest::Folder(dir) + QStringLiteral("quento.ini"), ini);
        state = UiTest::LoggedIn(dir);
    }
    QString Ini() const { return UiTest::Folder(dir) + QStringLiteral("quento.ini"); }
    // Descriptions of the audit records in the order GetRecords returns them, trimmed so that
    // padding does not disturb the comparisons. The date range is wide enough to take in whatever
    // the test has just recorded.
    QList<QByteArray> AuditLines()
    {
        QList<QByteArray> out;
        for (const AuditRow& row : state->Audit.GetRecords(QDate(2000, 1, 1), QDate(2100, 1, 1)).Rows)
            out << row.Descripcion.trimmed();
        return out;
    }
    // Declared before the session, so it is destroyed after it: the folder is removed once the
    // session has let go of its files.
    QTemporaryDir dir;
    std::unique_ptr<ProcessState> state;
};

// The [BASE] section of a settings file as written, up to the next section; empty without one.
QByteArray baseSection(const QByteArray& ini)
{
    const qsizetype at = ini.indexOf("[BASE]");
    if (at < 0) return {};
    // The search is for a line end followed by a bracket, so a bracket inside a value does not end
    // the section. The +1 keeps that line end and leaves the bracket out: in
    // "[BASE]\r\nMOTOR=x\r\n[WEB]" the match is at 16 and the first 17 bytes are returned.
    const qsizetype next = ini.indexOf("\n[", at);
    return next < 0 ? ini.mid(at) : ini.mid(at, next + 1 - at);
}

// The database fields as typed: engine position, server, port, database, user, SSL position.
void typeDatabase(FEConfig& d, const QStringList& v)
{
    // The list must hold six entries. Setting values from code works on disabled fields too, which
    // lets a row fill in the server's fields while the engine stays on SQLite.
    d.CmbMotor()->setCurrentIndex(v[0].toInt());
    d.TxtServidor()->setText(v[1]);
    d.TxtPuerto()->setText(v[2]);
    d.TxtNombre()->setText(v[3]);
    d.TxtUsuario()->setText(v[4]);
    d.CmbSsl()->setCurrentIndex(v[5].toInt());
}

// Reads the fields back in the order typeDatabase takes them, so one kind of list serves both for
// typing and for comparing.
QStringList shownDatabase(const FEConfig& d)
{
    return {QString::number(d.CmbMotor()->currentIndex()), d.TxtServidor()->text(), d.TxtPuerto()->text(),
            d.TxtNombre()->text(), d.TxtUsuario()->text(), QString::number(d.CmbSsl()->currentIndex())};
}

// A loopback port that nothing listens on.
quint16 closedPort()
{
    QTcpServer probe;
    // No port is given, so the system picks a free one. It has to be read before close, because a
    // server that is not listening reports port 0.
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

// The expected format and delimiter are positions in the two combo boxes, with -1 for nothing
// selected. The numeric boxes are compared as text, padding included: time-out 1 shows as "01" and
// connection time-out 45 as "00045".
void TestFEConfig::showsTheSettings_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("delimiter");
    QTest::addColumn<QStringList>("boxes"); // Digi, TimeOut, TXTTimeOutModem
    QTest::addColumn<QList<bool>>("checks"); // Backup, ModoVirtual, Duplicados, ModoLegajo

    // An empty text stands for a missing file, which the test deletes. The delimiter is then
    // position 4, "ninguno", whereas a file that merely lacks the key shows position 2, the comma.
    QTest::newRow("fresh values without a file") << QByteArray() << 1 << 4 << QStringList{"4", "01", "00045"}
                                                 << QList<bool>{false, false, false, false};
    QTest::newRow("every setting on") << QByteArray("[COMMON]\nVERSION=2\nFFECHA=YYmmdd\nLONGTOUCH=8\nTIMEOUT=12\n"
                                                    "TIMEOUTMODEM=32000\nBACKUP=1\nMODOVIRTUAL=1\nMODOLEGAJO=0\n"
                                                    "ELIMINARDUPLICADOS=1\nDELIMITER=TAB\n")
                                      << 6 << 1 << QStringList{"8", "12", "32000"}
                                      << QList<bool>{true, true, true, false};
    QTest::newRow("space and semicolon delimiters, a format with slashes")
        << QByteArray("[COMMON]\nVERSION=2\nFFECHA=mm\\/dd\\/YY\nDELIMITER=SP\n") << 2 << 0
        << QStringList{"4", "01", "00045"} << QList<bool>{false, false, false, false};
    // The format uses dashes and matches none of the eight entries. The box stays empty rather
    // than falling back to the default, and Aceptar then asks for a format.
    QTest::newRow("unknown format: nothing selected")
        << QByteArray("[COMMON]\nVERSION=2\nFFECHA=dd-mm-YYYY\nDELIMITER=;\n") << -1 << 3
        << QStringList{"4", "01", "00045"} << QList<bool>{false, false, false, false};
    // Values beyond the limits are neither corrected nor hidden on opening; the limits apply on
    // Aceptar. -3 is padded to five digits after its sign, giving "-00003".
    QTest::newRow("out-of-range values shown as the file holds them")
        << QByteArray("[COMMON]\nVERSION=2\nLONGTOUCH=12\nTIMEOUT=90\nTIMEOUTMODEM=-3\n") << 1 << 2
        << QStringList{"12", "90", "-00003"} << QList<bool>{false, false, false, false};
    // The two modes exclude each other. When the file has both on, the legajo mode wins and the
    // virtual one is shown unticked.
    QTest::newRow("legajo mode clears the virtual mode")
        << QByteArray("[COMMON]\nVERSION=2\nMODOVIRTUAL=1\nMODOLEGAJO=1\n") << 1 << 2
        << QStringList{"4", "01", "00045"} << QList<bool>{false, false, false, true};
}

void TestFEConfig::showsTheSettings()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, format);
    QFETCH(int, delimiter);
    QFETCH(QStringList, boxes);
    QFETCH(QList<bool>, checks);
    Site site(ini);
    // Site always writes a file, even from an empty text, so the missing-file case needs it
    // removed before the settings are loaded again.
    if (ini.isEmpty()) QFile::remove(site.Ini());
    site.state->LoadStores();
    FEConfig d(*site.state);
    QCOMPARE(d.windowTitle(), QStringLiteral("Configuración"));
    QCOMPARE(d.findChild<QLabel*>("lblTitle")->text(), QStringLiteral("Configuración"));
    const std::pair<const char*, const char*> labels[] = {{"LblFormatoFecha", "Formato de Fecha"},
                                                          {"LblDigi1", "Dig. Tags"},
                                                          {"LblTimeOut", "TimeOut"},
                                                          {"LblTimeOutModem", "Timeout de Conexi\xc3\xb3n"},
                                                          {"LblDelimitador", "Delimitador"}};
    for (const auto& [name, text] : labels) QCOMPARE(d.findChild<QLabel*>(name)->text(), QString::fromUtf8(text));
    QCOMPARE(d.ChkBackup()->text(), QStringLiteral("Backup"));
    QCOMPARE(d.ChkModoVirtual()->text(), QStringLiteral("No grabar descripcion en el archivo"));
    QCOMPARE(d.ChkDuplicados()->text(), QStringLiteral("Eliminar Lecturas Múltiples"));
    QCOMPARE(d.ChkModoLegajo()->text(), QStringLiteral("Reemplazar Tag por Legajo"));
    QCOMPARE(button(d, "mnuOK")->text(), QStringLiteral("&Aceptar"));
    QCOMPARE(button(d, "mnuCancel")->text(), QStringLiteral("&Cancelar"));
    QStringList shown;
    for (int i = 0; i < d.CmbFofe()->count(); ++i) shown << d.CmbFofe()->itemText(i);
    // The order is checked along with the texts, since the rows name a format by position: 1 is
    // dd/mm/YYYY, 2 is mm/dd/YY and 6 is YYmmdd.
    QCOMPARE(shown, (QStringList{"dd/mm/YY", "dd/mm/YYYY", "mm/dd/YY", "mm/dd/YYYY", "YY/mm/dd", "YYYY/mm/dd",
                                 "YYmmdd", "YYYYmmdd"}));
    QStringList delimiters;
    for (int i = 0; i < d.CmbDelimitador()->count(); ++i) delimiters << d.CmbDelimitador()->itemText(i);
    QCOMPARE(delimiters, (QStringList{"espacio", "tabulador", ",", ";", "ninguno"}));

    QCOMPARE(d.CmbFofe()->currentIndex(), format);
    QCOMPARE(d.CmbDelimitador()->currentIndex(), delimiter);
    QCOMPARE((QStringList{d.Digi()->text(), d.TimeOut()->text(), d.TXTTimeOutModem()->text()}), boxes);
    QCOMPARE((QList<bool>{d.ChkBackup()->isChecked(), d.ChkModoVirtual()->isChecked(), d.ChkDuplicados()->isChecked(),
                          d.ChkModoLegajo()->isChecked()}),
             checks);
    // The fourth flag is the legajo mode: while it is on, the virtual box is disabled as well as
    // cleared.
    QCOMPARE(d.ChkModoVirtual()->isEnabled(), !checks[3]);
}

// Turning the legajo mode on clears and disables the virtual box. Turning it off makes the box
// available again but does not bring back the earlier tick.
void TestFEConfig::legajoDisablesVirtual()
{
    Site site;
    FEConfig d(*site.state);
    d.ChkModoVirtual()->setChecked(true);
    d.ChkModoLegajo()->click();
    QVERIFY(!d.ChkModoVirtual()->isChecked());
    QVERIFY(!d.ChkModoVirtual()->isEnabled());
    d.ChkModoLegajo()->click();
    QVERIFY(!d.ChkModoVirtual()->isChecked());
    QVERIFY(d.ChkModoVirtual()->isEnabled());
}

// Each row is a set of typed values and the message expected from Aceptar. The rows around the
// limits fix the accepted ranges: 1 to 8 digits, 1 to 60 seconds and 1 to 32000 seconds for
// connecting. The icon is compared only when a message is expected, so accepted rows carry 0.
void TestFEConfig::checks_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("digits");
    QTest::addColumn<QString>("timeOut");
    QTest::addColumn<QString>("timeOutModem");
    QTest::addColumn<QString>("device"); // the device typed for COM3
    QTest::addColumn<QString>("message"); // empty: accepted
    QTest::addColumn<int>("icon");

    const int critical = int(Prompter::Icon::Critical);
    const QString digitsMsg = QStringLiteral("Error en los dígitos de tag(1 a 8)");
    const QString timeOutMsg = QStringLiteral("TimeOut Incorrecto(1 a 60 segs.)");
    const QString modemMsg = QStringLiteral("TimeOut de conexión incorrecto(1 a 32000 segs.)");
    QTest::newRow("no date format") << -1 << "4" << "1" << "45" << "" << "Debe especificar un formato de fecha"
                                    << int(Prompter::Icon::Warning);
    QTest::newRow("lowest values") << 0 << "1" << "1" << "1" << "" << "" << 0;
    QTest::newRow("highest values") << 7 << "8" << "60" << "32000" << "" << "" << 0;
    // Surrounding spaces and leading zeros are accepted: " 8 " counts as 8, "060" as 60 and not as
    // an octal number, and "00045" as 45.
    QTest::newRow("leading zeros and spaces") << 3 << " 8 " << "060" << "00045" << "" << "" << 0;
    QTest::newRow("tag digits 0") << 1 << "0" << "1" << "45" << "" << digitsMsg << critical;
    QTest::newRow("tag digits 9") << 1 << "9" << "1" << "45" << "" << digitsMsg << critical;
    QTest::newRow("tag digits empty") << 1 << "" << "1" << "45" << "" << digitsMsg << critical;
    QTest::newRow("tag digits not a number") << 1 << "x" << "1" << "45" << "" << digitsMsg << critical;
    QTest::newRow("time-out 0") << 1 << "4" << "0" << "45" << "" << timeOutMsg << critical;
    QTest::newRow("time-out 61") << 1 << "4" << "61" << "45" << "" << timeOutMsg << critical;
    // The dialog shows an out-of-range value from the file unchanged, so pressing Aceptar without
    // touching it has to be refused as well.
    QTest::newRow("time-out 90 as the file held it") << 1 << "4" << "90" << "45" << "" << timeOutMsg << critical;
    // The whole text must be a number. Reading just the leading digits would take "12x" as 12,
    // which lies within the range.
    QTest::newRow("time-out with letters after the number") << 1 << "4" << "12x" << "45" << "" << timeOutMsg << critical;
    QTest::newRow("time-out with a fraction") << 1 << "4" << "1.5" << "45" << "" << timeOutMsg << critical;
    QTest::newRow("time-out negative") << 1 << "4" << "-5" << "45" << "" << timeOutMsg << critical;
    QTest::newRow("connection time-out 40000") << 1 << "4" << "1" << "40000" << "" << modemMsg << critical;
    QTest::newRow("connection time-out 0") << 1 << "4" << "1" << "0" << "" << modemMsg << critical;
    // Too large even for 64 bits, so a conversion that wrapped around or ignored the overflow
    // could let it pass as some other number.
    QTest::newRow("connection time-out huge") << 1 << "4" << "1" << "99999999999999999999" << "" << modemMsg
                                              << critical;
    // Three values are wrong here, but only the message on the tag digits appears: checking stops
    // at the first failure, so the operator gets one message at a time.
    QTest::newRow("the first failing check speaks") << 1 << "9" << "0" << "0" << "" << digitsMsg << critical;
    QTest::newRow("a device name") << 1 << "4" << "1" << "45" << "/dev/ttyUSB0" << "" << 0;
    // A device is stored as one COMn= line of the settings file, and a line break inside the name
    // would split that line in two.
    QTest::newRow("a device with a line break") << 1 << "4" << "1" << "45" << "/dev/tty\nX"
                                                << "El dispositivo de COM3 no es válido" << critical;
}

void TestFEConfig::checks()
{
    QFETCH(int, format);
    QFETCH(QString, digits);
    QFETCH(QString, timeOut);
    QFETCH(QString, timeOutModem);
    QFETCH(QString, device);
    QFETCH(QString, message);
    QFETCH(int, icon);
    Site site;
    const QByteArray before = TestSupport::ReadFile(site.Ini());
    TestPrompter prompter;
    FEConfig d(*site.state);
    d.show();
    d.CmbFofe()->setCurrentIndex(format);
    // Raises the length limit, so that the box cannot shorten a test value such as " 8 " before
    // the check sees it.
    d.Digi()->setMaxLength(40);
    d.Digi()->setText(digits);
    d.TimeOut()->setText(timeOut);
    d.TXTTimeOutModem()->setText(timeOutModem);
    d.DeviceBox(3)->setCurrentText(device);
    button(d, "mnuOK")->click();
    if (message.isEmpty()) {
        QVERIFY2(prompter.shown.isEmpty(), qPrintable(prompter.LastText()));
        QVERIFY(!d.isVisible());
        // The value is converted here in the same spirit as the dialog does it: "060" must have
        // been stored as 60.
        QCOMPARE(site.state->Cfg.TimeOut, qint16(timeOut.trimmed().toInt()));
        // Audit descriptions are compared as Latin-1 bytes, where \xf3 is the accented o; the
        // label texts above are UTF-8, where the same letter takes two bytes.
        QCOMPARE(site.AuditLines(), QList<QByteArray>{"Configuraci\xf3n:Aceptar"});
        return;
    }
    // After a refusal the dialog stays open for correction, and file, settings and audit trail are
    // as before. The time-out of 1 is the one from the starting file.
    QCOMPARE(prompter.Texts(), QStringList{message});
    QCOMPARE(int(prompter.shown[0].icon), icon);
    QVERIFY(d.isVisible());
    QCOMPARE(TestSupport::ReadFile(site.Ini()), before);
    QCOMPARE(site.state->Cfg.TimeOut, qint16(1));
    QVERIFY(site.AuditLines().isEmpty());
}

void TestFEConfig::changeReachesFileEngineAndAudit()
{
    // OTRA and the [WEB] section are not fields of this dialog. They are here to show that saving
    // keeps the lines it does not know.
    Site site("[COMMON]\r\nVERSION=2\r\nTIMEOUT=1\r\nOTRA=queda\r\n[WEB]\r\nINICIO=https://x.example\r\n");
    TestPrompter prompter;
    FEConfig d(*site.state);
    d.CmbFofe()->setCurrentIndex(7);
    d.Digi()->setText("6");
    d.TimeOut()->setText("7");
    d.TXTTimeOutModem()->setText("120");
    d.CmbDelimitador()->setCurrentIndex(4);
    d.ChkBackup()->setChecked(true);
    d.ChkDuplicados()->setChecked(true);
    // This also holds the virtual mode off, which is why the file is expected to say MODOVIRTUAL=0
    // next to MODOLEGAJO=1.
    d.ChkModoLegajo()->setChecked(true);
    button(d, "mnuOK")->click();
    QVERIFY(prompter.shown.isEmpty());

    const ClsCfgFile& cfg = site.state->Cfg;
    QCOMPARE(cfg.FormatoFecha, QByteArray("YYYYmmdd"));
    QCOMPARE(cfg.Longtag, qint16(6));
    QCOMPARE(cfg.TimeOut, qint16(7));
    QCOMPARE(cfg.TimeOutModem, qint16(120));
    QCOMPARE(cfg.Delimitador, QByteArray());
    // The protocol engine takes the new time-out at once, without a restart.
    QCOMPARE(site.state->Engine.Timeout(), qint16(7));
    const QByteArray text = TestSupport::ReadFile(site.Ini());
    // Each line is searched with the line ends on both sides, so it must match as a whole:
    // "TIMEOUT=7" would not be found in "TIMEOUT=70". It also proves that the CRLF line ends are
    // kept.
    for (const char* line : {"FFECHA=YYYYmmdd", "LONGTOUCH=6", "TIMEOUT=7", "TIMEOUTMODEM=120", "BACKUP=1",
                             "MODOVIRTUAL=0", "MODOLEGAJO=1", "ELIMINARDUPLICADOS=1", "OTRA=queda",
                             "INICIO=https://x.example"})
        QVERIFY2(text.contains(QByteArray("\r\n") + line + "\r\n"), line);
    // "ninguno" is written as a key with an empty value. Leaving the key out would not do, because
    // a file without it is read as having a comma.
    QVERIFY(text.contains("\r\nDELIMITER=\r\n"));
    // The next run reads what was written.
    ClsCfgFile again;
    again.Init(site.Ini());
    again.LoadCfg();
    QCOMPARE(again.TimeOut, qint16(7));
    QCOMPARE(again.Delimitador, QByteArray());
    QCOMPARE(site.AuditLines(), QList<QByteArray>{"Configuraci\xf3n:Aceptar"});
}

// Two ways to make the save fail: a folder without write permission, and a path under /proc, where
// nobody can create a file, root included.
void TestFEConfig::failedSaveKeepsOldSettings_data()
{
    QTest::addColumn<bool>("readOnlyFolder");
    QTest::newRow("read-only folder") << true;
    QTest::newRow("a folder no one can create files in") << false;
}

void TestFEConfig::failedSaveKeepsOldSettings()
{
    QFETCH(bool, readOnlyFolder);
    Site site;
    const QByteArray before = TestSupport::ReadFile(site.Ini());
    const QString folder = site.dir.path();
    if (readOnlyFolder) {
        // Permission bits do not hold back root, so the save would succeed and the case would
        // prove nothing.
        if (::geteuid() == 0) QSKIP("a read-only folder does not stop root");
        // Without the write bit no new file can be created in the folder, while the existing
        // settings file can still be read for the comparison at the end.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    } else {
        // Only the path of the loaded settings changes, not their values. The real file in the
        // folder stays where it is and is compared below.
        site.state->Cfg.Init(QStringLiteral("/proc/quento-no-existe/quento.ini"));
    }
    TestPrompter prompter;
    FEConfig d(*site.state);
    d.show();
    d.TimeOut()->setText("30");
    d.CmbFofe()->setCurrentIndex(0);
    button(d, "mnuOK")->click();
    // Write permission comes back before the checks, because a failing check leaves the function
    // at once and the temporary folder could then not be cleared.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QCOMPARE(prompter.shown.size(), 1);
    QVERIFY2(prompter.LastText().startsWith(QStringLiteral("No se pudo grabar la configuración: ")),
             qPrintable(prompter.LastText()));
    // The message must go on after the fixed text, that is, it has to give a reason.
    QVERIFY(prompter.LastText().size() > QStringLiteral("No se pudo grabar la configuración: ").size());
    QVERIFY(d.isVisible());
    // The old values must also remain in memory and in the engine: a setting that took effect
    // without being saved would be lost at the next start.
    QCOMPARE(site.state->Cfg.TimeOut, qint16(1));
    QCOMPARE(site.state->Cfg.FormatoFecha, QByteArray("dd\\/mm\\/YYYY"));
    QCOMPARE(site.state->Engine.Timeout(), qint16(1));
    QCOMPARE(TestSupport::ReadFile(site.Ini()), before);
    QVERIFY(site.AuditLines().isEmpty());
}

void TestFEConfig::serialPortMap()
{
    // COM2 is an ordinary port of the table, while COM20 lies beyond the ports listed by default
    // and appears because the file maps it.
    Site site(kIni + "[PUERTOS]\r\nCOM2=/dev/ttyUSB0\r\nCOM20=/dev/pts/9\r\n");
    TestPrompter prompter;
    FEConfig d(*site.state);
    QCOMPARE(d.LvPuertos()->item(0, 0)->text(), QStringLiteral("COM1"));
    QCOMPARE(d.DeviceBox(1)->currentText(), QString());
#ifndef Q_OS_WIN
    // An unmapped port has an empty box whose placeholder names the default device, so the
    // operator can tell a default from a stored mapping. The device name differs on Windows, hence
    // the condition.
    QCOMPARE(d.DeviceBox(1)->lineEdit()->placeholderText(), QStringLiteral("/dev/ttyS0 (predeterminado)"));
#endif
    QCOMPARE(d.DeviceBox(2)->currentText(), QStringLiteral("/dev/ttyUSB0"));
    QVERIFY2(d.DeviceBox(20), "a mapped port beyond the listed ones is shown too");
    QCOMPARE(d.DeviceBox(20)->currentText(), QStringLiteral("/dev/pts/9"));
    // Emptying a box removes the mapping: COM2 is absent from the map read back at the end.
    d.DeviceBox(2)->setCurrentText(QString());
    // The spaces around the name are dropped when it is stored.
    d.DeviceBox(4)->setCurrentText(QStringLiteral(" /dev/ttyACM0 "));
    button(d, "mnuOK")->click();
    QVERIFY(prompter.shown.isEmpty());
    QCOMPARE(site.state->Cfg.SerialDevice(4), QStringLiteral("/dev/ttyACM0"));
    QCOMPARE(site.state->Cfg.SerialDevice(20), QStringLiteral("/dev/pts/9"));
    ClsCfgFile again;
    again.Init(site.Ini());
    again.LoadCfg();
    // Compares the whole map, so that a leftover COM2 or an entry written for an untouched port
    // would show up. COM20 survives although its box was never edited.
    QCOMPARE(again.SerialPorts(), (QMap<int, QString>{{4, "/dev/ttyACM0"}, {20, "/dev/pts/9"}}));
}

// A value is typed before cancelling, so the check covers an edited dialog and not just one opened
// and closed.
void TestFEConfig::cancelChangesNothing()
{
    Site site;
    const QByteArray before = TestSupport::ReadFile(site.Ini());
    TestPrompter prompter;
    FEConfig d(*site.state);
    d.show();
    d.TimeOut()->setText("30");
    button(d, "mnuCancel")->click();
    QVERIFY(!d.isVisible());
    QCOMPARE(site.state->Cfg.TimeOut, qint16(1));
    QCOMPARE(TestSupport::ReadFile(site.Ini()), before);
    QVERIFY(site.AuditLines().isEmpty());
}

void TestFEConfig::fromMainWindow()
{
    Site site;
    TestPrompter prompter;
    FormP w(*site.state);
    QAction* config = w.NamedAction("mnuConfiguracion");
    QVERIFY(config->isEnabled());
    // The window's texts are reloaded after the change.
    w.NamedAction("mnuSalir")->setText("x");
    bool seen = false;
    // Has to be set up before the trigger, which does not return until the modal dialog has
    // closed.
    UiTest::WhenModal<FEConfig>([&](FEConfig* d) {
        seen = true;
        d->TimeOut()->setText("9");
        button(*d, "mnuOK")->click();
    });
    config->trigger();
    // Without this flag the test could not tell a dialog that never opened, since the code inside
    // the handler would simply not run.
    QVERIFY(seen);
    QCOMPARE(site.state->Engine.Timeout(), qint16(9));
    // The text was overwritten with "x" above, so finding the original again proves that the
    // window reloaded its texts.
    QCOMPARE(w.NamedAction("mnuSalir")->text(), QStringLiteral("&Salir"));
    // Opening the dialog leaves a record of its own, before the one for Aceptar. The session line
    // comes with the main window: tests that use the dialog alone do not find it.
    QCOMPARE(site.AuditLines(),
             (QList<QByteArray>{"--->> Inicio de sesi\xf3n", "Configuraci\xf3n", "Configuraci\xf3n:Aceptar"}));
}

void TestFEConfig::databaseGroup()
{
    Site site;
    FEConfig d(*site.state);
    QCOMPARE(d.findChild<QGroupBox*>("FrmBase")->title(), QStringLiteral("Base de datos"));
    QStringList engines;
    for (int i = 0; i < d.CmbMotor()->count(); ++i) engines << d.CmbMotor()->itemText(i);
    QCOMPARE(engines, (QStringList{"SQLite (archivo quento.qdf de la carpeta)", "PostgreSQL (servidor)"}));
    QStringList modes;
    for (int i = 0; i < d.CmbSsl()->count(); ++i) modes << d.CmbSsl()->itemText(i);
    // These are libpq's names for sslmode, from no encryption to full verification of the server.
    // Other rows refer to them by position: 2 is prefer, 3 is require and 5 is verify-full.
    QCOMPARE(modes, (QStringList{"disable", "allow", "prefer", "require", "verify-ca", "verify-full"}));
    const std::pair<const char*, const char*> labels[] = {{"LblMotor", "Motor"},       {"LblServidor", "Servidor"},
                                                          {"LblPuerto", "Puerto"},     {"LblNombre", "Base de datos"},
                                                          {"LblUsuario", "Usuario"},   {"LblSsl", "SSL"}};
    for (const auto& [name, text] : labels) QCOMPARE(d.findChild<QLabel*>(name)->text(), QString::fromUtf8(text));
    const QString password = d.findChild<QLabel*>("LblClave")->text();
    // The dialog has no password field to test. Instead its note must say that the password is not
    // saved and name the places where libpq looks for it.
    QVERIFY2(password.contains("no se guarda") && password.contains("~/.pgpass") && password.contains("PGPASSFILE"),
             qPrintable(password));
    QCOMPARE(d.CmdProbar()->text(), QStringLiteral("&Probar conexión"));

    // The server's fields, the note on the password and the trial serve only a server.
    const QList<QWidget*> serverOnly = {d.TxtServidor(), d.TxtPuerto(), d.TxtNombre(), d.TxtUsuario(), d.CmbSsl(),
                                        d.CmdProbar(), d.findChild<QLabel*>("LblServidor"),
                                        d.findChild<QLabel*>("LblClave")};
    // Starts on SQLite and goes to the server and back, so that both directions of the enabling
    // are seen. The engine box itself must stay enabled, or there would be no way to change over.
    QCOMPARE(d.CmbMotor()->currentIndex(), 0);
    QVERIFY(d.CmbMotor()->isEnabled());
    for (QWidget* w : serverOnly) QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
    // What a folder without a [BASE] section shows: SQLite, port 5432 and SSL mode prefer, with
    // server, database and user empty.
    QCOMPARE(shownDatabase(d), (QStringList{"0", "", "5432", "", "", "2"}));
    d.CmbMotor()->setCurrentIndex(1);
    for (QWidget* w : serverOnly) QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    d.CmbMotor()->setCurrentIndex(0);
    for (QWidget* w : serverOnly) QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
}

// Each row gives the section in the file, what the dialog shows of it, what is typed and the
// section expected after Aceptar. The comparison is byte by byte, so a row notices keys that were
// added, reordered or respelled without need.
void TestFEConfig::databaseSettings_data()
{
    QTest::addColumn<QByteArray>("base");      // the file's [BASE] section, if any
    QTest::addColumn<QStringList>("shown");    // engine, server, port, database, user, SSL (positions)
    QTest::addColumn<QStringList>("typed");    // the same, as the operator leaves them
    QTest::addColumn<QByteArray>("written");   // the [BASE] section afterwards; empty: none
    QTest::addColumn<bool>("nextStart");       // told that the change waits for the next start

    // The capitals in PostgreSQL and Require and the zero in 05432 are accepted on reading. They
    // would vanish if Aceptar rewrote values that nobody changed, so they reveal needless
    // rewriting.
    const QByteArray server = "[BASE]\r\nMOTOR=PostgreSQL\r\nSERVIDOR=db.oficina\r\nPUERTO=05432\r\n"
                              "NOMBRE=quento\r\nUSUARIO=ana\r\nSSL=Require\r\n";
    const QStringList serverShown{"1", "db.oficina", "05432", "quento", "ana", "3"};

    // Saving with the defaults untouched must not create the section.
    QTest::newRow("a folder on SQLite gets no [BASE] section")
        << QByteArray() << QStringList{"0", "", "5432", "", "", "2"} << QStringList{"0", "", "5432", "", "", "2"}
        << QByteArray() << false;
    QTest::newRow("SQLite written by hand stays as written")
        << QByteArray("[BASE]\r\nMOTOR= SQLite\r\n") << QStringList{"0", "", "5432", "", "", "2"}
        << QStringList{"0", "", "5432", "", "", "2"} << QByteArray("[BASE]\r\nMOTOR= SQLite\r\n") << false;
    QTest::newRow("a server's settings kept byte for byte")
        << server << serverShown << serverShown << server << false;
    // The section is created complete. The spaces around the server's name are dropped, position 5
    // becomes verify-full, and a newly written engine is spelled in lower case.
    QTest::newRow("moving to a server")
        << QByteArray() << QStringList{"0", "", "5432", "", "", "2"}
        << QStringList{"1", " db.oficina ", "6543", "quento", "quento", "5"}
        << QByteArray("[BASE]\r\nMOTOR=postgresql\r\nSERVIDOR=db.oficina\r\nPUERTO=6543\r\nNOMBRE=quento\r\n"
                      "USUARIO=quento\r\nSSL=verify-full\r\n")
        << true;
    // Only the values that differ are replaced: server and port change, while MOTOR and SSL keep
    // the spelling of the file.
    QTest::newRow("another server")
        << server << serverShown << QStringList{"1", "10.0.0.7", "5432", "quento", "ana", "3"}
        << QByteArray("[BASE]\r\nMOTOR=PostgreSQL\r\nSERVIDOR=10.0.0.7\r\nPUERTO=5432\r\nNOMBRE=quento\r\n"
                      "USUARIO=ana\r\nSSL=Require\r\n")
        << true;
    QTest::newRow("only the SSL mode") << server << serverShown
                                       << QStringList{"1", "db.oficina", "05432", "quento", "ana", "0"}
                                       << QByteArray(server).replace("SSL=Require", "SSL=disable") << true;
    // The expression puts "0" in place of the first entry and keeps the other five, since mid(0,
    // 0) is an empty list. Only the MOTOR line changes in the file, so going back to the server
    // later needs no retyping.
    QTest::newRow("back to SQLite keeps the server's values for later")
        << server << serverShown << serverShown.mid(0, 0) + QStringList{"0"} + serverShown.mid(1)
        << QByteArray(server).replace("MOTOR=PostgreSQL", "MOTOR=sqlite") << true;
    // With SQLite before and after, the typed server values have no effect: no section is written
    // and no notice about the next start appears.
    QTest::newRow("server fields typed while on SQLite are not kept")
        << QByteArray() << QStringList{"0", "", "5432", "", "", "2"}
        << QStringList{"0", "db.oficina", "1", "quento", "ana", "0"} << QByteArray() << false;
    // The port is checked only for a server. Otherwise a bad value in a disabled field would block
    // Aceptar with no way for the operator to correct it.
    QTest::newRow("a wrong port in the file is no matter while on SQLite")
        << QByteArray("[BASE]\r\nMOTOR=sqlite\r\nPUERTO=abc\r\n") << QStringList{"0", "", "abc", "", "", "2"}
        << QStringList{"0", "", "abc", "", "", "2"} << QByteArray("[BASE]\r\nMOTOR=sqlite\r\nPUERTO=abc\r\n")
        << false;
}

void TestFEConfig::databaseSettings()
{
    QFETCH(QByteArray, base);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, typed);
    QFETCH(QByteArray, written);
    QFETCH(bool, nextStart);
    Site site;
    // The session has already logged in with the basic file, so its database is open. Loading the
    // settings again changes what the dialog shows, not the connection in use.
    TestSupport::WriteFile(site.Ini(), kIni + base);
    site.state->LoadStores();
    const bool serverBefore = site.state->Db.IsServer();
    TestPrompter prompter;
    FEConfig d(*site.state);
    d.show();
    QCOMPARE(shownDatabase(d), shown);
    typeDatabase(d, typed);
    button(d, "mnuOK")->click();
    QVERIFY(!d.isVisible());
    // The notice appears exactly when the choice of database has changed; saving the same values
    // again must stay silent.
    QCOMPARE(prompter.Texts(), nextStart ? QStringList{FEConfig::NextStartText()} : QStringList());
    if (nextStart) QCOMPARE(prompter.shown[0].icon, Prompter::Icon::Information);

    QCOMPARE(baseSection(TestSupport::ReadFile(site.Ini())), written);
    // The next start reads what was written; this run keeps its database open.
    ClsCfgFile again;
    again.Init(site.Ini());
    again.LoadCfg();
    QCOMPARE(again.UsesServer(), typed[0] == "1");
    // The settings in memory must agree with a fresh reading of the file, although the open
    // database is still the old one until the next start.
    QCOMPARE(site.state->Cfg.Motor, again.Motor);
    QCOMPARE(site.state->Cfg.Servidor, again.Servidor);
    QCOMPARE(site.state->Db.IsServer(), serverBefore);
    QVERIFY(site.state->Db.IsOpen());
}

// Wrong values for the server's fields with the message each one gets. Missing values are a
// warning, malformed ones a critical error. An empty list of typed values leaves the dialog as the
// file filled it.
void TestFEConfig::databaseChecks_data()
{
    QTest::addColumn<QByteArray>("base");
    QTest::addColumn<QStringList>("typed"); // engine, server, port, database, user, SSL; empty: as shown
    QTest::addColumn<QString>("message");   // empty: accepted
    QTest::addColumn<int>("icon");

    const int critical = int(Prompter::Icon::Critical);
    const int warning = int(Prompter::Icon::Warning);
    const QString portMsg = QStringLiteral("El puerto del servidor debe estar entre 1 y 65535");
    const QString control = QStringLiteral(" no admite tabuladores, fines de línea ni otros caracteres de control");
    // Builds a valid set of server values with one of them replaced, so a refusal can only come
    // from that field. The number is the position in the list: server(2, "65536") spoils just the
    // port.
    const auto server = [](int field, const QString& value) {
        QStringList v{"1", "db.oficina", "5432", "quento", "ana", "2"};
        v[field] = value;
        return v;
    };
    QTest::newRow("lowest port") << QByteArray() << server(2, "1") << QString() << 0;
    QTest::newRow("highest port") << QByteArray() << server(2, "65535") << QString() << 0;
    QTest::newRow("port 0") << QByteArray() << server(2, "0") << portMsg << critical;
    QTest::newRow("port 65536") << QByteArray() << server(2, "65536") << portMsg << critical;
    QTest::newRow("port empty") << QByteArray() << server(2, "") << portMsg << critical;
    QTest::newRow("port with letters") << QByteArray() << server(2, "54x") << portMsg << critical;
    QTest::newRow("port negative") << QByteArray() << server(2, "-1") << portMsg << critical;
    // A server made of spaces counts as missing, not as a name.
    QTest::newRow("no server") << QByteArray() << server(1, "  ")
                               << "Debe indicar el servidor de la base de datos" << warning;
    QTest::newRow("no database name") << QByteArray() << server(3, "")
                                      << "Debe indicar el nombre de la base de datos" << warning;
    QTest::newRow("no user") << QByteArray() << server(4, "") << "Debe indicar el usuario de la base de datos"
                             << warning;
    // Control characters are refused with a message naming the field. A line end in particular
    // would break the one-line form of the settings file.
    QTest::newRow("a tab in the server") << QByteArray() << server(1, "db\toficina") << "El servidor" + control
                                         << critical;
    QTest::newRow("a line end in the database name") << QByteArray() << server(3, "quento\nX")
                                                     << "El nombre de la base de datos" + control << critical;
    QTest::newRow("a control code in the user") << QByteArray() << server(4, QString("ana") + QChar(1))
                                                << "El usuario" + control << critical;
    // Nothing is typed: the unknown name comes from the file. The operator is asked to choose, so
    // the dialog does not silently replace it with an engine of its own choice.
    QTest::newRow("an engine the file names wrongly")
        << QByteArray("[BASE]\r\nMOTOR=oracle\r\n") << QStringList() << "Debe elegir el motor de la base de datos"
        << warning;
    QTest::newRow("an SSL mode the file names wrongly")
        << QByteArray("[BASE]\r\nMOTOR=postgresql\r\nSERVIDOR=db\r\nNOMBRE=q\r\nUSUARIO=u\r\nSSL=siempre\r\n")
        << QStringList() << QStringLiteral("Debe elegir el modo SSL de la conexión") << warning;
}

void TestFEConfig::databaseChecks()
{
    QFETCH(QByteArray, base);
    QFETCH(QStringList, typed);
    QFETCH(QString, message);
    QFETCH(int, icon);
    Site site; // the database in use opened before the file names another
    TestSupport::WriteFile(site.Ini(), kIni + base);
    site.state->LoadStores();
    const QByteArray before = TestSupport::ReadFile(site.Ini());
    // A copy, not a reference, so that it still holds the values from before Aceptar when they are
    // compared below.
    const ClsCfgFile settings = site.state->Cfg;
    TestPrompter prompter;
    FEConfig d(*site.state);
    d.show();
    if (!typed.isEmpty()) typeDatabase(d, typed);
    button(d, "mnuOK")->click();
    if (message.isEmpty()) {
        // The accepted rows all move from SQLite to a server, so the notice about the next start
        // is the one message expected.
        QCOMPARE(prompter.Texts(), QStringList{FEConfig::NextStartText()});
        QVERIFY(!d.isVisible());
        QCOMPARE(site.state->Cfg.Puerto, typed[2].toLatin1());
        return;
    }
    QCOMPARE(prompter.Texts(), QStringList{message});
    QCOMPARE(int(prompter.shown[0].icon), icon);
    QVERIFY(d.isVisible());
    QCOMPARE(TestSupport::ReadFile(site.Ini()), before);
    QCOMPARE(site.state->Cfg.Motor, settings.Motor);
    QCOMPARE(site.state->Cfg.Servidor, settings.Servidor);
    QVERIFY(site.AuditLines().isEmpty());
    // The trial refuses the same values before trying to connect.
    prompter.shown.clear();
    // The trial button is enabled only for a server, and clicking a disabled button does nothing,
    // so the engine row is left out here.
    if (d.CmbMotor()->currentIndex() == 1) {
        d.CmdProbar()->click();
        // The message is there as soon as the click returns, with no wait for probeEnded: the
        // values are checked before any trial begins.
        QCOMPARE(prompter.Texts(), QStringList{message});
    }
}

// The kind decides what the test prepares. The messages are given by their beginning because the
// rest depends on the server. An empty database and one with tables begin alike and are told apart
// by the icon and by the words checked later.
void TestFEConfig::tryConnection_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message"); // what the message starts with
    QTest::addColumn<int>("icon");
    QTest::newRow("a port nothing listens on")
        << "closed" << "No se pudo conectar con la base de datos" << int(Prompter::Icon::Critical);
    QTest::newRow("a database that does not exist")
        << "missing" << "No se pudo conectar con la base de datos" << int(Prompter::Icon::Critical);
    QTest::newRow("an empty database") << "empty" << "La conexión con " << int(Prompter::Icon::Exclamation);
    QTest::newRow("a database with the tables") << "tables" << "La conexión con " << int(Prompter::Icon::Information);
}

void TestFEConfig::tryConnection()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QFETCH(int, icon);
    std::unique_ptr<ScratchServerDatabase> scratch;
    DatabaseServer server;
    server.Host = QStringLiteral("127.0.0.1");
    server.Port = closedPort();
    server.Name = QStringLiteral("quento");
    server.User = QStringLiteral("quento");
    // The closed port needs no server and runs everywhere. The other kinds need the scratch
    // database and are skipped without one.
    if (kind != "closed") {
        QUENTO_SCRATCH_SERVER_OR_SKIP(scratch);
        server = scratch->Server();
        // Host, port and user remain those of the working server, so the missing database is the
        // only cause of the failure.
        if (kind == "missing") server.Name += QStringLiteral("_no_existe");
        // The tables are created through a separate connection that exists only within this block.
        if (kind == "tables") {
            DatabaseConnection c;
            c.Open(server);
            DatabaseSchema::Create(c);
        }
    }
    Site site;
    const QByteArray before = TestSupport::ReadFile(site.Ini());
    TestPrompter prompter;
    FEConfig d(*site.state);
    d.show();
    // The SSL mode is turned into its position in the combo box, so the trial uses the same mode
    // as the scratch server.
    typeDatabase(d, {"1", server.Host, QString::number(server.Port), server.Name, server.User,
                     QString::number(FEConfig::SslModes().indexOf(server.SslMode))});
    // The trial runs off the window's thread: the window stays live until the answer comes.
    QSignalSpy ended(&d, &FEConfig::probeEnded);
    // The spy is already listening at this point; created after the click, it could miss the
    // signal.
    d.CmdProbar()->click();
    // Waiting keeps the event loop running, so the answer from the other thread can be delivered.
    // The wait lasts thirty seconds at most.
    QVERIFY(ended.wait(30000));
    QCOMPARE(prompter.shown.size(), 1);
    const QString text = prompter.LastText();
    QVERIFY2(text.startsWith(message), qPrintable(text));
    QCOMPARE(int(prompter.shown[0].icon), icon);
    // An empty database can be reached but not used yet, so the message has to name the command
    // that creates the tables.
    if (kind == "empty") QVERIFY2(text.contains("todavía no tiene las tablas") && text.contains("quento-cli --crear-base"), qPrintable(text));
    if (kind == "tables") QVERIFY2(text.contains("ya tiene las tablas de Quento"), qPrintable(text));
    // The fixed beginning has 40 characters and the text must have more than 60, so it has to
    // carry an explanation of the failure too.
    if (kind == "closed" || kind == "missing") QVERIFY2(text.size() > message.size() + 20, qPrintable(text));
    // Only a trial: nothing is saved, the dialog stays, the database in use is the same.
    QVERIFY(d.isVisible());
    QCOMPARE(TestSupport::ReadFile(site.Ini()), before);
    QVERIFY(!site.state->Cfg.UsesServer());
    QVERIFY(!site.state->Db.IsServer());
    QVERIFY(site.state->Db.IsOpen());
}

void TestFEConfig::noPasswordInTheFile()
{
    // The passwords libpq would use: the test server's password file, or one in PGPASSWORD.
    QList<QByteArray> passwords;
    const QString passFile = qEnvironmentVariable("PGPASSFILE");
    // A password file line reads host:port:database:user:password, so one with at least four
    // colons is an entry and its password follows the last colon. Other lines, such as blank ones,
    // are passed over.
    for (const QByteArray& line : TestSupport::ReadFile(passFile).split('\n'))
        if (line.count(':') >= 4) passwords << line.mid(line.lastIndexOf(':') + 1).trimmed();
    std::unique_ptr<ScratchServerDatabase> scratch;
    DatabaseServer server;
    server.Host = QStringLiteral("127.0.0.1");
    server.Name = QStringLiteral("quento");
    server.User = QStringLiteral("quento");
    const QByteArray oldPassword = qgetenv("PGPASSWORD");
    // With a configured server the passwords to look for are those of its password file. Without
    // one, a made-up password is placed in PGPASSWORD, so there is something to look for on any
    // machine.
    if (ScratchServerDatabase::Configured()) {
        QUENTO_SCRATCH_SERVER_OR_SKIP(scratch);
        server = scratch->Server();
    } else {
        qputenv("PGPASSWORD", "clave-de-prueba-7");
        passwords << "clave-de-prueba-7";
    }
    Site site;
    TestPrompter prompter;
    FEConfig d(*site.state);
    d.show();
    typeDatabase(d, {"1", server.Host, QString::number(server.Port), server.Name, server.User,
                     QString::number(FEConfig::SslModes().indexOf(server.SslMode))});
    // Trying the connection first means that the password has really been used in this process
    // before the settings are saved. Without a server this step is left out.
    if (scratch) {
        QSignalSpy ended(&d, &FEConfig::probeEnded);
        d.CmdProbar()->click();
        QVERIFY(ended.wait(30000));
        QVERIFY2(prompter.LastText().startsWith("La conexión con "), qPrintable(prompter.LastText()));
    }
    button(d, "mnuOK")->click();
    // The environment is put back before the checks, as a failing one returns at once. A null
    // value means the variable was not set and must be removed again; setting it to an empty text
    // would not be the same.
    if (oldPassword.isNull()) qunsetenv("PGPASSWORD"); else qputenv("PGPASSWORD", oldPassword);
    QVERIFY(!d.isVisible());
    const QByteArray ini = TestSupport::ReadFile(site.Ini());
    // An empty password is refused explicitly, because any text contains the empty one and the
    // search would tell nothing.
    for (const QByteArray& password : passwords) QVERIFY2(!password.isEmpty() && !ini.contains(password), password);
    QList<QByteArray> keys;
    for (const QByteArray& line : baseSection(ini).split('\n'))
        if (line.contains('=')) keys << line.left(line.indexOf('='));
    // Besides looking for the passwords themselves, the section may hold only these six keys. A
    // new key, for a password or anything else, fails the test until it is added here.
    const QList<QByteArray> known{"MOTOR", "SERVIDOR", "PUERTO", "NOMBRE", "USUARIO", "SSL"};
    for (const QByteArray& key : keys) QVERIFY2(known.contains(key), key);
    // Makes sure that the section was written at all; with no keys the loop above would pass
    // without checking anything.
    QVERIFY(keys.contains("MOTOR") && keys.contains("SERVIDOR"));
}

QTEST_MAIN(TestFEConfig)
#include "tst_feconfig.moc"
