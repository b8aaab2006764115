#pragma once

#include "CliCommand.h"

// The collector registry: list, add, change, delete, and the selected collector.
namespace RegistryCommands {
QList<CliCommand> All();
}
