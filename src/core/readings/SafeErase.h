#pragma once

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

struct Outcome
{
    bool Erased = false;
    QString Reason; // why it was not erased; empty when it was
};

// `downloadResult` is what BajarRegistros returned, `announced` the count it pulled against
// and `pulled` how many readings it took. `beforeErase` runs just before the erase command
// (the audit line) and may refuse it with a reason.
Outcome AfterDownload(ClsKairon& engine, qint16 downloadResult, qint32 announced, qint32 pulled,
                      const std::function<QString()>& beforeErase = {});

} // namespace SafeErase
