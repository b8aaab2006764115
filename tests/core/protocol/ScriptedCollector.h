#pragma once

#include "ScriptSupport.h"
#include "TestSupport.h"

#include <QByteArray>
#include <functional>

// A scripted collector that holds readings, for the download and reading-frame tests.
namespace ScriptedCollector {

using TestSupport::Hex;

// A collector holding readings: the status announces them, "0" (or 0x01 per reading for
// the length-prefixed family) starts the stream, and each ACK brings the next one.
struct Collector
{
    int model = 0;
    QByteArray id = "1";
    int announced = 0;
    std::function<QByteArray(int)> reading; // frame of the reading at that position
    int readings = 0;
    int next = 0;
    bool streaming = false;

    QByteArray StatusA() const { return FakeLink::Frame("A003151805X"); }
    QByteArray StatusB() const
    {
        return FakeLink::Frame(id.left(1) + "B0000" + "01012093" + QByteArray::number(announced).rightJustified(5, '0'));
    }
    QByteArray NextReading() { return next < readings ? reading(next++) : QByteArray(); }

    QByteArray Respond(const QByteArray& s)
    {
        if (s == "\x06") return streaming && model != 6 ? NextReading() : QByteArray();
        if (!s.startsWith('\x02')) return {};
        const QByteArray c = Command(s);
        if (model == 6) {
            if (c == "\x04") return FakeLink::Frame(Hex("13 01 04") + "QQQQQ03151805Z");
            if (c == "\x03") return FakeLink::Frame(Hex("0a 01") + "X" + QByteArray::number(announced).rightJustified(4, '0') + "Z");
            if (c == "\x01") return NextReading();
            return {};
        }
        if (c == "A") return "\x06" + StatusA();
        if (c == "B") return "\x06" + StatusB();
        if (c == "0") {
            streaming = true;
            return "\x06" + NextReading();
        }
        return "\x06";
    }
};

// A 30-byte length-prefixed reading frame.
QByteArray M6Reading(char reader, char validity, const QByteArray& mmddhhmm, const QByteArray& tag5)
{
    const QByteArray data = Hex("1d") + "xx" + reader + validity + "wxyz" + mmddhhmm + "vwxyz" + tag5;
    return FakeLink::Frame(data);
}

} // namespace ScriptedCollector
