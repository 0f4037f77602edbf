/*
 * Finds the application folder and answers questions about paths. The containment test comes in
 * two layers: one resolves both paths on disk, then hands them to the other, which compares text
 * alone. Creating a folder reports failure by throwing, while the noexcept tests turn any failure
 * into false.
 */
#include "app/app_paths.h"

#include "app/fs_util.h"

#include <QDateTime>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

std::filesystem::path executable_path() {
#if defined(_WIN32)
    // Room for the longest path Windows allows. The call returns the length written, 0 on failure,
    // and the resize cuts the buffer to it.
    std::wstring buf(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    buf.resize(n);
    return std::filesystem::path(buf);
#else
    return std::filesystem::read_symlink("/proc/self/exe");
#endif
}

} // namespace

QString exe_dir() {
    std::error_code ec;
    std::filesystem::path exe = executable_path();
    std::filesystem::path resolved = std::filesystem::weakly_canonical(exe, ec);
    // If the links cannot be resolved, the plain absolute path still gives a folder.
    if (ec) {
        resolved = std::filesystem::absolute(exe);
    }
    return qt_path(resolved.parent_path());
}

QString default_root_dir() {
    return exe_dir();
}

void ensure_dir(const QString& path) {
    std::error_code ec;
    const std::filesystem::path p = fs_path(path);
    if (std::filesystem::is_directory(p, ec)) {
        return;
    }
    std::filesystem::create_directories(p, ec);
    // Checked again because create_directories may report no error though the path is no folder.
    if (ec || !std::filesystem::is_directory(p)) {
        const QString reason =
            ec ? QString::fromStdString(ec.message()) : QStringLiteral("a file is in the way");
        throw std::runtime_error(
            QStringLiteral("Cannot create folder %1: %2").arg(path, reason).toStdString());
    }
}

bool safe_exists(const QString& path) noexcept {
    try {
        if (path.isEmpty()) {
            return false;
        }
        std::error_code ec;
        // Looks at the link itself and does not follow it, so a link whose target is gone still
        // counts as existing.
        const auto st = std::filesystem::symlink_status(fs_path(path), ec);
        return !ec && std::filesystem::exists(st);
    } catch (...) {
        return false;
    }
}

bool path_text_is_within(const QString& child, const QString& parent, PathFlavour flavour) {
    const PathText c = read_path(child, flavour);
    const PathText p = read_path(parent, flavour);
    // A relative path has no fixed place, so the answer is false.
    if (!c.is_absolute(flavour) || !p.is_absolute(flavour)) {
        return false;
    }
    // Letter case is ignored on Windows only, as the file system there does.
    const Qt::CaseSensitivity cs = case_rule(flavour);
    if (QString::compare(c.drive, p.drive, cs) != 0) {
        return false;
    }
    const QStringList cp = normalise_parts(c.parts);
    const QStringList pp = normalise_parts(p.parts);
    if (cp.size() < pp.size()) {
        return false;
    }
    // Whole parts are compared, not characters, so "/music/rockabilly" is not within
    // "/music/rock". Equal paths pass, as no part differs.
    for (qsizetype i = 0; i < pp.size(); ++i) {
        if (QString::compare(cp[i], pp[i], cs) != 0) {
            return false;
        }
    }
    return true;
}

bool path_is_within(const QString& child, const QString& parent) noexcept {
    try {
        std::error_code ec1;
        std::error_code ec2;
        // weakly_canonical resolves the part of the path that exists and keeps the rest, so a file
        // yet to be created can be tested too.
        const auto c =
            std::filesystem::weakly_canonical(std::filesystem::absolute(fs_path(child)), ec1);
        const auto p =
            std::filesystem::weakly_canonical(std::filesystem::absolute(fs_path(parent)), ec2);
        if (ec1 || ec2) {
            return false;
        }
        return path_text_is_within(qt_path(c), qt_path(p), native_flavour());
    } catch (...) {
        return false;
    }
}

QString timestamp() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
}
