#include "CliRunner.h"
#include "StoredReading.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <unistd.h>

#include <memory>

using TestSupport::ReadFile;
using TestSupport::WriteFile;

// Files that quento-cli writes where the operator says: never one of the program's own
// files, however the path reaches it; whole or not at all on a full disk; and the stores
// that do not read exactly are said to be damaged when the program starts.
class TestCliOutputs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void ownFilesThroughLinks_data();
    void ownFilesThroughLinks();
    void reportOnAFullDisk_data();
    void reportOnAFullDisk();
    void damagedStoreAtStartUp_data();
    void damagedStoreAtStartUp();

private:
    std::unique_ptr<CliRunner> m_cli;
};

namespace {

const QByteArray kAnaPassword = "clave-de-ana";
const QStringList kPeriod{"informe", "--desde", "2024-03-01", "--hasta", "2024-03-01"};

// The ways a report reaches a file; "@" stands for the path.
const QList<QPair<const char*, QStringList>>& reportForms()
{
    static const QList<QPair<const char*, QStringList>> forms{
        {"--salida", {"--salida", "@"}},
        {"--guardar", {"--guardar", "@"}},
        {"--guardar --reemplazar", {"--guardar", "@", "--reemplazar"}},
        {"csv", {"--formato", "csv", "--salida", "@"}},
        {"pdf", {"--formato", "pdf", "--salida", "@"}},
    };
    return forms;
}

QStringList withPath(QStringList args, const QString& path)
{
    args.replaceInStrings(QStringLiteral("@"), path);
    return args;
}

// A tmpfs on `folder` of a few pages, left full; nothing when it cannot be mounted.
class FullDisk
{
public:
    explicit FullDisk(const QString& folder) : m_folder(folder)
    {
        QDir().mkpath(folder);
        m_mounted = QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=16k", "tmpfs", folder}) == 0;
    }
    ~FullDisk()
    {
        if (m_mounted) QProcess::execute("umount", {m_folder});
    }
    bool Mounted() const { return m_mounted; }
    // Fills what is left, once the files that must be there are.
    void Fill()
    {
        QFile filler(m_folder + QStringLiteral("/relleno"));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return;
        const QByteArray block(512, 'r');
        while (filler.write(block) == block.size()) {
        }
        // The last bytes of a page, one at a time.
        while (filler.write("r", 1) == 1) {
        }
    }

private:
    QString m_folder;
    bool m_mounted = false;
};

} // namespace

void TestCliOutputs::initTestCase()
{
    m_cli = std::make_unique<CliRunner>();
    QVERIFY(m_cli->Ready());
    QDir folder(m_cli->Folder());
    QVERIFY(folder.mkpath("sub") && folder.mkpath("lecturas"));
    // "sub/deep/.." is the start-up folder for the system; read letter by letter, it is "sub".
    QVERIFY(::symlink("../lecturas", QFile::encodeName(m_cli->Path("sub/deep")).constData()) == 0);
    QCOMPARE(m_cli->Admin({"adquisidor", "modificar", "1", "--descripcion", "Entrada"}).Code, 0);
    QVERIFY(QFile::copy(TestSupport::DataFile(QStringLiteral("tags_v2_three_records.tar")),
                        m_cli->Path("quento.tar")));
    WriteFile(m_cli->Path("backup.txt"), "respaldo\r\n");
    QCOMPARE(
        m_cli->Admin({"usuario", "agregar", "ana", "--nivel", "0"}, kAnaPassword + "\n" + kAnaPassword + "\n")
            .Code,
        0);
    QVERIFY(m_cli->ExecuteOutside(StoredReading{"202403010700", "1A2B", "1"}.Sql()));
    QVERIFY(m_cli->ExecuteOutside(StoredReading{"202403011200", "000F", "1"}.Sql()));
}

void TestCliOutputs::ownFilesThroughLinks_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("file"); // the own file that must stay as it was; empty: written at "otro.txt"
    for (const char* name : {"quento.qdf", "quento.ini", "quedev.dat", "quento.tar", "backup.txt"}) {
        const QString own = QString::fromLatin1(name);
        const QString path = QStringLiteral("sub/deep/../") + own;
        for (const auto& [name, form] : reportForms())
            QTest::newRow(qPrintable(own + QStringLiteral(", informe ") + name))
                << kPeriod + withPath(form, path) << own;
        QTest::newRow(qPrintable(own + QStringLiteral(", descargar into sub/deep/..")))
            << QStringList{"descargar", "--directorio", "sub/deep/..", "--archivo", own} << own;
        QTest::newRow(qPrintable(own + QStringLiteral(", descargar into FOLDER/sub/deep/..")))
            << QStringList{"descargar", "--directorio", m_cli->Path("sub/deep/.."), "--archivo", own} << own;
    }
    // The start-up folder itself named through the link: its own files are where the system finds them.
    QTest::newRow("quento.ini, informe from --carpeta sub/deep/..")
        << QStringList{"--carpeta",  "sub/deep/..", "informe",
                       "--desde",    "2024-03-01",  "--hasta",
                       "2024-03-01", "--salida",    "sub/deep/../quento.ini"}
        << "quento.ini";
    // The same paths to a file of the operator's: written where the system puts it.
    for (const auto& [name, form] : reportForms())
        QTest::newRow(qPrintable(QStringLiteral("otro.txt, informe ") + name))
            << kPeriod + withPath(form, "sub/deep/../otro.txt") << QString();
}

void TestCliOutputs::ownFilesThroughLinks()
{
    QFETCH(QStringList, args);
    QFETCH(QString, file);
    const QByteArray before = file.isEmpty() ? QByteArray() : ReadFile(m_cli->Path(file));
    const CliResult r = m_cli->Run(QStringList{"--usuario", "ana"} + args, {}, kAnaPassword);
    if (file.isEmpty()) {
        QVERIFY2(r.Code == 0, r.Err.constData());
        QVERIFY(!ReadFile(m_cli->Path("otro.txt")).isEmpty());
        QVERIFY(!QFile::exists(m_cli->Path("sub/otro.txt")));
        QVERIFY(QFile::remove(m_cli->Path("otro.txt")));
        return;
    }
    QVERIFY2(r.Code == 1, r.Err.constData());
    QVERIFY2(r.Err.contains("No se puede escribir en "), r.Err.constData());
    QVERIFY2(r.Err.contains(": es un archivo propio del programa\n"), r.Err.constData());
    if (file == "quento.qdf") {
        // The database takes the audit lines: it must still be one.
        QVERIFY(ReadFile(m_cli->Path(file)).startsWith("SQLite format 3"));
        QCOMPARE(m_cli->Admin({"usuarios"}).Lines().size(), 2);
    } else {
        QCOMPARE(ReadFile(m_cli->Path(file)), before);
    }
    QVERIFY(!QFile::exists(m_cli->Path("sub/" + file)));
}

void TestCliOutputs::reportOnAFullDisk_data()
{
    QTest::addColumn<QStringList>("args");
    for (const auto& [name, form] : reportForms())
        QTest::newRow(name) << kPeriod + withPath(form, "lleno/informe.txt");
}

void TestCliOutputs::reportOnAFullDisk()
{
    QFETCH(QStringList, args);
    const QString folder = m_cli->Path("lleno");
    FullDisk disk(folder);
    if (!disk.Mounted()) QSKIP("a small tmpfs cannot be mounted here (needs root)");
    const QByteArray before = "líneas de antes\r\n";
    WriteFile(m_cli->Path("lleno/informe.txt"), before);
    disk.Fill();
    const CliResult r = m_cli->Admin(args);
    QCOMPARE(r.Code, 1);
    QVERIFY2(r.Err.contains("No se pudo grabar "), r.Err.constData());
    QVERIFY2(r.Err.endsWith(": el disco está lleno\n"), r.Err.constData());
    QCOMPARE(ReadFile(m_cli->Path("lleno/informe.txt")), before);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), (QStringList{"informe.txt", "relleno"}));
}

void TestCliOutputs::damagedStoreAtStartUp_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("keep"); // bytes of the whole file left; -1: garbage appended
    QTest::addColumn<QString>("warning");
    QTest::newRow("registry cut to half") << "quedev.dat" << 29050 << "(mide 29050 bytes y no 58100)";
    QTest::newRow("registry cut to zero bytes") << "quedev.dat" << 0 << "(está vacío)";
    QTest::newRow("registry with garbage appended") << "quedev.dat" << -1 << "(mide 58107 bytes y no 58100)";
    QTest::newRow("tag base cut inside a record")
        << "quento.tar" << 150 << "(mide 150 bytes, que no son registros enteros de 102 bytes)";
    QTest::newRow("tag base with garbage appended")
        << "quento.tar" << -1 << "(mide 313 bytes, que no son registros enteros de 102 bytes)";
}

void TestCliOutputs::damagedStoreAtStartUp()
{
    QFETCH(QString, file);
    QFETCH(int, keep);
    QFETCH(QString, warning);
    CliRunner cli;
    QVERIFY(cli.Ready());
    QCOMPARE(cli.Admin({"adquisidor", "modificar", "1", "--descripcion", "Entrada"}).Code, 0);
    QVERIFY(QFile::copy(TestSupport::DataFile(QStringLiteral("tags_v2_three_records.tar")),
                        cli.Path("quento.tar")));
    QByteArray bytes = ReadFile(cli.Path(file));
    bytes = keep < 0 ? bytes + "basura!" : bytes.left(keep);
    WriteFile(cli.Path(file), bytes);

    // Any command says so, before anything is saved.
    CliResult r = cli.Admin({"adquisidores"});
    QCOMPARE(r.Code, 0);
    QVERIFY2(QString::fromUtf8(r.Err).contains(warning), r.Err.constData());
    QVERIFY2(r.Err.contains("antes de grabarl"), r.Err.constData());
    QCOMPARE(ReadFile(cli.Path(file)), bytes);
    if (file != "quedev.dat") return;
    // The first save keeps the damaged file beside it.
    r = cli.Admin({"adquisidor", "agregar", "--descripcion", "Salida"});
    QCOMPARE(r.Code, 0);
    QVERIFY2(QString::fromUtf8(r.Err).contains(QStringLiteral("Se guardó una copia del archivo dañado en ")),
             r.Err.constData());
    const QStringList copies =
        QDir(cli.Folder()).entryList({QStringLiteral("quedev.dat.dañado-*")}, QDir::Files);
    QCOMPARE(copies.size(), 1);
    QCOMPARE(ReadFile(cli.Path(copies[0])), bytes);
    QCOMPARE(ReadFile(cli.Path(file)).size(), qsizetype(58100));
    QVERIFY(cli.Admin({"adquisidores"}).Err.isEmpty());
}

QTEST_GUILESS_MAIN(TestCliOutputs)
#include "tst_clioutputs.moc"
