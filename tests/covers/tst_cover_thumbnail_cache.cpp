/*
 * Builds audio files with embedded pictures and images beside them, then checks which one
 * CoverThumbnailCache turns into a thumbnail. Flat colours identify the source: in the
 * table-driven test red is embedded, blue is the best image in the folder and green must not show.
 * The helpers write pictures with TagLib, including damaged ones and ones with false sizes. The
 * later tests count decodes to show that thumbnails are reused from disk, and check trimming by
 * age and a cache folder that cannot be made.
 */
#include "covers/cover_thumbnail_cache.h"
#include "covers/embedded_picture.h"
#include "support/audio_fixtures.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>
#include <attachedpictureframe.h>
#include <id3v2tag.h>
#include <mp4coverart.h>
#include <mp4file.h>
#include <mp4tag.h>
#include <mpegfile.h>

using namespace TagLib;

namespace {

// The default size is larger than a thumbnail and not square, so both scaling and shape can be
// checked: 600 x 400 at width 256 gives a height of 400 * 256 / 600 = 170.67, cut to 170. The
// format is named because a buffer has no file name to derive it from.
QByteArray encoded(const QColor& colour, const char* format, QSize size = {600, 400}) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Passes the length explicitly, since picture data contains zero bytes that would end a plain C
// string.
ByteVector to_tag(const QByteArray& bytes) {
    return ByteVector(bytes.constData(), static_cast<unsigned int>(bytes.size()));
}

// Adds APIC frames, in order, to an MP3: (picture type, bytes).
void embed_apic(const QString& path,
                const QList<std::pair<ID3v2::AttachedPictureFrame::Type, QByteArray>>& pictures) {
    MPEG::File file(QFile::encodeName(path).constData());
    // The argument has the tag created if the file has none, so the pointer can be used at once.
    // The tag belongs to the file object.
    ID3v2::Tag* tag = file.ID3v2Tag(true);
    for (const auto& [type, bytes] : pictures) {
        // Not deleted here: addFrame hands the frame over to the tag, which frees it.
        auto* frame = new ID3v2::AttachedPictureFrame;
        // Declared for every picture, even the PNG with the huge size and the garbage, so this
        // type does not always match the bytes.
        frame->setMimeType("image/jpeg");
        frame->setType(type);
        frame->setPicture(to_tag(bytes));
        tag->addFrame(frame);
    }
    // A failed check leaves only this helper, not the test that called it, so the caller has to
    // ask whether the test has failed.
    QVERIFY(file.save(MPEG::File::ID3v2, File::StripOthers, ID3v2::v3));
}

void embed_covr(const QString& path, const QByteArray& bytes) {
    MP4::File file(QFile::encodeName(path).constData());
    MP4::CoverArtList covers;
    // The format is only a label here; garbage is embedded as JPEG too.
    covers.append(MP4::CoverArt(MP4::CoverArt::JPEG, to_tag(bytes)));
    file.tag()->setItem("covr", MP4::Item(covers));
    QVERIFY(file.save());
}

// A PNG whose header claims 60000 x 60000 pixels (14 GB decoded) and holds nothing more.
QByteArray png_claiming_huge_size() {
    QByteArray png = encoded(Qt::red, "PNG", {4, 4});
    // IHDR's width and height follow the signature (8), length (4) and type (4).
    const char huge[8] = {0, 0, char(0xEA), char(0x60), 0, 0, char(0xEA), char(0x60)};
    // 0xEA60 is 234 * 256 + 96 = 60000, stored with the high byte first. Eight bytes replace
    // eight, so the checksum stays at offset 29.
    png.replace(16, 8, QByteArray(huge, 8));
    // With a valid checksum, so only the size claim stands in the way.
    quint32 crc = 0xFFFFFFFF;
    // The checksum covers the chunk's type (4 bytes) and its data (13), which are the 17 bytes
    // from offset 12 up to 29. The length field before them is not included.
    for (const char c : png.mid(12, 17)) {
        crc ^= static_cast<unsigned char>(c);
        for (int k = 0; k < 8; ++k) {
            // One bit of the usual PNG checksum. If the low bit is 1, 0 - 1 wraps to all ones and
            // the constant is mixed in; if it is 0, the mask is 0 and only the shift remains.
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
        }
    }
    crc = ~crc;
    for (int i = 0; i < 4; ++i) {
        // High byte first, as PNG stores numbers: the shifts are 24, 16, 8 and 0.
        png[29 + i] = char((crc >> (24 - 8 * i)) & 0xFF);
    }
    return png;
}

// JPEG and scaling shift colours a little, so equality would be too strict. The pure colours
// compared here differ by 255 in at least one channel, far beyond the margin of 40.
bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
}

// One pixel is enough because the pictures have a single colour, and the middle is away from any
// effects at the edges. The image must not be null.
QColor centre(const QImage& image) {
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

} // namespace

// The tests share one temporary folder and keep apart by using different subfolders in it.
class CoverThumbnailCacheTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;

private slots:
    void the_cover_comes_from_the_right_place_data() {
        QTest::addColumn<QString>("kind");
        // "apic-front", "apic-other-then-front", "covr", "garbage", "huge", "lying-tag" or "".
        QTest::addColumn<QString>("embedded");
        // File name -> colour of images beside the track.
        QTest::addColumn<QStringList>("folder_files");
        QTest::addColumn<QColor>("expected"); // invalid: no cover

        QTest::newRow("APIC in MP3 wins over the folder")
            << "mp3"
            << "apic-front" << QStringList{"cover.jpg"} << QColor(Qt::red);
        // The green picture comes first in the tag, so taking the first frame instead of the front
        // cover would show.
        QTest::newRow("front cover APIC preferred over another picture")
            << "mp3"
            << "apic-other-then-front" << QStringList{} << QColor(Qt::red);
        QTest::newRow("covr in M4A") << "m4a"
                                     << "covr" << QStringList{} << QColor(Qt::red);
        // The capital letters in the names here and in the next row show that case does not matter
        // when a cover is looked up.
        QTest::newRow("cover.JPG in the folder")
            << "mp3"
            << "" << QStringList{"cover.JPG"} << QColor(Qt::blue);
        // Listed from the least to the most preferred, because the test gives blue to the last
        // name only.
        QTest::newRow("cover before folder before front")
            << "m4a"
            << "" << QStringList{"Front.jpeg", "folder.png", "COVER.Png"} << QColor(Qt::blue);
        QTest::newRow("folder.png") << "mp3"
                                    << "" << QStringList{"folder.png"} << QColor(Qt::blue);
        // Near misses: another name, another image type, and a cover name with a further ending.
        QTest::newRow("none: other pictures are no cover")
            << "mp3"
            << "" << QStringList{"back.jpg", "cover.gif", "cover.jpg.txt"} << QColor();
        QTest::newRow("damaged embedded picture") << "mp3"
                                                  << "garbage" << QStringList{} << QColor();
        QTest::newRow("damaged embedded picture falls back to the folder")
            << "mp3"
            << "garbage" << QStringList{"cover.jpg"} << QColor(Qt::blue);
        QTest::newRow("picture claiming 60000 x 60000 pixels")
            << "mp3"
            << "huge" << QStringList{} << QColor();
        QTest::newRow("damaged M4A picture") << "m4a"
                                             << "garbage" << QStringList{} << QColor();
        // Here the picture itself is good; it is the size in the tag's header that cannot be true
        // for so small a file.
        QTest::newRow("tag claiming 256 MB") << "mp3"
                                             << "lying-tag" << QStringList{} << QColor();
    }

    void the_cover_comes_from_the_right_place() {
        QFETCH(QString, kind);
        QFETCH(QString, embedded);
        QFETCH(QStringList, folder_files);
        QFETCH(QColor, expected);

        // The row's name becomes its folder, so images from one row never lie beside the track of
        // another.
        const QString album = tmp.filePath(QString::fromLatin1(QTest::currentDataTag()));
        const QString track = fixtures::make_audio(album + "/01." + kind, {}, {kind});
        for (const QString& name : folder_files) {
            // Each name that is no cover, or a lesser one, gets a colour that must not show.
            const bool best = name == folder_files.last() && !name.endsWith(".gif") &&
                              !name.endsWith(".txt") && !name.startsWith("back");
            // The bytes follow the ending: COVER.Png is written as PNG, Front.jpeg as JPEG. Files
            // ending in .gif or .txt also get real JPEG data, so only their names can rule them
            // out.
            const QByteArray format =
                QFileInfo(name).suffix().toUpper().startsWith("P") ? "PNG" : "JPG";
            fixtures::write_bytes(album + "/" + name,
                                  encoded(best ? Qt::blue : Qt::green, format.constData()));
        }
        using Type = ID3v2::AttachedPictureFrame::Type;
        const QByteArray red = encoded(Qt::red, "JPG");
        // Begins like a JPEG and then turns to nonsense, so the failure comes when it is decoded
        // and not from an unknown start.
        const QByteArray garbage = QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(5000, 'x');
        if (embedded == "apic-front") {
            embed_apic(track, {{Type::FrontCover, red}});
        } else if (embedded == "apic-other-then-front") {
            embed_apic(track, {{Type::Other, encoded(Qt::green, "JPG")}, {Type::FrontCover, red}});
        } else if (embedded == "covr") {
            embed_covr(track, red);
        } else if (embedded == "garbage" && kind == "mp3") {
            embed_apic(track, {{Type::FrontCover, garbage}});
        } else if (embedded == "garbage") {
            embed_covr(track, garbage);
        } else if (embedded == "huge") {
            embed_apic(track, {{Type::FrontCover, png_claiming_huge_size()}});
        } else if (embedded == "lying-tag") {
            embed_apic(track, {{Type::FrontCover, red}});
            QByteArray bytes = fixtures::read_bytes(track);
            // Bytes 6 to 9 of an ID3v2 header hold the tag's size with seven bits in each byte.
            // Four times 0x7F is the largest possible value, 2^28 - 1 bytes, or just under 256 MB.
            bytes.replace(6, 4, QByteArray(4, '\x7F'));
            fixtures::write_bytes(track, bytes);
        }
        // A check that failed inside embed_apic or embed_covr returned only from there. Without
        // this, the test would go on with a track that lacks its picture.
        if (QTest::currentTestFailed()) {
            return;
        }

        // All rows use the same cache folder, so a thumbnail stored for one row must not be given
        // out for another.
        CoverThumbnailCache cache(tmp.filePath("cache"));
        const CoverThumbnailCache::Thumbnail found = cache.for_track(track);
        if (!expected.isValid()) {
            QVERIFY(found.isNull());
            // Without a cover there must be no path either, so nobody is pointed to a file that
            // shows nothing.
            QVERIFY(found.file.isEmpty());
            return;
        }
        QVERIFY(!found.isNull());
        QVERIFY2(near(centre(found.image), expected), qPrintable(centre(found.image).name()));
        // Scaled to the thumbnail's side, keeping the 3:2 shape.
        QCOMPARE(found.image.size(), QSize(256, 170));
        QVERIFY(found.file.startsWith(cache.cache_dir() + "/"));
        // Loaded again from disk, to show that the stored file holds the same picture as the one
        // returned in memory.
        const QImage on_disk(found.file);
        QCOMPARE(on_disk.size(), found.image.size());
        QVERIFY(near(centre(on_disk), expected));
    }

    void a_second_instance_takes_the_thumbnail_from_disk() {
        const QString album = tmp.filePath("second");
        const QString with_picture = fixtures::make_audio(album + "/01.mp3");
        embed_apic(with_picture,
                   {{ID3v2::AttachedPictureFrame::FrontCover, encoded(Qt::red, "JPG")}});
        const QString plain = fixtures::make_audio(album + "/02.mp3");
        fixtures::write_bytes(album + "/cover.jpg", encoded(Qt::blue, "JPG"));
        const QString dir = tmp.filePath("second-cache");

        QString embedded_file;
        QString folder_file;
        {
            // Destroyed at the end of this block, so the second instance can get the thumbnails
            // only from the folder.
            CoverThumbnailCache first(dir);
            embedded_file = first.for_track(with_picture).file;
            folder_file = first.for_track(plain).file;
            // Two sources, two decodes: 01.mp3 has its own picture, while 02.mp3 uses the image in
            // the folder.
            QCOMPARE(first.decodes(), 2);
            // The folder's cover is decoded once for all its tracks.
            QCOMPARE(first.for_track(plain).file, folder_file);
            QCOMPARE(first.decodes(), 2);
        }
        QVERIFY(QFileInfo::exists(embedded_file));
        QVERIFY(QFileInfo::exists(folder_file));
        // Both tracks are in the same album folder, yet their thumbnails must not share a file,
        // since their pictures differ.
        QVERIFY(embedded_file != folder_file);
        // Marked on disk, so the test sees that the second instance reads these files.
        fixtures::write_bytes(embedded_file, encoded(Qt::yellow, "JPG", {256, 170}));
        fixtures::write_bytes(folder_file, encoded(Qt::magenta, "JPG", {256, 170}));

        CoverThumbnailCache second(dir);
        const CoverThumbnailCache::Thumbnail a = second.for_track(with_picture);
        const CoverThumbnailCache::Thumbnail b = second.for_track(plain);
        // Reading a finished thumbnail does not count as a decode; only working from the source
        // picture does.
        QCOMPARE(second.decodes(), 0);
        QCOMPARE(a.file, embedded_file);
        QCOMPARE(b.file, folder_file);
        QVERIFY(near(centre(a.image), Qt::yellow));
        QVERIFY(near(centre(b.image), Qt::magenta));

        // A changed cover is a new source: it is decoded afresh.
        fixtures::write_bytes(album + "/cover.jpg", encoded(Qt::cyan, "JPG", {300, 300}));
        QFile touched(album + "/cover.jpg");
        // Opened because the time can be set only on an open file; ReadWrite does not empty it.
        QVERIFY(touched.open(QIODevice::ReadWrite));
        // Moved a minute ahead, so the new time differs from the old one even where file times are
        // coarse and the test runs quickly.
        QVERIFY(touched.setFileTime(QDateTime::currentDateTime().addSecs(60),
                                    QFileDevice::FileModificationTime));
        touched.close();
        const CoverThumbnailCache::Thumbnail changed = second.for_track(plain);
        QCOMPARE(second.decodes(), 1);
        // A new file name, so the thumbnail of the old cover is not mistaken for the new one. The
        // same instance had already returned the old one, so what it remembers must not win
        // either.
        QVERIFY(changed.file != folder_file);
        QVERIFY(near(centre(changed.image), Qt::cyan));
    }

    void trim_drops_the_least_recently_used_first() {
        const QString dir = tmp.filePath("trim");
        const QDateTime now = QDateTime::currentDateTime();
        // Five files of 1000 bytes, from one to five days old: 1.jpg is the newest and 5.jpg the
        // oldest.
        for (int age = 1; age <= 5; ++age) {
            const QString file = fixtures::write_bytes(
                QStringLiteral("%1/%2.jpg").arg(dir).arg(age), QByteArray(1000, 'x'));
            QFile f(file);
            QVERIFY(f.open(QIODevice::Append));
            // Set after the content is written, because writing would set the time to now. Append
            // mode leaves the 1000 bytes in place.
            QVERIFY(f.setFileTime(now.addDays(-age), QFileDevice::FileModificationTime));
        }
        CoverThumbnailCache cache(dir);
        // The total is exactly 5000 bytes. A folder that just meets the limit loses nothing.
        cache.trim(5000);
        QCOMPARE(QDir(dir).entryList(QDir::Files).size(), 5);
        // Dropping 5.jpg and 4.jpg leaves 3000 bytes, still too many; dropping 3.jpg leaves 2000,
        // which fits.
        cache.trim(2500);
        QCOMPARE(QDir(dir).entryList(QDir::Files, QDir::Name), (QStringList{"1.jpg", "2.jpg"}));
    }

    void a_cache_folder_that_cannot_be_made_still_gives_the_picture() {
        const QString track = fixtures::make_audio(tmp.filePath("nocache/01.mp3"));
        fixtures::write_bytes(tmp.filePath("nocache/cover.jpg"), encoded(Qt::blue, "JPG"));
        // The cache folder's parent is a file.
        fixtures::write_bytes(tmp.filePath("blocker"), "x");
        // No folder can be made below a file, so the thumbnail has nowhere to be stored.
        CoverThumbnailCache cache(tmp.filePath("blocker/cache"));
        const CoverThumbnailCache::Thumbnail found = cache.for_track(track);
        QVERIFY(near(centre(found.image), Qt::blue));
        // An empty path does not by itself mean that there is no cover; the image has to be
        // checked as well.
        QVERIFY(found.file.isEmpty());
    }
};

QTEST_GUILESS_MAIN(CoverThumbnailCacheTest)
#include "tst_cover_thumbnail_cache.moc"
