#pragma once

#include "FakeLink.h"
#include "protocol/ClsKairon.h"

// Points the engine at a serial collector of the given model behind the fake link, with
// the short timeout the tests use.
inline void Select(ClsKairon& k, qint16 model, const QByteArray& id = "1")
{
    k.SetTimeRecorder(id, model, "COM1", "9600", "", 1, "", 0, 7001, 7001, 0);
    k.SetTimeOut(1);
}

// The command text inside a host frame (every family has a three-byte header).
inline QByteArray Command(const QByteArray& frame) { return frame.mid(3, frame.size() - 5); }

inline QList<QByteArray> Commands(const FakeLink& link)
{
    QList<QByteArray> out;
    for (const QByteArray& f : link.Frames()) out << Command(f);
    return out;
}
