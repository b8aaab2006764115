/*
 * Checks that a command-line tool's declared options, its usage and help texts and its shell
 * completion agree with one another. Two tests read option names out of the texts and compare them
 * with the declared lists, one for the commands and one for the tool itself. The others hand typed
 * words to the completion through one helper, which takes the last word as the one being typed,
 * and compare the offers as ordered lists. The app object is shared by the tests and only read.
 */
#include "CliApp.h"
#include "CliCompletion.h"

#include <QTest>

// One declaration per command: the options quento-cli parses are the ones its usage and help
// name, and the completion offers what those declarations say (sub-commands, options, an
// option's choices, folders and files), nothing scraped from elsewhere.
class TestCliCompletion : public QObject
{
    Q_OBJECT

private slots:
    void declarationsAgree();
    void toolOptionsAreInTheHelp();
    void offers_data();
    void offers();
    void everyCommandAndItsOptions();

private:
    CliApp m_app;
};

namespace {

// The index passed is that of the last word: {"des"} completes word 0, while {"destinos", ""}
// completes word 1, an empty word, as when the cursor stands after a blank.
QStringList complete(const CliApp& app, const QStringList& words)
{
    return CliCompletion::Complete(app.Commands(), {CliApp::ToolOptions(), app.ToolHelp()}, words, int(words.size()) - 1);
}

} // namespace

void TestCliCompletion::declarationsAgree()
{
    for (const CliCommand& c : m_app.Commands()) {
        QStringList parsed;
        for (const CliOption& o : c.Options) parsed << o.Name;
        // The comparison below is between lists, so order matters: sorted here, the names can
        // equal only a result that is sorted too.
        parsed.sort();
        // Named: in the usage lines, or at the head of an option line of the help ("  --x  …");
        // the help's prose may speak of other commands' options. The tool's own options appear
        // in every usage line, before the command.
        QString declared = c.Usage;
        // The option column of such a line may name two ("--latitud G --longitud G  …").
        for (const QString& line : c.Help.split(QLatin1Char('\n')))
            if (line.trimmed().startsWith(QLatin1String("--")))
                declared += QLatin1Char('\n') + line.trimmed().section(QStringLiteral("  "), 0, 0);
        // From "--latitud G --longitud G  …" only the part before the double blank was added, so
        // both names are found and the description after it contributes none.
        QStringList named = CliCompletion::MentionedOptions(declared);
        // A command may declare an option that has the name of a tool option. That name stays in
        // the list, because the command's own parser takes it.
        for (const CliOption& o : CliApp::ToolOptions())
            if (!parsed.contains(o.Name)) named.removeAll(o.Name);
        QVERIFY2(named == parsed, qPrintable(QStringLiteral("%1: usage and help name [%2], the parser takes [%3]")
                                                 .arg(c.Name, named.join(QLatin1Char(' ')), parsed.join(QLatin1Char(' ')))));
        for (const CliOption& o : c.Options) {
            if (!o.TakesValue) continue;
            const QString text = c.Usage + QLatin1Char('\n') + c.Help;
            // A value counts as shown in three ways: a placeholder after the option, a set of
            // choices, or the option's name directly followed by a comma somewhere in the text.
            QVERIFY2(!CliCompletion::Placeholder(text, o.Name).isEmpty() ||
                         !CliCompletion::Choices(text, o.Name).isEmpty() ||
                         text.contains(QStringLiteral("--%1,").arg(o.Name)),
                     qPrintable(QStringLiteral("%1 --%2 takes a value its help does not show").arg(c.Name, o.Name)));
        }
    }
}

void TestCliCompletion::toolOptionsAreInTheHelp()
{
    const QString help = m_app.ToolHelp();
    // The text is cut at the heading of the commands, so options named in the part on commands do
    // not count as the tool's own.
    QStringList named = CliCompletion::MentionedOptions(help.section(QStringLiteral("Comandos:"), 0, 0));
    QStringList declared;
    for (const CliOption& o : CliApp::ToolOptions()) declared << o.Name;
    declared.sort();
    QCOMPARE(named, declared);
    QCOMPARE(CliCompletion::Placeholder(help, QStringLiteral("carpeta")), QStringLiteral("DIR"));
}

void TestCliCompletion::offers_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QStringList>("offered");
    // For paths the whole offer is one marker constant, so the rows ending in "/tm" or "ta" do not
    // depend on what is on the disk.
    const QString folders = CliCompletion::kFolders, files = CliCompletion::kFiles;
    QTest::newRow("a command") << QStringList{"des"} << QStringList{"descargar", "destinos"};
    // "/tmp" is used up as the value of --carpeta, so "ad" is completed as a command.
    QTest::newRow("after the folder") << QStringList{"--carpeta", "/tmp", "ad"} << QStringList{"adquisidor", "adquisidores"};
    QTest::newRow("folder value") << QStringList{"--carpeta", "/tm"} << QStringList{folders};
    QTest::newRow("inline user") << QStringList{"--usuario=quento", "ad"} << QStringList{"adquisidor", "adquisidores"};
    QTest::newRow("tool options") << QStringList{"--"}
                                  << QStringList{"--carpeta", "--crear-base", "--help", "--usuario", "--version"};
    QTest::newRow("destinos") << QStringList{"destinos", ""}
                              << QStringList{"agregar", "borrar", "listar", "modificar", "probar"};
    QTest::newRow("adquisidor") << QStringList{"--usuario", "quento", "adquisidor", ""}
                                << QStringList{"agregar", "borrar", "modificar"};
    QTest::newRow("tag") << QStringList{"tag", ""} << QStringList{"habilitar", "inhabilitar"};
    QTest::newRow("base-tags") << QStringList{"base-tags", ""} << QStringList{"exportar", "importar"};
    QTest::newRow("export file") << QStringList{"base-tags", "exportar", "ta"} << QStringList{files};
    QTest::newRow("descargar --enviar") << QStringList{"descargar", "--env"} << QStringList{"--enviar"};
    QTest::newRow("formato") << QStringList{"informe", "--desde", "2024-03-01", "--formato", ""}
                             << QStringList{"csv", "pdf", "txt"};
    // Bash breaks words at "=", so "--formato=p" arrives as three words and the offer is the bare
    // value. In the next row the word is whole, and the offer has to repeat "--formato=".
    QTest::newRow("formato as bash splits =") << QStringList{"informe", "--formato", "=", "p"} << QStringList{"pdf"};
    QTest::newRow("formato=") << QStringList{"informe", "--formato=c"} << QStringList{"--formato=csv"};
    QTest::newRow("separador") << QStringList{"base-tags", "exportar", "t.csv", "--separador", ""}
                               << QStringList{"coma", "punto-y-coma", "tab"};
    QTest::newRow("destination kind") << QStringList{"destinos", "agregar", "--tipo", ""}
                                      << QStringList{"carpeta", "erpnext", "webhook"};
    QTest::newRow("readings folder") << QStringList{"descargar", "--directorio", "/tm"} << QStringList{folders};
    QTest::newRow("report file") << QStringList{"informe", "--salida", "ma"} << QStringList{files};
    // A date has no fixed choices, and the offer stays empty instead of falling back to files.
    QTest::newRow("a free value") << QStringList{"informe", "--desde", ""} << QStringList{};
    QTest::newRow("unknown command") << QStringList{"no-existe", "--"} << QStringList{};
}

void TestCliCompletion::offers()
{
    QFETCH(QStringList, words);
    QFETCH(QStringList, offered);
    QCOMPARE(complete(m_app, words), offered);
}

void TestCliCompletion::everyCommandAndItsOptions()
{
    QStringList names;
    for (const CliCommand& c : m_app.Commands()) names << c.Name;
    names.sort();
    QCOMPARE(complete(m_app, {""}), names);
    for (const CliCommand& c : m_app.Commands()) {
        // --help is expected after each command whether or not its declarations name it;
        // removeDuplicates covers a command that declares it as well.
        QStringList options{QStringLiteral("--help")};
        for (const CliOption& o : c.Options) options << QStringLiteral("--") + o.Name;
        options.sort();
        options.removeDuplicates();
        QCOMPARE(complete(m_app, {c.Name, QStringLiteral("--")}), options);
    }
}

QTEST_GUILESS_MAIN(TestCliCompletion)
#include "tst_clicompletion.moc"
