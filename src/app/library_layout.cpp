#include "app/library_layout.h"

namespace {

bool is_invalid(QChar c) {
    for (const char16_t bad : INVALID_WIN_CHARS) {
        if (bad != 0 && c.unicode() == bad) {
            return true;
        }
    }
    return false;
}

QString segment(const QString& text, const char* placeholder) {
    if (text.isEmpty() && placeholder) {
        return sanitize_filename(QString::fromLatin1(placeholder));
    }
    return sanitize_filename(text);
}

} // namespace

QString sanitize_filename(const QString& name) {
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        if (!is_invalid(c)) {
            out += c;
        }
    }
    out = out.trimmed();
    qsizetype end = out.size();
    while (end > 0 && (out[end - 1] == QLatin1Char(' ') || out[end - 1] == QLatin1Char('.'))) {
        --end;
    }
    out.truncate(end);
    return out;
}

int code_point_count(const QString& text) {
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
         {segment(genre, "TO_DO"), segment(artist, "NO_ARTIST"), segment(album, nullptr)}) {
        if (!seg.isEmpty()) {
            dir = join_path(dir, seg, f);
        }
    }
    return dir;
}

QString duplicate_dir(const QString& root) {
    return root + QStringLiteral("_DUPLICATE");
}

QString recycle_dir(const QString& root) {
    return root + QStringLiteral("_RECYCLE_BIN");
}

QString playlists_dir(const QString& root, PathFlavour f) {
    return join_path(root, QStringLiteral("Playlists"), f);
}
