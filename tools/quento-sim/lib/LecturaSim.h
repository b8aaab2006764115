#pragma once

#include <QByteArray>

// One reading held by the simulated collector. The fields are sent as they are, so a
// reading can carry a month 13 or a tag with letters to exercise the host's checks.
struct LecturaSim
{
    QByteArray momento;   // "MMDDhhmm"
    QByteArray lector;    // reader code, two characters; model 6 sends its last character
    QByteArray tarjeta;   // tag digits (model 6: padded or cut to five characters)
    bool anulada = false; // model 6 only: the collector marks the reading invalid ("0" at position 6)

    bool operator==(const LecturaSim&) const = default;
};
