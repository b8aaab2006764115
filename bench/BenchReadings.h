#pragma once

#include "app/FGrales.h"
#include "db/DatabaseConnection.h"
#include "readings/ReadingStore.h"

#include <QDateTime>

// `count` rows spread over the `span` minutes (a year) before `now`, of `tags` tags taken in
// turn, as earlier downloads leave them, in one transaction: one insert per row on the file,
// many rows per insert on a server.
inline void FillReadings(DatabaseConnection& db, const QDateTime& now, int count, int tags = 5000,
                         qint64 span = 365LL * 24 * 60)
{
    db.Execute(QStringLiteral("BEGIN"));
    {
        const auto store = ReadingStore::Open(db);
        for (int i = 0; i < count; ++i) {
            const QDateTime t = now.addSecs(-60 * (span - span * i / count));
            const QByteArray date = t.toString(QStringLiteral("yyyyMMdd")).toLatin1();
            const QByteArray hm = t.toString(QStringLiteral("HHmm")).toLatin1();
            const QByteArray tag = QByteArray::number(1 + i % tags, 16).toUpper().rightJustified(4, '0');
            const qint16 key = qint16(1 + i % 254);
            ReadingRow row;
            row.Fyh = date + hm;
            row.Fec = FGrales::ScrambleKeyed(date, key);
            row.Hor = FGrales::ScrambleKeyed(hm, key);
            row.Rel = FGrales::ScrambleKeyed("1", key);
            row.Lec = FGrales::ScrambleKeyed("01", key);
            row.Num = FGrales::ScrambleKeyed(tag, key);
            row.Nun = tag;
            row.Dow = "202401010000";
            row.Fl2 = row.Fl3 = key;
            row.Nre = "1";
            row.Des = FGrales::ScrambleKeyed("EMPLEADO", key);
            store->Add(row);
        }
        store->Flush();
    }
    db.Execute(QStringLiteral("COMMIT"));
    db.Checkpoint();
    // A server plans by its statistics: gather them, as its autovacuum soon would.
    if (db.IsServer()) db.Execute(QStringLiteral("ANALYZE reg"));
}
