#pragma once

#include "app/FGrales.h"

#include <QByteArray>
#include <QString>

// A reading as a download leaves it in the reg table: plain search columns beside the
// scrambled ones. For report tests that need many rows without a collector.
struct StoredReading
{
    StoredReading(const QByteArray& moment, const QByteArray& tag = "0001", const QByteArray& reloj = "1",
                  int marks = 0, const QByteArray& descripcion = {})
        : Moment(moment), Tag(tag), Reloj(reloj), Marks(marks), Descripcion(descripcion)
    {
    }

    QByteArray Moment; // "yyyyMMddHHmm"
    QByteArray Tag;
    QByteArray Reloj;
    int Marks; // 20 highlight, 1 novelty, 21 both
    QByteArray Descripcion;

    // The INSERT statement, values scrambled with `key`.
    QString Sql(qint16 key = 7) const
    {
        auto s = [key](const QByteArray& t) { return QString::fromLatin1(FGrales::ScrambleKeyed(t, key)); };
        return QStringLiteral("INSERT INTO reg VALUES('%1','%2','%3','%4','%5','%6','%7','202401010000',%8,%9,7,'%10','%11');")
            .arg(QString::fromLatin1(Moment), s(Moment.left(8)), s(Moment.mid(8, 4)), s(Reloj), s("01"), s(Tag),
                 QString::fromLatin1(Tag))
            .arg(Marks)
            .arg(key)
            .arg(QString::fromLatin1(Reloj), s(Descripcion));
    }
};
