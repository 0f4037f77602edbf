/*
 * Picks the ffmpeg to run and publishes the choice through the process environment. The bare name
 * "ffmpeg" doubles as the sign that no local copy was found, so the publishing step then leaves
 * PATH alone.
 */
#include "app/ffmpeg_locator.h"

#include "app/app_paths.h"
#include "app/path_flavour.h"

#include <QFileInfo>
#include <QtGlobal>

namespace {

#if defined(_WIN32)
const char* const LOCAL_NAME = "ffmpeg.exe";
const char PATH_LIST_SEPARATOR = ';';
#else
const char* const LOCAL_NAME = "ffmpeg";
const char PATH_LIST_SEPARATOR = ':';
#endif

} // namespace

QString ffmpeg_location_in(const QString& app_dir) {
    const QString local =
        join_path(join_path(app_dir, QStringLiteral("ffmpeg")), QString::fromLatin1(LOCAL_NAME));
    if (QFileInfo(local).isFile()) {
        return local;
    }
    return QStringLiteral("ffmpeg");
}

QString ffmpeg_guess_path() {
    return ffmpeg_location_in(exe_dir());
}

void publish_ffmpeg_environment(const QString& location) {
    // A value already in the environment wins, even over a local copy.
    if (!qEnvironmentVariableIsSet("FFMPEG_BINARY")) {
        qputenv("FFMPEG_BINARY", location.toLocal8Bit());
    }
    if (location == QStringLiteral("ffmpeg")) {
        return;
    }
    const QByteArray folder = QFileInfo(location).absolutePath().toLocal8Bit();
    QByteArray path = folder + PATH_LIST_SEPARATOR;
    if (qEnvironmentVariableIsSet("PATH")) {
        path += qgetenv("PATH");
    }
    qputenv("PATH", path);
}
