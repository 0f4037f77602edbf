#pragma once

#include <stdexcept>

// A name the store cannot take for a new playlist; the message is the text the user sees.
class PlaylistNameError : public std::runtime_error {
public:
    enum class Kind { Empty, Duplicate, ControlCharacters, TooLong };

    explicit PlaylistNameError(Kind kind) : std::runtime_error(message(kind)), kind_(kind) {}
    PlaylistNameError(Kind kind, const std::string& message)
        : std::runtime_error(message), kind_(kind) {}

    Kind kind() const { return kind_; }

private:
    static const char* message(Kind kind) {
        switch (kind) {
        case Kind::Empty:
            return "Name cannot be empty.";
        case Kind::Duplicate:
            return "A playlist with that name already exists.";
        case Kind::ControlCharacters:
        case Kind::TooLong:
            break;
        }
        return "A playlist name cannot contain line breaks, tabs or other control characters.";
    }

    Kind kind_;
};
