#pragma once

#include "CliCommand.h"

// The stored readings: the report and the deletion of a range of days.
namespace ReadingsCommands {
QList<CliCommand> All();
}
