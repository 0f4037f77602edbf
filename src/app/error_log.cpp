/*
 * Appends stamped entries to a log file and can delete that file. Both take one lock shared by
 * every ErrorLog object in the process, so entries from different threads do not mix.
 */
#include "app/error_log.h"

#include "app/app_paths.h"

#include <QFile>

std::mutex& ErrorLog::lock() {
    static std::mutex m;
    return m;
}

QString ErrorLog::format_entry(const QString& stamp, const QString& context,
                               const QString& detail) {
    QString entry = QStringLiteral("[%1] %2: %3\n").arg(stamp, context, detail);
#if defined(Q_OS_WIN)
    // Existing CRLF pairs are reduced to LF first; otherwise the next line would turn them into CR
    // CR LF.
    entry.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    entry.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
#endif
    return entry;
}

void ErrorLog::write(const QString& context, const QString& detail) const noexcept {
    try {
        const QByteArray bytes = format_entry(timestamp(), context, detail).toUtf8();
        std::lock_guard<std::mutex> guard(lock());
        QFile file(path_);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            return;
        }
        file.write(bytes);
        file.close();
    } catch (...) {
        // A lost entry must never become a failure of the operation that logged it.
    }
}

bool ErrorLog::clear(QString* error) const {
    std::lock_guard<std::mutex> guard(lock());
    QFile file(path_);
    // A missing file counts as cleared. The check is made under the lock, so no write in this
    // process can create the file between check and removal.
    if (!file.exists()) {
        return true;
    }
    if (!file.remove()) {
        if (error) {
            *error = file.errorString();
        }
        return false;
    }
    return true;
}
