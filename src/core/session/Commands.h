#pragma once

#include <QByteArray>
#include <QString>

// The operator commands of the main window, their captions (as audited) and who may use them.
enum class Command {
    Adquisidores,
    Usuarios,
    Configuracion,
    LeerEstado,
    DescargaDeDatos,
    DescargarTodos, // every collector in use at once; each collector audited as a download
    BorrarLecturas,
    FechaYHora,
    CambiarIdentificacion,
    SuspensionDeTags,
    BaseDeTags,
    BorrarBaseDeDatos,
    InformeDeLecturas,
    HorasTrabajadas, // the worked hours of each person, from the stored readings
    Auditoria,
    CambiarClave, // the logged-in user's own password
    Destinos,     // where the punches are handed on to
    Envios,       // handing the queued punches on
};

namespace Commands {

// The caption with its "&" accelerator mark, as the menu shows it.
QByteArray Caption(Command command);
// Whether a user of this level may run the command: 2 every command; 1 neither
// configuration, users, collectors, the audit trail nor deleting stored readings; any other
// level also neither erasing a collector, its date and time, its identification nor the tag base.
bool Allowed(Command command, qint16 level);
// Whether the command changes a collector or stored data: such a command does not run when
// its audit line cannot be written. Reading the status, the report and the trail still run.
bool ChangesData(Command command);
// The refusal shown when the audit line of such a command could not be written.
QString AuditRefusal(const QString& reason);
// The audit line of a command refused for the user's level (Windows-1252).
QByteArray RefusedLine(Command command);
// "Básico", "Avanzado" or "Administrador" (Windows-1252).
QByteArray LevelName(qint16 level);

} // namespace Commands
