#pragma once

#include <QLoggingCategory>

// Every frame sent and received, in hex. Off by default; a technician turns it on with
// QT_LOGGING_RULES="quento.protocol.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcProtocol)
