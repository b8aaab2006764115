#pragma once

#include <functional>

// What the tests may tell a build of quento-cli through QUENTO_PRUEBA_* variables. The
// shipped quento-cli never reads them: only quento-cli-pruebas, a program of the test build
// that is never installed, sets these from its environment (TestSwitchesFromEnvironment.cpp).
namespace TestSwitches {

// Called at each named step of a delivery pass; empty: nothing happens.
std::function<void(const char*)>& DeliveryStep();

// Reads the QUENTO_PRUEBA_* variables into the switches; defined only in quento-cli-pruebas.
void FromEnvironment();

} // namespace TestSwitches
