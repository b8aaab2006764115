#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

// A readings file that a download only appends to. Opened on first use; lines are gathered
// in memory and handed to the system in blocks, and Sync() writes what is left and puts the
// file on stable storage. A download is all or nothing, so nothing here needs to reach the
// disk line by line: the download journal cuts the file back when the run fails.
// Failures raise FileWriteError naming the real cause (disk full, permission…).
class AppendFile
{
public:
    enum class Mode { Append, Fresh }; // Fresh: the file is emptied when opened
    explicit AppendFile(const QString& path, Mode mode = Mode::Append) : m_path(path), m_mode(mode) {}
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    void WriteLine(const QByteArray& line);
    void Sync();
    // Closes without writing what is still gathered (the run failed).
    void Discard();
    bool WasOpened() const { return m_opened; }
    const QString& Path() const { return m_path; }

    static constexpr int kBlockSize = 16 * 1024;

private:
    void open();
    void writeBlock();

    QString m_path;
    Mode m_mode;
    int m_fd = -1;
    bool m_opened = false;
    QByteArray m_pending;
};

class FileWriteError : public std::runtime_error
{
public:
    explicit FileWriteError(const QString& message) : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& Message() const { return m_message; }

private:
    QString m_message;
};
