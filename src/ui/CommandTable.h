#pragma once

#include "session/Commands.h"

#include <functional>

class FormP;

// What each command of the main window does once its audit line is written. A command
// without an entry is shown disabled. Dialog files register their command here.
namespace CommandTable {

using Handler = std::function<void(FormP&)>;

// The handler of a command, or an empty function.
Handler Find(Command command);

} // namespace CommandTable
