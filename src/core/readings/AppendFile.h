#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// A readings file that is only ever appended to. Opened on first use; every line is
// handed to the system at once, and Sync() puts the file on stable storage.
// Failures raise FileWriteError with a message for the operator.
class AppendFile
{
public:
    explicit AppendFile(const QString& path) : m_file(path) {}
    ~AppendFile();

    void WriteLine(const QByteArray& line);
    void Sync();
    void Close();
    bool WasOpened() const { return m_opened; }
    QString Path() const { return m_file.fileName(); }

private:
    QFile m_file;
    bool m_opened = false;
};

class FileWriteError : public std::runtime_error
{
public:
    explicit FileWriteError(const QString& message) : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& Message() const { return m_message; }

private:
    QString m_message;
};
