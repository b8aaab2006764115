#include "ui/CommandTable.h"

#include "ui/FormP.h"

namespace CommandTable {

Handler Find(Command command)
{
    switch (command) {
    case Command::LeerEstado: return [](FormP& w) { w.LeerEstado(); };
    case Command::BorrarLecturas: return [](FormP& w) { w.BorrarLecturas(); };
    default: return {};
    }
}

} // namespace CommandTable
