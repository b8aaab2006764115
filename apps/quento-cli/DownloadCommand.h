#pragma once

#include "CliCommand.h"

// "descargar": the download dialog without the dialog.
namespace DownloadCommand {
CliCommand Command();
}
