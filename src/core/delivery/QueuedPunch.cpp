/*
 * Turns queue row ids into stored punches with one query over env and reg. Each result takes its
 * details from the reg row while that row still matches the queued moment and tag, and otherwise
 * from the copy env carries.
 */
#include "delivery/QueuedPunch.h"

#include "db/DatabaseConnection.h"
#include "db/DatabaseStatement.h"

#include <QStringList>

namespace QueuedPunch {

QHash<qint64, StoredPunch> Read(DatabaseConnection& db, const QList<qint64>& queueIds)
{
    QHash<qint64, StoredPunch> out;
    if (queueIds.isEmpty()) return out;
    QStringList ids;
    for (qint64 id : queueIds) ids << QString::number(id);
    DatabaseStatement st;
    st.Attach(db);
    // LEFT JOIN keeps a queue row whose reading is gone; an id absent from env simply gets no
    // entry in the result.
    st.Prepare(QStringLiteral("SELECT env.rowid AS id,envfyh,envnun,envdes,envfl2,regfyh,regnun,regfec,reghor,regrel,"
                              "regnum,regdes,regfl2 FROM env LEFT JOIN reg ON reg.rowid=env.envreg "
                              "WHERE env.rowid IN (%1);")
                   .arg(ids.join(QLatin1Char(','))));
    while (st.Step() == 0) {
        StoredColumns c;
        c.Fyh = st.ColumnText(QStringLiteral("envfyh"));
        c.Nun = st.ColumnText(QStringLiteral("envnun"));
        // The stored row, while it is still the one this reading was copied from (a row id
        // may be given again once its reading is deleted).
        const QByteArray fyh = st.ColumnText(QStringLiteral("regfyh"));
        // If row 7 was deleted and its id given to another punch, regfyh or regnun differs and the
        // copy is used.
        if (!fyh.isEmpty() && fyh == c.Fyh && st.ColumnText(QStringLiteral("regnun")) == c.Nun) {
            c.Fec = st.ColumnText(QStringLiteral("regfec"));
            c.Hor = st.ColumnText(QStringLiteral("reghor"));
            c.Rel = st.ColumnText(QStringLiteral("regrel"));
            c.Num = st.ColumnText(QStringLiteral("regnum"));
            c.Des = st.ColumnText(QStringLiteral("regdes"));
            c.Key = qint16(st.ColumnInt(QStringLiteral("regfl2")));
        } else {
            // Description and key must come from the same row, since the text is scrambled with
            // that key.
            c.Des = st.ColumnText(QStringLiteral("envdes"));
            c.Key = qint16(st.ColumnInt(QStringLiteral("envfl2")));
        }
        out.insert(st.ColumnInt(QStringLiteral("id")), StoredPunch::Read(c));
    }
    st.Close();
    return out;
}

} // namespace QueuedPunch
