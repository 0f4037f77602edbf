#pragma once

#include <QString>
#include <mutex>

// The program's error log: whole entries appended under one process-wide lock.
class ErrorLog {
public:
    explicit ErrorLog(QString path) : path_(std::move(path)) {}

    const QString& path() const { return path_; }

    // Appends "[{timestamp}] {context}: {detail}" and a line end. Never fails the caller.
    void write(const QString& context, const QString& detail) const noexcept;

    // Deletes the log file under the same lock. A missing file counts as cleared.
    bool clear(QString* error = nullptr) const;

    // The one lock shared by every writer of every error log in the process.
    static std::mutex& lock();

    // Formats one entry as it is written (line ends native).
    static QString format_entry(const QString& stamp, const QString& context,
                                const QString& detail);

private:
    QString path_;
};
