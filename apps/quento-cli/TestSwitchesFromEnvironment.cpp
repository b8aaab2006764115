// Compiled into quento-cli-pruebas only: the test build's program that the kill and
// time-out tests drive through the environment.
#include "CliConsole.h"
#include "TestSwitches.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QtGlobal>

#include <csignal>

namespace TestSwitches {

void FromEnvironment()
{
    // The process dies at the n-th time a delivery step is reached ("marcado:2").
    const QByteArray cut = qgetenv("QUENTO_PRUEBA_ENVIO_CORTE");
    if (!cut.isEmpty()) {
        DeliveryStep() = [name = cut.split(':').value(0), n = cut.split(':').value(1, "1").toInt(),
                          seen = 0](const char* step) mutable {
            if (name == step && ++seen >= n) ::raise(SIGKILL);
        };
    }
    // The wait for a password on an input that is not a terminal, in milliseconds.
    bool ok = false;
    const int wait = qEnvironmentVariableIntValue("QUENTO_PRUEBA_ESPERA_CLAVE", &ok);
    if (ok && wait > 0) CliConsole::SetSecretWait(wait);
}

} // namespace TestSwitches
