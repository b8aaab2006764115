#pragma once

#include "tags/TagEntry.h"

#include <QByteArray>
#include <QList>

// Bytes of a quento.tar, entry by entry, as another program (or this one) wrote them.
namespace TagBaseFixture {

inline TagEntry Entry(double tag, const QByteArray& descrip, qint16 grupo = 0, qint16 resaltar = 0, qint16 novedad = 0,
                      const QByteArray& legajo = {})
{
    TagEntry e = TagEntry::Blank(tag);
    TagEntry::Fit(e.Descrip, descrip);
    e.Grupo = grupo;
    e.Resaltar = resaltar;
    e.Novedad = novedad;
    TagEntry::Fit(e.Legajo, legajo);
    return e;
}

inline QByteArray Bytes(const QList<TagEntry>& entries)
{
    QByteArray out;
    for (const TagEntry& e : entries) e.AppendRecord(out);
    return out;
}

} // namespace TagBaseFixture
