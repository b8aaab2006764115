#include "readings/SafeErase.h"

#include "protocol/ClsKairon.h"
#include "transport/ResultCode.h"

namespace SafeErase {

Outcome AfterDownload(ClsKairon& engine, qint16 downloadResult, qint32 announced, qint32 pulled,
                      const std::function<QString()>& beforeErase)
{
    if (downloadResult != ResultCode::Success)
        return Outcome::Failed(OutcomeCode::NotSafe, QStringLiteral("la descarga no terminó bien"));
    if (announced <= 0 || pulled != announced)
        return Outcome::Failed(OutcomeCode::NotSafe,
                               QStringLiteral("no se tomaron todas las lecturas anunciadas (%1 de %2)")
                                   .arg(pulled)
                                   .arg(announced));
    const QByteArray status = engine.Status_Get();
    const qint32 now = ClsKairon::StatusCount(status);
    if (now < 0)
        return Outcome::Failed(engine.LastResult() == ResultCode::Success ? qint16(ResultCode::Failure)
                                                                          : engine.LastResult(),
                               QStringLiteral("no se pudo leer el estado del adquisidor antes de borrar"));
    if (now != announced)
        return Outcome::Failed(
            OutcomeCode::NotSafe,
            QStringLiteral("el adquisidor tiene %1 lecturas y se descargaron %2: entraron lecturas "
                           "durante la descarga")
                .arg(now)
                .arg(announced));
    if (beforeErase) {
        if (QString refusal = beforeErase(); !refusal.isEmpty())
            return Outcome::Failed(OutcomeCode::Refused, refusal);
    }
    const qint32 erased = engine.Record_Process(4, 0);
    if (erased != ResultCode::Success)
        return Outcome::Failed(erased,
                               QStringLiteral("el adquisidor no borró las lecturas (código %1)").arg(erased));
    return Outcome::Done();
}

} // namespace SafeErase
