/*
 * Writes JSON to a stream piece by piece, with a stack of open levels deciding commas, line breaks
 * and indents. Each value or opening bracket passes through item_start first, and end() pops the
 * level again; a finished top-level value is followed by a line break.
 */
#include "cli/json_printer.h"

namespace cli {

void JsonPrinter::write(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out_);
}

void JsonPrinter::item_start(const char* key) {
    if (levels_.empty()) {
        return;
    }
    Level& top = levels_.back();
    write(top.empty ? "\n" : ",\n");
    top.empty = false;
    write(indent_text());
    // Elements of an array have no names, so a key given there is ignored.
    if (key && !top.is_array) {
        write(nlohmann::ordered_json(key).dump() + ": ");
    }
}

void JsonPrinter::begin_array(const char* key) {
    item_start(key);
    write("[");
    // Pushed after item_start, so the bracket is indented as an item of the enclosing level.
    levels_.push_back({true, true});
}

void JsonPrinter::begin_object(const char* key) {
    item_start(key);
    write("{");
    levels_.push_back({false, true});
}

void JsonPrinter::value(const nlohmann::ordered_json& v, const char* key) {
    item_start(key);
    // A dumped string holds no raw line breaks, so every break is one of the layout's.
    std::string text = v.dump(2);
    // item_start has indented the first line only. Inside one open array, the later lines of a
    // dumped object each get two more spaces.
    const std::string indent = indent_text();
    if (!indent.empty()) {
        for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
            text.insert(at + 1, indent);
        }
    }
    write(text);
    if (levels_.empty()) {
        write("\n");
    }
}

void JsonPrinter::end() {
    if (levels_.empty()) {
        return;
    }
    const Level closed = levels_.back();
    // Popped before the indent is worked out, so the closing bracket lines up with the line that
    // opened it. An empty level closes on the same line, as [] or {}.
    levels_.pop_back();
    if (!closed.empty) {
        write("\n");
        write(indent_text());
    }
    write(closed.is_array ? "]" : "}");
    if (levels_.empty()) {
        write("\n");
    }
}

} // namespace cli
