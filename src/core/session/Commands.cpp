/*
 * Holds the fixed rules about the operator's commands as functions of a command or a user level:
 * captions in Windows-1252 bytes, permissions, the need for an audit line, and the refusal texts.
 * No state is kept, so calls may come in any order. RefusedLine is built from Caption, so a
 * changed caption also changes what the audit trail says of a refusal.
 */
#include "session/Commands.h"

namespace Commands {

QByteArray Caption(Command command)
{
    switch (command) {
    case Command::Adquisidores: return "Ad&quisidores";
    case Command::Usuarios: return "&Usuarios";
    case Command::Configuracion: return "&Configuraci\xf3n";
    case Command::LeerEstado: return "&Leer Estado";
    case Command::DescargaDeDatos: return "&Descarga de Datos";
    case Command::DescargarTodos: return "Descargar &todos";
    case Command::BorrarLecturas: return "&Borrar Lecturas";
    case Command::FechaYHora: return "&Fecha y Hora";
    case Command::CambiarIdentificacion: return "Ca&mbiar Identificacion";
    case Command::SuspensionDeTags: return "&Suspensi\xf3n de Tags";
    case Command::BaseDeTags: return "&Base de Tags";
    case Command::BorrarBaseDeDatos: return "B&orrar Base de Datos";
    case Command::InformeDeLecturas: return "&Informe de Lecturas";
    case Command::HorasTrabajadas: return "&Horas Trabajadas";
    // The literal is split because a hex escape takes in every hex digit after it: the letter a
    // would become part of the escape.
    case Command::Auditoria: return "Audi&tor\xed" "a";
    case Command::CambiarClave: return "Cambiar C&lave";
    case Command::Destinos: return "&Destinos";
    case Command::Envios: return "En&v\xedos";
    }
    return {};
}

bool Allowed(Command command, qint16 level)
{
    // Level 2 leaves here, so the refusals below concern other levels only. A level such as 3 gets
    // no more than level 0.
    if (level == 2) return true;
    switch (command) {
    case Command::Configuracion:
    case Command::Auditoria:
    case Command::Usuarios:
    case Command::Adquisidores:
    case Command::Destinos:
    case Command::BorrarBaseDeDatos: return false;
    case Command::BorrarLecturas:
    case Command::FechaYHora:
    case Command::BaseDeTags:
    case Command::CambiarIdentificacion: return level == 1;
    case Command::LeerEstado:
    case Command::DescargaDeDatos:
    case Command::DescargarTodos:
    case Command::SuspensionDeTags:
    case Command::InformeDeLecturas:
    case Command::HorasTrabajadas:
    case Command::Envios:
    case Command::CambiarClave: return true;
    }
    return false;
}

bool ChangesData(Command command)
{
    switch (command) {
    case Command::LeerEstado:
    case Command::InformeDeLecturas:
    case Command::HorasTrabajadas:
    case Command::Auditoria: return false;
    // A command without a case of its own counts as changing data, the stricter answer.
    default: return true;
    }
}

QString AuditRefusal(const QString& reason)
{
    return QStringLiteral("No se pudo escribir en la base de datos la línea de auditoría: %1. No se hizo ningún cambio.")
        .arg(reason);
}

QByteArray RefusedLine(Command command)
{
    QByteArray caption = Caption(command);
    // "&Descarga de Datos" is audited as "Sin permiso: Descarga de Datos".
    caption.replace('&', QByteArray());
    return "Sin permiso: " + caption;
}

QByteArray LevelName(qint16 level)
{
    switch (level) {
    case 1: return "Avanzado";
    case 2: return "Administrador";
    default: return "B\xe1sico";
    }
}

} // namespace Commands
