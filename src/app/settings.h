#pragma once

#include <QString>
#include <nlohmann/json.hpp>

// settings.json in the application folder: six known keys with defaults, then any keys
// the file adds, kept in file order.
class Settings {
public:
    explicit Settings(const QString& folder);

    QString path;
    nlohmann::ordered_json data;

    void load();
    void save();

    // A string value, or fallback when the key is missing or not a string.
    QString text(const char* key, const QString& fallback = QString()) const;
    void set_text(const char* key, const QString& value);

    // The file's bytes for the current data (pure ASCII, native line ends, no final line end).
    QByteArray serialise() const;
    // The defaults for an application folder, in their order.
    static nlohmann::ordered_json defaults(const QString& app_dir);
};
