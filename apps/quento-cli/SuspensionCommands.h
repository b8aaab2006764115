#pragma once

#include "CliCommand.h"

// Tag suspension on the selected collector: one tag, a list file, or every tag at once.
namespace SuspensionCommands {
QList<CliCommand> All();
}
