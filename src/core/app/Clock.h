#pragma once

#include <QDateTime>
#include <functional>

// "Now" for the whole program. Year inference of readings, date checks and
// download moments ask here, so tests can put the calendar where they need it.
namespace Clock {

QDateTime Now();
QDate Today();

// Replaces the wall clock; an empty function restores it.
void SetNowForTests(std::function<QDateTime()> now);

} // namespace Clock
