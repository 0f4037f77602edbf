#include "cli/json_printer.h"

namespace cli {

void JsonPrinter::_write(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out_);
}

void JsonPrinter::_item_start(const char* key) {
    if (levels_.empty()) {
        return;
    }
    Level& top = levels_.back();
    _write(top.empty ? "\n" : ",\n");
    top.empty = false;
    _write(_indent());
    if (key && !top.is_array) {
        _write(nlohmann::ordered_json(key).dump() + ": ");
    }
}

void JsonPrinter::begin_array(const char* key) {
    _item_start(key);
    _write("[");
    levels_.push_back({true, true});
}

void JsonPrinter::begin_object(const char* key) {
    _item_start(key);
    _write("{");
    levels_.push_back({false, true});
}

void JsonPrinter::value(const nlohmann::ordered_json& v, const char* key) {
    _item_start(key);
    // A dumped string holds no raw line breaks, so every break is one of the layout's.
    std::string text = v.dump(2);
    const std::string indent = _indent();
    if (!indent.empty()) {
        for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
            text.insert(at + 1, indent);
        }
    }
    _write(text);
    if (levels_.empty()) {
        _write("\n");
    }
}

void JsonPrinter::end() {
    if (levels_.empty()) {
        return;
    }
    const Level closed = levels_.back();
    levels_.pop_back();
    if (!closed.empty) {
        _write("\n");
        _write(_indent());
    }
    _write(closed.is_array ? "]" : "}");
    if (levels_.empty()) {
        _write("\n");
    }
}

} // namespace cli
