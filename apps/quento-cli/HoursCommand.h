#pragma once

#include "CliCommand.h"

// "horas": the worked hours of each person and day, from the stored readings.
namespace HoursCommand {
CliCommand Command();
}
