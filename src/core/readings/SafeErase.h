#pragma once

#include "app/Outcome.h"

#include <QString>
#include <QtGlobal>

#include <functional>

class ClsKairon;

// Every erase of a collector's readings goes through here, and none is taken on its word: a
// line that babbles may carry an ACK the collector never sent. After the erase command the
// collector's count is read again, and the erase is done only when it then holds no readings,
// or fewer than it held just before. Fewer, not none: a punch taken in the moment between the
// erase and the check must not turn a done erase into a failure, which the operator would
// answer by erasing again and losing that punch. A collector's count only grows until it is
// erased, so fewer is proof enough.
//
// Erasing right after a download loses every punch taken while the download ran, unless the
// collector is asked again: that erase goes ahead only when the download stored (durably)
// every reading it announced, and a status read just before the erase still announces that
// same number; otherwise the collector keeps its readings and the reason is told.
namespace SafeErase {

// "Borrar Lecturas": the count, the erase command, the count again. Not done when the count
// could not be read first or the command was not taken (the engine's code: nothing was
// erased), nor when the collector took it but its count does not show it erased, or could not
// be read (OutcomeCode::NotErased, the count seen in the reason). `held`, when given, receives
// the count read afterwards (-1 unknown).
Outcome Erase(ClsKairon& engine, qint32* held = nullptr);

// The erase command and its check, `before` being the count read just before (-1 unknown:
// then only a collector left with none counts as erased).
Outcome EraseAndCheck(ClsKairon& engine, qint32 before, qint32* held = nullptr);

// `downloadResult` is what the download returned, `announced` the count it pulled against
// and `pulled` how many readings it took. `beforeErase` runs just before the erase command
// (the audit line) and may refuse it with a reason. Done when the collector was erased;
// otherwise the reason it was not (OutcomeCode::NotSafe, Refused, NotErased, or the engine's
// code).
Outcome AfterDownload(ClsKairon& engine, qint16 downloadResult, qint32 announced, qint32 pulled,
                      const std::function<QString()>& beforeErase = {});

} // namespace SafeErase
