#pragma once

#include "CliCommand.h"

// "vigilar": the capture service, run until stopped; and the health it leaves, printed.
namespace WatchCommand {
CliCommand Command();
// "estado --servicio": the health of this folder's service (on a server, of every service).
int PrintHealth(CliContext& ctx, const CliArgs& args);
} // namespace WatchCommand
