#pragma once

#include <stdexcept>

// A name the store cannot take for a new playlist; the message is the text the user sees.
class PlaylistNameError : public std::runtime_error {
public:
    enum class Kind { Empty, Duplicate, TooLong };

    explicit PlaylistNameError(Kind kind)
        : std::runtime_error(kind == Kind::Empty ? "Name cannot be empty."
                                                 : "A playlist with that name already exists."),
          kind_(kind) {}
    PlaylistNameError(Kind kind, const std::string& message)
        : std::runtime_error(message), kind_(kind) {}

    Kind kind() const { return kind_; }

private:
    Kind kind_;
};
