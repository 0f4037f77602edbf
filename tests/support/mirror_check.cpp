/*
 * Reads a playlist file back strictly and asks ffprobe whether a file can be opened. Both checks
 * report failure through their result, a marker list or false, and do not throw.
 */
#include "support/mirror_check.h"

#include <QFile>
#include <QProcess>

QStringList mirror_paths(const QString& m3u8_path) {
    QFile file(m3u8_path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {QStringLiteral("<bad file>")};
    }
    const QByteArray bytes = file.readAll();
    if (!bytes.startsWith("#EXTM3U\r\n") || !bytes.endsWith("\r\n")) {
        return {QStringLiteral("<bad file>")};
    }
    QStringList out;
    // "#EXTM3U\r\na.mp3\r\n" splits into "#EXTM3U\r", "a.mp3\r" and an empty rest; only "a.mp3" is
    // given back.
    QList<QByteArray> lines = bytes.split('\n'); // the last one is the empty rest
    lines.removeLast();
    for (const QByteArray& line : lines.mid(1)) {
        if (!line.endsWith('\r')) {
            return {QStringLiteral("<bad file>")};
        }
        out << QString::fromUtf8(line.chopped(1));
    }
    return out;
}

bool ffprobe_opens(const QString& path) {
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                 QStringLiteral("format=duration"), QStringLiteral("-of"),
                 QStringLiteral("default=nw=1:nk=1"), QStringLiteral("file:") + path});
    // A program that cannot start also makes the wait return false; output that is not a number
    // converts to 0 and fails the bound.
    return probe.waitForFinished(30000) && probe.exitCode() == 0 &&
           probe.readAllStandardOutput().trimmed().toDouble() > 0.2;
}
