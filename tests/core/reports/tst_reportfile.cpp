#include "reports/ReportFile.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using TestSupport::ReadFile;
using TestSupport::WriteFile;

// A report file on a disk that fills up, and one reached through links: whole or not at all,
// written where the system resolves the path.
class TestReportFile : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fullDiskLeavesTheFile_data();
    void fullDiskLeavesTheFile();
    void writtenWhereTheSystemResolves();
};

namespace {

constexpr rlim_t kLimit = 4096;

struct ChildResult
{
    bool Ok = false;
    QByteArray Error;
};

// Writes in a child process whose files may not grow past kLimit bytes: a write past it
// fails (EFBIG) as one on a full disk does, without touching this process.
ChildResult writeLimited(const QString& path, ReportFile::Mode mode, qsizetype size, qsizetype piece)
{
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit r{kLimit, kLimit};
        ::setrlimit(RLIMIT_FSIZE, &r);
        QString error;
        // The writer does not look at what the device answers, as a careless one would not.
        const bool ok = ReportFile::Write(
            path, mode,
            [&](QIODevice& out, QString*) {
                const QByteArray chunk(piece, 'n');
                for (qsizetype done = 0; done < size; done += piece)
                    out.write(chunk);
                return true;
            },
            &error);
        const QByteArray text = error.toUtf8();
        if (::write(fds[1], text.constData(), size_t(text.size())) < 0) ::_exit(3);
        ::_exit(ok ? 0 : 1);
    }
    ::close(fds[1]);
    ChildResult result;
    char buffer[512];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        result.Error.append(buffer, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

} // namespace

void TestReportFile::fullDiskLeavesTheFile_data()
{
    QTest::addColumn<bool>("append");
    QTest::addColumn<QByteArray>("old");
    QTest::addColumn<int>("size");  // bytes the writer puts
    QTest::addColumn<int>("piece"); // in writes of this size
    QTest::addColumn<bool>("fits");
    QTest::newRow("replace, fits") << false << QByteArray("old\r\n") << 1000 << 50 << true;
    QTest::newRow("append, fits") << true << QByteArray("old\r\n") << 1000 << 50 << true;
    QTest::newRow("replace, small writes past the limit")
        << false << QByteArray("old\r\n") << 10000 << 50 << false;
    QTest::newRow("replace, one large write") << false << QByteArray("old\r\n") << 100000 << 100000 << false;
    QTest::newRow("replace, the last bytes held back")
        << false << QByteArray("old\r\n") << 4100 << 4100 << false;
    QTest::newRow("append, small writes past the limit")
        << true << QByteArray("old\r\n") << 10000 << 50 << false;
    QTest::newRow("append, the old lines alone past the limit")
        << true << QByteArray(6000, 'o') << 10 << 10 << false;
}

void TestReportFile::fullDiskLeavesTheFile()
{
    QFETCH(bool, append);
    QFETCH(QByteArray, old);
    QFETCH(int, size);
    QFETCH(int, piece);
    QFETCH(bool, fits);
    QTemporaryDir dir;
    const QString path = dir.filePath("EX.txt");
    WriteFile(path, old);
    const ChildResult r =
        writeLimited(path, append ? ReportFile::Mode::Append : ReportFile::Mode::Replace, size, piece);
    QVERIFY2(r.Ok == fits, r.Error.constData());
    if (fits) {
        QCOMPARE(ReadFile(path), (append ? old : QByteArray()) + QByteArray(size, 'n'));
    } else {
        QCOMPARE(ReadFile(path), old);
        QCOMPARE(QString::fromUtf8(r.Error),
                 QStringLiteral("No se pudo grabar %1: el archivo superó el tamaño máximo")
                     .arg(QFileInfo(path).canonicalFilePath()));
    }
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"EX.txt"}); // no temporary file left
}

void TestReportFile::writtenWhereTheSystemResolves()
{
    QTemporaryDir dir;
    QDir root(dir.path());
    QVERIFY(root.mkpath("inicio/sub") && root.mkpath("inicio/lecturas"));
    QVERIFY(::symlink("../lecturas", QFile::encodeName(root.filePath("inicio/sub/deep")).constData()) == 0);
    QVERIFY(::symlink("../informe.txt",
                      QFile::encodeName(root.filePath("inicio/lecturas/enlace.txt")).constData()) == 0);
    const auto put = [](const QByteArray& bytes) {
        return [bytes](QIODevice& out, QString*) { return out.write(bytes) == bytes.size(); };
    };
    QString error;
    // "sub/deep/.." is the start folder, not "sub".
    QVERIFY2(ReportFile::Write(root.filePath("inicio/sub/deep/../informe.txt"), ReportFile::Mode::Replace,
                               put("a\r\n"), &error),
             qPrintable(error));
    QCOMPARE(ReadFile(root.filePath("inicio/informe.txt")), QByteArray("a\r\n"));
    QVERIFY(!QFile::exists(root.filePath("inicio/sub/informe.txt")));
    // A link at the name: the file it leads to takes the lines, and the link stays a link.
    QVERIFY2(ReportFile::Write(root.filePath("inicio/sub/deep/enlace.txt"), ReportFile::Mode::Append,
                               put("b\r\n"), &error),
             qPrintable(error));
    QCOMPARE(ReadFile(root.filePath("inicio/informe.txt")), QByteArray("a\r\nb\r\n"));
    QVERIFY(QFileInfo(root.filePath("inicio/lecturas/enlace.txt")).isSymLink());
    QCOMPARE(QDir(root.filePath("inicio")).entryList(QDir::Files), QStringList{"informe.txt"});
}

QTEST_GUILESS_MAIN(TestReportFile)
#include "tst_reportfile.moc"
