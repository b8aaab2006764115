/*
 * Turns the program's arguments into one command run and an exit status. The constructor gathers
 * the commands from their modules; Run reads the tool's own options, finds the command, lets
 * CliArgs split the remaining words and then calls the command's Run with a CliContext. Help,
 * version and usage errors are answered before the start folder is looked at or a context exists.
 * The paths that write to standard output return through finish, which checks that the output was
 * really written.
 */
#include "CliApp.h"

#include "AuditCommand.h"
#include "CliContext.h"
#include "CliSignals.h"
#include "CollectorCommands.h"
#include "DeliveryCommands.h"
#include "DownloadCommand.h"
#include "ExitCode.h"
#include "HoursCommand.h"
#include "MigrateCommand.h"
#include "ReadingsCommands.h"
#include "RegistryCommands.h"
#include "SuspensionCommands.h"
#include "TagBaseCommand.h"
#include "UserCommands.h"
#include "WatchCommand.h"

#include "app/OwnFiles.h"
#include "app/Release.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

// The order of these lines is the order in which ToolHelp lists the commands. Some modules' lists
// are taken in slices, so the positions inside those lists matter here.
CliApp::CliApp()
{
    // Takes only the third element of the list; the first two are added further down with mid(0,
    // 2). A fourth user command would be in neither slice and would need a line of its own.
    m_commands << UserCommands::All().mid(2, 1); // clave-inicial first: it is the first step of an installation
    m_commands << RegistryCommands::All();
    // The first collector command is placed ahead of the download; mid(1) below adds the rest,
    // however many there are.
    m_commands << CollectorCommands::All().mid(0, 1);
    m_commands << DeliveryCommands::WithSend(DownloadCommand::Command());
    m_commands << WatchCommand::Command();
    m_commands << CollectorCommands::All().mid(1);
    m_commands << SuspensionCommands::All();
    m_commands << TagBaseCommand::Command();
    m_commands << ReadingsCommands::All();
    m_commands << HoursCommand::Command();
    m_commands << AuditCommand::Command();
    m_commands << UserCommands::All().mid(0, 2);
    m_commands << MigrateCommand::Command();
    m_commands << DeliveryCommands::All();
}

// The pointer refers to an element of m_commands, so it holds only while that list is not changed.
// Names must match exactly, case included; an unknown name gives null.
const CliCommand* CliApp::find(const QString& name) const
{
    for (const CliCommand& c : m_commands)
        if (c.Name == name) return &c;
    return nullptr;
}

QString CliApp::ToolHelp() const
{
    QString text = QStringLiteral(
        "Uso: quento-cli [--carpeta DIR] [--crear-base] [--usuario NOMBRE] COMANDO [argumentos]\n"
        "\n"
        "Los comandos de Quento sin ventanas, para scripts, tareas programadas y equipos sin\n"
        "pantalla. Cada comando pide entrar como en el programa, respeta el nivel del usuario\n"
        "y deja en la auditoría la misma línea que el comando del programa.\n"
        "\n"
        "Opciones de la herramienta (antes del comando):\n"
        "  --carpeta DIR      carpeta de inicio con quento.qdf, quento.ini, quedev.dat y\n"
        "                     quento.tar (por omisión, la carpeta actual)\n"
        "  --crear-base       crea la base vacía si no existe: quento.qdf, o sus tablas en\n"
        "                     el servidor que indica [BASE] en quento.ini\n"
        "  --usuario NOMBRE   el usuario que entra\n"
        "  --help             esta ayuda; \"quento-cli COMANDO --help\" explica cada comando\n"
        "  --version          muestra la versión del programa\n"
        "\n"
        "La clave se toma de la variable de entorno QUENTO_CLAVE o, si no está definida, de\n"
        "una línea de la entrada estándar (sin eco en una terminal), esperada 30 s cuando\n"
        "no es una terminal.\n"
        "\n"
        "Comandos:\n");
    // Names are padded to 20 columns: "auditoria" has 9 letters and gets 11 spaces. A longer name
    // is not cut, it only pushes its summary to the right. Both texts go into a single arg call,
    // so a "%1" inside a summary would not be replaced.
    for (const CliCommand& c : m_commands)
        text += QStringLiteral("  %1%2\n").arg(c.Name.leftJustified(20, QLatin1Char(' ')), c.Summary);
    text += QStringLiteral(
        "\n"
        "Los comandos de adquisidor (estado, descargar, borrar-lecturas, fecha-hora,\n"
        "cambiar-id, tag, tags, habilitacion-total) actúan sobre --adquisidor POS o, sin\n"
        "esa opción, sobre el adquisidor seleccionado.\n"
        "\n"
        "Estado de salida: 0 hecho; 1 la operación falló (el motivo va a la salida de\n"
        "errores); 2 uso incorrecto; 3 clave rechazada o nivel insuficiente; 4 nada que\n"
        "hacer (un adquisidor sin lecturas, nada que guardar); 5 no se indicó la clave\n"
        "(QUENTO_CLAVE vacía, o la entrada estándar terminó o no dio una línea); 6 el\n"
        "sistema está ocupado, intente de nuevo.\n");
    return text;
}

// The loop stops at the first word without a leading dash, which is the command; the words after
// it belong to that command's own options. That is why --usuario must come before the command
// name.
int CliApp::Run(const QStringList& arguments)
{
    QString folder;
    QString user;
    bool createDatabase = false;
    bool help = false;
    qsizetype i = 0;
    for (; i < arguments.size(); ++i) {
        const QString& w = arguments[i];
        if (!w.startsWith(QLatin1Char('-'))) break;
        QString name = w;
        QString value;
        const qsizetype eq = w.indexOf(QLatin1Char('='));
        // With "--usuario=ANA" the sign is at 9, so name becomes "--usuario" and value "ANA". The
        // options without a value are compared with the whole word w, so "--crear-base=1" ends as
        // an unknown option.
        const bool inlineValue = eq > 0;
        if (inlineValue) {
            name = w.left(eq);
            value = w.mid(eq + 1);
        }
        if (name == QLatin1String("--carpeta") || name == QLatin1String("--usuario")) {
            if (!inlineValue) {
                if (i + 1 >= arguments.size()) {
                    m_console.Err(QStringLiteral("Falta el valor de la opción %1").arg(name));
                    return ExitCode::Usage;
                }
                // The next word is taken as the value whatever it looks like, even with a leading
                // dash. When an option is repeated, the last value stays.
                value = arguments[++i];
            }
            (name == QLatin1String("--carpeta") ? folder : user) = value;
        } else if (w == QLatin1String("--crear-base")) {
            createDatabase = true;
        } else if (w == QLatin1String("--help") || w == QLatin1String("-h")) {
            // Only remembered, because a command may still follow: "--help auditoria" shows that
            // command's help, the same as "auditoria --help".
            help = true;
        } else if (w == QLatin1String("--version")) {
            // Answers at once; words after --version are not examined.
            m_console.Out(QStringLiteral("quento-cli %1").arg(QCoreApplication::applicationVersion()));
            return finish(ExitCode::Done);
        } else {
            m_console.Err(QStringLiteral("Opción desconocida: %1").arg(w));
            m_console.Err(QStringLiteral("Ver: quento-cli --help"));
            return ExitCode::Usage;
        }
    }
    if (i >= arguments.size()) {
        if (help) {
            // ToolHelp ends with a line end and Out adds another, so one is dropped.
            m_console.Out(ToolHelp().chopped(1));
            return finish(ExitCode::Done);
        }
        m_console.Err(QStringLiteral("Falta el comando. Ver: quento-cli --help"));
        return ExitCode::Usage;
    }
    const CliCommand* command = find(arguments[i]);
    if (!command) {
        m_console.Err(QStringLiteral("Comando desconocido: %1").arg(arguments[i]));
        m_console.Err(QStringLiteral("Ver: quento-cli --help"));
        return ExitCode::Usage;
    }
    CliArgs args;
    QString error;
    // Parsing comes before the help check, so an unknown option is reported even when --help is
    // also given. Missing required options do not get in the way of the help, since each command
    // checks those in its own Run.
    if (!args.Parse(arguments.mid(i + 1), command->Options, &error)) {
        m_console.Err(error);
        m_console.Err(QStringLiteral("Ver: quento-cli %1 --help").arg(command->Name));
        return ExitCode::Usage;
    }
    if (help || args.WantsHelp()) {
        const QString text = command->FullHelp();
        // Command help may or may not end with a line end; either way exactly one is printed.
        m_console.Out(text.endsWith(QLatin1Char('\n')) ? text.chopped(1) : text);
        return finish(ExitCode::Done);
    }

    // An empty value, as in "--carpeta=", also means the current folder.
    const QString base = folder.isEmpty() ? QDir::currentPath() : folder;
    const QFileInfo info(base);
    if (!info.isDir()) {
        m_console.Err(QStringLiteral("La carpeta de inicio no existe: %1").arg(base));
        return ExitCode::Failed;
    }
    // The folder the system reaches, links followed before "..": the own files are looked
    // for, and guarded, where they really are.
    const QString startFolder = Release::MakeStartFolder(QDir::toNativeSeparators(OwnFiles::Resolve(base)));
    // The global start folder and the one handed to the context are the same resolved path; both
    // must be changed together.
    Release::SetStartFolder(startFolder);
    CliContext ctx(m_console, startFolder, createDatabase, user);
    ctx.SetUsage(command->Usage);
    // The lambda holds a reference to ctx. Being declared after ctx, this object is destroyed
    // before it, so keep the two in this order.
    const CliSignals interrupts([&ctx] { ctx.StopCollector(); });
    const int code = command->Run(ctx, args);
    // Continue is an internal answer and not an exit status, so a command that returns it counts
    // as done.
    return finish(code == CliContext::Continue ? ExitCode::Done : code);
}

int CliApp::finish(int code)
{
    // What the command wrote must have reached its reader: a listing lost on a full disk is
    // a failure, not a success.
    const QString lost = m_console.OutputFailure();
    if (lost.isEmpty()) return code;
    m_console.Err(lost);
    // Only the codes that report no error are turned into Failed. A code such as Usage already
    // names a problem and is kept, although the lost output is still told on standard error.
    return code == ExitCode::Done || code == ExitCode::NothingToDo ? ExitCode::Failed : code;
}
