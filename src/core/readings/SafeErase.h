#pragma once

#include "app/Outcome.h"

#include <QString>
#include <QtGlobal>

#include <functional>

class ClsKairon;

// Erasing a collector right after its download loses every punch taken while the download
// ran, unless the collector is asked again. The erase goes ahead only when the download
// stored (durably) every reading it announced, and a status read just before the erase still
// announces that same number; otherwise the collector keeps its readings and the reason is
// told.
namespace SafeErase {

// `downloadResult` is what the download returned, `announced` the count it pulled against
// and `pulled` how many readings it took. `beforeErase` runs just before the erase command
// (the audit line) and may refuse it with a reason. Done when the collector was erased;
// otherwise the reason it was not (OutcomeCode::NotSafe, Refused, or the engine's code).
Outcome AfterDownload(ClsKairon& engine, qint16 downloadResult, qint32 announced, qint32 pulled,
                      const std::function<QString()>& beforeErase = {});

} // namespace SafeErase
