#include "ui/CommandTable.h"

#include "ui/FBorrarAdq.h"
#include "ui/FCbioReloj.h"
#include "ui/FLeer.h"
#include "ui/FTime.h"
#include "ui/FVerArch.h"
#include "ui/FormP.h"

namespace CommandTable {

namespace {

// A modal dialog over the main window, released when it closes.
template <typename Dialog, typename... Args>
void openModal(Args&&... args)
{
    Dialog dialog(std::forward<Args>(args)...);
    dialog.exec();
}

} // namespace

Handler Find(Command command)
{
    switch (command) {
    case Command::LeerEstado: return [](FormP& w) { w.LeerEstado(); };
    case Command::BorrarLecturas: return [](FormP& w) { w.BorrarLecturas(); };
    case Command::DescargaDeDatos: return [](FormP& w) { openModal<FLeer>(w.State(), &w); };
    case Command::FechaYHora: return [](FormP& w) { openModal<FTime>(w.State(), &w); };
    case Command::CambiarIdentificacion: return [](FormP& w) { openModal<FCbioReloj>(w.State(), &w); };
    case Command::BorrarBaseDeDatos: return [](FormP& w) { openModal<FBorrarAdq>(w.State(), &w); };
    case Command::InformeDeLecturas: return [](FormP& w) { openModal<FVerArch>(w.State(), &w); };
    default: return {};
    }
}

} // namespace CommandTable
