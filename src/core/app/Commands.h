#pragma once

#include <QByteArray>

// The operator commands of the main window, their captions (as audited) and who may use them.
enum class Command {
    Adquisidores,
    Usuarios,
    Configuracion,
    LeerEstado,
    DescargaDeDatos,
    BorrarLecturas,
    FechaYHora,
    CambiarIdentificacion,
    SuspensionDeTags,
    BaseDeTags,
    BorrarBaseDeDatos,
    InformeDeLecturas,
    Auditoria,
};

namespace Commands {

// The caption with its "&" accelerator mark, as the menu shows it.
QByteArray Caption(Command command);
// Whether a user of this level may run the command: 2 every command; 1 neither
// configuration, users, collectors, the audit trail nor deleting stored readings; any other
// level also neither erasing a collector, its date and time, its identification nor the tag base.
bool Allowed(Command command, qint16 level);
// "Básico", "Avanzado" or "Administrador" (Windows-1252).
QByteArray LevelName(qint16 level);

} // namespace Commands
