#pragma once

#include <QString>

class QFileDevice;

// The real cause of a failed file operation, in the operator's words.
namespace FileErrors {

// An error number of the system (errno).
QString Describe(int errorNumber);
// The error of a file after a failed open, write, flush or resize.
QString Describe(const QFileDevice& file);

} // namespace FileErrors
