#include "app/settings.h"

#include "app/app_paths.h"
#include "app/diagnostics.h"
#include "app/path_flavour.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <stdexcept>

Settings::Settings(const QString& folder)
    : path(join_path(folder, QString::fromLatin1(SETTINGS_FILE_NAME))), data(defaults(folder)) {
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
        if (bytes.startsWith("\xEF\xBB\xBF")) {
            throw std::runtime_error("Cannot parse " + path.toStdString() +
                                     ": unexpected byte-order mark at the start");
        }
        const auto parsed =
            nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size());
        if (!parsed.is_object()) {
            throw std::runtime_error("Cannot use " + path.toStdString() +
                                     ": the top level is not an object");
        }
        for (const auto& [key, value] : parsed.items()) {
            data[key] = value;
        }
    } catch (...) {
        report_to_stderr(QStringLiteral("Could not load settings"), std::current_exception());
    }
}

QByteArray Settings::serialise() const {
    QByteArray text = QByteArray::fromStdString(
        data.dump(2, ' ', true, nlohmann::ordered_json::error_handler_t::replace));
#if defined(Q_OS_WIN)
    text.replace("\n", "\r\n");
#endif
    return text;
}

void Settings::save() {
    try {
        // Written whole to a temporary file first, so a failure never leaves half a file.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            throw std::runtime_error("Cannot write " + path.toStdString() + ": " +
                                     file.errorString().toStdString());
        }
        file.write(serialise());
        if (!file.commit()) {
            throw std::runtime_error("Cannot write " + path.toStdString() + ": " +
                                     file.errorString().toStdString());
        }
    } catch (...) {
        report_to_stderr(QStringLiteral("Could not save settings"), std::current_exception());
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
