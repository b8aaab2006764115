#pragma once

// What quento-cli tells the script that ran it.
namespace ExitCode {
constexpr int Done = 0;
constexpr int Failed = 1;     // the operation failed; the reason is on standard error
constexpr int Usage = 2;      // the command line is wrong
constexpr int Refused = 3;    // login refused, or the user's level does not allow the command
constexpr int NothingToDo = 4; // e.g. a collector without readings
constexpr int NoPassword = 5;  // no password was given: QUENTO_CLAVE empty, no line on standard input
constexpr int Busy = 6;        // the system was too busy to check the password: try again
// Delivery: nothing left pending, but some readings were set aside after a refusal and wait for
// someone to put them right ("enviar --reintentar").
constexpr int Parked = 7;
} // namespace ExitCode
