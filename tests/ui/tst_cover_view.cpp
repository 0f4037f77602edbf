/*
 * Checks that the cover box follows the track: first in the real window's player area, then on a
 * view of its own with two tracks in quick succession. Covers are plain one-colour JPEGs written
 * beside the audio files, so the colour in the middle of the box tells which cover is shown. The
 * picture arrives some time after the request, so the tests poll for it and use a signal spy to
 * see what was announced on the way.
 */
#include "audio/player.h"
#include "covers/cover_thumbnail_cache.h"
#include "support/scripted_prompts.h"
#include "support/temp_library.h"
#include "support/window_fixture.h"
#include "ui/cover_view.h"
#include "ui/transport_bar.h"
#include "ui/transport_controller.h"

#include <QBuffer>
#include <QImage>
#include <QPixmap>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Encodes a 300 by 300 square of one colour in memory; the tests write the bytes out as a folder's
// cover picture.
QByteArray jpeg(const QColor& colour) {
    QImage image(QSize(300, 300), QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

// The colour in the middle of what the label shows; invalid when it shows nothing.
QColor shown(const CoverView& view) {
    const QPixmap pixmap = view.pixmap();
    if (pixmap.isNull()) {
        return QColor();
    }
    const QImage image = pixmap.toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// JPEG is lossy, so the channels are compared with a tolerance of less than 40. Against Qt::blue
// (0, 0, 255) a shown (0, 0, 254) passes, while pure red differs by 255 in two channels and fails.
// An invalid colour, meaning an empty box, is near nothing.
bool near(const QColor& a, const QColor& b) {
    return a.isValid() && std::abs(a.red() - b.red()) < 40 &&
           std::abs(a.green() - b.green()) < 40 && std::abs(a.blue() - b.blue()) < 40;
}

} // namespace

class CoverViewTest : public QObject {
    Q_OBJECT

private slots:
    void the_player_area_shows_the_cover_of_what_plays() {
        TempLibrary lib;
        const QString with_cover =
            lib.track("Library/Jazz/Ann/Blue/01.mp3", {"One", "Blue", "Ann", "", "Jazz"});
        fixtures::write_bytes(lib.abs("Library/Jazz/Ann/Blue/Cover.jpg"), jpeg(Qt::blue));
        const QString without =
            lib.track("Library/Jazz/Ann/Red/01.mp3", {"Two", "Red", "Ann", "", "Jazz"});
        auto prompts = std::make_shared<ScriptedPrompts>();
        auto w = open_window(lib.app, prompts);
        // Attached before the first track plays, so the counts below start from nothing.
        QSignalSpy changes(w->transport_bar().cover_view(), &CoverView::cover_changed);

        w->transport_bar().controller().play_path(with_cover);
        QTRY_VERIFY_WITH_TIMEOUT(near(shown(*w->transport_bar().cover_view()), Qt::blue), 30000);
        // The thumbnail lies in the application folder, for the desktop's media controls.
        const QString file = w->transport_bar().cover_view()->cover_file();
        QVERIFY(file.startsWith(CoverThumbnailCache::folder_in(lib.app) + "/"));
        QVERIFY(QFileInfo::exists(file));
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.at(0).at(0).toString(), file);

        w->transport_bar().controller().play_path(without);
        // The folder of the second track has no picture, so the blue cover has to go rather than
        // stay from the track before.
        QTRY_VERIFY_WITH_TIMEOUT(!shown(*w->transport_bar().cover_view()).isValid(), 30000);
        QVERIFY(w->transport_bar().cover_view()->cover_file().isEmpty());
        // Clearing the cover is announced as well: one signal for the blue cover, one for its
        // removal.
        QCOMPARE(changes.size(), 2);
        w->player().stop();
        QVERIFY(wait_until_idle(*w));
    }

    void only_the_newest_track_is_shown() {
        QTemporaryDir tmp;
        const QString a = fixtures::make_audio(tmp.filePath("a/01.mp3"));
        fixtures::write_bytes(tmp.filePath("a/cover.jpg"), jpeg(Qt::red));
        const QString b = fixtures::make_audio(tmp.filePath("b/01.mp3"));
        fixtures::write_bytes(tmp.filePath("b/cover.jpg"), jpeg(Qt::green));
        const QString cache = tmp.filePath("cache");

        CoverView view(cache);
        QSignalSpy changes(&view, &CoverView::cover_changed);
        view.show_track(a);
        // Follows at once, with no turn of the event loop in between, so the request for the red
        // cover is already out of date when results can be delivered.
        view.show_track(b);
        QTRY_VERIFY_WITH_TIMEOUT(near(shown(view), Qt::green), 30000);
        // Asks a second cache on the same folder which thumbnail belongs to the first track. That
        // file must not turn up in any signal, not even for a moment before the green one.
        const QString file_a = CoverThumbnailCache(cache).for_track(a).file;
        for (const QList<QVariant>& change : changes) {
            QVERIFY(change.at(0).toString() != file_a);
        }
        // An empty path clears the box.
        view.show_track(QString());
        // Checked without waiting: clearing takes effect within the call.
        QVERIFY(!shown(view).isValid());
        QVERIFY(view.cover_file().isEmpty());
    }
};

QTEST_MAIN(CoverViewTest)
#include "tst_cover_view.moc"
