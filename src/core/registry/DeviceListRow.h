#pragma once

#include <QByteArray>
#include <QtGlobal>

// One collector as the device lists show it; the list view itself belongs to the UI.
struct DeviceListRow
{
    QByteArray Key;     // "K" and Prg with three digits: K007
    QByteArray IconKey; // image list key of the item's small icon
    QByteArray Numero;  // identification character, sub-item 1
    QByteArray Descrip; // description without surrounding spaces, sub-item 2
    int Position = 0;   // slot the row came from (Prg may disagree in a damaged file)
};
