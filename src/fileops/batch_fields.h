#pragma once

#include <QString>
#include <optional>

// Album, genre, artist and composer as a batch edit sees them: each a text or absent.
// Used both for the values the selected files share and for the values the user typed.
struct BatchFields {
    std::optional<QString> album;
    std::optional<QString> genre;
    std::optional<QString> artist;
    std::optional<QString> composer;

    bool operator==(const BatchFields&) const = default;
};
