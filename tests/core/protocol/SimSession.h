#pragma once

#include "Simulador.h"
#include "protocol/ClsKairon.h"

#include <QTest>

// The engine and an in-process simulated collector on a real carrier: a pty for the serial
// link (COM1 resolves to it), UDP through the converter, or TCP, all on loopback.
struct SimSession
{
    enum LinkKind { Serial = 0, Udp = 1, Tcp = 2 };

    Simulador sim;
    ClsKairon k;
    QString path;
    quint16 port = 0;

    explicit SimSession(const OpcionesSim& o) : sim(o) {}

    // Starts the carrier and selects the collector; ip only matters for a serial gateway.
    bool Start(int link, const QByteArray& ip = {})
    {
        const OpcionesSim& o = sim.Colector().Opciones();
        if (link == Serial) {
            path = sim.AbrirPty();
            if (path.isEmpty()) return false;
        } else if (!(link == Udp ? sim.EscucharUdp(0) : sim.EscucharTcp(0))) {
            return false;
        } else {
            port = sim.Puerto();
        }
        const QString device = path;
        k.SetPortResolver([device](int n) { return n == 1 ? device : QString(); });
        k.SetTimeOut(1);
        const QByteArray address = link == Serial ? ip : QByteArray("127.0.0.1");
        return k.SetTimeRecorder(o.id, qint16(o.modelo), "COM1", "9600", "", 1, address, qint16(link), 0, port, 2)
               == ResultCode::Success;
    }

    // Opens a download and pulls the readings the way the download pipeline does; the
    // caller fetches them and closes. Returns the last result.
    int Download(int* announced = nullptr)
    {
        const int n = k.Record_Process(1);
        if (announced) *announced = n;
        if (n <= 0) return n; // nothing to pull, no count, or a failure
        int r = ResultCode::Success;
        while (k.RegCount < n && r == ResultCode::Success) r = k.Record_Process(2);
        return r;
    }
};
