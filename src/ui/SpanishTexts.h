#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

class QCoreApplication;

// The program speaks Spanish whatever the system's language: Qt's own texts (file pickers,
// the edit menu of text boxes, calendars) come from Qt's Spanish translations, and dates
// are written with a Spanish locale unless the system's own is already Spanish.
namespace SpanishTexts {

// Where Qt's translations are looked for, first match wins: a "translations" folder beside
// the program (a copied installation), the share folder of an installed prefix, then Qt's own.
QStringList TranslationFolders(const QString& programFolder);

// The locale for the program's dates: the system's when its language is Spanish, so its
// format is kept; otherwise Spanish.
QLocale ProgramLocale(const QLocale& system);

// A count as the office writes it, the thousands apart with dots: "13.099", "1.250.000", "12".
QString Count(qint64 n);

// Installs Qt's Spanish translations into `app`, and over them the program's own texts for
// what that catalogue lacks (the file types a file picker lists), and makes ProgramLocale the
// default locale.
// Returns the translation file that was loaded, or an empty text when none was found (the
// program then runs with Qt's English texts).
QString Install(QCoreApplication& app);

} // namespace SpanishTexts
