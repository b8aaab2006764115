#pragma once

#include "CliCommand.h"

// Commands that talk to the selected collector: status, erase, clock, identification.
namespace CollectorCommands {
QList<CliCommand> All();

// The option every collector command takes.
CliOption PositionOption();
// The caption of the date-and-time dialog's button that sends the computer's clock.
extern const char kSendNowCaption[];
} // namespace CollectorCommands
