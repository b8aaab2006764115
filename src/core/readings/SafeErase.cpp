#include "readings/SafeErase.h"

#include "protocol/ClsKairon.h"
#include "transport/ResultCode.h"

namespace SafeErase {

Outcome AfterDownload(ClsKairon& engine, qint16 downloadResult, qint32 announced, qint32 pulled,
                      const std::function<QString()>& beforeErase)
{
    Outcome out;
    if (downloadResult != ResultCode::Success) {
        out.Reason = QStringLiteral("la descarga no terminó bien");
        return out;
    }
    if (announced <= 0 || pulled != announced) {
        out.Reason = QStringLiteral("no se tomaron todas las lecturas anunciadas (%1 de %2)").arg(pulled).arg(announced);
        return out;
    }
    const QByteArray status = engine.Status_Get();
    const qint32 now = ClsKairon::StatusCount(status);
    if (now < 0) {
        out.Reason = QStringLiteral("no se pudo leer el estado del adquisidor antes de borrar");
        return out;
    }
    if (now != announced) {
        out.Reason = QStringLiteral("el adquisidor tiene %1 lecturas y se descargaron %2: entraron lecturas durante "
                                    "la descarga")
                         .arg(now)
                         .arg(announced);
        return out;
    }
    if (beforeErase) {
        out.Reason = beforeErase();
        if (!out.Reason.isEmpty()) return out;
    }
    const qint32 erased = engine.Record_Process(4, 0);
    if (erased != ResultCode::Success) {
        out.Reason = QStringLiteral("el adquisidor no borró las lecturas (código %1)").arg(erased);
        return out;
    }
    out.Erased = true;
    return out;
}

} // namespace SafeErase
