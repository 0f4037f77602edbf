/*
 * Turns playlist bytes into entries. The text is decoded, its line ends are made uniform, and each
 * line that is neither blank nor a comment becomes one entry with the path it resolves to. An
 * #EXTINF line only sets a title and artist, which wait for the next track line. Reading from disk
 * first rejects folders, oversized files and binary data, then hands the bytes and the file's own
 * folder to the same parser. A line that names no file here still gives an entry, with an empty
 * path.
 */
#include "playlists/m3u_reader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

namespace {

// Larger than any playlist a person keeps; a bigger file is not a playlist.
constexpr qint64 MAX_BYTES = 64LL * 1024 * 1024;

QString decode(const QByteArray& bytes) {
    if (const auto bom = QStringConverter::encodingForData(bytes)) {
        QStringDecoder decoder(*bom); // skips the mark
        return decoder(bytes);
    }
    QStringDecoder utf8(QStringConverter::Utf8);
    const QString text = utf8(bytes);
    // The error flag means something only after decoding. A lone byte E9, the Latin-1 "é", is
    // invalid UTF-8 and leads to the fallback, which cannot fail because Latin-1 gives each byte a
    // character.
    if (!utf8.hasError()) {
        return text;
    }
    return QString::fromLatin1(bytes);
}

// The text after the first comma that is not inside quotes (attributes may hold commas).
QString extinf_display(const QString& line) {
    // For `#EXTINF:123 group="a,b",Artist - Title` the comma between a and b is passed over and
    // "Artist - Title" is returned. A quote that is never closed hides the commas after it.
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (line[i] == QLatin1Char(',') && !quoted) {
            return line.mid(i + 1).trimmed();
        }
    }
    return QString();
}

bool is_web_address(const QString& line) {
    static const QRegularExpression SCHEME(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+://"));
    return SCHEME.match(line).hasMatch();
}

bool has_drive(const QString& line) {
    return line.size() >= 2 && line[0].isLetter() && line[0].unicode() < 128 &&
           line[1] == QLatin1Char(':');
}

QString resolve(QString line, const QString& folder, PathFlavour flavour) {
    if (line.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive)) {
        line = QUrl(line).toLocalFile();
        if (line.isEmpty()) {
            return QString();
        }
    } else if (is_web_address(line)) {
        return QString();
    }
    if (flavour == PathFlavour::Posix) {
        // A drive path of a Windows player names no file here.
        if (has_drive(line)) {
            return QString();
        }
        line.replace(QLatin1Char('\\'), QLatin1Char('/'));
    } else {
        line.replace(QLatin1Char('/'), QLatin1Char('\\'));
    }
    PathText path = read_path(line, flavour);
    if (!path.is_absolute(flavour)) {
        const PathText base = read_path(folder, flavour);
        if (path.rooted && path.drive.isEmpty()) {
            // "\Music\a.mp3": on the playlist's own drive.
            path.drive = base.drive;
            path.anchor = base.drive + QLatin1Char('\\');
        } else if (!path.drive.isEmpty()) {
            return QString(); // "C:song": relative to a folder nobody knows
        } else {
            // A plain relative path goes behind the folder's parts: "Rock/a.mp3" in "/music/lists"
            // gives "/music/lists/Rock/a.mp3".
            PathText joined = base;
            joined.parts += path.parts;
            path = joined;
        }
    }
    path.parts = normalise_parts(path.parts);
    return path.text(flavour);
}

} // namespace

std::vector<M3uEntry> M3uReader::parse(const QByteArray& bytes, const QString& folder,
                                       PathFlavour flavour) {
    QString text = decode(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    std::vector<M3uEntry> out;
    QString title;
    QString artist;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty()) {
            continue;
        }
        if (line.startsWith(QLatin1Char('#'))) {
            if (line.startsWith(QStringLiteral("#EXTINF:"), Qt::CaseInsensitive)) {
                const QString display = extinf_display(line);
                // Only the first separator splits: "A - B - Live" gives artist "A" and title "B -
                // Live". Without one the whole text is the title.
                const qsizetype dash = display.indexOf(QStringLiteral(" - "));
                artist = dash > 0 ? display.left(dash).trimmed() : QString();
                title = dash > 0 ? display.mid(dash + 3).trimmed() : display;
            }
            continue;
        }
        out.push_back({line, resolve(line, folder, flavour), title, artist});
        // Cleared after use, so a track without its own #EXTINF line does not inherit the previous
        // track's names.
        title.clear();
        artist.clear();
    }
    return out;
}

std::vector<M3uEntry> M3uReader::read(const QString& file) {
    QFile f(file);
    const QString shown = QDir::toNativeSeparators(file);
    if (QFileInfo(file).isDir()) {
        throw M3uReadError(
            QStringLiteral("%1 is a folder, not a playlist file.").arg(shown).toStdString());
    }
    if (!f.open(QIODevice::ReadOnly)) {
        throw M3uReadError(
            QStringLiteral("Cannot read %1: %2").arg(shown, f.errorString()).toStdString());
    }
    // Checked before reading, so an oversized file is not loaded into memory.
    if (f.size() > MAX_BYTES) {
        throw M3uReadError(
            QStringLiteral("%1 is too large to be a playlist file.").arg(shown).toStdString());
    }
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        throw M3uReadError(
            QStringLiteral("Cannot read %1: %2").arg(shown, f.errorString()).toStdString());
    }
    // UTF-16 text is full of zero bytes, so they mark binary data only when there is no byte-order
    // mark.
    if (bytes.contains('\0') && !QStringConverter::encodingForData(bytes)) {
        throw M3uReadError(QStringLiteral("%1 is not a playlist file.").arg(shown).toStdString());
    }
    return parse(bytes, QFileInfo(file).absolutePath());
}
