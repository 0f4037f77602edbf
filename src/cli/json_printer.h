#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace cli {

// Prints JSON a piece at a time, laid out exactly as print_json lays out the whole value
// (two-space indent), so a listing of a large library never holds its whole document.
class JsonPrinter {
public:
    explicit JsonPrinter(std::FILE* out = stdout) : out_(out) {}

    // Opens an array or object: an element of the enclosing array, or a member named key.
    void begin_array(const char* key = nullptr);
    void begin_object(const char* key = nullptr);
    // A whole value in place.
    void value(const nlohmann::ordered_json& v, const char* key = nullptr);
    // Closes the innermost open array or object.
    void end();

private:
    void item_start(const char* key);
    void write(const std::string& text);
    std::string indent_text() const { return std::string(2 * levels_.size(), ' '); }

    struct Level {
        bool is_array;
        bool empty;
    };
    std::vector<Level> levels_;
    std::FILE* out_;
};

} // namespace cli
