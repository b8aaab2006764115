#include "TestSupport.h"
#include "UiTestSupport.h"

#include "ui/NameOnlyIconProvider.h"
#include "ui/Prompter.h"

#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QPrintDialog>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <sys/stat.h>
#include <unistd.h>

// The file dialogs and file lists of the program never open the database to guess its type:
// closing any descriptor of quento.qdf drops every lock the process holds on it, and another
// program would then take itself for the last user and remove the journal still in use here.
class TestFileDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void dialogsKeepTheDatabaseLocks_data();
    void dialogsKeepTheDatabaseLocks();
    void qtsOwnFileModelsKeepTheDatabaseLocks();
    void typesComeFromTheNameAlone();
    void datesAreDayFirst();
};

namespace {

// Whether /proc/locks lists a lock of this process on the file (a WAL database keeps a shared
// lock on its file while the connection is open).
bool holdsLockOn(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return false;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly)) return false;
    const QByteArray pid = QByteArray::number(qint64(::getpid()));
    const QByteArray inode = ':' + QByteArray::number(qulonglong(st.st_ino));
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        // "1: POSIX  ADVISORY  READ 1234 fe:00:5678 128 128"
        if (f.size() >= 6 && f.at(4) == pid && f.at(5).endsWith(inode)) return true;
    }
    return false;
}

} // namespace

void TestFileDialogs::initTestCase()
{
    if (!QFile::exists(QStringLiteral("/proc/locks"))) QSKIP("/proc/locks is not available");
}

void TestFileDialogs::dialogsKeepTheDatabaseLocks_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("guardar") << "save";
    QTest::newRow("abrir") << "open";
    QTest::newRow("carpeta") << "folder";
}

void TestFileDialogs::dialogsKeepTheDatabaseLocks()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    auto state = UiTest::LoggedIn(dir);
    const QString db = dir.filePath(QStringLiteral("quento.qdf"));
    for (const char* name : {"quento.ini", "quedev.dat", "EX20240320.txt"})
        QFile(dir.filePath(QString::fromLatin1(name))).open(QIODevice::WriteOnly);
    QVERIFY(holdsLockOn(db));

    const QString shown = dir.filePath(QStringLiteral("EX20240320.txt"));
    bool listed = false;
    UiTest::WhenModal<QFileDialog>([&](QFileDialog* d) {
        // The folder's files come in one batch, each with its type: the moment Qt's own
        // provider reads them (those the filter hides too).
        if (auto* model = d->findChild<QFileSystemModel*>()) {
            if (kind == QLatin1String("folder")) {
                QTest::qWait(500);
                listed = true;
            } else {
                listed = QTest::qWaitFor([&] {
                    return model->index(shown).isValid() && !model->type(model->index(shown)).isEmpty();
                });
            }
            QTest::qWait(100);
        }
        d->reject();
    });
    const QString folder = dir.path();
    if (kind == QLatin1String("save"))
        Prompter::Get().SaveFileName(nullptr, QStringLiteral("&Guardar"),
                                     dir.filePath(QStringLiteral("EX.txt")),
                                     QStringLiteral("Lecturas (*.txt);;Todos (*)"));
    else if (kind == QLatin1String("open"))
        Prompter::Get().OpenFileName(nullptr, QStringLiteral("Abrir"), folder, QStringLiteral("Todos (*)"));
    else
        Prompter::Get().BrowseForFolder(nullptr, QStringLiteral("Carpeta"), folder);
    QVERIFY(listed);
    QVERIFY(holdsLockOn(db));
}

void TestFileDialogs::qtsOwnFileModelsKeepTheDatabaseLocks()
{
    NameOnlyIconProvider::GuardFileModels(*qApp);
    QVERIFY(QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs));
    QTemporaryDir dir;
    auto state = UiTest::LoggedIn(dir);
    const QString db = dir.filePath(QStringLiteral("quento.qdf"));
    // The print dialog's file name completer lists files through a model of its own.
    QPrintDialog print;
    const QList<QFileSystemModel*> models = print.findChildren<QFileSystemModel*>();
    NameOnlyIconProvider::ApplyToChildren(print);
    for (QFileSystemModel* model : models)
        QCOMPARE(model->iconProvider(), NameOnlyIconProvider::Shared());
    // Any other model of Qt's gets the provider with its first event, before it lists files.
    QFileSystemModel model;
    QSignalSpy loaded(&model, &QFileSystemModel::directoryLoaded);
    model.setRootPath(dir.path());
    QVERIFY(loaded.wait());
    QTRY_VERIFY(model.index(db).isValid() && !model.type(model.index(db)).isEmpty());
    QTest::qWait(100);
    QCOMPARE(model.iconProvider(), NameOnlyIconProvider::Shared());
    QVERIFY(holdsLockOn(db));
}

void TestFileDialogs::typesComeFromTheNameAlone()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("quento.qdf"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("SQLite format 3");
    f.close();
    const NameOnlyIconProvider provider;
    QCOMPARE(provider.type(QFileInfo(path)), QStringLiteral("Archivo qdf"));
    QCOMPARE(provider.type(QFileInfo(dir.path())), QStringLiteral("Carpeta"));
    QVERIFY(provider.type(QFileInfo(dir.filePath(QStringLiteral("a.txt")))).size() > 0);
}

// Whatever the system's locale, the list of a file dialog shows the date a file was changed
// as every date of the program: day, month, year.
void TestFileDialogs::datesAreDayFirst()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("EX20240305.txt"));
    TestSupport::WriteFile(path, "x");
    const QDateTime modified(QDate(2024, 3, 5), QTime(14, 7));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    QString shown;
    UiTest::WhenModal<QFileDialog>([&](QFileDialog* d) {
        auto* view = d->findChild<QTreeView*>(QStringLiteral("treeView"));
        if (view) {
            QTest::qWaitFor([&] {
                for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
                    const QModelIndex name = view->model()->index(row, 0, view->rootIndex());
                    if (name.data().toString() != QFileInfo(path).fileName()) continue;
                    shown = view->model()->index(row, 3, view->rootIndex()).data().toString();
                    return true;
                }
                return false;
            });
        }
        d->reject();
    });
    Prompter::Get().OpenFileName(nullptr, QStringLiteral("Abrir"), dir.path(), QStringLiteral("Todos (*)"));
    QCOMPARE(shown, QStringLiteral("05/03/2024 14:07"));
}

QTEST_MAIN(TestFileDialogs)
#include "tst_filedialogs.moc"
