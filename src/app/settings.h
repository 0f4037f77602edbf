#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

class ErrorLog;

// settings.json in the application folder: six known keys with defaults, then any keys
// the file adds, kept in file order.
//
// A file that exists but cannot be used is never written over: the first save of the run
// moves it aside to settings.json.unreadable-<timestamp> (told on standard error and in the
// error log); when that move fails, no save happens in this run.
class Settings {
public:
    explicit Settings(const QString& folder, const ErrorLog* log = nullptr);

    QString path;
    nlohmann::ordered_json data;
    // Why the file could not be used, as loaded last; nullopt when it was read or is absent.
    std::optional<QString> load_error;
    // Set by callers that only look: save() then writes nothing.
    bool read_only = false;

    void load();
    // The defaults again, then the file as it is now.
    void reload();
    void save();

    // A string value, or fallback when the key is missing or not a string.
    QString text(const char* key, const QString& fallback = QString()) const;
    void set_text(const char* key, const QString& value);
    // A true/false value, or fallback when the key is missing or not a boolean.
    bool flag(const char* key, bool fallback) const;
    void set_flag(const char* key, bool value);

    // The file's bytes for the current data (pure ASCII, native line ends, no final line end).
    QByteArray serialise() const;
    // The defaults for an application folder, in their order.
    static nlohmann::ordered_json defaults(const QString& app_dir);

private:
    // Moves an unreadable file out of the way of a save; false when it stays in the way.
    bool move_unreadable_aside();
    QString load_failed_text() const;

    QString folder_;
    const ErrorLog* log_;
    bool saves_blocked_ = false;
};
