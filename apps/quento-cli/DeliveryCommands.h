#pragma once

#include "CliCommand.h"

#include <QList>

// "destinos" and "enviar": the systems the punches are handed on to, and one delivery pass.
namespace DeliveryCommands {
QList<CliCommand> All();
// The command with "--enviar" added: a delivery pass right after a download that stored.
CliCommand WithSend(CliCommand download);
} // namespace DeliveryCommands
