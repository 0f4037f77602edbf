/*
 * Publishes the ffmpeg location, creates the application object, then builds the main window and
 * runs the event loop.
 */
#include "app/app_paths.h"
#include "app/diagnostics.h"
#include "app/ffmpeg_locator.h"
#include "ui/bramble_application.h"
#include "ui/main_window.h"

int main(int argc, char* argv[]) {
    // Child ffmpeg processes inherit this, so it comes before anything else.
    publish_ffmpeg_environment(ffmpeg_guess_path());

    BrambleApplication app(argc, argv);
    // Declared after app, so it is destroyed first: the window must not outlive the application
    // object.
    std::unique_ptr<MainWindow> window;
    try {
        window = std::make_unique<MainWindow>(exe_dir());
    } catch (...) {
        report_to_stderr(QStringLiteral("Bramble could not start"), std::current_exception());
        return 1;
    }
    window->show();
    return app.exec();
}
