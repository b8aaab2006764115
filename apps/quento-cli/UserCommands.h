#pragma once

#include "CliCommand.h"

// The user store: list, add, change, delete, and the installation's initial password.
namespace UserCommands {
QList<CliCommand> All();
}
