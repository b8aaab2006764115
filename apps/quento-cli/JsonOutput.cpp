#include "JsonOutput.h"

#include "CliConsole.h"

#include <QJsonDocument>

namespace JsonOutput {

QString Line(const QJsonObject& document)
{
    return QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Compact));
}

void Print(CliConsole& out, const QJsonObject& document) { out.Out(Line(document)); }

StreamedArray::StreamedArray(CliConsole& out, const QString& name) : m_out(out)
{
    // The opening, written as the document's own serialiser writes a key.
    const QString empty = Line(QJsonObject{{name, QJsonArray()}});
    m_out.Out(empty.chopped(2)); // {"name":[
}

void StreamedArray::Add(const QJsonObject& item)
{
    // Each item goes out with the comma that the next one brings, so the last has none.
    if (!m_pending.isEmpty()) m_out.Out(m_pending + QLatin1Char(','));
    m_pending = Line(item);
}

void StreamedArray::Close()
{
    if (m_closed) return;
    m_closed = true;
    if (!m_pending.isEmpty()) m_out.Out(m_pending);
    m_out.Out(QStringLiteral("]}"));
}

} // namespace JsonOutput
