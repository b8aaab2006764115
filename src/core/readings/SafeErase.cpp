/*
 * Erases a collector's readings and judges from its status counts whether that worked. Both ways
 * in end in EraseAndCheck, which sends the command and reads the count again: Erase puts one
 * status read in front of it, AfterDownload a chain of refusals. Each step returns at its first
 * failure, so the command goes out only once the checks ahead of it have passed.
 */
#include "readings/SafeErase.h"

#include "protocol/ClsKairon.h"
#include "transport/ResultCode.h"

namespace SafeErase {

namespace {

// Record_Process's erase.
constexpr qint16 kEraseReadings = 4;

// The count the collector announces now; -1 when its status did not come whole.
qint32 CountNow(ClsKairon& engine)
{
    return ClsKairon::StatusCount(engine.Status_Get());
}

// The engine's code for a status that did not come: never success.
int StatusFailureCode(const ClsKairon& engine)
{
    // The count can be missing while LastResult still reads Success; Failure then takes its place,
    // so that a failed Outcome does not carry the success code.
    return engine.LastResult() == ResultCode::Success ? int(ResultCode::Failure) : int(engine.LastResult());
}

QString Readings(qint32 n)
{
    return n == 1 ? QStringLiteral("1 lectura") : QStringLiteral("%1 lecturas").arg(n);
}

} // namespace

Outcome EraseAndCheck(ClsKairon& engine, qint32 before, qint32* held)
{
    // Set before anything can return, so a refused command leaves the caller with "unknown" and
    // not with an older count.
    if (held) *held = -1;
    const qint32 erased = engine.Record_Process(kEraseReadings, 0);
    if (erased != ResultCode::Success)
        return Outcome::Failed(erased, QStringLiteral("el adquisidor no borró las lecturas (código %1)").arg(erased));
    const qint32 after = CountNow(engine);
    if (held) *held = after;
    if (after < 0)
        return Outcome::Failed(OutcomeCode::NotErased,
                               QStringLiteral("el adquisidor aceptó la orden de borrar, pero no envió su estado "
                                              "después: no se sabe si borró"));
    // With 120 before, 0 or 2 afterwards is done and 120 is not. With -1 before, 2 afterwards
    // fails, as there is nothing to compare it with.
    if (after == 0 || (before >= 0 && after < before)) return Outcome::Done();
    return Outcome::Failed(OutcomeCode::NotErased,
                           before >= 0 ? QStringLiteral("el adquisidor sigue con %1 tras la orden de borrar (tenía %2)")
                                             .arg(Readings(after), Readings(before))
                                       : QStringLiteral("el adquisidor sigue con %1 tras la orden de borrar")
                                             .arg(Readings(after)));
}

Outcome Erase(ClsKairon& engine, qint32* held)
{
    if (held) *held = -1;
    const qint32 before = CountNow(engine);
    if (before < 0)
        return Outcome::Failed(StatusFailureCode(engine),
                               QStringLiteral("no se pudo leer el estado del adquisidor, así que no se le pidió "
                                              "borrar"));
    return EraseAndCheck(engine, before, held);
}

Outcome AfterDownload(ClsKairon& engine, qint16 downloadResult, qint32 announced, qint32 pulled,
                      const std::function<QString()>& beforeErase)
{
    if (downloadResult != ResultCode::Success)
        return Outcome::Failed(OutcomeCode::NotSafe, QStringLiteral("la descarga no terminó bien"));
    // A download of 0 out of 0 is refused here too, although the two counts agree.
    if (announced <= 0 || pulled != announced)
        return Outcome::Failed(OutcomeCode::NotSafe,
                               QStringLiteral("no se tomaron todas las lecturas anunciadas (%1 de %2)")
                                   .arg(pulled)
                                   .arg(announced));
    const qint32 now = CountNow(engine);
    if (now < 0)
        return Outcome::Failed(StatusFailureCode(engine),
                               QStringLiteral("no se pudo leer el estado del adquisidor antes de borrar"));
    // With 50 announced and pulled but 51 held now, erasing would also take the one reading that
    // was not downloaded.
    if (now != announced)
        return Outcome::Failed(
            OutcomeCode::NotSafe,
            QStringLiteral("el adquisidor tiene %1 lecturas y se descargaron %2: entraron lecturas "
                           "durante la descarga")
                .arg(now)
                .arg(announced));
    // Runs after the checks above, so it is not called for an erase they turn down; an empty
    // function skips the step.
    if (beforeErase) {
        if (QString refusal = beforeErase(); !refusal.isEmpty())
            return Outcome::Failed(OutcomeCode::Refused, refusal);
    }
    return EraseAndCheck(engine, now);
}

} // namespace SafeErase
