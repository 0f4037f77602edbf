/*
 * Turns free text into the names and folders of the library layout. Each name part passes through
 * sanitize_filename and then, when nothing is left, takes its level's placeholder;
 * canonical_album_dir joins three such parts under the library folder, and file_name_part treats a
 * file's stem the same way. The functions work on text alone and never touch the disk. The flavour
 * picks the separator and whether device names are altered, while the character removal is the
 * same for both.
 */
#include "app/library_layout.h"

#include <QStringList>
#include <algorithm>

namespace {

bool is_invalid(QChar c) {
    for (const char16_t bad : INVALID_WIN_CHARS) {
        if (bad != 0 && c.unicode() == bad) {
            return true;
        }
    }
    return false;
}

bool is_control(QChar c) {
    return c.unicode() < 0x20 || c.unicode() == 0x7f;
}

bool is_reserved_device(QString base) {
    // Windows ignores blanks after the device part: "CON .mp3" is the console too.
    while (base.endsWith(QLatin1Char(' '))) {
        base.chop(1);
    }
    static const QStringList fixed{QStringLiteral("CON"),    QStringLiteral("PRN"),
                                   QStringLiteral("AUX"),    QStringLiteral("NUL"),
                                   QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (fixed.contains(base, Qt::CaseInsensitive)) {
        return true;
    }
    // What remains is a three-letter stem and one digit: "COM1" can match, "COM10" cannot.
    if (base.size() != 4) {
        return false;
    }
    const QString stem = base.left(3);
    const QChar n = base[3];
    const bool numbered = stem.compare(QStringLiteral("COM"), Qt::CaseInsensitive) == 0 ||
                          stem.compare(QStringLiteral("LPT"), Qt::CaseInsensitive) == 0;
    // Digits 0-9 and the superscripts ¹ ² ³, which Windows also takes as device numbers.
    const bool digit = (n >= QLatin1Char('0') && n <= QLatin1Char('9')) || n == QChar(0x00b9) ||
                       n == QChar(0x00b2) || n == QChar(0x00b3);
    return numbered && digit;
}

// "CON" -> "CON_", "nul.tar.gz" -> "nul_.tar.gz"; other names unchanged.
QString outside_reserved_devices(const QString& name) {
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? name : name.left(dot);
    if (!is_reserved_device(base)) {
        return name;
    }
    // The underscore goes before the blanks: "CON .mp3" has the base "CON ", end stops at 3, and
    // the result is "CON_ .mp3".
    qsizetype end = base.size();
    while (end > 0 && base[end - 1] == QLatin1Char(' ')) {
        --end;
    }
    return name.left(end) + QLatin1Char('_') + name.mid(end);
}

} // namespace

QString without_control_characters(const QString& name) {
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        if (!is_control(c)) {
            out += c;
        }
    }
    return out;
}

bool has_control_characters(const QString& name) {
    return std::any_of(name.begin(), name.end(), is_control);
}

QString sanitize_filename(const QString& name, PathFlavour f) {
    QString out;
    out.reserve(name.size());
    for (const QChar c : name.normalized(QString::NormalizationForm_C)) {
        if (!is_invalid(c) && !is_control(c)) {
            out += c;
        }
    }
    out = out.trimmed();
    // Blanks and full stops can alternate, so one loop strips both: "Live. . ." becomes "Live".
    qsizetype end = out.size();
    while (end > 0 && (out[end - 1] == QLatin1Char(' ') || out[end - 1] == QLatin1Char('.'))) {
        --end;
    }
    out.truncate(end);
    // Comes last, as the removals can uncover a device name: "<CON>" is first cut to "CON", then
    // becomes "CON_".
    return f == PathFlavour::Windows ? outside_reserved_devices(out) : out;
}

QString name_placeholder(NameLevel level) {
    switch (level) {
    case NameLevel::Genre:
        return QStringLiteral("TO_DO");
    case NameLevel::Artist:
        return QStringLiteral("NO_ARTIST");
    case NameLevel::Album:
        return QString();
    case NameLevel::Title:
        return QStringLiteral("NO_TITLE");
    }
    return QString();
}

QString name_part(const QString& text, NameLevel level, PathFlavour f) {
    const QString out = sanitize_filename(text, f);
    return out.isEmpty() ? name_placeholder(level) : out;
}

QString file_name_part(const QString& file_name, PathFlavour f) {
    // The extension is what follows the last dot, unless the dot starts the name.
    const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
    // Covers no dot (-1) and a leading dot (0): ".mp3" is taken as a stem without extension, not
    // as an empty title.
    if (dot <= 0) {
        return name_part(file_name, NameLevel::Title, f);
    }
    // Posix rules here, because a device name is reserved only in front of the first dot:
    // "song.con" keeps its extension.
    const QString extension = sanitize_filename(file_name.mid(dot + 1), PathFlavour::Posix);
    const QString stem = name_part(file_name.left(dot), NameLevel::Title, f);
    return extension.isEmpty() ? stem : stem + QLatin1Char('.') + extension;
}

int code_point_count(const QString& text) {
    // A surrogate pair counts as one, so a character outside the BMP is 1 here although
    // QString::size() gives 2.
    return static_cast<int>(text.toUcs4().size());
}

bool path_too_long(const QString& path, int limit) noexcept {
    try {
        return code_point_count(path) > limit;
    } catch (...) {
        return true;
    }
}

QString library_dir(const QString& root, PathFlavour f) {
    return join_path(root, QStringLiteral("Library"), f);
}

QString canonical_album_dir(const QString& root, const QString& genre, const QString& artist,
                            const QString& album, PathFlavour f) {
    QString dir = library_dir(root, f);
    for (const QString& seg :
         {name_part(genre, NameLevel::Genre, f), name_part(artist, NameLevel::Artist, f),
          name_part(album, NameLevel::Album, f)}) {
        // Only an album can be empty here; skipping it makes the artist folder the result.
        if (!seg.isEmpty()) {
            dir = join_path(dir, seg, f);
        }
    }
    return dir;
}

QString duplicate_dir(const QString& root) {
    // Appended to the root's text, not joined to it: "/music" gives "/music_DUPLICATE", beside the
    // root rather than inside it.
    return root + QStringLiteral("_DUPLICATE");
}

QString recycle_dir(const QString& root) {
    return root + QStringLiteral("_RECYCLE_BIN");
}

QString playlists_dir(const QString& root, PathFlavour f) {
    return join_path(root, QStringLiteral("Playlists"), f);
}
