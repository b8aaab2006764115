/*
 * Keeps one process-wide hook, empty until something assigns it through the reference.
 */
#include "TestSwitches.h"

namespace TestSwitches {

std::function<void(const char*)>& DeliveryStep()
{
    static std::function<void(const char*)> step;
    return step;
}

} // namespace TestSwitches
