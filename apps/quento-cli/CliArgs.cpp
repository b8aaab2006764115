/*
 * Splits a command's words into named options and positional words, in one pass and against the
 * list of options that command accepts. Parse fills the fields that the accessors read, and stops
 * at the first error with its message in `error`, which must not be null. After a failure the
 * fields hold only what came before the bad word.
 */
#include "CliArgs.h"

bool CliArgs::Parse(const QStringList& words, const QList<CliOption>& accepted, QString* error)
{
    // Clearing first lets the same object parse again without leftovers.
    m_values.clear();
    m_positional.clear();
    m_help = false;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString& w = words[i];
        // A lone "-" is an ordinary word.
        if (optionsEnded || !w.startsWith(QLatin1Char('-')) || w == QLatin1String("-")) {
            m_positional << w;
            continue;
        }
        if (w == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (w == QLatin1String("--help") || w == QLatin1String("-h")) {
            m_help = true;
            continue;
        }
        QString name = w.mid(2);
        QString value;
        bool inlineValue = false;
        const qsizetype eq = name.indexOf(QLatin1Char('='));
        if (eq >= 0) {
            value = name.mid(eq + 1);
            name = name.left(eq);
            inlineValue = true;
        }
        const CliOption* option = nullptr;
        // Two characters were cut from the word whatever they were, so "-json" left "son";
        // requiring both dashes keeps such a remainder from matching an option.
        if (w.startsWith(QLatin1String("--")))
            for (const CliOption& o : accepted)
                if (o.Name == name) option = &o;
        // eq counts from after the dashes, hence the + 2: for "--foo=1" it is 3, and the message
        // shows "--foo".
        if (!option) {
            *error = QStringLiteral("Opción desconocida: %1").arg(eq >= 0 ? w.left(eq + 2) : w);
            return false;
        }
        if (m_values.contains(name)) {
            *error = QStringLiteral("La opción --%1 está repetida").arg(name);
            return false;
        }
        if (option->TakesValue && !inlineValue) {
            if (i + 1 >= words.size()) {
                *error = QStringLiteral("Falta el valor de la opción --%1").arg(name);
                return false;
            }
            // Taken even if it begins with a dash: "--desde --json" gives desde the value
            // "--json".
            value = words[++i];
        } else if (!option->TakesValue && inlineValue) {
            *error = QStringLiteral("La opción --%1 no lleva valor").arg(name);
            return false;
        }
        // A flag is stored with an empty value, so its presence is told by Has and not by Value.
        m_values.insert(name, value);
    }
    return true;
}
