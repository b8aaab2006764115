/*
 * Tests two guards: OwnFiles, which tells whether a path leads to one of the program's own files,
 * and InputRules, which judges texts before they are used. For the first, init builds a temporary
 * tree with a start-up folder, a folder beside it and links between them, and cleanup removes it.
 * Paths are then checked by where the system would really take them, not by how they read. The
 * InputRules tests touch no files: each row gives a text and the answer expected.
 */
#include "app/InputRules.h"
#include "app/OwnFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

// Where operator-chosen output may not go, and which texts and addresses the program takes.
class TestInputGuards : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void ownFiles_data();
    void ownFiles();
    void refusalNamesThePath();
    void resolvedAsTheSystemDoes();
    void networkAddresses_data();
    void networkAddresses();
    void printableTexts_data();
    void printableTexts();
    void delimiters_data();
    void delimiters();
    void storableTexts_data();
    void storableTexts();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_start; // the start-up folder, with its separator
};

// Runs before each data row, so every row starts from a fresh tree: inicio is the start-up folder,
// otra a folder beside it. A link added by one test is gone for the next.
void TestInputGuards::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QDir root(m_dir->path());
    root.mkpath("inicio/sub");
    root.mkpath("inicio/lecturas");
    root.mkpath("otra");
    m_start = root.filePath("inicio") + "/";
    for (const char* name : {"quento.qdf", "quento.ini", "quedev.dat", "quento.tar"}) {
        QFile f(m_start + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    // Links an operator could have left lying around.
    QVERIFY(QFile::link(m_start + "quento.qdf", root.filePath("otra/enlace.txt")));
    QVERIFY(QFile::link(m_start + "quento.qdf-wal", root.filePath("otra/colgante.txt"))); // the target is not there yet
    QVERIFY(QFile::link(m_start, root.filePath("otra/carpeta")));
    // A hard link has no target to follow: its own path stays in otra, so the name alone cannot
    // show that it is the registry.
    QVERIFY(::link(QFile::encodeName(m_start + "quedev.dat").constData(),
                   QFile::encodeName(root.filePath("otra/duro.dat")).constData()) == 0);
    QVERIFY(QFile::link(root.filePath("otra/enlace.txt"), root.filePath("otra/cadena.txt")));
    // Links whose ".." the system takes from where they lead, not from where they lie.
    QVERIFY(::symlink("../lecturas", QFile::encodeName(root.filePath("inicio/sub/deep")).constData()) == 0);
    // A relative target counts from the link's own folder: deep leads to inicio/lecturas, and this
    // one climbs from inicio/sub to the temporary folder and into otra.
    QVERIFY(::symlink("../../otra", QFile::encodeName(root.filePath("inicio/sub/afuera")).constData()) == 0);
    // Read from otra: deep leads to inicio/lecturas, the .. after it to inicio, so the link ends
    // at inicio/quento.tar.
    QVERIFY(::symlink("../inicio/sub/deep/../quento.tar", QFile::encodeName(root.filePath("otra/rodeo.txt")).constData()) == 0);
}

void TestInputGuards::cleanup() { m_dir.reset(); }

void TestInputGuards::ownFiles_data()
{
    QTest::addColumn<QString>("path"); // relative to the temporary folder; "@lock" the lock file
    QTest::addColumn<bool>("own");
    QTest::newRow("database") << "inicio/quento.qdf" << true;
    // No file of this name in capitals is made, so the name has to match whatever its case.
    QTest::newRow("database in capitals") << "inicio/QUENTO.QDF" << true;
    QTest::newRow("write-ahead log, not there yet") << "inicio/quento.qdf-wal" << true;
    QTest::newRow("shared memory") << "inicio/quento.qdf-shm" << true;
    QTest::newRow("settings") << "inicio/quento.ini" << true;
    QTest::newRow("registry") << "inicio/quedev.dat" << true;
    QTest::newRow("tag base") << "inicio/quento.tar" << true;
    QTest::newRow("backup, not there yet") << "inicio/backup.txt" << true;
    QTest::newRow("a download journal") << "inicio/descarga-00ab.jnl" << true;
    QTest::newRow("the download lock") << "inicio/quento-descarga.lck" << true;
    QTest::newRow("through ..") << "inicio/sub/../quento.ini" << true;
    QTest::newRow("through .. from another folder") << "otra/../inicio/quedev.dat" << true;
    QTest::newRow("symbolic link to the database") << "otra/enlace.txt" << true;
    QTest::newRow("chain of links") << "otra/cadena.txt" << true;
    QTest::newRow("dangling link to the log") << "otra/colgante.txt" << true;
    QTest::newRow("linked folder") << "otra/carpeta/quento.tar" << true;
    QTest::newRow("hard link to the registry") << "otra/duro.dat" << true;
    // The system goes from deep to inicio/lecturas and then up to inicio. Dropping "deep/.." as
    // text would give inicio/sub/quento.qdf, which is not own.
    QTest::newRow("link, then ..") << "inicio/sub/deep/../quento.qdf" << true;
    QTest::newRow("link, then .., in capitals") << "inicio/sub/deep/../QUENTO.INI" << true;
    QTest::newRow("linked folder, link, then ..") << "otra/carpeta/sub/deep/../quedev.dat" << true;
    QTest::newRow("link to a path with a link and ..") << "otra/rodeo.txt" << true;
    QTest::newRow("lock file") << "@lock" << true;
    QTest::newRow("readings file") << "inicio/lecturas.txt" << false;
    QTest::newRow("own name in another folder") << "otra/quento.qdf" << false;
    QTest::newRow("longer name") << "inicio/quento.qdf.txt" << false;
    QTest::newRow("sub-folder") << "inicio/sub/quento.qdf" << false;
    QTest::newRow("folder that does not exist") << "nada/quento.qdf" << false;
    QTest::newRow("link, then .., into a sub-folder") << "inicio/sub/deep/../sub/quento.qdf" << false;
    // "inicio/sub/afuera/.." reads as inicio/sub but is the temporary folder.
    QTest::newRow("looks own, is elsewhere") << "inicio/sub/afuera/../quento.qdf" << false;
}

void TestInputGuards::ownFiles()
{
    QFETCH(QString, path);
    QFETCH(bool, own);
    // The rows are built before init has made the temporary folder, so they hold relative paths,
    // and only here are these joined to it.
    const QString full = path == "@lock" ? OwnFiles::LockPath(m_start) : QDir(m_dir->path()).filePath(path);
    QCOMPARE(OwnFiles::IsOwnFile(full, m_start), own);
    // The two answers must agree: a refusal text comes back exactly when the file is own.
    QCOMPARE(OwnFiles::RefusalToWrite(full, m_start).isEmpty(), !own);
}

void TestInputGuards::refusalNamesThePath()
{
    QCOMPARE(OwnFiles::RefusalToWrite(m_start + "quento.qdf", m_start),
             QStringLiteral("No se puede escribir en %1quento.qdf: es un archivo propio del programa").arg(m_start));
    // A download into the start-up folder writes its error file there too; that one is not own.
    QVERIFY(OwnFiles::RefusalToDownload(m_start, "lecturas.txt", m_start).isEmpty());
    QVERIFY(!OwnFiles::RefusalToDownload(m_start, "quento.ini", m_start).isEmpty());
    // ERRORES.TXT is the error file a download writes next to its output. Here it leads to the
    // database, so the download is refused though lecturas.txt itself would be fine.
    QVERIFY(QFile::link(m_start + "quento.qdf", m_dir->filePath("otra/ERRORES.TXT")));
    QVERIFY(!OwnFiles::RefusalToDownload(m_dir->filePath("otra/"), "lecturas.txt", m_start).isEmpty());
}

void TestInputGuards::resolvedAsTheSystemDoes()
{
    // Resolve gives real paths, and the temporary folder may itself lie behind a link, so the
    // expected values start from canonical paths. These carry no separator at the end.
    const QString start = QDir(m_start).canonicalPath();
    const QString root = QDir(m_dir->path()).canonicalPath();
    QCOMPARE(OwnFiles::Resolve(m_start + "sub/deep/../quento.qdf"), start + "/quento.qdf");
    QCOMPARE(OwnFiles::Resolve(m_start + "sub/afuera/../quento.qdf"), root + "/quento.qdf");
    QCOMPARE(OwnFiles::Resolve(m_start + "sub/deep/.."), start);
    QCOMPARE(OwnFiles::Resolve(m_start + "sub/deep/"), start + "/lecturas");
    QCOMPARE(OwnFiles::Resolve(m_dir->filePath("otra/cadena.txt")), start + "/quento.qdf");
    // The log does not exist, yet the link is followed to the place where writing would make it.
    QCOMPARE(OwnFiles::Resolve(m_dir->filePath("otra/colgante.txt")), start + "/quento.qdf-wal");
    // Nothing can be made in a folder that is not there: the path stays as it was.
    QCOMPARE(OwnFiles::Resolve(m_start + "nada/../quento.qdf"), m_start + "nada/../quento.qdf");
    // The path to write comes with the answer.
    QString resolved;
    QVERIFY(OwnFiles::RefusalToWrite(m_start + "sub/deep/../lecturas/x.txt", m_start, &resolved).isEmpty());
    QCOMPARE(resolved, start + "/lecturas/x.txt");
    // The same variable still holds the path accepted above, so this shows that a refusal empties
    // it and leaves no stale path to write to.
    QVERIFY(!OwnFiles::RefusalToWrite(m_start + "sub/deep/../quento.ini", m_start, &resolved).isEmpty());
    QCOMPARE(resolved, QString());
}

void TestInputGuards::networkAddresses_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::newRow("IPv4") << QByteArray("10.0.0.5") << true;
    QTest::newRow("IPv6 loopback") << QByteArray("::1") << true;
    QTest::newRow("IPv6") << QByteArray("fe80::1:2") << true;
    QTest::newRow("host name") << QByteArray("reloj-3.planta") << true;
    QTest::newRow("single label") << QByteArray("localhost") << true;
    // Digits and dots would also pass as host-name labels, so a numeric text that is no valid IPv4
    // address must not be taken as a host name. The same goes for 10.0.5 below.
    QTest::newRow("octet above 255") << QByteArray("999.1.1.1") << false;
    QTest::newRow("command after the address") << QByteArray("999.1.1.1; ls") << false;
    QTest::newRow("three octets") << QByteArray("10.0.5") << false;
    QTest::newRow("space inside") << QByteArray("10.0.0.5 x") << false;
    QTest::newRow("label starting with hyphen") << QByteArray("-reloj") << false;
    QTest::newRow("empty label") << QByteArray("a..b") << false;
    QTest::newRow("underscore") << QByteArray("re_loj") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestInputGuards::networkAddresses()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QCOMPARE(InputRules::IsNetworkAddress(text), ok);
}

void TestInputGuards::printableTexts_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    // What Printable returns: each control character becomes one space and the other bytes stay,
    // so the length does not change.
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("plain") << QByteArray("Dep\xf3sito 2") << true << QByteArray("Dep\xf3sito 2");
    QTest::newRow("tab") << QByteArray("a\tb") << false << QByteArray("a b");
    QTest::newRow("line end") << QByteArray("a\nb\r") << false << QByteArray("a b ");
    // Only the escape byte is replaced; the rest of the terminal sequence, [2J, is ordinary text
    // and stays.
    QTest::newRow("escape") << QByteArray("a\x1b[2Jb") << false << QByteArray("a [2Jb");
    QTest::newRow("delete") << QByteArray("a\x7f") << false << QByteArray("a ");
    QTest::newRow("euro sign of Windows-1252") << QByteArray("\x80") << true << QByteArray("\x80");
}

void TestInputGuards::printableTexts()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QFETCH(QByteArray, shown);
    QCOMPARE(InputRules::IsPrintable(text), ok);
    QCOMPARE(InputRules::Printable(text), shown);
}

void TestInputGuards::delimiters_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::newRow("comma") << QByteArray(",") << true;
    QTest::newRow("tab") << QByteArray("\t") << true;
    // No delimiter at all is allowed, and so is a tab, though IsPrintable refuses a tab in a text.
    QTest::newRow("none") << QByteArray() << true;
    QTest::newRow("two characters") << QByteArray(",,") << false;
    QTest::newRow("line end") << QByteArray("\n") << false;
}

void TestInputGuards::delimiters()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QCOMPARE(InputRules::IsDelimiter(text), ok);
}

void TestInputGuards::storableTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes"); // what is stored when taken
    QTest::addColumn<QString>("refusal");
    const QString notStored = QStringLiteral("La descripción tiene caracteres que el programa no puede guardar");
    const QString control =
        QStringLiteral("La descripción no admite tabuladores, fines de línea ni otros caracteres de control");
    // The literal is split because the a after \xed is a hexadecimal digit and would be read as
    // part of the escape.
    QTest::newRow("plain") << "Portería 2" << QByteArray("Porter\xed" "a 2") << "";
    QTest::newRow("euro and curly quotes") << "\u20ac \u201cx\u201d" << QByteArray("\x80 \x93" "x\x94") << "";
    QTest::newRow("empty") << "" << QByteArray() << "";
    QTest::newRow("a check mark") << "ok \u2713" << QByteArray() << notStored;
    QTest::newRow("Cyrillic") << "\u0416" << QByteArray() << notStored;
    // Windows-1252 has a code for the tab, so it could be stored; it is refused as a control
    // character, with its own message.
    QTest::newRow("a tab") << "a\tb" << QByteArray() << control;
    QTest::newRow("a line end") << "a\nb" << QByteArray() << control;
    QTest::newRow("DEL") << "a\x7f" << QByteArray() << control;
}

void TestInputGuards::storableTexts()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, refusal);
    QByteArray got;
    QCOMPARE(InputRules::StorableText(QStringLiteral("La descripción"), text, &got), refusal);
    // For refused texts the bytes column is only a filler, so the output is not compared.
    if (refusal.isEmpty()) QCOMPARE(got, bytes);
}

QTEST_GUILESS_MAIN(TestInputGuards)
#include "tst_inputguards.moc"
