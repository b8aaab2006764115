/*
 * Exercises ClsCfgFile, the holder of the quento.ini settings, by writing real files into a
 * temporary folder, loading them and comparing either its fields or the exact bytes that SaveCfg
 * leaves. Most cases go through load(), which writes the text, hands the path to Init and calls
 * LoadCfg; the path it returns lets the case read the file back after a save. Where a second
 * reader or a competing program is needed, another ClsCfgFile is opened on the same path. The
 * folder in m_dir is renewed before each case, so nothing on disk passes from one row to the next.
 */
#include "config/ClsCfgFile.h"

#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using TestSupport::ReadFile;
using TestSupport::WriteFile;

class TestClsCfgFile : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void missingFileGivesFreshValuesAndSavesElevenKeys();
    void readDefaultsForMissingKeys();
    // A slot whose name ends in _data is no case of its own: QtTest calls it first to fill a
    // table, then runs the slot of the same name once for each row.
    void versionZeroOrWorseIgnoresTheFile_data();
    void versionZeroOrWorseIgnoresTheFile();
    void delimiterWords_data();
    void delimiterWords();
    void unusableNumbersTakeFreshValues_data();
    void unusableNumbersTakeFreshValues();
    void valuesAreNotRangeChecked();
    void saveKeepsOtherSectionsAndFormatBytes();
    void saveFailureIsReported();
    void byteOrderMarkIsNoPartOfTheFirstSection();
    void serialPortMap();
    void serialPortMapIsSaved();
    void databaseSettings_data();
    void databaseSettings();
    void databaseSettingsAreSavedAsWritten();
    void spreadsheetSeparator_data();
    void spreadsheetSeparator();
    void saveKeepsWhatAnotherProgramSaved_data();
    void saveKeepsWhatAnotherProgramSaved();
    void laterSelectionElsewhereIsNotOverwritten_data();
    void laterSelectionElsewhereIsNotOverwritten();
    void unreadableFileIsNotReplaced();

private:
    QString load(const QByteArray& text, ClsCfgFile& cfg);
    std::unique_ptr<QTemporaryDir> m_dir;
};

// QtTest calls this before each test function and, where there is a data table, before each row.
// Assigning the new folder destroys the previous QTemporaryDir, which removes its directory, so a
// quento.ini saved by one row cannot be found by the next.
void TestClsCfgFile::init() { m_dir = std::make_unique<QTemporaryDir>(); }

// The path is the same for each call within a case, so a second call, as in the round trips
// through `again`, targets the file that the first one used. LoadCfg's result is dropped here; a
// case that wants to check it has to call LoadCfg itself.
QString TestClsCfgFile::load(const QByteArray& text, ClsCfgFile& cfg)
{
    const QString path = m_dir->filePath("quento.ini");
    WriteFile(path, text);
    // The path has to go in first: LoadCfg and SaveCfg take no argument and work on the file named
    // here.
    cfg.Init(path);
    cfg.LoadCfg();
    return path;
}

// A path with no file behind it is not an error: LoadCfg returns 0 and the fields hold their fresh
// values. The separator is empty in this state, whereas a versioned file that merely lacks the key
// gives a comma, as readDefaultsForMissingKeys shows.
void TestClsCfgFile::missingFileGivesFreshValuesAndSavesElevenKeys()
{
    ClsCfgFile cfg;
    const QString path = m_dir->filePath("quento.ini");
    cfg.Init(path);
    QCOMPARE(cfg.LoadCfg(), qint16(0));
    QCOMPARE(cfg.Version, qint16(2));
    // The doubled backslashes are single ones in memory, so the value is dd\/mm\/YYYY. The file
    // must show the same characters, with no escaping added on the way out.
    QCOMPARE(cfg.FormatoFecha, QByteArray("dd\\/mm\\/YYYY"));
    QCOMPARE(cfg.RelojActivo, qint16(1));
    QCOMPARE(cfg.Longtag, qint16(4));
    QCOMPARE(cfg.TimeOut, qint16(1));
    QCOMPARE(cfg.TimeOutModem, qint16(45));
    QCOMPARE(cfg.Delimitador, QByteArray());
    // Loading must not create the file. This has to be asked before SaveCfg, since afterwards the
    // file is there.
    QVERIFY(!QFile::exists(path));
    QCOMPARE(cfg.SaveCfg(), qint16(0));
    // The whole file is compared, which fixes the order of the keys and the CRLF line ends. It
    // also shows that the other sections (ports, database, spreadsheet, hours) are not written
    // while their settings hold the defaults. A key added to [COMMON] changes this text.
    QCOMPARE(ReadFile(path), QByteArray("[COMMON]\r\nVERSION=2\r\nFFECHA=dd\\/mm\\/YYYY\r\nRELOJACTIVO=1\r\n"
                                        "LONGTOUCH=4\r\nTIMEOUT=1\r\nTIMEOUTMODEM=45\r\nBACKUP=0\r\nMODOVIRTUAL=0\r\n"
                                        "MODOLEGAJO=0\r\nELIMINARDUPLICADOS=0\r\nDELIMITER=\r\n"));
    // A second object holds none of the first one's changes, so what it shows came from the saved
    // file. DELIMITER is present there with nothing after the equals sign, and the comma meant for
    // an absent key must not take its place.
    ClsCfgFile again;
    again.Init(path);
    again.LoadCfg();
    QCOMPARE(again.Delimitador, QByteArray()); // an empty value reads back as no separator
}

// With a VERSION above 0 the file counts, and each absent key takes its own default for reading.
// TIMEOUT=7 shows that a key which is present is still read beside the defaulted ones.
void TestClsCfgFile::readDefaultsForMissingKeys()
{
    ClsCfgFile cfg;
    load("[COMMON]\nVERSION=2\nTIMEOUT=7\n", cfg);
    QCOMPARE(cfg.Delimitador, QByteArray(","));
    QCOMPARE(cfg.Longtag, qint16(4)); // not 0: that would cut every tag to nothing
    QCOMPARE(cfg.TimeOut, qint16(7));
    QCOMPARE(cfg.TimeOutModem, qint16(45));
}

// Each row is one VERSION line, or none, to be set between the [COMMON] header and keys that are
// usable, so the version is all that differs between the rows.
void TestClsCfgFile::versionZeroOrWorseIgnoresTheFile_data()
{
    QTest::addColumn<QByteArray>("version");
    QTest::newRow("zero") << QByteArray("VERSION=0\n");
    QTest::newRow("negative") << QByteArray("VERSION=-3\n");
    QTest::newRow("missing") << QByteArray("");
    QTest::newRow("not a number") << QByteArray("VERSION=dos\n");
}

// TIMEOUT=9, DELIMITER=; and LONGTOUCH=6 would all be accepted under a good version, so finding 1,
// an empty separator and 4 shows that the section was passed over whole. The empty separator also
// tells this state from a file with the key absent, which would give a comma.
void TestClsCfgFile::versionZeroOrWorseIgnoresTheFile()
{
    QFETCH(QByteArray, version);
    ClsCfgFile cfg;
    load("[COMMON]\n" + version + "TIMEOUT=9\nDELIMITER=;\nLONGTOUCH=6\n", cfg);
    QCOMPARE(cfg.TimeOut, qint16(1));
    QCOMPARE(cfg.Longtag, qint16(4));
    QCOMPARE(cfg.Delimitador, QByteArray());
}

// `stored` is the text in the file, `held` the separator in memory and `saved` the text written
// back. TAB and SP stand as words because blanks around a value are dropped on reading, so a bare
// space after the equals sign would come back as nothing.
void TestClsCfgFile::delimiterWords_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("held");
    QTest::addColumn<QByteArray>("saved");
    QTest::newRow("TAB") << QByteArray("TAB") << QByteArray("\t") << QByteArray("TAB");
    QTest::newRow("SP") << QByteArray("SP") << QByteArray(" ") << QByteArray("SP");
    QTest::newRow("semicolon") << QByteArray(";") << QByteArray(";") << QByteArray(";");
    QTest::newRow("empty") << QByteArray("") << QByteArray("") << QByteArray("");
    // A delimiter is one character: longer texts would be repeated in every line written.
    QTest::newRow("tab lower-case is not a delimiter") << QByteArray("tab") << QByteArray(",") << QByteArray(",");
    // The refused text does not survive a save either: the comma that replaced it in memory is
    // what goes into the file.
    QTest::newRow("very long") << QByteArray(100000, 'x') << QByteArray(",") << QByteArray(",");
}

void TestClsCfgFile::delimiterWords()
{
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, held);
    QFETCH(QByteArray, saved);
    ClsCfgFile cfg;
    const QString path = load("[COMMON]\nVERSION=2\nDELIMITER=" + stored + "\n", cfg);
    QCOMPARE(cfg.Delimitador, held);
    cfg.SaveCfg();
    // The line ends on both sides make this a match of the whole line. Without the last one the
    // empty row would pass for any separator, since every DELIMITER line begins with the same
    // text.
    QVERIFY(ReadFile(path).contains("\r\nDELIMITER=" + saved + "\r\n"));
}

// None of these is a whole number that fits qint16: 40000 is above 32767, 2.5 has a fraction, and
// 12abc must not be read as 12.
void TestClsCfgFile::unusableNumbersTakeFreshValues_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("letters") << QByteArray("abc");
    QTest::newRow("digits then letters") << QByteArray("12abc");
    QTest::newRow("too large") << QByteArray("40000");
    QTest::newRow("decimal") << QByteArray("2.5");
    QTest::newRow("empty") << QByteArray("");
}

// The same text goes into three keys whose fresh values differ (45, 4 and 1), so a fall back to 0
// or to one shared default would be seen. VERSION stays good on purpose of the check: with a bad
// one the file would be ignored and the same numbers would appear for another reason.
void TestClsCfgFile::unusableNumbersTakeFreshValues()
{
    QFETCH(QByteArray, value);
    ClsCfgFile cfg;
    load("[COMMON]\nVERSION=2\nTIMEOUTMODEM=" + value + "\nLONGTOUCH=" + value + "\nRELOJACTIVO=" + value + "\n",
         cfg);
    QCOMPARE(cfg.TimeOutModem, qint16(45));
    QCOMPARE(cfg.Longtag, qint16(4));
    QCOMPARE(cfg.RelojActivo, qint16(1));
}

// The other side of unusableNumbersTakeFreshValues: a number that fits qint16 is taken as it
// stands. LONGTOUCH=0 therefore stays 0 and does not become the 4 that an absent or unreadable
// value gives, so code that needs limits must apply them itself.
void TestClsCfgFile::valuesAreNotRangeChecked()
{
    ClsCfgFile cfg;
    load("[COMMON]\nVERSION=2\nTIMEOUT=90\nLONGTOUCH=0\nRELOJACTIVO=250\n", cfg);
    QCOMPARE(cfg.TimeOut, qint16(90));
    QCOMPARE(cfg.Longtag, qint16(0));
    QCOMPARE(cfg.RelojActivo, qint16(250));
}

// A save edits the text that is there and does not write it anew. [PUERTOS] stays ahead of
// [COMMON], the key EXTRA, which has no field checked here, is kept, and only the two changed
// fields get new values.
void TestClsCfgFile::saveKeepsOtherSectionsAndFormatBytes()
{
    ClsCfgFile cfg;
    const QString path = load("[PUERTOS]\r\nCOM3=/dev/ttyUSB1\r\n[COMMON]\r\nVERSION=2\r\nFFECHA=YYYY\\/mm\\/dd\r\n"
                              "EXTRA=conservar\r\n",
                              cfg);
    cfg.RelojActivo = 12;
    cfg.Delimitador = " ";
    QCOMPARE(cfg.SaveCfg(), qint16(0));
    const QByteArray text = ReadFile(path);
    QVERIFY(text.startsWith("[PUERTOS]\r\nCOM3=/dev/ttyUSB1\r\n"));
    QVERIFY(text.contains("\r\nFFECHA=YYYY\\/mm\\/dd\r\n"));
    QVERIFY(text.contains("\r\nEXTRA=conservar\r\n"));
    QVERIFY(text.contains("\r\nRELOJACTIVO=12\r\n"));
    QVERIFY(text.contains("\r\nDELIMITER=SP\r\n"));
}

// Neither Init nor LoadCfg raises for a folder that does not exist; the failure comes out at
// SaveCfg, as -1 with a text in LastError.
void TestClsCfgFile::saveFailureIsReported()
{
    ClsCfgFile cfg;
    cfg.Init(m_dir->filePath("missing-folder/quento.ini"));
    cfg.LoadCfg();
    QCOMPARE(cfg.SaveCfg(), qint16(-1));
    QVERIFY(!cfg.LastError().isEmpty());
}

// A device can be asked for by number or by COM name, and com12 in the file answers to COM12.
// There is no [COMMON] section here and so no VERSION, yet the ports are read: the rule that
// ignores an unversioned file does not reach this section.
void TestClsCfgFile::serialPortMap()
{
    ClsCfgFile cfg;
    load("[PUERTOS]\nCOM1=/dev/ttyUSB0\ncom12=/dev/pts/7\nBAD=x\n", cfg);
    QCOMPARE(cfg.SerialDevice(1), QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(cfg.SerialDevice(QByteArray("COM12")), QStringLiteral("/dev/pts/7"));
#ifndef Q_OS_WIN
    // COM3 is not in the section, so the name falls back to the system's own numbering. That
    // begins at 0 on Linux, which makes the third port ttyS2.
    QCOMPARE(cfg.SerialDevice(QByteArray("COM3")), QStringLiteral("/dev/ttyS2"));
#endif
}

// SetSerialPorts takes the whole map, not a change to it, so a port left out of the map is removed
// from the file by the next save.
void TestClsCfgFile::serialPortMapIsSaved()
{
    ClsCfgFile cfg;
    const QString path = load("[PUERTOS]\r\ncom1=/dev/ttyUSB0\r\nCOM2=/dev/ttyUSB1\r\nNOTA=a mano\r\n"
                              "[COMMON]\r\nVERSION=2\r\n",
                              cfg);
    QMap<int, QString> ports = cfg.SerialPorts();
    // NOTA is a key of the same section but no COM name, so it does not count as a port.
    QCOMPARE(ports.size(), 2);
    ports.remove(2);
    ports.insert(5, QStringLiteral("/dev/pts/3"));
    cfg.SetSerialPorts(ports);
    QCOMPARE(cfg.SaveCfg(), qint16(0));
    const QByteArray text = ReadFile(path);
    // The unchanged key keeps its spelling, the dropped one is gone, other keys stay.
    QVERIFY(text.startsWith("[PUERTOS]\r\ncom1=/dev/ttyUSB0\r\nNOTA=a mano\r\nCOM5=/dev/pts/3\r\n"));
    ClsCfgFile again;
    load(text, again);
    QCOMPARE(again.SerialPorts(), ports);
    QCOMPARE(again.SerialDevice(5), QStringLiteral("/dev/pts/3"));
}

// An engine name that is not recognised gives UsesServer() false, just as SQLite does. Only
// KnownEngine() tells a slip in MOTOR from a deliberate choice of the file, which is why `known`
// has a column of its own.
void TestClsCfgFile::databaseSettings_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("server");
    QTest::addColumn<bool>("known");
    QTest::addColumn<QByteArray>("port");
    QTest::addColumn<QByteArray>("ssl");
    QTest::newRow("no section: the file") << QByteArray("[COMMON]\nVERSION=2\n") << false << true << QByteArray("5432")
                                         << QByteArray("prefer");
    // The lower-case section and key, the blanks about the equals sign and the one after the
    // engine's name must all be passed over for the name to match.
    QTest::newRow("server, any case") << QByteArray("[COMMON]\nVERSION=2\n[base]\nmotor = PostgreSQL \nPUERTO=6543\n"
                                                    "SSL=require\n")
                                      << true << true << QByteArray("6543") << QByteArray("require");
    // The database's place is not one of the settings that an unversioned file loses.
    QTest::newRow("server, version 0") << QByteArray("[COMMON]\nVERSION=0\n[BASE]\nMOTOR=postgresql\n") << true << true
                                       << QByteArray("5432") << QByteArray("prefer");
    QTest::newRow("sqlite named") << QByteArray("[BASE]\nMOTOR=SQLite\n") << false << true << QByteArray("5432")
                                  << QByteArray("prefer");
    QTest::newRow("unknown engine") << QByteArray("[BASE]\nMOTOR=mysql\n") << false << false << QByteArray("5432")
                                    << QByteArray("prefer");
}

void TestClsCfgFile::databaseSettings()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, server);
    QFETCH(bool, known);
    QFETCH(QByteArray, port);
    QFETCH(QByteArray, ssl);
    ClsCfgFile cfg;
    load(text, cfg);
    QCOMPARE(cfg.UsesServer(), server);
    QCOMPARE(cfg.KnownEngine(), known);
    QCOMPARE(cfg.Puerto, port);
    QCOMPARE(cfg.Ssl, ssl);
}

// Two saves are compared. The first follows no change at all and must leave the section alone,
// although Puerto and Ssl hold defaults by then. The second follows three changes and must write
// them, adding the PUERTO and SSL lines that were absent.
void TestClsCfgFile::databaseSettingsAreSavedAsWritten()
{
    ClsCfgFile cfg;
    // The bytes fa and f1 here are not valid UTF-8, so a pass through the wrong encoding would
    // spoil them. The literal is split because a hex escape swallows every hex digit after it, and
    // the e of "ez" would become part of \xf1.
    const QByteArray base = "[BASE]\r\nMOTOR=postgresql\r\nSERVIDOR=db.oficina\r\nNOMBRE=quento central\r\n"
                            "USUARIO=n\xfa\xf1" "ez\r\n";
    const QString path = load("[COMMON]\r\nVERSION=2\r\n" + base, cfg);
    QCOMPARE(cfg.Servidor, QByteArray("db.oficina"));
    QCOMPARE(cfg.Nombre, QByteArray("quento central"));
    QCOMPARE(cfg.Usuario, QByteArray("n\xfa\xf1" "ez"));
    QCOMPARE(cfg.SaveCfg(), qint16(0));
    // Unchanged values stay byte for byte; defaults the file never had are not added.
    QByteArray text = ReadFile(path);
    QVERIFY2(text.contains(base), text.constData());
    QVERIFY(!text.contains("PUERTO") && !text.contains("SSL"));
    cfg.Puerto = "6000";
    cfg.Ssl = "verify-full";
    cfg.Motor = "sqlite";
    QCOMPARE(cfg.SaveCfg(), qint16(0));
    text = ReadFile(path);
    QVERIFY2(text.contains("\r\nMOTOR=sqlite\r\n") && text.contains("\r\nPUERTO=6000\r\n") &&
                 text.contains("\r\nSSL=verify-full\r\n"),
             text.constData());
    // The password is never among the settings.
    QVERIFY(!text.toUpper().contains("CLAVE") && !text.toUpper().contains("PASSWORD"));
    ClsCfgFile again;
    load(text, again);
    QCOMPARE(again.Puerto, QByteArray("6000"));
    // Only MOTOR was switched back; the server's name, database and user were not touched, and
    // UsesServer() must still answer false.
    QVERIFY(!again.UsesServer());
}

// A null QByteArray and an empty one differ in this table: the test asks isNull() of `written` to
// expect no section at all. A row without a section therefore needs QByteArray(), not an empty
// literal.
void TestClsCfgFile::spreadsheetSeparator_data()
{
    QTest::addColumn<QByteArray>("stored"); // null: no [PLANILLA] section
    QTest::addColumn<char>("separator");
    QTest::addColumn<char>("chosen");         // what the operator sets before saving
    QTest::addColumn<QByteArray>("written");  // the file's section afterwards; null: none
    QTest::newRow("none: semicolon, nothing written") << QByteArray() << ';' << ';' << QByteArray();
    QTest::newRow("none, comma chosen") << QByteArray() << ';' << ',' << QByteArray("[PLANILLA]\r\nSEPARADOR=,\r\n");
    QTest::newRow("comma kept as written") << QByteArray("[PLANILLA]\r\nSEPARADOR=,\r\n") << ',' << ','
                                           << QByteArray("[PLANILLA]\r\nSEPARADOR=,\r\n");
    // Where `chosen` equals `separator` nothing has changed, so the section must come back byte
    // for byte, here with its lower-case names and the blanks about the equals sign.
    QTest::newRow("tab, any case") << QByteArray("[planilla]\r\nseparador = tab\r\n") << '\t' << '\t'
                                   << QByteArray("[planilla]\r\nseparador = tab\r\n");
    QTest::newRow("tab chosen is written TAB") << QByteArray("[PLANILLA]\r\nSEPARADOR=;\r\n") << ';' << '\t'
                                               << QByteArray("[PLANILLA]\r\nSEPARADOR=TAB\r\n");
    // Anything else reads as the default, and stays in the file until another is chosen.
    QTest::newRow("unusable value") << QByteArray("[PLANILLA]\r\nSEPARADOR=|\r\n") << ';' << ';'
                                    << QByteArray("[PLANILLA]\r\nSEPARADOR=|\r\n");
}

void TestClsCfgFile::spreadsheetSeparator()
{
    QFETCH(QByteArray, stored);
    QFETCH(char, separator);
    QFETCH(char, chosen);
    QFETCH(QByteArray, written);
    ClsCfgFile cfg;
    const QByteArray common = "[COMMON]\r\nVERSION=2\r\nDELIMITER=TAB\r\n";
    const QString path = load(common + stored, cfg);
    QCOMPARE(cfg.SeparadorPlanilla, separator);
    QCOMPARE(cfg.Delimitador, QByteArray("\t")); // the readings files' delimiter is a setting of its own
    cfg.SeparadorPlanilla = chosen;
    QCOMPARE(cfg.SaveCfg(), qint16(0));
    const QByteArray text = ReadFile(path);
    // Upper-casing the text catches the section in any spelling. Where one is expected it must
    // close the file, because the stored text follows [COMMON] and a section that is new goes
    // last.
    if (written.isNull()) QVERIFY2(!text.toUpper().contains("PLANILLA"), text.constData());
    else QVERIFY2(text.endsWith(written), text.constData());
    ClsCfgFile again;
    load(text, again);
    // This holds for the unusable value too: the file still says |, and that reads once more as
    // the semicolon that was chosen.
    QCOMPARE(again.SeparadorPlanilla, chosen);
}


// The three bytes EF BB BF stand before the first header. Taken as part of it, they would hide
// [COMMON], and DELIMITER and BACKUP would not be read. On saving they must stay in front, and the
// count of 1 shows that no second [COMMON] was added for want of finding the first.
void TestClsCfgFile::byteOrderMarkIsNoPartOfTheFirstSection()
{
    ClsCfgFile cfg;
    const QString path = load("\xEF\xBB\xBF[COMMON]\r\nVERSION=2\r\nDELIMITER=;\r\nBACKUP=1\r\n", cfg);
    QCOMPARE(cfg.Delimitador, QByteArray(";"));
    QCOMPARE(cfg.Backup, qint16(1));
    cfg.RelojActivo = 3;
    QCOMPARE(cfg.SaveCfg(), qint16(0));
    const QByteArray text = ReadFile(path);
    QVERIFY2(text.startsWith("\xEF\xBB\xBF[COMMON]\r\n"), text.constData());
    QCOMPARE(text.count("[COMMON]"), 1);
    QVERIFY(text.contains("\r\nRELOJACTIVO=3\r\n"));
}

// Another program (a scheduled quento-cli) saves the file between this one's load and save:
// what it changed stays unless this one changed the same setting.
void TestClsCfgFile::saveKeepsWhatAnotherProgramSaved_data()
{
    QTest::addColumn<QString>("theirs"); // the setting another program changes: KEY=value
    QTest::addColumn<QString>("mine");   // the setting changed here, or empty
    // These are lines that the file must hold at the end, not the whole file; a line left out of
    // the list is not checked.
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("their selection, nothing changed here")
        << "RELOJACTIVO=5" << "" << QStringList{"RELOJACTIVO=5", "TIMEOUT=1"};
    QTest::newRow("their selection, my time-out")
        << "RELOJACTIVO=5" << "TIMEOUT=9" << QStringList{"RELOJACTIVO=5", "TIMEOUT=9"};
    QTest::newRow("their time-out, my selection")
        << "TIMEOUT=7" << "RELOJACTIVO=3" << QStringList{"RELOJACTIVO=3", "TIMEOUT=7"};
    QTest::newRow("both changed the selection: mine is later")
        << "RELOJACTIVO=5" << "RELOJACTIVO=3" << QStringList{"RELOJACTIVO=3"};
    QTest::newRow("their port, my engine")
        << "COM4=/dev/ttyUSB4" << "MOTOR=postgresql" << QStringList{"COM4=/dev/ttyUSB4", "MOTOR=postgresql"};
    QTest::newRow("their engine, my selection")
        << "MOTOR=postgresql" << "RELOJACTIVO=3" << QStringList{"MOTOR=postgresql", "RELOJACTIVO=3"};
}

// Both objects load the same file, `other` saves first and cfg saves last. cfg has to tell its own
// changes from values that have merely grown old: in the first row it still holds the 1 it loaded,
// and writing that back would undo the 5 saved meanwhile.
void TestClsCfgFile::saveKeepsWhatAnotherProgramSaved()
{
    QFETCH(QString, theirs);
    QFETCH(QString, mine);
    QFETCH(QStringList, expected);
    ClsCfgFile cfg;
    const QString path = load("[COMMON]\r\nVERSION=2\r\nRELOJACTIVO=1\r\nTIMEOUT=1\r\n", cfg);

    // Turns KEY=value into a change of the matching field. A key that is not named below changes
    // nothing, so a row with a new key needs a line here as well.
    const auto change = [](ClsCfgFile& c, const QString& setting) {
        const QString key = setting.section(QLatin1Char('='), 0, 0);
        const QString value = setting.section(QLatin1Char('='), 1);
        if (key == QLatin1String("RELOJACTIVO")) c.RelojActivo = qint16(value.toInt());
        if (key == QLatin1String("TIMEOUT")) c.TimeOut = qint16(value.toInt());
        if (key == QLatin1String("MOTOR")) c.Motor = value.toLatin1();
        // The file of this case begins with no ports, so replacing the whole map amounts to adding
        // COM4.
        if (key == QLatin1String("COM4")) c.SetSerialPorts({{4, value}});
    };
    ClsCfgFile other;
    other.Init(path);
    other.LoadCfg();
    change(other, theirs);
    QCOMPARE(other.SaveCfg(), qint16(0));

    if (!mine.isEmpty()) change(cfg, mine);
    // The save merges and also brings cfg up to date: in the first row its RelojActivo must go
    // from the 1 it loaded to the 5 of the other program, which the comparisons with `again`
    // check.
    QCOMPARE(cfg.SaveCfg(), qint16(0));
    ClsCfgFile again;
    again.Init(path);
    again.LoadCfg();
    for (const QString& setting : expected) {
        const QByteArray line = "\r\n" + setting.toLatin1() + "\r\n";
        QVERIFY2(ReadFile(path).contains(line), qPrintable(setting + QLatin1String(" in\n") + ReadFile(path)));
    }
    // What was saved is what this object now holds.
    QCOMPARE(cfg.RelojActivo, again.RelojActivo);
    QCOMPARE(cfg.TimeOut, again.TimeOut);
    QCOMPARE(cfg.Motor, again.Motor);
    QCOMPARE(cfg.SerialPorts(), again.SerialPorts());
}

// The desktop reads the file again when another program saved it, keeping its own selection
// on screen; at its exit the file keeps whichever selection was made last.
void TestClsCfgFile::laterSelectionElsewhereIsNotOverwritten_data()
{
    QTest::addColumn<int>("mineBefore"); // selected here before the other program saved; 0: none
    QTest::addColumn<int>("mineAfter");  // selected here after it; 0: none
    QTest::addColumn<int>("expected");
    // The 3 was never saved, and the 5 was saved after it was chosen, so the 5 is the later
    // selection and stays in the file.
    QTest::newRow("selected here, then elsewhere") << 3 << 0 << 5;
    QTest::newRow("selected elsewhere only") << 0 << 0 << 5;
    QTest::newRow("selected elsewhere, then here") << 3 << 4 << 4;
}

// In the first row cfg holds 3 while the file holds 5. Both reloads leave the 3 in the field, the
// second one brings TimeOut to 8, and the save then leaves 5 in the file. In the last row the 4
// set after the reloads differs from the 3 kept on screen, so it counts as a new selection and is
// written.
void TestClsCfgFile::laterSelectionElsewhereIsNotOverwritten()
{
    QFETCH(int, mineBefore);
    QFETCH(int, mineAfter);
    QFETCH(int, expected);
    ClsCfgFile cfg;
    const QString path = load("[COMMON]\r\nVERSION=2\r\nRELOJACTIVO=1\r\nTIMEOUT=1\r\n", cfg);
    if (mineBefore) cfg.RelojActivo = qint16(mineBefore);
    ClsCfgFile other;
    other.Init(path);
    other.LoadCfg();
    other.RelojActivo = 5;
    QCOMPARE(other.SaveCfg(), qint16(0));

    // Taken from the field because it depends on the row: 3 where a selection was made here,
    // otherwise the 1 from the file.
    const qint16 shown = cfg.RelojActivo;
    cfg.LoadCfgKeepingSelection();
    QCOMPARE(cfg.RelojActivo, shown);
    // A later change of another key elsewhere does not make the old selection new again.
    other.TimeOut = 8;
    QCOMPARE(other.SaveCfg(), qint16(0));
    cfg.LoadCfgKeepingSelection();
    QCOMPARE(cfg.TimeOut, qint16(8));
    if (mineAfter) cfg.RelojActivo = qint16(mineAfter);
    QCOMPARE(cfg.SaveCfg(), qint16(0));
    QVERIFY2(ReadFile(path).contains("\r\nRELOJACTIVO=" + QByteArray::number(expected) + "\r\n"),
             ReadFile(path).constData());
}

// The file loses its read permission after it was loaded. A save reads the file again to keep what
// others wrote, so it must give up when that reading fails; going on from an empty text would lose
// the [OTRA] section.
void TestClsCfgFile::unreadableFileIsNotReplaced()
{
#ifdef Q_OS_WIN
    QSKIP("Windows files have no owner permission bits to take reading away with");
#else
    if (::geteuid() == 0) QSKIP("root reads any file");
#endif
    ClsCfgFile cfg;
    const QByteArray text = "[COMMON]\r\nVERSION=2\r\n[OTRA]\r\nCLAVE=valor\r\n";
    const QString path = load(text, cfg);
    QFile::setPermissions(path, QFile::WriteOwner);
    // The result is kept and the permissions are given back before anything is checked, because a
    // failing check returns at once and ReadFile needs to read the file.
    const qint16 result = cfg.SaveCfg();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    QCOMPARE(result, qint16(-1));
    QVERIFY(!cfg.LastError().isEmpty());
    QCOMPARE(ReadFile(path), text);
}

// The case needs no windows, so the main function made here sets up a QCoreApplication only. The
// .moc include must follow because a class with Q_OBJECT is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestClsCfgFile)
#include "tst_clscfgfile.moc"
