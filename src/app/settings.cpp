/*
 * Keeps the settings as one JSON object in memory: built-in defaults with the values of a file in
 * the application folder laid over them. Construction loads at once; the getters and setters then
 * work on memory alone, and a change reaches the disk when save runs. A failed load is remembered
 * in load_error, which the next save consults so that it moves the unreadable file away before
 * writing a new one. Load and save failures are reported and swallowed here, so callers go on with
 * the values in memory.
 */
#include "app/settings.h"

#include "app/app_paths.h"
#include "app/diagnostics.h"
#include "app/error_log.h"
#include "app/path_flavour.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cstdio>
#include <stdexcept>

// The initialisers use the parameter folder, not folder_, because path and data are declared
// before folder_ and are built while it does not exist yet.
Settings::Settings(const QString& folder, const ErrorLog* log)
    : path(join_path(folder, QString::fromLatin1(SETTINGS_FILE_NAME))), data(defaults(folder)),
      folder_(folder), log_(log) {
    load();
}

// Goes back to the defaults first because load merges into data and removes nothing: a key since
// deleted from the file would otherwise survive. Unsaved changes are lost.
void Settings::reload() {
    data = defaults(folder_);
    load_error.reset();
    load();
}

nlohmann::ordered_json Settings::defaults(const QString& app_dir) {
    nlohmann::ordered_json d = nlohmann::ordered_json::object();
    d["last_root"] = QDir::toNativeSeparators(app_dir).toStdString();
    d["bg_color"] = "#1E2228";
    d["genre_color"] = "#7FB3FF";
    d["artist_color"] = "#FFB86B";
    d["album_color"] = "#7FE3AE";
    d["library_subdir"] = "";
    return d;
}

void Settings::load() {
    load_error.reset();
    try {
        QFile file(path);
        if (!file.exists()) {
            return;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            throw std::runtime_error("Cannot read " + path.toStdString() + ": " +
                                     file.errorString().toStdString());
        }
        const QByteArray bytes = file.readAll();
        // The JSON parser skips this mark by itself, so the file has to be refused before it is
        // parsed.
        if (bytes.startsWith("\xEF\xBB\xBF")) {
            throw std::runtime_error("Cannot parse " + path.toStdString() +
                                     ": unexpected byte-order mark at the start");
        }
        // Parsed apart from data, so a file that is broken, empty or not an object leaves data
        // untouched.
        nlohmann::ordered_json parsed;
        try {
            parsed =
                nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size());
        } catch (const nlohmann::json::exception& e) {
            throw std::runtime_error("Cannot parse " + path.toStdString() + ": " + e.what());
        }
        if (!parsed.is_object()) {
            throw std::runtime_error("Cannot use " + path.toStdString() +
                                     ": the top level is not an object");
        }
        // A key with a default keeps its place and takes the file's value; a new key is appended,
        // which gives the file's order. Types are not checked here but in text and flag.
        for (const auto& [key, value] : parsed.items()) {
            data[key] = value;
        }
    } catch (const std::exception& e) {
        load_error = QString::fromUtf8(e.what());
        report_to_stderr(load_failed_text(), std::current_exception());
    } catch (...) {
        load_error = QStringLiteral("unknown failure");
        report_to_stderr(load_failed_text(), std::current_exception());
    }
}

QByteArray Settings::serialise() const {
    QByteArray text = QByteArray::fromStdString(
        data.dump(2, ' ', true, nlohmann::ordered_json::error_handler_t::replace));
#if defined(Q_OS_WIN)
    // Line ends inside values are already escaped by the JSON writer, so this touches just the
    // ones between entries.
    text.replace("\n", "\r\n");
#endif
    return text;
}

QString Settings::load_failed_text() const {
    return QStringLiteral("Could not load the settings from %1 (the defaults apply in this run; "
                          "repair the file, or the first save moves it aside)")
        .arg(QDir::toNativeSeparators(path));
}

bool Settings::move_unreadable_aside() {
    if (!load_error || !QFile::exists(path)) {
        return true;
    }
    const QString base = path + QStringLiteral(".unreadable-") + timestamp();
    QString aside = base;
    for (int n = 2; QFileInfo::exists(aside); ++n) {
        aside = base + QLatin1Char('-') + QString::number(n);
    }
    const auto tell = [this](const QString& text) {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        if (log_) {
            log_->write(QStringLiteral("SETTINGS"), text);
        }
    };
    if (!QFile::rename(path, aside)) {
        tell(QStringLiteral("The settings file %1 could not be read and could not be moved aside "
                            "to %2, so no settings are saved in this run. Repair or remove the "
                            "file by hand.")
                 .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(aside)));
        return false;
    }
    tell(QStringLiteral("The settings file %1 could not be read (%2); it was moved aside to %3 "
                        "and new settings are written. Repair the moved file and put it back "
                        "to restore the old settings.")
             .arg(QDir::toNativeSeparators(path), *load_error, QDir::toNativeSeparators(aside)));
    // Cleared after the message above has used it, so later saves skip the move and replace the
    // new file normally.
    load_error.reset();
    return true;
}

void Settings::save() {
    // Tested before the move, so a read-only object leaves even an unreadable file where it is.
    // Once saves_blocked_ is set, nothing here clears it, not even reload.
    if (read_only || saves_blocked_) {
        return;
    }
    if (!move_unreadable_aside()) {
        saves_blocked_ = true;
        return;
    }
    try {
        // Written whole to a temporary file first, so a failure never leaves half a file.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            throw std::runtime_error("Cannot write " + path.toStdString() + ": " +
                                     file.errorString().toStdString());
        }
        // The result of write needs no check: QSaveFile remembers a write error, and commit then
        // returns false and leaves the old file in place.
        file.write(serialise());
        if (!file.commit()) {
            throw std::runtime_error("Cannot write " + path.toStdString() + ": " +
                                     file.errorString().toStdString());
        }
    } catch (...) {
        report_to_stderr(
            QStringLiteral("Could not save the settings to %1 (make the application folder "
                           "writable; the change holds until Bramble closes)")
                .arg(QDir::toNativeSeparators(path)),
            std::current_exception());
    }
}

QString Settings::text(const char* key, const QString& fallback) const {
    const auto it = data.find(key);
    if (it == data.end() || !it->is_string()) {
        return fallback;
    }
    return QString::fromStdString(it->get<std::string>());
}

void Settings::set_text(const char* key, const QString& value) {
    data[key] = value.toStdString();
}

bool Settings::flag(const char* key, bool fallback) const {
    const auto it = data.find(key);
    if (it == data.end() || !it->is_boolean()) {
        return fallback;
    }
    return it->get<bool>();
}

void Settings::set_flag(const char* key, bool value) {
    data[key] = value;
}
