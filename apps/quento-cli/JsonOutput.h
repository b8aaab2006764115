#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

class CliConsole;

// What the listings print with --json: one JSON document, compact, on one line of standard
// output, so that a monitoring tool reads it with any JSON parser.
namespace JsonOutput {

QString Line(const QJsonObject& document);
void Print(CliConsole& out, const QJsonObject& document);

// A listing too long to hold whole (the report): {"NAME":[ … ]} written item by item, each
// item a line of its own; Close() ends the document, also when nothing was added.
class StreamedArray
{
public:
    StreamedArray(CliConsole& out, const QString& name);
    void Add(const QJsonObject& item);
    void Close();

private:
    CliConsole& m_out;
    QString m_pending;
    bool m_closed = false;
};

} // namespace JsonOutput
