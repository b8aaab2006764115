#include "ui/SpanishTexts.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

namespace {

// What Qt's Spanish catalogue lacks or says otherwise than the program: the file types in
// the file pickers' list (the catalogue still has them under an older context) and, for
// the labels a file picker always shows, "archivo" as everywhere else in the program
// rather than "fichero".
class OwnTexts : public QTranslator
{
public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* source, const char* disambiguation, int n) const override
    {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        struct Text
        {
            const char* context;
            const char* source;
            const char* spanish;
        };
        static const Text texts[] = {
            {"QAbstractFileIconProvider", "Folder", "Carpeta"},
            {"QAbstractFileIconProvider", "File Folder", "Carpeta"},
            {"QAbstractFileIconProvider", "File", "Archivo"},
            {"QAbstractFileIconProvider", "%1 File", "Archivo %1"},
            {"QAbstractFileIconProvider", "Drive", "Unidad"},
            {"QAbstractFileIconProvider", "Shortcut", "Acceso directo"},
            {"QAbstractFileIconProvider", "Alias", "Alias"},
            {"QFileDialog", "File &name:", "&Nombre de archivo:"},
            {"QFileDialog", "Files of type:", "Archivos de tipo:"},
            {"QFileDialog", "All Files (*)", "Todos los archivos (*)"},
            {"QFileDialog", "%1 already exists.\nDo you want to replace it?",
             "El archivo %1 ya existe.\n¿Desea reemplazarlo?"},
        };
        for (const Text& t : texts)
            if (qstrcmp(context, t.context) == 0 && qstrcmp(source, t.source) == 0) return QString::fromUtf8(t.spanish);
        return {};
    }

    bool isEmpty() const override { return false; }
};

} // namespace

namespace SpanishTexts {

QStringList TranslationFolders(const QString& programFolder)
{
    const QDir here(programFolder);
    QStringList out{here.filePath(QStringLiteral("translations")),
                    QDir::cleanPath(here.filePath(QStringLiteral("../share/qt6/translations"))),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    out.removeDuplicates();
    return out;
}

QString Count(qint64 n)
{
    QString digits = QString::number(n < 0 ? -n : n);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, QLatin1Char('.'));
    return n < 0 ? QLatin1Char('-') + digits : digits;
}

QLocale ProgramLocale(const QLocale& system)
{
    if (system.language() == QLocale::Spanish) return system;
    return QLocale(QLocale::Spanish, QLocale::Spain);
}

QString Install(QCoreApplication& app)
{
    QLocale::setDefault(ProgramLocale(QLocale::system()));
    // "qt_es" gathers the Spanish texts of every Qt module; "qtbase_es" alone is enough
    // for the widgets this program uses.
    QString loaded;
    for (const QString& folder : TranslationFolders(QCoreApplication::applicationDirPath())) {
        for (const char* name : {"qt_es", "qtbase_es"}) {
            auto* translator = new QTranslator(&app);
            if (translator->load(QString::fromLatin1(name), folder) && QCoreApplication::installTranslator(translator)) {
                loaded = QDir(folder).filePath(QString::fromLatin1(name) + QStringLiteral(".qm"));
                break;
            }
            delete translator;
        }
        if (!loaded.isEmpty()) break;
    }
    // Installed last, so asked first: the program's own wording wins over the catalogue's.
    QCoreApplication::installTranslator(new OwnTexts(&app));
    return loaded;
}

} // namespace SpanishTexts
