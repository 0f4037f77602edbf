#include "app/app_paths.h"
#include "app/ffmpeg_locator.h"
#include "ui/bramble_application.h"
#include "ui/main_window.h"
#include "ui/qt_prompts.h"
#include "ui/window_start.h"

int main(int argc, char* argv[]) {
    // Child ffmpeg processes inherit this, so it comes before anything else.
    publish_ffmpeg_environment(ffmpeg_guess_path());

    BrambleApplication app(argc, argv);
    // Desktops match the window and its media controls to bramble.desktop by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("bramble"));
    const std::unique_ptr<MainWindow> window =
        open_main_window(exe_dir(), std::make_shared<QtPrompts>());
    if (!window) {
        return 1;
    }
    window->show();
    return app.exec();
}
