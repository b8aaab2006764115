#pragma once

#include <QString>

class CliArgs;
class CliContext;
class ClsTarjetas;

// What the commands that list stored readings (informe, horas) read the same way. Each returns
// CliContext::Continue, or the exit code after telling the operator what is wrong.
namespace ListingOptions {

// --separador: `*separator` stays 0 (the folder's setting) when the option is not given; it is
// only allowed with a CSV listing.
int Separator(CliContext& ctx, const CliArgs& args, bool csv, char* separator);
// Where --salida PATH writes: judged once, and later written at that same resolved path.
int Target(CliContext& ctx, const QString& path, QString* target);
// The folder's tag base, which gives each reading its description.
int LoadTagBase(CliContext& ctx, ClsTarjetas* tagBase);

} // namespace ListingOptions
