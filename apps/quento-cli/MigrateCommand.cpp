/*
 * Runs the move of the folder's database to the server as a command: option checks first, then
 * Begin, then an audit entry, and only then the copy. A step that fails ends the command with its
 * exit code, so the copy does not start until the earlier ones have passed. DatabaseMigration does
 * the work; the code here feeds it settings and turns its reports into console text.
 */
#include "MigrateCommand.h"

#include "CliContext.h"
#include "ExitCode.h"

#include "session/DatabaseMigration.h"

namespace {

const QString kDestino = QStringLiteral("destino");
const QString kReemplazar = QStringLiteral("reemplazar");

int migrarBase(CliContext& ctx, const CliArgs& args)
{
    if (!args.Positional().isEmpty() || !args.Has(kDestino)) return ctx.UsageError();
    // Compared trimmed and in lower case, so PostgreSQL is accepted as well.
    if (args.Value(kDestino).trimmed().toLower() != QLatin1String("postgresql"))
        return ctx.Fail(QStringLiteral("--destino sólo admite postgresql"), ExitCode::Usage);
    // Moving the database is a change of the folder's settings: the same level as the settings.
    const int r = ctx.Begin(Command::Configuracion);
    if (r != CliContext::Continue) return r;
    ProcessState& st = ctx.State();
    // A folder already on the server is turned away before the audit entry, so the trail gets no
    // entry for a move that will not happen.
    if (st.UsesServer())
        return ctx.Fail(QStringLiteral("La carpeta ya usa la base de datos del servidor (MOTOR=postgresql en [BASE] de "
                                       "quento.ini)"),
                        ExitCode::Failed);
    // Written in quento.qdf before the copy, so the server's trail has it too.
    const int audited = ctx.AuditBeforeChange("Configuraci\xf3n:Migrar base");
    if (audited != CliContext::Continue) return audited;

    DatabaseMigration migration(ctx.StartFolder());
    migration.SetReplace(args.Has(kReemplazar));
    migration.SetInitialPasswordHash(st.InitialPasswordHash());
    // Set before Run, which reports through it. Capturing ctx by reference holds because migration
    // is a local and ends before ctx does. The second message shows just the first 16 characters
    // of the checksum.
    migration.SetProgress([&ctx](const DatabaseMigration::TableResult& t, DatabaseMigration::Stage stage) {
        if (stage == DatabaseMigration::Stage::Copied)
            ctx.Console().Out(QStringLiteral("%1: %2 filas copiadas").arg(t.Name).arg(t.Rows));
        else
            ctx.Console().Out(QStringLiteral("%1: verificada (%2 filas, suma %3)")
                                  .arg(t.Name)
                                  .arg(t.Rows)
                                  .arg(QString::fromLatin1(t.Checksum.left(16))));
    });
    switch (migration.Run()) {
    // Only this outcome goes on to the success messages below; the other two return.
    case DatabaseMigration::Outcome::Migrated: break;
    case DatabaseMigration::Outcome::DestinationHasData:
        // The full stop is added here and in the next case, so Error() is expected without one.
        // This case has a way out for the operator, hence the hint.
        return ctx.Fail(migration.Error() + QStringLiteral(". Para reemplazarlos, repita con --reemplazar."),
                        ExitCode::Failed);
    case DatabaseMigration::Outcome::Failed: return ctx.Fail(migration.Error() + QLatin1Char('.'), ExitCode::Failed);
    }
    // When a copy left by an interrupted run is recognised, Found() is printed ahead of the
    // closing message, which is the same either way.
    if (migration.Resumed()) ctx.Console().Out(migration.Found() + QLatin1Char('.'));
    ctx.Console().Out(QStringLiteral("Base migrada a %1. La carpeta usa ahora el servidor (MOTOR=postgresql en "
                                     "quento.ini); quento.qdf queda como estaba.")
                          .arg(migration.Destination()));
    return ExitCode::Done;
}

} // namespace

namespace MigrateCommand {

CliCommand Command()
{
    // The fields are name, summary, usage, help, options and handler, in that order. An option
    // marked true takes a value; --reemplazar is a bare flag read with Has.
    return {QStringLiteral("migrar-base"), QStringLiteral("pasa la base de datos de quento.qdf al servidor"),
            QStringLiteral("Uso: quento-cli [--carpeta DIR] --usuario NOMBRE migrar-base --destino postgresql\n"
                           "       [--reemplazar]"),
            QStringLiteral("Copia todas las tablas de quento.qdf a la base de datos del servidor que indica\n"
                           "[BASE] en quento.ini (SERVIDOR, PUERTO, NOMBRE, USUARIO, SSL), compara en cada\n"
                           "tabla la cantidad de filas y una suma de sus valores, y sólo si todas coinciden\n"
                           "escribe MOTOR=postgresql en quento.ini. quento.qdf no se modifica: con\n"
                           "MOTOR=sqlite la carpeta vuelve al archivo, tal como estaba al migrar. Ante\n"
                           "cualquier falla el servidor queda como estaba y la carpeta sigue con quento.qdf.\n"
                           "Si una migración anterior se cortó después de copiar y antes de cambiar\n"
                           "quento.ini, el servidor ya tiene la copia completa: se la reconoce (mismas filas\n"
                           "y sumas) y sólo se cambia la carpeta.\n"
                           "\n"
                           "  --destino MOTOR   postgresql, el único destino\n"
                           "  --reemplazar      borra antes los datos de Quento que ya tenga el servidor;\n"
                           "                    sin esta opción, un servidor con datos se rechaza\n"
                           "\n"
                           "Mientras copia, quento.qdf no admite cambios: conviene que ningún otro Quento\n"
                           "use la carpeta. Sólo para el nivel Administrador.\n"),
            {{kDestino, true}, {kReemplazar, false}},
            migrarBase};
}

} // namespace MigrateCommand
