/*
 * Converts through wide strings on Windows, where a narrow std::string would be read in the active
 * code page; elsewhere the bytes are UTF-8.
 */
#pragma once

#include <QString>
#include <filesystem>

// Conversions between Qt path texts and std::filesystem paths.
inline std::filesystem::path fs_path(const QString& s) {
#if defined(_WIN32)
    return std::filesystem::path(s.toStdWString());
#else
    return std::filesystem::path(s.toStdString());
#endif
}

inline QString qt_path(const std::filesystem::path& p) {
#if defined(_WIN32)
    return QString::fromStdWString(p.wstring());
#else
    return QString::fromStdString(p.string());
#endif
}
