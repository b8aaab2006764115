#pragma once

#include "CliCommand.h"

// "migrar-base": moves the folder's database from quento.qdf to the server of [BASE].
namespace MigrateCommand {
CliCommand Command();
}
