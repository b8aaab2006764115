#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

class ClsCfgFile;
class ClsKairon;

// The readings taken from a collector, as they came, before anything is saved.
struct PulledReadings
{
    QList<QByteArray> Raw; // every reading in the collector's order, error readings too
    qint32 Marcadas = 0;   // readings the collector itself marked as errors
    qint32 Anunciadas = 0; // the count the pull ran against (its status)
};

// Takes every reading the selected collector announces. Nothing is saved and the link is
// left open: the caller closes it (Record_Process 3) when it no longer needs it.
namespace ReadingPull {

struct Result
{
    // -100 every announced reading arrived, 0 nothing to take (no readings, or the collector
    // did not answer the request: Error tells which), -200 the pull broke off or the status
    // gave no count.
    qint16 Code = 0;
    bool NoReadings = false;
    bool Cancelled = false;
    QString Error;
    // Readings whose tag digits are no tag number: error readings too, beside those marked.
    int Unreadable = 0;
    PulledReadings Lecturas;
};

// `progress(taken, errors, announced)` runs after every reading.
Result Pull(ClsKairon& engine, qint16 factor, const ClsCfgFile& settings,
            const std::function<void(int, int, int)>& progress = {});

// Readings of `raw` whose tag digits are no tag number (the collector did not mark them).
int CountUnreadableTags(const QList<QByteArray>& raw, const ClsCfgFile& settings);

} // namespace ReadingPull
