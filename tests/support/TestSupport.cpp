/*
 * Gives tests file access, hex bytes and a fixed clock; an unreadable file reads as empty, while
 * an unwritable one aborts the run.
 */
#include "TestSupport.h"

#include "app/Clock.h"

#include <QFile>
#include <QTest>

namespace TestSupport {

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) qFatal("cannot write %s", qPrintable(path));
    f.write(bytes);
}

QByteArray Hex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

QString DataFile(const QString& name) { return QStringLiteral(QUENTO_TEST_DATA "/") + name; }

FixedNow::FixedNow(const QDateTime& now)
{
    // The lambda keeps its own copy, so the caller's date may go away while the clock is fixed.
    Clock::SetNowForTests([now] { return now; });
}

FixedNow::~FixedNow() { Clock::SetNowForTests({}); }

} // namespace TestSupport
