#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace TestSupport {

QByteArray ReadFile(const QString& path);
void WriteFile(const QString& path, const QByteArray& bytes);
// Bytes from a hex text such as "02 52 31 41 03 23" (spaces ignored).
QByteArray Hex(const char* text);
// A file of tests/data.
QString DataFile(const QString& name);

// Sets "now" for the life of the object, then puts the wall clock back.
class FixedNow
{
public:
    explicit FixedNow(const QDateTime& now);
    ~FixedNow();
    FixedNow(const FixedNow&) = delete;
    FixedNow& operator=(const FixedNow&) = delete;
};

} // namespace TestSupport
