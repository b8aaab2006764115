#include "TestPrompter.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include "ui/FEConfig.h"
#include "ui/FormP.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTableWidget>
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
};

namespace {

QPushButton* button(const QDialog& d, const char* name) { return d.findChild<QPushButton*>(QString::fromLatin1(name)); }

const QByteArray kIni = "[COMMON]\r\nVERSION=2\r\nFFECHA=dd\\/mm\\/YYYY\r\nRELOJACTIVO=1\r\nLONGTOUCH=4\r\n"
                        "TIMEOUT=1\r\nTIMEOUTMODEM=45\r\nBACKUP=0\r\nMODOVIRTUAL=0\r\nMODOLEGAJO=0\r\n"
                        "ELIMINARDUPLICADOS=0\r\nDELIMITER=,\r\n";

// A folder with settings `ini` and a logged-in administrator.
struct Site
{
    explicit Site(const QByteArray& ini = kIni)
    {
        TestSupport::WriteFile(UiTest::Folder(dir) + QStringLiteral("quento.ini"), ini);
        state = UiTest::LoggedIn(dir);
    }
    QString Ini() const { return UiTest::Folder(dir) + QStringLiteral("quento.ini"); }
    QList<QByteArray> AuditLines()
    {
        QList<QByteArray> out;
        for (const AuditRow& row : state->Audit.GetRecords(QDate(2000, 1, 1), QDate(2100, 1, 1)).Rows)
            out << row.Descripcion.trimmed();
        return out;
    }
    QTemporaryDir dir;
    std::unique_ptr<ProcessState> state;
};

} // namespace

void TestFEConfig::showsTheSettings_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("delimiter");
    QTest::addColumn<QStringList>("boxes"); // Digi, TimeOut, TXTTimeOutModem
    QTest::addColumn<QList<bool>>("checks"); // Backup, ModoVirtual, Duplicados, ModoLegajo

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
    QTest::newRow("unknown format: nothing selected")
        << QByteArray("[COMMON]\nVERSION=2\nFFECHA=dd-mm-YYYY\nDELIMITER=;\n") << -1 << 3
        << QStringList{"4", "01", "00045"} << QList<bool>{false, false, false, false};
    QTest::newRow("out-of-range values shown as the file holds them")
        << QByteArray("[COMMON]\nVERSION=2\nLONGTOUCH=12\nTIMEOUT=90\nTIMEOUTMODEM=-3\n") << 1 << 2
        << QStringList{"12", "90", "-00003"} << QList<bool>{false, false, false, false};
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
    QCOMPARE(d.ChkModoVirtual()->isEnabled(), !checks[3]);
}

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
    QTest::newRow("leading zeros and spaces") << 3 << " 8 " << "060" << "00045" << "" << "" << 0;
    QTest::newRow("tag digits 0") << 1 << "0" << "1" << "45" << "" << digitsMsg << critical;
    QTest::newRow("tag digits 9") << 1 << "9" << "1" << "45" << "" << digitsMsg << critical;
    QTest::newRow("tag digits empty") << 1 << "" << "1" << "45" << "" << digitsMsg << critical;
    QTest::newRow("tag digits not a number") << 1 << "x" << "1" << "45" << "" << digitsMsg << critical;
    QTest::newRow("time-out 0") << 1 << "4" << "0" << "45" << "" << timeOutMsg << critical;
    QTest::newRow("time-out 61") << 1 << "4" << "61" << "45" << "" << timeOutMsg << critical;
    QTest::newRow("time-out 90 as the file held it") << 1 << "4" << "90" << "45" << "" << timeOutMsg << critical;
    QTest::newRow("time-out with letters after the number") << 1 << "4" << "12x" << "45" << "" << timeOutMsg << critical;
    QTest::newRow("time-out with a fraction") << 1 << "4" << "1.5" << "45" << "" << timeOutMsg << critical;
    QTest::newRow("time-out negative") << 1 << "4" << "-5" << "45" << "" << timeOutMsg << critical;
    QTest::newRow("connection time-out 40000") << 1 << "4" << "1" << "40000" << "" << modemMsg << critical;
    QTest::newRow("connection time-out 0") << 1 << "4" << "1" << "0" << "" << modemMsg << critical;
    QTest::newRow("connection time-out huge") << 1 << "4" << "1" << "99999999999999999999" << "" << modemMsg
                                              << critical;
    QTest::newRow("the first failing check speaks") << 1 << "9" << "0" << "0" << "" << digitsMsg << critical;
    QTest::newRow("a device name") << 1 << "4" << "1" << "45" << "/dev/ttyUSB0" << "" << 0;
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
    d.Digi()->setMaxLength(40);
    d.Digi()->setText(digits);
    d.TimeOut()->setText(timeOut);
    d.TXTTimeOutModem()->setText(timeOutModem);
    d.DeviceBox(3)->setCurrentText(device);
    button(d, "mnuOK")->click();
    if (message.isEmpty()) {
        QVERIFY2(prompter.shown.isEmpty(), qPrintable(prompter.LastText()));
        QVERIFY(!d.isVisible());
        QCOMPARE(site.state->Cfg.TimeOut, qint16(timeOut.trimmed().toInt()));
        QCOMPARE(site.AuditLines(), QList<QByteArray>{"Configuraci\xf3n:Aceptar"});
        return;
    }
    QCOMPARE(prompter.Texts(), QStringList{message});
    QCOMPARE(int(prompter.shown[0].icon), icon);
    QVERIFY(d.isVisible());
    QCOMPARE(TestSupport::ReadFile(site.Ini()), before);
    QCOMPARE(site.state->Cfg.TimeOut, qint16(1));
    QVERIFY(site.AuditLines().isEmpty());
}

void TestFEConfig::changeReachesFileEngineAndAudit()
{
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
    d.ChkModoLegajo()->setChecked(true);
    button(d, "mnuOK")->click();
    QVERIFY(prompter.shown.isEmpty());

    const ClsCfgFile& cfg = site.state->Cfg;
    QCOMPARE(cfg.FormatoFecha, QByteArray("YYYYmmdd"));
    QCOMPARE(cfg.Longtag, qint16(6));
    QCOMPARE(cfg.TimeOut, qint16(7));
    QCOMPARE(cfg.TimeOutModem, qint16(120));
    QCOMPARE(cfg.Delimitador, QByteArray());
    QCOMPARE(site.state->Engine.Timeout(), qint16(7));
    const QByteArray text = TestSupport::ReadFile(site.Ini());
    for (const char* line : {"FFECHA=YYYYmmdd", "LONGTOUCH=6", "TIMEOUT=7", "TIMEOUTMODEM=120", "BACKUP=1",
                             "MODOVIRTUAL=0", "MODOLEGAJO=1", "ELIMINARDUPLICADOS=1", "OTRA=queda",
                             "INICIO=https://x.example"})
        QVERIFY2(text.contains(QByteArray("\r\n") + line + "\r\n"), line);
    QVERIFY(text.contains("\r\nDELIMITER=\r\n"));
    // The next run reads what was written.
    ClsCfgFile again;
    again.Init(site.Ini());
    again.LoadCfg();
    QCOMPARE(again.TimeOut, qint16(7));
    QCOMPARE(again.Delimitador, QByteArray());
    QCOMPARE(site.AuditLines(), QList<QByteArray>{"Configuraci\xf3n:Aceptar"});
}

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
        if (::geteuid() == 0) QSKIP("a read-only folder does not stop root");
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    } else {
        site.state->Cfg.Init(QStringLiteral("/proc/quento-no-existe/quento.ini"));
    }
    TestPrompter prompter;
    FEConfig d(*site.state);
    d.show();
    d.TimeOut()->setText("30");
    d.CmbFofe()->setCurrentIndex(0);
    button(d, "mnuOK")->click();
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QCOMPARE(prompter.shown.size(), 1);
    QVERIFY2(prompter.LastText().startsWith(QStringLiteral("No se pudo grabar la configuración: ")),
             qPrintable(prompter.LastText()));
    QVERIFY(prompter.LastText().size() > QStringLiteral("No se pudo grabar la configuración: ").size());
    QVERIFY(d.isVisible());
    QCOMPARE(site.state->Cfg.TimeOut, qint16(1));
    QCOMPARE(site.state->Cfg.FormatoFecha, QByteArray("dd\\/mm\\/YYYY"));
    QCOMPARE(site.state->Engine.Timeout(), qint16(1));
    QCOMPARE(TestSupport::ReadFile(site.Ini()), before);
    QVERIFY(site.AuditLines().isEmpty());
}

void TestFEConfig::serialPortMap()
{
    Site site(kIni + "[PUERTOS]\r\nCOM2=/dev/ttyUSB0\r\nCOM20=/dev/pts/9\r\n");
    TestPrompter prompter;
    FEConfig d(*site.state);
    QCOMPARE(d.LvPuertos()->item(0, 0)->text(), QStringLiteral("COM1"));
    QCOMPARE(d.DeviceBox(1)->currentText(), QString());
#ifndef Q_OS_WIN
    QCOMPARE(d.DeviceBox(1)->lineEdit()->placeholderText(), QStringLiteral("/dev/ttyS0 (predeterminado)"));
#endif
    QCOMPARE(d.DeviceBox(2)->currentText(), QStringLiteral("/dev/ttyUSB0"));
    QVERIFY2(d.DeviceBox(20), "a mapped port beyond the listed ones is shown too");
    QCOMPARE(d.DeviceBox(20)->currentText(), QStringLiteral("/dev/pts/9"));
    d.DeviceBox(2)->setCurrentText(QString());
    d.DeviceBox(4)->setCurrentText(QStringLiteral(" /dev/ttyACM0 "));
    button(d, "mnuOK")->click();
    QVERIFY(prompter.shown.isEmpty());
    QCOMPARE(site.state->Cfg.SerialDevice(4), QStringLiteral("/dev/ttyACM0"));
    QCOMPARE(site.state->Cfg.SerialDevice(20), QStringLiteral("/dev/pts/9"));
    ClsCfgFile again;
    again.Init(site.Ini());
    again.LoadCfg();
    QCOMPARE(again.SerialPorts(), (QMap<int, QString>{{4, "/dev/ttyACM0"}, {20, "/dev/pts/9"}}));
}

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
    UiTest::WhenModal<FEConfig>([&](FEConfig* d) {
        seen = true;
        d->TimeOut()->setText("9");
        button(*d, "mnuOK")->click();
    });
    config->trigger();
    QVERIFY(seen);
    QCOMPARE(site.state->Engine.Timeout(), qint16(9));
    QCOMPARE(w.NamedAction("mnuSalir")->text(), QStringLiteral("&Salir"));
    QCOMPARE(site.AuditLines(),
             (QList<QByteArray>{"--->> Inicio de sesi\xf3n", "Configuraci\xf3n", "Configuraci\xf3n:Aceptar"}));
}

QTEST_MAIN(TestFEConfig)
#include "tst_feconfig.moc"
