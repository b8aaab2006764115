/*
 * Defines the logging category; its QtInfoMsg threshold drops debug messages by default.
 */
#include "protocol/ProtocolLog.h"

Q_LOGGING_CATEGORY(lcProtocol, "quento.protocol", QtInfoMsg)
