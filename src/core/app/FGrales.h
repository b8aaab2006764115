#pragma once

#include <QByteArray>
#include <QtGlobal>

// Small general helpers used all over the program.
namespace FGrales {

// Per-byte XOR with the key and a fixed byte, written as two upper-case hex digits per byte.
QByteArray ScrambleKeyed(const QByteArray& text, qint16 key);
// The inverse. Upper- and lower-case digits are accepted; *ok is false (and the result
// holds what could be read) when the text has an odd length or a non-hex digit.
QByteArray UnscrambleKeyed(const QByteArray& hex, qint16 key, bool* ok = nullptr);

// The same without a key, with a second fixed byte.
QByteArray ScrambleFixed(const QByteArray& text);
QByteArray UnscrambleFixed(const QByteArray& hex, bool* ok = nullptr);

// XOR scramble with any fixed byte (the audit trail has its own).
QByteArray ScrambleWith(const QByteArray& text, quint8 mask);
QByteArray UnscrambleWith(const QByteArray& hex, quint8 mask, bool* ok = nullptr);

// Waits the given seconds on a steady clock while the event loop runs; not cancellable.
void WaitSeconds(const double& seconds);

// Lets the event loop run once, then sleeps briefly so polling loops do not burn a core.
void YieldBriefly();

// Uniform pseudo-random 1..254 from a generator seeded once from the system.
qint16 RandomKey();

} // namespace FGrales
