#pragma once

#include "CliCommand.h"

// "auditoria": the audit trail of a range of days.
namespace AuditCommand {
CliCommand Command();
}
