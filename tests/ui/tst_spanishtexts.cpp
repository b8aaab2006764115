/*
 * Checks the Spanish side of the user interface: the locale chosen for the program, where Qt's
 * translation files are sought, the texts installed over Qt's own, and the grouping of counts. Qt
 * Test calls a slot's _data partner first and then the slot once per row, passing the columns by
 * name to QFETCH. Install works on the one application object, so its translations and default
 * locale outlast the test that called it. Tests that depend on those texts therefore call Install
 * themselves and can also be run alone.
 */
#include "ui/Prompter.h"
#include "ui/SpanishTexts.h"

#include "UiTestSupport.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QLibraryInfo>
#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>

// Qt's own texts and the program's dates in Spanish, whatever the system's language.
class TestSpanishTexts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void programLocale_data();
    void programLocale();
    void foldersBesideTheProgramFirst();
    void installsQtsSpanishTexts();
    void ownTextsForWhatQtLacks_data();
    void ownTextsForWhatQtLacks();
    void fileDialogTitleWithoutAccelerator_data();
    void fileDialogTitleWithoutAccelerator();
    void counts_data();
    void counts();
};

void TestSpanishTexts::counts_data()
{
    QTest::addColumn<qint64>("n");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << qint64(0) << "0";
    QTest::newRow("three digits") << qint64(999) << "999";
    QTest::newRow("thousands") << qint64(13099) << "13.099";
    // Spanish locale data may leave a four-digit number ungrouped, so 1000 needs its own row:
    // Count has to write the dot there too.
    QTest::newRow("four digits") << qint64(1000) << "1.000";
    QTest::newRow("millions") << qint64(1250000) << "1.250.000";
    QTest::newRow("negative") << qint64(-4321) << "-4.321";
}

void TestSpanishTexts::counts()
{
    QFETCH(qint64, n);
    QFETCH(QString, text);
    QCOMPARE(SpanishTexts::Count(n), text);
}

void TestSpanishTexts::programLocale_data()
{
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("program");
    QTest::newRow("C") << "C" << "es_ES";
    QTest::newRow("English") << "en_US" << "es_ES";
    QTest::newRow("German") << "de_DE" << "es_ES";
    // A Spanish system keeps its own country and so its date format.
    QTest::newRow("Spanish of Argentina") << "es_AR" << "es_AR";
    QTest::newRow("Spanish of Mexico") << "es_MX" << "es_MX";
    QTest::newRow("Spanish of Spain") << "es_ES" << "es_ES";
}

void TestSpanishTexts::programLocale()
{
    QFETCH(QString, system);
    QFETCH(QString, program);
    // The system's locale is passed in as an argument, so the rows give the same result on a
    // machine set to another language.
    const QLocale chosen = SpanishTexts::ProgramLocale(QLocale(system));
    QCOMPARE(chosen.name(), program);
    // No English month names in a date written for the user.
    const QString date = chosen.toString(QDate(2026, 12, 17), QLocale::LongFormat);
    // Only the month's name is compared, because the rest of the long format differs between
    // countries.
    QVERIFY2(date.contains(QStringLiteral("diciembre")), qPrintable(date));
}

void TestSpanishTexts::foldersBesideTheProgramFirst()
{
    const QStringList folders = SpanishTexts::TranslationFolders(QStringLiteral("/opt/quento/bin"));
    // Only path texts are compared, so the folder need not exist. value() gives an empty string
    // for a short list, which fails the comparison instead of reading past the end.
    QCOMPARE(folders.value(0), QStringLiteral("/opt/quento/bin/translations"));
    QCOMPARE(folders.value(1), QStringLiteral("/opt/quento/share/qt6/translations"));
    // Qt's own folder comes last, so translations shipped beside the program win over those of the
    // system.
    QCOMPARE(folders.last(), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

void TestSpanishTexts::installsQtsSpanishTexts()
{
    const QString loaded = SpanishTexts::Install(*QCoreApplication::instance());
    // Install returns the path of the catalogue it loaded, or an empty string when it found none.
    QVERIFY2(!loaded.isEmpty(), "Qt's Spanish translations (qt6-translations-l10n) are not installed");
    QVERIFY(QFileInfo::exists(loaded));
    // A QLocale made without arguments takes the application's default, which is what Install has
    // to have set.
    QCOMPARE(QLocale().language(), QLocale::Spanish);
    // Texts of the folder picker and of the text boxes' edit menu.
    QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Ver en:"));
    QCOMPARE(QCoreApplication::translate("QLineEdit", "Select All"), QStringLiteral("Seleccionar todo"));
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancelar"));
}

void TestSpanishTexts::ownTextsForWhatQtLacks_data()
{
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("spanish");
    // The type column of the file pickers' list.
    QTest::newRow("Folder") << "QAbstractFileIconProvider" << "Folder" << "Carpeta";
    QTest::newRow("File") << "QAbstractFileIconProvider" << "File" << "Archivo";
    // The placeholder stays in the translation and moves behind the noun: a txt file reads
    // "Archivo txt".
    QTest::newRow("%1 File") << "QAbstractFileIconProvider" << "%1 File" << "Archivo %1";
    // "archivo", as the program says everywhere, over the catalogue's "fichero".
    QTest::newRow("File name") << "QFileDialog" << "File &name:" << "&Nombre de archivo:";
    QTest::newRow("Files of type") << "QFileDialog" << "Files of type:" << "Archivos de tipo:";
    // The rest still comes from Qt's catalogue.
    QTest::newRow("Look in") << "QFileDialog" << "Look in:" << "Ver en:";
    QTest::newRow("New Folder") << "QFileDialog" << "New Folder" << "Nueva carpeta";
}

void TestSpanishTexts::ownTextsForWhatQtLacks()
{
    QFETCH(QString, context);
    QFETCH(QString, source);
    QFETCH(QString, spanish);
    QVERIFY(!SpanishTexts::Install(*QCoreApplication::instance()).isEmpty());
    // Context and source text together are the lookup key and must match exactly, "&" and colon
    // included. The toLatin1() temporaries live until the whole expression ends, so their pointers
    // stay valid during the call.
    QCOMPARE(QCoreApplication::translate(context.toLatin1().constData(), source.toLatin1().constData()), spanish);
}

void TestSpanishTexts::fileDialogTitleWithoutAccelerator_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("title");
    QTest::newRow("accelerator left out") << "&Guardar" << "Guardar";
    // In a caption "&" marks the accelerator and "&&" stands for one real "&"; a window title has
    // no accelerators, so both must be resolved.
    QTest::newRow("a doubled mark is one") << "Lecturas && Tags" << "Lecturas & Tags";
    QTest::newRow("no mark") << "Exportar Base de Tags" << "Exportar Base de Tags";
}

void TestSpanishTexts::fileDialogTitleWithoutAccelerator()
{
    QFETCH(QString, caption);
    QFETCH(QString, title);
    QVERIFY(!SpanishTexts::Install(*QCoreApplication::instance()).isEmpty());
    QTemporaryDir dir;
    QString shown;
    // The handler must be registered before SaveFileName, which returns only after the dialog
    // closes. By then it has filled the captured title.
    UiTest::WhenModal<QFileDialog>([&](QFileDialog* d) {
        shown = d->windowTitle();
        d->reject();
    });
    const QString chosen = Prompter::Get().SaveFileName(nullptr, caption, dir.filePath(QStringLiteral("EX.txt")),
                                                        QStringLiteral("Lecturas (*.txt)"), QStringLiteral("txt"), false);
    QVERIFY(chosen.isEmpty());
    QCOMPARE(shown, title);
    // The picker's list names a folder's type in Spanish.
    QCOMPARE(QAbstractFileIconProvider().type(QFileInfo(dir.path())), QStringLiteral("Carpeta"));
}

// Creates the QApplication that the file dialog needs and runs the slots.
QTEST_MAIN(TestSpanishTexts)
#include "tst_spanishtexts.moc"
