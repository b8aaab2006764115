/*
 * Answers with the result of a replaceable function kept in a function-local static, or with the
 * system time while that function is empty.
 */
#include "app/Clock.h"

namespace {
std::function<QDateTime()>& override_()
{
    static std::function<QDateTime()> f;
    return f;
}
} // namespace

namespace Clock {

QDateTime Now()
{
    if (override_()) return override_()();
    return QDateTime::currentDateTime();
}

QDate Today() { return Now().date(); }

void SetNowForTests(std::function<QDateTime()> now) { override_() = std::move(now); }

} // namespace Clock
