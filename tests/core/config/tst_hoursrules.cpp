/*
 * Checks how the [HORAS] section reaches the Horas member of ClsCfgFile and goes back to the file.
 * The first case writes and loads one file for each row; the second follows one file through a
 * save, a hand edit made with IniFile, a load, a change and another save. Problem() judges the
 * ranges in both: it is empty for usable rules and a text for the others.
 */
#include "config/ClsCfgFile.h"
#include "config/HoursRules.h"
#include "config/IniFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The rules of the worked hours as quento.ini holds them: read with their defaults, checked,
// and written only when they change.
class TestHoursRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void rulesFromTheFile_data();
    void rulesFromTheFile();
    void rulesWrittenOnlyWhenChanged();

private:
    // One folder serves the whole run, so the two cases keep apart by file name.
    QTemporaryDir m_dir;
};

void TestHoursRules::rulesFromTheFile_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QTime>("cambio");
    QTest::addColumn<int>("ventana");
    QTest::addColumn<int>("redondeo");
    QTest::newRow("no section: the defaults") << QByteArray() << QTime(0, 0) << 2 << 0;
    QTest::newRow("every key") << QByteArray("[HORAS]\nCAMBIODIA=06:30\nVENTANA=5\nREDONDEO=15\n") << QTime(6, 30) << 5 << 15;
    // 60 is accepted as VENTANA here and 61 is refused in the next row, which puts the upper limit
    // between them.
    QTest::newRow("spaces and case") << QByteArray("[horas]\n cambiodia = 23:59 \nventana= 60\n") << QTime(23, 59) << 60 << 0;
    QTest::newRow("wrong values read as the defaults")
        << QByteArray("[HORAS]\nCAMBIODIA=24:00\nVENTANA=61\nREDONDEO=7\n") << QTime(0, 0) << 2 << 0;
    QTest::newRow("not numbers") << QByteArray("[HORAS]\nCAMBIODIA=6\nVENTANA=-1\nREDONDEO=cinco\n") << QTime(0, 0) << 2 << 0;
}

void TestHoursRules::rulesFromTheFile()
{
    QFETCH(QByteArray, text);
    QFETCH(QTime, cambio);
    QFETCH(int, ventana);
    QFETCH(int, redondeo);
    const QString path = m_dir.filePath("quento.ini");
    QFile f(path);
    // WriteOnly empties an existing file, so each row replaces the text of the row before.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[COMMON]\nVERSION=2\n" + text);
    f.close();
    ClsCfgFile cfg;
    cfg.Init(path);
    cfg.LoadCfg();
    QCOMPARE(cfg.Horas.CambioDia, cambio);
    QCOMPARE(cfg.Horas.Ventana, ventana);
    QCOMPARE(cfg.Horas.Redondeo, redondeo);
    // This holds for the rows with wrong values too, since the defaults have taken their place by
    // now.
    QCOMPARE(cfg.Horas.Problem(), QString());
}

// A folder that keeps the defaults gets no [HORAS] section; a changed rule is written, and a
// hand-written spelling of an unchanged one is kept.
void TestHoursRules::rulesWrittenOnlyWhenChanged()
{
    const QString path = m_dir.filePath("escrito.ini");
    ClsCfgFile cfg;
    cfg.Init(path);
    // Saved without a load first: a new object already holds the defaults.
    QCOMPARE(cfg.SaveCfg(), qint16(0));
    IniFile ini;
    ini.Load(path);
    QVERIFY(ini.Section(HoursRules::kSection).isEmpty());
    // The same value as the default 2 in another spelling. The blank is lost in reading, but the
    // zero must remain; a key written anew from the number would say 2.
    ini.WriteValue(HoursRules::kSection, "VENTANA", " 02");
    QVERIFY(ini.Save(path));
    cfg.LoadCfg();
    cfg.Horas.CambioDia = QTime(12, 0);
    cfg.Horas.Redondeo = 5;
    QCOMPARE(cfg.SaveCfg(), qint16(0));
    ini.Load(path);
    QCOMPARE(ini.ReadValue(HoursRules::kSection, "CAMBIODIA", {}), QByteArray("12:00"));
    QCOMPARE(ini.ReadValue(HoursRules::kSection, "VENTANA", {}), QByteArray("02"));
    QCOMPARE(ini.ReadValue(HoursRules::kSection, "REDONDEO", {}), QByteArray("5"));
    HoursRules bad;
    bad.Redondeo = 7;
    QVERIFY(!bad.Problem().isEmpty());
    // Starting again from the defaults removes the 7, so the next text can only come from Ventana.
    bad = HoursRules{};
    bad.Ventana = 61;
    QVERIFY(!bad.Problem().isEmpty());
}

QTEST_GUILESS_MAIN(TestHoursRules)
#include "tst_hoursrules.moc"
