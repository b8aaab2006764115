/*
 * Tests IniFile's reading and editing of INI text at the level of bytes. SetText or Load takes the
 * text in, ReadValue and WriteValue work by section and key, and Text or Save gives the result.
 * The cases up to garbageIsReadWithoutHarm stay in memory, and the last two go to the disk.
 * ClsCfgFile joins in the last one to show that its save stops at the same read error.
 */
#include "config/ClsCfgFile.h"
#include "config/IniFile.h"

#include "TestSupport.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

class TestIniFile : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void readsValuesByteForByte_data();
    void readsValuesByteForByte();
    void writeReplacesInPlaceAndKeepsOtherLines();
    void writeAddsKeysAndSections();
    void garbageIsReadWithoutHarm();
    void saveIsAtomicAndReportsFailure();
    void readErrorIsNotAnEmptyFile();
};

void TestIniFile::readsValuesByteForByte_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("backslashes") << QByteArray("[COMMON]\r\nFFECHA=dd\\/mm\\/YYYY\r\n") << QByteArray("FFECHA")
                                 << QByteArray("dd\\/mm\\/YYYY");
    QTest::newRow("8-bit") << QByteArray("[COMMON]\nX=a\xf1o\xff\n") << QByteArray("X") << QByteArray("a\xf1o\xff");
    // Blanks go from around the section's name, the key and the value, but the one inside "1 2"
    // stays.
    QTest::newRow("spaces around") << QByteArray("[ common ]\n  x  =  1 2  \n") << QByteArray("X") << QByteArray("1 2");
    QTest::newRow("empty value") << QByteArray("[COMMON]\nDELIMITER=\n") << QByteArray("DELIMITER") << QByteArray("");
    QTest::newRow("first of two") << QByteArray("[COMMON]\nA=1\nA=2\n") << QByteArray("A") << QByteArray("1");
    QTest::newRow("equals in value") << QByteArray("[COMMON]\nA=x=y\n") << QByteArray("A") << QByteArray("x=y");
    QTest::newRow("other section") << QByteArray("[OTRA]\nA=1\n[COMMON]\nB=2\n") << QByteArray("A")
                                   << QByteArray("<none>");
    QTest::newRow("comment") << QByteArray("[COMMON]\n;A=1\n") << QByteArray("A") << QByteArray("<none>");
}

void TestIniFile::readsValuesByteForByte()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    IniFile ini;
    ini.SetText(file);
    QCOMPARE(ini.ReadValue("COMMON", key, "<none>"), value);
}

// The key is found in any case and then takes the caller's spelling, so FFECHA becomes ffecha. The
// comment, the blank line and the section after it keep their places.
void TestIniFile::writeReplacesInPlaceAndKeepsOtherLines()
{
    IniFile ini;
    ini.SetText("; hecho a mano\r\n[COMMON]\r\nVERSION=2\r\nFFECHA=x\r\n\r\n[PUERTOS]\r\nCOM1=/dev/ttyUSB0\r\n");
    ini.WriteValue("COMMON", "ffecha", "dd\\/mm\\/YYYY");
    QCOMPARE(ini.Text(), QByteArray("; hecho a mano\r\n[COMMON]\r\nVERSION=2\r\nffecha=dd\\/mm\\/YYYY\r\n\r\n"
                                    "[PUERTOS]\r\nCOM1=/dev/ttyUSB0\r\n"));
}

// A new key goes after the last key of its section, ahead of the blank line before [PUERTOS]; a
// new section goes to the end, after a blank line of its own. The input has bare line feeds, and
// Text() gives CRLF throughout.
void TestIniFile::writeAddsKeysAndSections()
{
    IniFile ini;
    ini.SetText("[COMMON]\nVERSION=2\n\n[PUERTOS]\nCOM1=/dev/ttyUSB0\n");
    ini.WriteValue("COMMON", "DELIMITER", "");
    ini.WriteValue("NUEVA", "K", "v");
    QCOMPARE(ini.Text(), QByteArray("[COMMON]\r\nVERSION=2\r\nDELIMITER=\r\n\r\n[PUERTOS]\r\nCOM1=/dev/ttyUSB0\r\n"
                                    "\r\n[NUEVA]\r\nK=v\r\n"));
    // With nothing before it, the first section gets no blank line in front.
    IniFile empty;
    empty.WriteValue("COMMON", "VERSION", "2");
    QCOMPARE(empty.Text(), QByteArray("[COMMON]\r\nVERSION=2\r\n"));
}

void TestIniFile::garbageIsReadWithoutHarm()
{
    QByteArray junk;
    // 131 and 256 have no common factor, so each 256 steps give every byte value once, zero bytes
    // and line ends included.
    for (int i = 0; i < 4096; ++i) junk.append(char((i * 131 + 17) % 256));
    // The tail adds a header without its closing bracket, a line without a key and a section
    // without a name.
    junk += "\n[COMMON\n=x\n[]\nA=1\n";
    IniFile ini;
    ini.SetText(junk);
    ini.WriteValue("COMMON", "VERSION", "2");
    IniFile again;
    again.SetText(ini.Text());
    QCOMPARE(again.ReadValue("COMMON", "VERSION", ""), QByteArray("2"));
}

void TestIniFile::saveIsAtomicAndReportsFailure()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("quento.ini");
    IniFile ini;
    ini.WriteValue("COMMON", "VERSION", "2");
    QVERIFY(ini.Save(path));
    QCOMPARE(TestSupport::ReadFile(path), QByteArray("[COMMON]\r\nVERSION=2\r\n"));
    QString error;
    // The folders on this path do not exist, so the save has to return false and say why in
    // `error`; the save above shows that this argument may be left out.
    QVERIFY(!ini.Save(dir.filePath("no/such/folder/quento.ini"), &error));
    QVERIFY(!error.isEmpty());
}

// A file that opens but fails to read (an input error part way) is not taken for an empty or
// shorter one, which a save would then write back without what it could not read.
void TestIniFile::readErrorIsNotAnEmptyFile()
{
#ifdef Q_OS_WIN
    QSKIP("/proc/self/mem, a file that exists and cannot be read, is Linux's");
#endif
    // Reading a process's memory from address 0 fails with an input error.
    if (!QFileInfo(QStringLiteral("/proc/self/mem")).isReadable()) QSKIP("/proc/self/mem is not available");
    IniFile ini;
    QVERIFY(!ini.Load(QStringLiteral("/proc/self/mem")));
    QString why;
    QVERIFY(!ini.LoadForChange(QStringLiteral("/proc/self/mem"), &why));
    QVERIFY2(why.startsWith(QStringLiteral("No se puede leer /proc/self/mem: ")), qPrintable(why));
    // A file that is not there is an empty one to begin.
    QTemporaryDir dir;
    QVERIFY(ini.LoadForChange(dir.filePath(QStringLiteral("nuevo.ini")), &why));
    QVERIFY(ini.Text().isEmpty());
    ClsCfgFile cfg;
    cfg.Init(QStringLiteral("/proc/self/mem"));
    cfg.LoadCfg();
    // SaveCfg reads the file again before it writes, so it meets the same input error and must
    // refuse.
    QCOMPARE(cfg.SaveCfg(), qint16(-1));
    QVERIFY(!cfg.LastError().isEmpty());
}

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
