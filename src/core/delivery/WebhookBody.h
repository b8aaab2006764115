#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>

// The body of a webhook batch, {"lecturas":[…],"lote":"…"}, written straight into one buffer as
// its readings come: the same bytes QJsonDocument::toJson(Compact) gives for it (keys in its
// order, its escapes), without building a document first.
class WebhookBody
{
public:
    explicit WebhookBody(QByteArrayView batchKey, qsizetype readings = 0);

    // One reading; `momento` and `id` are ASCII, written as they are.
    void Add(QByteArrayView id, QStringView tag, QStringView legajo, QStringView descripcion, QByteArrayView momento,
             QStringView adquisidor, bool valida);
    // The finished body, moved out.
    QByteArray Take();

private:
    void text(QStringView s);
    void ascii(QByteArrayView s);

    QByteArray m_out;
    QByteArray m_key;
    bool m_first = true;
};
