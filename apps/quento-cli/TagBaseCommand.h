#pragma once

#include "CliCommand.h"

// "base-tags exportar|importar": the tag base as a spreadsheet file, as the editor's Exportar
// and Importar write and read it.
namespace TagBaseCommand {
CliCommand Command();
}
