#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// One option a command accepts: "--name" alone, or "--name VALUE" / "--name=VALUE".
struct CliOption
{
    QString Name;
    bool TakesValue = false;
};

// The words of a command after its name: options by name and the positional words.
class CliArgs
{
public:
    // Splits `words` by the accepted options. False, with a message, on an unknown option,
    // a missing value or an option given twice. "--" ends the options.
    bool Parse(const QStringList& words, const QList<CliOption>& accepted, QString* error);

    bool Has(const QString& name) const { return m_values.contains(name); }
    QString Value(const QString& name) const { return m_values.value(name); }
    const QStringList& Positional() const { return m_positional; }
    bool WantsHelp() const { return m_help; }

private:
    QMap<QString, QString> m_values;
    QStringList m_positional;
    bool m_help = false;
};
