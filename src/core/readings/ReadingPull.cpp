#include "readings/ReadingPull.h"

#include "config/ClsCfgFile.h"
#include "protocol/ClsKairon.h"
#include "readings/clsRegistro.h"
#include "transport/ResultCode.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace ReadingPull {

namespace {
constexpr qint64 kEventsEveryMs = 10;
} // namespace

int CountUnreadableTags(const QList<QByteArray>& raw, const ClsCfgFile& settings)
{
    clsRegistro probe(settings);
    int n = 0;
    for (const QByteArray& reading : raw) {
        if (!reading.startsWith('0')) continue; // marked by the collector, counted already
        try {
            probe.parseTarjeta(reading);
        } catch (const ReadingError&) {
            ++n;
        }
    }
    return n;
}

Result Pull(ClsKairon& engine, qint16 factor, const ClsCfgFile& settings,
            const std::function<void(int, int, int)>& progress)
{
    Result r;
    const qint32 total = engine.Record_Process(1, 0);
    r.Lecturas.Anunciadas = total;
    if (total < 0 && total > ResultCode::Success) {
        // A status without a count: there is nothing to pull against, and taking it for
        // "no readings" would let a following erase lose every punch the collector holds.
        r.Code = ResultCode::Failure;
        r.Error = QStringLiteral("No se pudo leer el estado del adquisidor");
        return r;
    }
    if (total == 0 || total < ResultCode::Success) {
        r.Code = 0;
        if (total == 0) {
            r.NoReadings = true;
        } else if (total == ResultCode::Stopped && engine.CancelPending()) {
            r.Cancelled = true;
            r.Error = QStringLiteral("Descarga cancelada: no se grabó ninguna lectura");
        } else {
            r.Error = QStringLiteral("El adquisidor no respondió al pedido de lecturas (código %1)").arg(total);
        }
        return r;
    }
    if (progress) progress(0, 0, total);
    qint32 status = ResultCode::Success;
    // The engine lets the event loop run while it waits; between readings a pass now and then
    // is enough for the window to show the progress (one per reading would cost more than
    // the reading on a fast link).
    QElapsedTimer sinceEvents;
    sinceEvents.start();
    while (engine.RegCount < total && status == ResultCode::Success) {
        status = engine.Record_Process(2, factor);
        if (progress && engine.RegCount >= 0) progress(engine.RegCount, engine.RegCountErr, total);
        if (sinceEvents.hasExpired(kEventsEveryMs)) {
            QCoreApplication::processEvents();
            sinceEvents.start();
        }
    }
    r.Lecturas.Marcadas = qMax(engine.RegCountErr, 0);
    r.Lecturas.Raw.reserve(qMax(engine.RegCount, 0));
    for (qint32 i = 0; i < engine.RegCount; ++i) r.Lecturas.Raw.append(engine.Record_Get(i));
    if (status != ResultCode::Success) {
        r.Code = ResultCode::Failure;
        r.Cancelled = status == ResultCode::Stopped && engine.CancelPending();
        r.Error = r.Cancelled ? QStringLiteral("Descarga cancelada: no se grabó ninguna lectura")
                              : QStringLiteral("La descarga se interrumpió (%1 de %2 lecturas): no se grabó "
                                               "ninguna lectura")
                                    .arg(engine.RegCount)
                                    .arg(total);
        return r;
    }
    r.Unreadable = CountUnreadableTags(r.Lecturas.Raw, settings);
    if (progress && r.Unreadable > 0) progress(engine.RegCount, engine.RegCountErr + r.Unreadable, total);
    r.Code = ResultCode::Success;
    return r;
}

} // namespace ReadingPull
