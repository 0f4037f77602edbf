/*
 * Turns absolute paths into ones relative to the application folder and back, under the rules of
 * one path flavour. The way in has a shortcut that strips a prepared prefix, taken where the rest
 * needs no clean-up, and a slower route that splits both paths into parts and compares them. The
 * way out joins a relative path to the folder and, for the platform's own flavour, asks the file
 * system to resolve links.
 */
#include "app/stored_paths.h"

#include "app/fs_util.h"

#include <filesystem>
#include <system_error>

namespace {

bool same_drive(const PathText& a, const PathText& b, PathFlavour f) {
    return QString::compare(a.drive, b.drive, case_rule(f)) == 0 &&
           (f == PathFlavour::Windows || a.anchor == b.anchor);
}

// May refuse more than it must, since a refusal just sends to_rel the slower way: "a/..b" holds an
// ordinary name yet fails the last test, while "a/.b" passes.
bool is_plain(const QString& rest, PathFlavour f) {
    // Nothing that reading the path as text would change.
    const QChar sep = separator(f);
    if (rest.isEmpty() || rest.startsWith(sep) || rest.endsWith(sep)) {
        return false;
    }
    if (f == PathFlavour::Windows && rest.contains(QLatin1Char('/'))) {
        return false;
    }
    const QString dbl = QString(sep) + sep;
    const QString dot = QString(sep) + QLatin1Char('.');
    return !rest.contains(dbl) && !rest.contains(dot + sep) && !rest.endsWith(dot) &&
           !rest.startsWith(QStringLiteral("./")) && !rest.startsWith(QStringLiteral(".\\")) &&
           rest != QStringLiteral(".") && !rest.startsWith(QStringLiteral("..")) &&
           !rest.contains(dot + QLatin1Char('.'));
}

} // namespace

StoredPaths::StoredPaths(QString app_dir, PathFlavour flavour)
    : app_dir_(std::move(app_dir)), flavour_(flavour) {
    // The prefix stays empty for a folder that is not absolute, which turns the shortcut in to_rel
    // off. Its closing separator keeps /opt/app from matching /opt/app2/x.
    const PathText read = read_path(app_dir_, flavour_);
    if (read.is_absolute(flavour_)) {
        PathText norm = read;
        norm.parts = normalise_parts(read.parts);
        fast_prefix_ = join_path(norm.text(flavour_), QString(), flavour_);
    }
}

QString StoredPaths::relative_text(const QString& p, const QString& base, PathFlavour flavour) {
    const PathText target = read_path(p, flavour);
    const PathText root = read_path(base, flavour);
    if (!target.is_absolute(flavour) || !root.is_absolute(flavour) ||
        !same_drive(target, root, flavour)) {
        return QString();
    }
    const QStringList t = normalise_parts(target.parts);
    const QStringList r = normalise_parts(root.parts);
    const Qt::CaseSensitivity cs = case_rule(flavour);
    // With /m/a/b.flac against /m/app one part is shared, so one ".." stands for app and the
    // result is ../a/b.flac. Equal paths give a single dot, which leaves the empty text free to
    // mean that no relative form exists.
    qsizetype common = 0;
    while (common < t.size() && common < r.size() &&
           QString::compare(t[common], r[common], cs) == 0) {
        ++common;
    }
    QStringList out;
    for (qsizetype i = common; i < r.size(); ++i) {
        out << QStringLiteral("..");
    }
    for (qsizetype i = common; i < t.size(); ++i) {
        out << t[i];
    }
    return out.isEmpty() ? QStringLiteral(".") : out.join(separator(flavour));
}

QString StoredPaths::to_rel(const QString& p) const {
    try {
        // The scan calls this for every file: take the common case without splitting.
        if (!fast_prefix_.isEmpty() && p.startsWith(fast_prefix_, case_rule(flavour_))) {
            const QString rest = p.mid(fast_prefix_.size());
            if (is_plain(rest, flavour_)) {
                return rest;
            }
        }
        const PathText read = read_path(p, flavour_);
        if (!read.is_absolute(flavour_)) {
            return read.text(flavour_);
        }
        const QString rel = relative_text(p, app_dir_, flavour_);
        return rel.isEmpty() ? p : rel;
    } catch (...) {
        return p;
    }
}

QString StoredPaths::to_abs(const QString& p) const {
    const PathText read = read_path(p, flavour_);
    // An absolute stored path is returned without resolving its links.
    if (read.is_absolute(flavour_)) {
        return read.text(flavour_);
    }
    const QString joined = join_path(app_dir_, read.text(flavour_), flavour_);
    const PathText whole = read_path(joined, flavour_);
    PathText norm = whole;
    norm.parts = normalise_parts(whole.parts);
    const QString lexical = norm.text(flavour_);
    // The file system call below reads paths by the platform's own rules, so a foreign flavour
    // stops at the text.
    if (flavour_ != native_flavour()) {
        return lexical;
    }
    // Follow links as far as the path exists; the rest is appended as written.
    std::error_code ec;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(fs_path(lexical), ec);
    if (ec) {
        return lexical;
    }
    QString out = qt_path(resolved);
    // Drops a closing separator that the unresolved text did not have; the size test keeps a bare
    // root whole.
    if (out.size() > 1 && out.endsWith(separator(flavour_)) &&
        !lexical.endsWith(separator(flavour_))) {
        out.chop(1);
    }
    return out;
}
