#include "ui/SpanishTexts.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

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
    for (const QString& folder : TranslationFolders(QCoreApplication::applicationDirPath())) {
        for (const char* name : {"qt_es", "qtbase_es"}) {
            auto* translator = new QTranslator(&app);
            if (translator->load(QString::fromLatin1(name), folder) && QCoreApplication::installTranslator(translator))
                return QDir(folder).filePath(QString::fromLatin1(name) + QStringLiteral(".qm"));
            delete translator;
        }
    }
    return {};
}

} // namespace SpanishTexts
