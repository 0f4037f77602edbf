#pragma once

#include <QString>
#include <optional>

// The picture an album folder keeps beside its tracks: cover.*, folder.* or front.*, as
// .jpg, .jpeg or .png in any letter case; cover before folder before front.
class FolderCover {
public:
    static bool is_cover_name(const QString& file_name);
    // The folder's cover image (a regular file), or nullopt. Never fails.
    static std::optional<QString> find(const QString& folder) noexcept;
};
