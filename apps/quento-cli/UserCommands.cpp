/*
 * Lists the users, adds, changes or deletes one, and sets the installation's initial password. The
 * first two commands enter through ctx.Begin; the initial password uses ctx.Open, because it is
 * set while nobody can log in yet. Changes go through the ClsUsers held in the process state,
 * which returns a UserChange telling whether the change was made. New passwords pass through
 * newPassword, and the handler that receives one must wipe it once it has been used.
 */
#include "UserCommands.h"

#include "CliContext.h"
#include "ExitCode.h"
#include "JsonOutput.h"

#include "app/Ansi.h"
#include "app/InputRules.h"
#include "users/PasswordHash.h"

namespace {

// Shared by the option table and the handler, so the name that is declared and the name that is
// looked up stay the same.
const QString kNivel = QStringLiteral("nivel");

int usuarios(CliContext& ctx, const CliArgs& args)
{
    if (!args.Positional().isEmpty()) return ctx.UsageError();
    const int r = ctx.Begin(Command::Usuarios);
    if (r != CliContext::Continue) return r;
    // The result is not looked at, since a listing changes nothing. usuario() uses
    // AuditBeforeChange instead and stops if that does not return Continue.
    ctx.Audit(Commands::Caption(Command::Usuarios));
    const ClsUsers& users = ctx.State().Users;
    const bool json = args.Has(QStringLiteral("json"));
    QJsonArray list;
    // Positions run from 1 to kSize inclusive; 0 is kept free, as FindName returns it for a name
    // that is not there.
    for (int p = 1; p <= ClsUsers::kSize; ++p) {
        // Deleted entries keep their position, so gaps are skipped and the loop cannot stop at the
        // first one.
        if (users.Deleted(qint16(p)) == 1) continue;
        const UserEntry& u = users.Entry(p);
        // The name and the level only: never the password's hash.
        if (json)
            list.append(QJsonObject{{QStringLiteral("nombre"), Ansi::ToUnicode(u.Name.trimmed())},
                                    {QStringLiteral("nivel"), int(u.Level)},
                                    {QStringLiteral("nivel_nombre"), Ansi::ToUnicode(Commands::LevelName(u.Level))}});
        else
            ctx.Console().OutAnsi(u.Name.trimmed() + '\t' + Commands::LevelName(u.Level));
    }
    // Printed once after the loop, so a table without users still gives a valid object with an
    // empty list.
    if (json) JsonOutput::Print(ctx.Console(), QJsonObject{{QStringLiteral("usuarios"), list}});
    return ExitCode::Done;
}

// A new password, read twice; an empty one is refused (the tool is often run unattended).
int newPassword(CliContext& ctx, QByteArray* password)
{
    // With Continue the caller holds a usable password and has to wipe it. Any other value is an
    // exit code that the caller returns at once.
    const int r = ctx.ReadNewPassword(password);
    if (r != CliContext::Continue) return r;
    if (password->isEmpty()) return ctx.Fail(QStringLiteral("La clave no puede quedar vacía"), ExitCode::Failed);
    const QString refusal = ClsUsers::RefusalForNewPassword(*password);
    if (!refusal.isEmpty()) {
        // Wiped here because the callers leave at once on a refusal, without a wipe of their own.
        PasswordHash::Wipe(*password);
        return ctx.Fail(refusal, ExitCode::Failed);
    }
    return CliContext::Continue;
}

// The work is ordered by cost to the user: argument checks, login, audit, checks on the user
// table, and the password prompt last. A full table, a duplicate name or a forbidden level is thus
// reported before a password is typed.
int usuario(CliContext& ctx, const CliArgs& args)
{
    const QStringList& pos = args.Positional();
    const QString action = pos.value(0);
    const bool add = action == QLatin1String("agregar");
    const bool edit = action == QLatin1String("modificar");
    const bool remove = action == QLatin1String("borrar");
    if (pos.size() != 2 || !(add || edit || remove)) return ctx.UsageError();
    QByteArray name;
    const QString typedName = pos[1].trimmed();
    if (typedName.isEmpty()) return ctx.Fail(QStringLiteral("Falta Especificar Datos"), ExitCode::Usage);
    if (!ctx.ToAnsi(QStringLiteral("El nombre de usuario"), typedName, &name)) return ExitCode::Usage;
    if (!InputRules::IsPrintable(name))
        return ctx.Fail(QStringLiteral("El nombre de usuario no admite tabuladores, fines de línea ni otros caracteres "
                                       "de control"),
                        ExitCode::Usage);
    // Measured on the converted ANSI bytes that are handed to AddUser, not on the typed Unicode
    // text.
    if (name.size() > ClsUsers::kNameWidth)
        return ctx.Fail(QStringLiteral("El nombre de usuario admite hasta %1 caracteres").arg(ClsUsers::kNameWidth),
                        ExitCode::Usage);
    // -1 means the option was absent. It cannot be 0, which is a real level (Básico).
    int level = -1;
    if (args.Has(kNivel)) {
        bool ok = false;
        level = args.Value(kNivel).trimmed().toInt(&ok);
        // Past this test a level of 0 or more means that --nivel was given: "0" and "2" pass,
        // while "3", "-1" and "alto" are refused.
        if (!ok || level < 0 || level > 2)
            return ctx.Fail(QStringLiteral("--nivel debe ser 0 (Básico), 1 (Avanzado) o 2 (Administrador)"),
                            ExitCode::Usage);
    }
    const bool withPassword = args.Has(QStringLiteral("clave"));
    if (add && level < 0) return ctx.Fail(QStringLiteral("Falta --nivel 0|1|2"), ExitCode::Usage);
    if (add && withPassword)
        return ctx.Fail(QStringLiteral("agregar siempre lee la clave: --clave es para modificar"), ExitCode::Usage);
    // Compares with 0 inclusive, so "borrar NOMBRE --nivel 0" is refused too.
    if (remove && (level >= 0 || withPassword))
        return ctx.Fail(QStringLiteral("borrar no lleva opciones"), ExitCode::Usage);
    if (edit && level < 0 && !withPassword)
        return ctx.Fail(QStringLiteral("modificar necesita --nivel N o --clave"), ExitCode::Usage);

    const int r = ctx.Begin(Command::Usuarios);
    if (r != CliContext::Continue) return r;
    // Comes before the change: if this does not return Continue, the user table is left alone.
    const int audited = ctx.AuditBeforeChange(Commands::Caption(Command::Usuarios));
    if (audited != CliContext::Continue) return audited;
    ClsUsers& users = ctx.State().Users;

    // Each change is checked again on the table as it stands when it is written: another
    // administrator may have changed the users since this run read them.
    UserChange change;
    QByteArray button;
    if (add) {
        if (users.Count() >= ClsUsers::kSize)
            return ctx.Fail(QStringLiteral("No hay lugar para más usuarios"), ExitCode::Failed);
        if (users.FindName(name) != 0) return ctx.Fail(QStringLiteral("Ya existe un usuario con ese nombre"), ExitCode::Failed);
        QByteArray password;
        const int read = newPassword(ctx, &password);
        if (read != CliContext::Continue) return read;
        change = users.AddUser(name, password, qint16(level));
        // Wiped before the outcome is tested, so the clear text is gone whether or not the user
        // was added.
        PasswordHash::Wipe(password);
        button = "&Agregar";
    } else {
        // Changing and deleting both need an existing user; here 0 is the failure, while for
        // adding it is the condition to go on.
        const int position = users.FindName(name);
        if (position == 0)
            return ctx.Fail(QStringLiteral("El usuario %1 no existe").arg(typedName), ExitCode::Failed);
        if (remove) {
            const QString refusal = users.RefusalToDelete(position);
            if (!refusal.isEmpty()) return ctx.Fail(refusal, ExitCode::Failed);
            change = users.DeleteUser(position);
            button = "&Borrar";
        } else {
            // With --clave alone the level is -1 and there is no level change to judge.
            if (level >= 0) {
                const QString refusal = users.RefusalToChange(position, qint16(level));
                if (!refusal.isEmpty()) return ctx.Fail(refusal, ExitCode::Failed);
            }
            QByteArray password; // empty: the stored password stays
            if (withPassword) {
                const int read = newPassword(ctx, &password);
                if (read != CliContext::Continue) return read;
            }
            // The name is passed as {} because this command offers no renaming; an absent --nivel
            // arrives as -1.
            change = users.ChangeUser(position, {}, qint16(level), password);
            PasswordHash::Wipe(password);
            button = "&Modificar";
        }
    }
    // Common end of the three actions: change.Reason is the message when the table refused the
    // change, and the line below is written only after success.
    if (!change.Ok()) return ctx.Fail(change.Reason, ExitCode::Failed);
    // Gives "Usuarios:&Agregar", "Usuarios:&Borrar" or "Usuarios:&Modificar", in addition to the
    // caption audited before the change.
    ctx.Audit("Usuarios:" + button);
    return ExitCode::Done;
}

// Works without a login, so the NeedsInitialPassword test is what keeps it from setting a password
// on an installation that already has users or an initial password. It has to stay ahead of the
// prompt and the save.
int claveInicial(CliContext& ctx, const CliArgs& args)
{
    if (!args.Positional().isEmpty()) return ctx.UsageError();
    const int opened = ctx.Open();
    if (opened != CliContext::Continue) return opened;
    ProcessState& st = ctx.State();
    if (!st.NeedsInitialPassword())
        return ctx.Fail(QStringLiteral("La clave inicial sólo se fija mientras no hay usuarios ni clave inicial"),
                        ExitCode::Failed);
    QByteArray password;
    const int read = newPassword(ctx, &password);
    if (read != CliContext::Continue) return read;
    QString error;
    const bool saved = st.SetInitialPassword(password, &error);
    // Wiped between the save and the test of its result, so both outcomes pass through it.
    PasswordHash::Wipe(password);
    if (!saved) return ctx.Fail(QStringLiteral("No se pudo grabar la clave inicial: %1").arg(error), ExitCode::Failed);
    ctx.Console().Out(QStringLiteral("Usuario inicial: quento"));
    return ExitCode::Done;
}

} // namespace

namespace UserCommands {

// An entry holds the name, summary, usage, help, options and handler, in that order. clave-inicial
// has no options of its own.
QList<CliCommand> All()
{
    return {
        {QStringLiteral("usuarios"), QStringLiteral("lista los usuarios y sus niveles"),
         QStringLiteral("Uso: quento-cli [--carpeta DIR] --usuario NOMBRE usuarios [--json]"),
         QStringLiteral("Escribe un usuario por línea: nombre y nivel separados por un tabulador.\n"
                        "Sólo para el nivel Administrador.\n"
                        "\n"
                        "  --json      la lista como {\"usuarios\":[{\"nombre\", \"nivel\" (0, 1 o 2),\n"
                        "              \"nivel_nombre\"}]}; nunca las claves\n"),
         {{QStringLiteral("json"), false}}, usuarios},
        {QStringLiteral("usuario"), QStringLiteral("agrega, modifica o borra un usuario"),
         QStringLiteral("Uso: quento-cli [--carpeta DIR] --usuario NOMBRE usuario agregar NOMBRE --nivel 0|1|2\n"
                        "     quento-cli [--carpeta DIR] --usuario NOMBRE usuario modificar NOMBRE [--nivel N] [--clave]\n"
                        "     quento-cli [--carpeta DIR] --usuario NOMBRE usuario borrar NOMBRE"),
         QStringLiteral("  --nivel N   0 Básico, 1 Avanzado, 2 Administrador\n"
                        "  --clave     cambia la clave\n"
                        "\n"
                        "La clave nueva se lee dos veces de la entrada estándar (sin eco en una\n"
                        "terminal), después de la clave del usuario que entra si QUENTO_CLAVE no está\n"
                        "definida. Admite de 8 a 20 caracteres. El último usuario y el último\n"
                        "administrador no se pueden borrar, ni quitarle el nivel a este.\n"
                        "Sólo para el nivel Administrador.\n"),
         {{kNivel, true}, {QStringLiteral("clave"), false}},
         usuario},
        {QStringLiteral("clave-inicial"), QStringLiteral("fija la clave inicial del administrador"),
         QStringLiteral("Uso: quento-cli [--carpeta DIR] [--crear-base] clave-inicial"),
         QStringLiteral("Mientras la tabla de usuarios está vacía y no hay clave inicial, nadie puede\n"
                        "entrar. Este comando lee la clave dos veces de la entrada estándar y guarda su\n"
                        "hash en quento.ini; el usuario inicial es \"quento\", de nivel Administrador.\n"
                        "La clave admite de 8 a 20 caracteres.\n"
                        "No necesita --usuario.\n"),
         {}, claveInicial},
    };
}

} // namespace UserCommands
