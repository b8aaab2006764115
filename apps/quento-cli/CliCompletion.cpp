/*
 * Works out the candidates for the word being typed by reading the commands' usage and help texts
 * with regular expressions. Complete first finds the command among the earlier words, then decides
 * whether the word is an option's value, an option, a command name, a sub-command or a file.
 * Choices, Placeholder and Actions extract the possible words from the texts, and fitting narrows
 * them to what is already typed. The wording of a usage text is therefore input to this code:
 * changing its brackets, bars or capitals changes what is offered.
 */
#include "CliCompletion.h"

#include <QRegularExpression>

namespace CliCompletion {

namespace {

// Accepts the word with or without a value attached: "--formato=csv" looks up "formato". The
// pointer refers into `options`, which must outlive it.
const CliOption* findOption(const QList<CliOption>& options, const QString& word)
{
    if (!word.startsWith(QLatin1String("--"))) return nullptr;
    const QString name = word.mid(2).section(QLatin1Char('='), 0, 0);
    for (const CliOption& o : options)
        if (o.Name == name) return &o;
    return nullptr;
}

QStringList optionWords(const QList<CliOption>& options, bool withHelp)
{
    QStringList words;
    for (const CliOption& o : options) words << QStringLiteral("--") + o.Name;
    if (withHelp && !words.contains(QStringLiteral("--help"))) words << QStringLiteral("--help");
    return words;
}

// What an option's value may be: its choices, or folders or files by its placeholder.
QStringList valuesOf(const QString& text, const QString& option)
{
    // Listed choices win over a placeholder. Any placeholder other than the ones tested below
    // offers nothing.
    const QStringList choices = Choices(text, option);
    if (!choices.isEmpty()) return choices;
    const QString placeholder = Placeholder(text, option);
    if (placeholder == QLatin1String("DIR") || placeholder == QLatin1String("D")) return {kFolders};
    if (placeholder == QLatin1String("ARCHIVO")) return {kFiles};
    return {};
}

QStringList fitting(QStringList words, const QString& typed)
{
    // A marker stands for the shell's own listing and would never begin with the typed text, so it
    // passes unfiltered.
    if (words.size() == 1 && (words[0] == kFolders || words[0] == kFiles)) return words;
    QStringList out;
    for (const QString& w : words)
        if (w.startsWith(typed)) out << w;
    out.sort();
    out.removeDuplicates();
    return out;
}

// The usage lines that belong to `command`: those naming it, and the lines continuing them.
QStringList usageLines(const CliCommand& command)
{
    QStringList lines;
    bool mine = false;
    for (QString line : command.Usage.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Uso:"))) line = line.mid(4);
        // Only a line with the program's name decides whose lines these are; the lines after it
        // inherit the answer. The spaces around the name keep "tag" from claiming the usage of
        // "tags".
        if (line.contains(QLatin1String("quento-cli")))
            mine = line.contains(QLatin1Char(' ') + command.Name + QLatin1Char(' ')) ||
                   line.endsWith(QLatin1Char(' ') + command.Name);
        if (mine) lines << line;
    }
    return lines;
}

} // namespace

QStringList Choices(const QString& text, const QString& option)
{
    // Needs at least two lower-case alternatives joined by bars: "--formato txt|csv|pdf" gives
    // three values, while a single word after the option gives none. Only the first match in the
    // text counts.
    const QRegularExpression choice(QStringLiteral("(?:^|[\\s\\[(])--%1[ =]([a-z0-9-]+(?:\\|[a-z0-9-]+)+)(?=$|[\\s\\])])")
                                        .arg(QRegularExpression::escape(option)));
    const QRegularExpressionMatch m = choice.match(text);
    return m.hasMatch() ? m.captured(1).split(QLatin1Char('|')) : QStringList();
}

QString Placeholder(const QString& text, const QString& option)
{
    // The value must start with a capital or be quoted. The match ends at the first character that
    // is not a letter or digit, so "--desde AAAA-MM-DD" gives "AAAA".
    const QRegularExpression value(
        QStringLiteral("(?:^|[\\s\\[(])--%1 ([A-Z][A-Za-z0-9]*\\b|\"[^\"]*\")").arg(QRegularExpression::escape(option)));
    const QRegularExpressionMatch m = value.match(text);
    return m.hasMatch() ? m.captured(1) : QString();
}

QStringList MentionedOptions(const QString& text)
{
    static const QRegularExpression option(QStringLiteral("(?:^|[\\s\\[(,])--([a-z0-9][a-z0-9-]*)"));
    QStringList names;
    for (auto it = option.globalMatch(text); it.hasNext();) names << it.next().captured(1);
    names.sort();
    names.removeDuplicates();
    return names;
}

// Two passes over the command's usage lines: first the words right after its name, then the
// alternatives set off by " | ". Without a result from the first pass there are no sub-commands,
// as with "auditoria --desde", where a dash follows the name.
QStringList Actions(const CliCommand& command)
{
    static const QRegularExpression word(QStringLiteral("^[a-z][a-z-]*$"));
    QStringList actions;
    const QRegularExpression first(QStringLiteral("\\s%1\\s+([a-z][a-z-]*(?:\\|[a-z][a-z-]*)*)(?=\\s|$)")
                                       .arg(QRegularExpression::escape(command.Name)));
    const QStringList lines = usageLines(command);
    for (const QString& line : lines) {
        const QRegularExpressionMatch m = first.match(line);
        if (m.hasMatch()) actions << m.captured(1).split(QLatin1Char('|'));
    }
    if (actions.isEmpty()) return {};
    // Alternatives after " | " ("listar | agregar … | borrar N"), also at the start of a
    // line that continues the usage.
    for (const QString& line : lines) {
        // The spaces are part of the separator, so a tight "agregar|modificar" is not split here;
        // the first pass handles that form.
        QStringList parts = line.split(QStringLiteral(" | "));
        // On a continuing line the first part may itself be an alternative, and its indentation
        // must go or its first word would be empty. On a line with the program's name the first
        // part was already read above.
        if (!line.contains(QLatin1String("quento-cli"))) parts[0] = parts[0].trimmed();
        else parts.removeFirst();
        for (const QString& part : parts) {
            const QString head = part.section(QLatin1Char(' '), 0, 0);
            // Drops placeholders, options and brackets, which do not consist of lower-case letters
            // and hyphens.
            if (word.match(head).hasMatch()) actions << head;
        }
    }
    // Keeps the first appearance of each, so the order is that of the usage.
    actions.removeDuplicates();
    return actions;
}

QStringList Complete(const QList<CliCommand>& commands, const Tool& tool, const QStringList& words, int index)
{
    if (index < 0) return {};
    const QString typed = words.value(index);
    // Where the command is: the first word that is neither an option nor an option's value.
    const CliCommand* command = nullptr;
    // When a command is found, `at` stays on its position, and the tests below count from there.
    int at = 0;
    for (; at < index; ++at) {
        const QString& w = words[at];
        if (w.startsWith(QLatin1Char('-'))) {
            const CliOption* o = findOption(tool.Options, w);
            // A separate value is stepped over so that it is not mistaken for the command: in
            // "--carpeta DIR estado" the loop goes from the option straight to "estado".
            if (o && o->TakesValue && !w.contains(QLatin1Char('='))) {
                ++at;
                if (words.value(at) == QLatin1String("=")) ++at; // "--carpeta = DIR", as bash splits it
            }
            continue;
        }
        for (const CliCommand& c : commands)
            if (c.Name == w) command = &c;
        if (!command) return {}; // an unknown command: nothing to offer
        break;
    }
    // From here on the same code serves both sides of the command name; only the option list and
    // the text it reads differ.
    const QList<CliOption>& options = command ? command->Options : tool.Options;
    const QString text = command ? command->Usage + QLatin1Char('\n') + command->Help : tool.Help;

    // The value of an option: "--formato ", "--formato=" split by bash as "--formato", "=".
    QString previous = words.value(index - 1);
    if (previous == QLatin1String("=") && index >= 2) previous = words.value(index - 2);
    // After a command, the word before the typed one must lie beyond the command name to be one of
    // its options.
    if (index - 1 > at || !command) {
        const CliOption* o = findOption(options, previous);
        // Returns even when no values are known: a value is expected here, so offering options or
        // commands would mislead.
        if (o && o->TakesValue && !previous.contains(QLatin1Char('='))) return fitting(valuesOf(text, o->Name), typed);
    }
    // The shell may also pass option and value as one word. For "--formato=cs" the head
    // "--formato=" is put before each value, since fitting compares whole words, and
    // "--formato=csv" remains. Markers go back without the head.
    if (typed.startsWith(QLatin1String("--")) && typed.contains(QLatin1Char('='))) {
        const CliOption* o = findOption(options, typed);
        if (!o || !o->TakesValue) return {};
        const QString head = typed.section(QLatin1Char('='), 0, 0) + QLatin1Char('=');
        QStringList values = valuesOf(text, o->Name);
        if (values.size() == 1 && (values[0] == kFolders || values[0] == kFiles)) return values;
        for (QString& v : values) v.prepend(head);
        return fitting(values, typed);
    }

    if (!command) {
        if (typed.startsWith(QLatin1Char('-'))) return fitting(optionWords(options, false), typed);
        QStringList names;
        for (const CliCommand& c : commands) names << c.Name;
        return fitting(names, typed);
    }
    if (typed.startsWith(QLatin1Char('-'))) return fitting(optionWords(options, true), typed);
    // The words after the command that are neither options nor their values.
    int positional = 0;
    for (int i = at + 1; i < index; ++i) {
        const QString& w = words[i];
        if (w.startsWith(QLatin1Char('-'))) {
            const CliOption* o = findOption(options, w);
            if (o && o->TakesValue && !w.contains(QLatin1Char('='))) ++i;
            continue;
        }
        if (w != QLatin1String("=")) ++positional;
    }
    const QStringList actions = Actions(*command);
    // Until a sub-command has been given, the sub-commands are offered before the options.
    if (!actions.isEmpty() && positional == 0) return fitting(actions, typed);
    // "base-tags exportar ARCHIVO": a file where the usage names one after the sub-command.
    if (!actions.isEmpty() && positional == 1) {
        const QString action = words.value(at + 1);
        // Accepts the action alone or among alternatives: with "base-tags importar|exportar
        // ARCHIVO" in the usage, either word leads to files. An optional "[ARCHIVO" counts too.
        const QRegularExpression file(QStringLiteral("\\s%1\\s+(?:[a-z-]+\\|)*%2(?:\\|[a-z-]+)*\\s+\\[?ARCHIVO\\b")
                                          .arg(QRegularExpression::escape(command->Name), QRegularExpression::escape(action)));
        if (file.match(command->Usage).hasMatch()) return {kFiles};
    }
    // The typed word has no leading dash here, so this lists the options when it is empty and
    // nothing otherwise.
    return fitting(optionWords(options, true), typed);
}

} // namespace CliCompletion
