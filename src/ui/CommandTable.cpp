/*
 * Maps each command to the function that carries it out, nearly always by opening a dialog over
 * the main window. Find only picks the handler; nothing opens until the caller invokes it with the
 * FormP, which supplies both the state and the parent. Two commands call FormP's own methods
 * instead.
 */
#include "ui/CommandTable.h"

#include "ui/FAud.h"
#include "ui/FBorrarAdq.h"
#include "ui/FCambiarClave.h"
#include "ui/FCbioReloj.h"
#include "ui/FDestinos.h"
#include "ui/FEnvios.h"
#include "ui/FEConfig.h"
#include "ui/FHoras.h"
#include "ui/FLeer.h"
#include "ui/FLeerTodos.h"
#include "ui/FMEDevices.h"
#include "ui/FMEUsuario.h"
#include "ui/FMETouchs.h"
#include "ui/FTime.h"
#include "ui/FTjtas.h"
#include "ui/FVerArch.h"
#include "ui/FormP.h"
#include "ui/Prompter.h"

#include <exception>

namespace CommandTable {

namespace {

// A modal dialog over the main window, released when it closes.
template <typename Dialog, typename... Args>
void openModal(Args&&... args)
{
    // Lives on the stack: exec blocks until the dialog closes, and its result code is dropped, so
    // a handler returns only after the operator is done.
    Dialog dialog(std::forward<Args>(args)...);
    dialog.exec();
}

// The same, for a dialog that may fail while it opens: the failure is shown and the main
// window goes on.
template <typename Dialog, typename... Args>
void openGuarded(FormP& w, Args&&... args)
{
    // Covers the constructor as well as exec. The dialog is already destroyed by unwinding when
    // the message appears, so the main window is its parent. Exceptions not derived from
    // std::exception pass through.
    try {
        openModal<Dialog>(std::forward<Args>(args)...);
    } catch (const std::exception& e) {
        Prompter::Get().Show(&w, QString::fromLocal8Bit(e.what()), Prompter::Icon::Critical, Prompter::DefaultTitle());
    }
}

} // namespace

// The lambdas capture nothing, so a handler can be kept and called later, with the window given at
// that moment.
Handler Find(Command command)
{
    switch (command) {
    case Command::LeerEstado: return [](FormP& w) { w.LeerEstado(); };
    case Command::BorrarLecturas: return [](FormP& w) { w.BorrarLecturas(); };
    case Command::DescargaDeDatos: return [](FormP& w) { openModal<FLeer>(w.State(), &w); };
    case Command::DescargarTodos: return [](FormP& w) { openModal<FLeerTodos>(w.State(), &w); };
    case Command::FechaYHora: return [](FormP& w) { openModal<FTime>(w.State(), &w); };
    case Command::CambiarIdentificacion: return [](FormP& w) { openModal<FCbioReloj>(w.State(), &w); };
    case Command::SuspensionDeTags: return [](FormP& w) { openModal<FTjtas>(w.State(), &w); };
    case Command::BaseDeTags: return [](FormP& w) { openModal<FMETouchs>(w.State(), &w); };
    case Command::BorrarBaseDeDatos: return [](FormP& w) { openModal<FBorrarAdq>(w.State(), &w); };
    // The window goes in twice: first as parent for the error message, then, with its state, to
    // the dialog's constructor.
    case Command::Configuracion: return [](FormP& w) { openGuarded<FEConfig>(w, w.State(), &w); };
    case Command::Adquisidores: return [](FormP& w) { openModal<FMEDevices>(w.State(), &w); };
    case Command::Usuarios: return [](FormP& w) { openModal<FMEUsuario>(w.State(), &w); };
    case Command::CambiarClave: return [](FormP& w) { openModal<FCambiarClave>(w.State(), &w); };
    case Command::Destinos: return [](FormP& w) { openModal<FDestinos>(w.State(), &w); };
    case Command::Envios: return [](FormP& w) { openModal<FEnvios>(w.State(), &w); };
    case Command::Auditoria: return [](FormP& w) { openGuarded<FAud>(w, w.State(), &w); };
    case Command::InformeDeLecturas: return [](FormP& w) { openModal<FVerArch>(w.State(), &w); };
    case Command::HorasTrabajadas: return [](FormP& w) { openModal<FHoras>(w.State(), &w); };
    // An empty std::function tests false, and calling it throws std::bad_function_call, so test it
    // before use. A command added to the enum ends here until it gets its own case.
    default: return {};
    }
}

} // namespace CommandTable
