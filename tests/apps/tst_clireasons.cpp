/*
 * Puts faults into a working installation and checks that quento-cli stops with exit code 1 and
 * names the real cause on standard error. The faults are a broken quento.ini, a full disk, a
 * report target that cannot be written and a database that refuses an insert. The program runs
 * through a CliRunner folder built anew in the test, so no fault reaches the next one; the
 * download lock is instead called directly in this process. Tests that need a small disk skip
 * themselves where it cannot be mounted.
 */
#include "CliRunner.h"
#include "SmallDisk.h"
#include "StoredReading.h"
#include "TestSupport.h"
#include "readings/DownloadLock.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// Faults of the installation and of the disk are told by their real cause, and a fault of
// the installation does not count as a failed login.
class TestCliReasons : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with its rows by the _data suffix, so the two must be renamed together.
    void configurationFaultsDoNotLockOut_data();
    void configurationFaultsDoNotLockOut();
    void fullDiskAtOpen();
    void reportTargetFaults_data();
    void reportTargetFaults();
    void downloadLockOnAFullDisk();
    void downloadAuditRefusalTellsTheCause();
};

namespace {
const QString kAgain = QStringLiteral("bórrela y fíjela de nuevo con quento-cli clave-inicial");

// A null hash removes the whole line with its line end, while an empty but non-null one would
// leave "CLAVEINICIAL=" behind. Latin-1 maps each byte to one character and back, so the rest of
// the file keeps its bytes. The dollar signs of a hash go in literally, since only backslash
// references are special in the replacement.
QByteArray withInitialHash(QByteArray ini, const QByteArray& hash)
{
    static const QRegularExpression line(QStringLiteral("CLAVEINICIAL=[^\\r\\n]*\\r?\\n?"));
    const QString text = QString::fromLatin1(ini).replace(
        line, hash.isNull() ? QString() : QStringLiteral("CLAVEINICIAL=") + QString::fromLatin1(hash) + "\r\n");
    return text.toLatin1();
}

// Gives an empty array when there is no such line, which the caller's prefix check catches.
QByteArray storedHash(const QByteArray& ini)
{
    static const QRegularExpression line(QStringLiteral("CLAVEINICIAL=([^\\r\\n]*)"));
    return line.match(QString::fromLatin1(ini)).captured(1).toLatin1();
}
} // namespace

void TestCliReasons::configurationFaultsDoNotLockOut_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message"); // %1: where the initial password is kept, %2: quento.ini

    const QString damaged = QStringLiteral("La clave inicial del administrador (%1) está dañada; ") + kAgain;
    QTest::newRow("clave inicial dañada") << "roto" << damaged;
    QTest::newRow("clave inicial cortada") << "cortada" << damaged;
    QTest::newRow("clave inicial de otro formato") << "md5" << damaged;
    QTest::newRow("costo Argon2 desmedido")
        << "costo" << QStringLiteral("La clave inicial del administrador (%1) pide un cálculo desmedido de memoria o de "
                                     "tiempo; ") + kAgain;
    QTest::newRow("sin clave inicial")
        << "sin clave" << QStringLiteral("Falta la clave inicial del administrador (%1); fíjela con quento-cli clave-inicial");
    QTest::newRow("quento.ini es una carpeta")
        << "carpeta" << QStringLiteral("No se puede leer la configuración %2: es una carpeta");
}

void TestCliReasons::configurationFaultsDoNotLockOut()
{
    QFETCH(QString, fault);
    QFETCH(QString, message);
    CliRunner cli;
    QVERIFY(cli.Ready());
    const QString iniPath = cli.Path("quento.ini");
    const QByteArray good = TestSupport::ReadFile(iniPath);
    const QByteArray hash = storedHash(good);
    QVERIFY(hash.startsWith("$argon2id$"));

    QByteArray bad;
    if (fault == "roto") bad = withInitialHash(good, "$argon2id$v=19$m=65536,t=2,p=1$roto");
    if (fault == "cortada") bad = withInitialHash(good, hash.left(hash.size() - 12));
    if (fault == "md5") bad = withInitialHash(good, "5f4dcc3b5aa765d61d8327deb882cf99");
    // Only the two cost numbers change; salt and digest stay. Both still fit in 32 bits, so the
    // row tests the size of the cost and not a number that cannot be parsed: m counts KiB, and
    // 4194304000 of them are 4000 GiB.
    if (fault == "costo")
        bad = withInitialHash(good, QString::fromLatin1(hash)
                                        .replace(QRegularExpression("m=[0-9]+,t=[0-9]+"), "m=4194304000,t=4000000000")
                                        .toLatin1());
    if (fault == "sin clave") bad = withInitialHash(good, QByteArray());
    if (fault == "carpeta") {
        QVERIFY(QFile::remove(iniPath));
        QVERIFY(QDir().mkdir(iniPath));
    } else {
        // A replacement that matched nothing would leave a good file and test no fault.
        QVERIFY(bad != good);
        TestSupport::WriteFile(iniPath, bad);
    }

    // %1 must go first because its text brings in another %2, which the second replacement then
    // fills with the path. In the other order a bare %2 would stay in the expected message.
    const QString expected = QString(message)
                                 .replace("%1", QStringLiteral("CLAVEINICIAL en [INSTALACION] de %2"))
                                 .replace("%2", QDir::toNativeSeparators(iniPath)) +
                             QLatin1Char('\n');
    // More times than the failures that lock a name out: each is told the same.
    for (int i = 0; i < 6; ++i) {
        const CliResult r = cli.Admin({"usuarios"});
        QCOMPARE(r.Code, 1);
        QCOMPARE(QString::fromUtf8(r.Err), expected);
    }
    // Once the installation is mended, the administrator gets in at once.
    if (fault == "carpeta") QVERIFY(QDir().rmdir(iniPath));
    // The folder must be gone before the file can take its name; rmdir also fails if anything was
    // left inside it.
    TestSupport::WriteFile(iniPath, good);
    const CliResult r = cli.Admin({"usuarios"});
    QVERIFY2(r.Code == 0, r.Err.constData());
}

void TestCliReasons::fullDiskAtOpen()
{
    CliRunner cli;
    QVERIFY(cli.Ready());
    SmallDisk disk(cli.Folder(), 2048);
    if (!disk.Mounted()) QSKIP("a small disk needs a tmpfs mount (root)");
    disk.Fill();
    const CliResult r = cli.Admin({"usuarios"});
    QCOMPARE(r.Code, 1);
    // The escapes are the UTF-8 bytes of "á", compared with the raw output.
    QVERIFY2(r.Err.contains("el disco est\xc3\xa1 lleno"), r.Err.constData());
    QVERIFY2(!r.Err.contains("no es una base de datos"), r.Err.constData());
}

void TestCliReasons::reportTargetFaults_data()
{
    QTest::addColumn<QString>("target"); // relative to the folder
    QTest::addColumn<QString>("cause");
    QTest::newRow("una carpeta") << "informes" << "es una carpeta";
    QTest::newRow("una carpeta que no existe") << "no-existe/informe.txt" << "no existe";
}

void TestCliReasons::reportTargetFaults()
{
    QFETCH(QString, target);
    QFETCH(QString, cause);
    CliRunner cli;
    QVERIFY(cli.Ready());
    QVERIFY(QDir(cli.Folder()).mkdir("informes"));
    // Falls inside the period asked for below, so the report has a reading to write.
    QVERIFY(cli.ExecuteOutside(StoredReading{"202401011200"}.Sql()));
    const CliResult r = cli.Admin({"informe", "--desde", "2024-01-01", "--hasta", "2024-01-02", "--guardar", cli.Path(target)});
    QCOMPARE(r.Code, 1);
    QVERIFY2(QString::fromUtf8(r.Err).contains(cause), r.Err.constData());
    // Fragments of English system or library messages must not reach the operator.
    QVERIFY2(!r.Err.contains("Filename") && !r.Err.contains("directory") && !r.Err.contains("No such"), r.Err.constData());
}

void TestCliReasons::downloadLockOnAFullDisk()
{
    QTemporaryDir scratch;
    const QString folder = scratch.filePath("inicio");
    QVERIFY(QDir().mkpath(folder));
    // Declared after scratch, so it is destroyed before the temporary folder around it is removed.
    SmallDisk disk(folder, 256);
    if (!disk.Mounted()) QSKIP("a small disk needs a tmpfs mount (root)");
    disk.Fill();
    // The lock is held by the kernel and takes no room: a full disk is told by what needs room,
    // and never as another download.
    QString why;
    // Both outcomes pass: a lock taken, or a refusal that names the full disk.
    const auto lock = DownloadLock::Take(folder, &why);
    if (!lock) QVERIFY2(why.contains(QStringLiteral("el disco está lleno")), qPrintable(why));
    QVERIFY(why != DownloadLock::BusyText());
}

void TestCliReasons::downloadAuditRefusalTellsTheCause()
{
    CliResult r;
    CliRunner cli;
    QVERIFY(cli.Ready());
    r = cli.Admin({"adquisidor", "agregar", "--id", "7", "--modelo", "0"});
    QVERIFY2(r.Code == 0, r.Err.constData());
    // From here on SQLite aborts any insert into aud with the text "sin lugar", which the error
    // must carry through. Created after the collector is added, so it cannot disturb that command.
    QVERIFY(cli.ExecuteOutside("CREATE TRIGGER refuse BEFORE INSERT ON aud BEGIN SELECT RAISE(ABORT, 'sin lugar'); END;"));
    r = cli.Admin({"descargar", "--adquisidor", "1"});
    QCOMPARE(r.Code, 1);
    QVERIFY2(r.Err.contains("No se pudo escribir en la base de datos: ") && r.Err.contains("sin lugar"), r.Err.constData());
    QVERIFY2(!r.Err.contains("otro programa"), r.Err.constData());
}

QTEST_GUILESS_MAIN(TestCliReasons)
#include "tst_clireasons.moc"
