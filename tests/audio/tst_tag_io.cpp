/*
 * Builds small audio files on the spot and checks how TagIO recognises, reads, times and rewrites
 * them. Data-driven cases come in pairs: a _data method makes the files and fills the rows, then
 * the method of the same name runs once per row with the paths it fetches. Write tests must take
 * the old bytes, decoded sound or folder listing before calling write_all, because that call
 * changes what they compare against. Results are judged not only through TagIO's own readers but
 * also by raw frame bytes, by TagLib and by ffmpeg's decoded samples, so a mistake shared by
 * reader and writer still shows.
 */
#include "audio/tag_io.h"
#include "audio/tag_writer_client.h"
#include "support/audio_fixtures.h"
#include "support/damaged_audio.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <thread>

#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#if defined(Q_OS_UNIX)
#include <csignal>
#include <sys/resource.h>
#endif

// QFETCH and addColumn carry values in a QVariant, which can hold a TagSet only once the type is
// declared to Qt's meta-type system.
Q_DECLARE_METATYPE(TagSet)

namespace {

// The order is title, album, artist, composer, genre. The round-trip test pairs these ids by index
// with a list of values in that same order, so reordering one side alone compares the wrong
// frames.
const QStringList FIVE = {"TIT2", "TALB", "TPE1", "TCOM", "TCON"};

// The frames of an ID3v2.3 tag at the start of a file, by id (first of each id).
QMap<QByteArray, QByteArray> id3v23_frames(const QByteArray& file, int* count = nullptr) {
    // Walks the tag frame by frame. The first 10 bytes are the tag header, and each frame then has
    // a 10-byte header (4 id, 4 size, 2 flags) before its body. A frame at 10 with an 11-byte body
    // therefore puts the next one at 10 + 10 + 11 = 31. A zero byte where an id should start means
    // padding, which ends the walk.
    QMap<QByteArray, QByteArray> frames;
    const QByteArray tag = fixtures::id3v2_tag_bytes(file);
    int pos = 10;
    int n = 0;
    while (pos + 10 <= tag.size() && tag[pos] != 0) {
        const QByteArray id = tag.mid(pos, 4);
        // Version 2.3 stores frame sizes as plain big-endian numbers. Version 2.4 uses 7 bits per
        // byte, so this reader would go astray on a 2.4 tag as soon as a body reached 128 bytes.
        const quint32 size = qFromBigEndian<quint32>(tag.constData() + pos + 4);
        if (!frames.contains(id)) {
            frames[id] = tag.mid(pos + 10, size);
        }
        pos += 10 + static_cast<int>(size);
        ++n;
    }
    if (count) {
        *count = n;
    }
    return frames;
}

// Encoding byte 1, the little-endian byte-order mark and the UTF-16 text.
QByteArray utf16_frame_body(const QString& value) {
    // The length is given so that the array holds exactly these three bytes. An empty value yields
    // just them, and no terminator is added after the text.
    QByteArray out("\x01\xFF\xFE", 3);
    // Goes by UTF-16 unit, low byte first: é (U+00E9) becomes E9 00. A character outside the basic
    // plane is two units, so 🎵 (U+1F3B5, the pair D83C DFB5) becomes 3C D8 B5 DF.
    for (const QChar c : value) {
        out.append(static_cast<char>(c.unicode() & 0xFF));
        out.append(static_cast<char>(c.unicode() >> 8));
    }
    return out;
}

// Decodes the file to raw 16-bit samples, so that two versions of a file can be compared by sound
// even when a longer tag has moved the audio or changed the container's offsets. Errors are not
// reported here: if ffmpeg cannot run or decode, the result is simply empty or short.
QByteArray pcm(const QString& path) {
    QProcess p;
    // The "file:" prefix keeps ffmpeg from reading a colon in the path as a protocol name, and
    // -nostdin keeps it from waiting for keyboard input.
    p.start("ffmpeg", {"-nostdin", "-hide_banner", "-loglevel", "error", "-i", "file:" + path, "-f",
                       "s16le", "-"});
    p.waitForFinished(60000);
    return p.readAllStandardOutput();
}

TagLib::String tl(const char* utf8) {
    return TagLib::String(utf8, TagLib::String::UTF8);
}

// Makes a file of zeros with the header laid over it at the offset, so the header is the only
// thing there to recognise. The result is cut to size, because a header that ran past the end
// would otherwise lengthen the file and spoil rows that depend on an exact length.
QString write_header_at(const QString& path, const QByteArray& header, int offset,
                        int size = 1024) {
    QByteArray bytes(size, '\0');
    bytes.replace(offset, header.size(), header);
    return fixtures::write_bytes(path, bytes.left(size));
}

fixtures::AudioOptions opts_of(const QString& kind, bool id3 = true, bool xing = true) {
    fixtures::AudioOptions opts;
    opts.kind = kind;
    opts.id3 = id3;
    opts.xing = xing;
    return opts;
}

// Hidden names are listed too, so a temporary copy whose name starts with a dot would still be
// noticed.
QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

// The test methods share one temporary folder, which is deleted with the object. File names must
// therefore differ between tests, as a second file of the same name would replace one that an
// earlier row still points to. Tests that check a folder's whole listing use a subfolder or a
// QTemporaryDir of their own.
class TagIOTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString p(const QString& name) const { return dir_.filePath(name); }

    // Rewrites the same frames.mp3 on every call, so callers read its bytes at once instead of
    // keeping the path.
    QString mp3_frames_only() {
        return fixtures::make_audio(p("frames.mp3"), {}, opts_of("mp3", false));
    }

private slots:
    void sniff_bytes_written_by_test_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("kind");
        // FF FB is the frame sync with MPEG-1 Layer III, and 90 holds bitrate index 9 and sampling
        // index 0. In the ADTS header below, the layer bits of F1 are zero, which is what tells
        // the two formats apart. The lengths are explicit because a literal read as a C string
        // would stop at the zero byte.
        const QByteArray layer3("\xFF\xFB\x90\x00", 4);
        const QByteArray adts("\xFF\xF1\x50\x80", 4);
        QTest::newRow("ID3 then zeros") << write_header_at(p("id3.bin"), "ID3", 0) << "mp3";
        QTest::newRow("ftyp at 4") << write_header_at(p("f4.bin"), "ftyp", 4, 16) << "mp4";
        QTest::newRow("ftyp at 12") << write_header_at(p("f12.bin"), "ftyp", 12, 16) << "mp4";
        // One byte beyond the row above is enough to lose the match: the mark counts at 12 but not
        // at 13, although the file is long enough to hold it.
        QTest::newRow("ftyp at 13") << write_header_at(p("f13.bin"), "ftyp", 13, 32) << "unknown";
        // Too short for the byte test; TagLib's probe still knows it.
        QTest::newRow("ftyp at 4, 15 bytes")
            << write_header_at(p("f4s.bin"), "ftyp", 4, 15) << "mp4";
        // A lone header after zeros must be found at these offsets. The row for offset 5 below
        // expects "unknown", so a change that searched byte by byte would fail here.
        for (int off : {0, 1, 2, 3, 4, 32, 64, 128, 256, 512}) {
            QTest::addRow("Layer III at %d", off)
                << write_header_at(p(QString("l3_%1.bin").arg(off)), layer3, off) << "mp3";
        }
        QTest::newRow("Layer III at 5") << write_header_at(p("l3_5.bin"), layer3, 5) << "unknown";
        // The top four bits of the third byte are the bitrate index. F0 gives 15, which MPEG audio
        // forbids, so a valid sync alone must not be enough.
        QTest::newRow("bitrate index 15")
            << write_header_at(p("br15.bin"), QByteArray("\xFF\xFB\xF0\x00", 4), 0) << "unknown";
        // 9C is 1001 1100 in bits: bitrate index 9 is fine, but the next two bits are 11, the
        // reserved sampling index 3.
        QTest::newRow("sampling index 3")
            << write_header_at(p("sr3.bin"), QByteArray("\xFF\xFB\x9C\x00", 4), 0) << "unknown";
        QTest::newRow("ADTS at 0") << write_header_at(p("adts.bin"), adts, 0) << "adts";
        // The 4 ADTS bytes and 508 zeros put the Layer III header at 512. A Layer III header found
        // later on wins over ADTS at the very start.
        QTest::newRow("ADTS at 0, Layer III at 512")
            << write_header_at(p("both.bin"), adts + QByteArray(508, '\0') + layer3, 0) << "mp3";
        QTest::newRow("ADTS at 256") << write_header_at(p("adts256.bin"), adts, 256) << "adts";
        // One byte short of a whole frame header. The next row adds that byte and becomes "mp3",
        // so the pair fixes the shortest input that is accepted.
        QTest::newRow("three bytes FF FB 90")
            << fixtures::write_bytes(p("three.bin"), QByteArray("\xFF\xFB\x90", 3)) << "unknown";
        QTest::newRow("four bytes FF FB 90 00")
            << fixtures::write_bytes(p("four.bin"), layer3) << "mp3";
        QTest::newRow("empty file") << fixtures::write_bytes(p("empty.bin"), {}) << "unknown";
        // Nothing is created at this path. A missing file, like the folder below, is to be
        // answered with "unknown" and not with an exception.
        QTest::newRow("missing file") << p("missing.mp3") << "unknown";
        QDir().mkpath(p("dir.mp3"));
        QTest::newRow("a folder") << p("dir.mp3") << "unknown";
        QByteArray text;
        for (int i = 0; i < 4000; ++i) {
            // The step of 7 shares no factor with 26, so the text runs through all the letters (a,
            // h, o, v, c and so on) without long repeats. No byte reaches FF, so no frame sync can
            // occur, and only the .mp3 name speaks for audio.
            text.append(static_cast<char>('a' + i * 7 % 26));
        }
        QTest::newRow("text bytes") << fixtures::write_bytes(p("text.mp3"), text) << "unknown";
    }
    void sniff_bytes_written_by_test() {
        QFETCH(QString, path);
        QFETCH(QString, kind);
        QCOMPARE(TagIO::sniff_kind(path), kind);
    }

    void sniff_real_files_by_content_not_name_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("kind");
        const QByteArray frames = fixtures::read_bytes(mp3_frames_only());
        // Real frames follow the zeros here, not a lone header. Offset 700 lies beyond the offsets
        // used in the header-only rows and must still come out as "mp3".
        for (int off : {0, 1, 2, 3, 4, 32, 64, 128, 256, 512, 700}) {
            QTest::addRow("MP3 frames at %d", off)
                << fixtures::write_bytes(p(QString("at%1.mp3").arg(off)),
                                         QByteArray(off, '\0') + frames)
                << "mp3";
        }
        const QString m4a = fixtures::make_audio(p("real.m4a"), {}, opts_of("m4a"));
        const QString mp3 = fixtures::make_audio(p("real.mp3"), {"T", "", "", "", ""});
        QTest::newRow("M4A") << m4a << "mp4";
        QTest::newRow("M4A named .mp3")
            << fixtures::write_bytes(p("m4a.mp3"), fixtures::read_bytes(m4a)) << "mp4";
        QTest::newRow("MP3 named .m4a")
            << fixtures::write_bytes(p("mp3.m4a"), fixtures::read_bytes(mp3)) << "mp3";
        const QString adts = fixtures::make_adts(p("real.aac"));
        QTest::newRow("ADTS") << adts << "adts";
        // A leading ID3 tag decides the kind, even though the sound after it is AAC. Writes to
        // such a file therefore follow the ID3 path, which the audio-unchanged test also covers.
        QTest::newRow("ID3 then AAC")
            << fixtures::write_bytes(p("id3aac.mp3"),
                                     fixtures::id3v2_tag_bytes(fixtures::read_bytes(mp3)) +
                                         fixtures::read_bytes(adts))
            << "mp3";
    }
    void sniff_real_files_by_content_not_name() {
        QFETCH(QString, path);
        QFETCH(QString, kind);
        QCOMPARE(TagIO::sniff_kind(path), kind);
    }

    void write_then_read_round_trips_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<TagSet>("tags");
        // Every set is written over an MP3 with a tag, an MP3 without one and an M4A. The tagged
        // files start with "Old" in all five fields, so a field that a write skips shows up as
        // "Old", above all in the "all empty" set.
        const QList<std::pair<const char*, TagSet>> sets = {
            {"accents", {"Café déjà vu", "Ærø", "Björk", "Dvořák", "Musique française"}},
            {"CJK and astral", {"東京事変", "アルバム", "歌手 🎵", "作曲家 𝄞", "ジャンル"}},
            {"all empty", {}},
            {"numeric genre", {"T", "A", "B", "", "17"}},
            {"long", {QString(3000, 'x') + "é", QString(700, QChar(0x6771)), "a", "b", "c"}},
        };
        for (const auto& [name, tags] : sets) {
            QTest::addRow("mp3 %s", name)
                << fixtures::make_audio(p(QString("rt_%1.mp3").arg(name)),
                                        {"Old", "Old", "Old", "Old", "Old"})
                << tags;
            QTest::addRow("mp3 without tag %s", name)
                << fixtures::make_audio(p(QString("rt_%1_bare.mp3").arg(name)), {},
                                        opts_of("mp3", false))
                << tags;
            QTest::addRow("m4a %s", name)
                << fixtures::make_audio(p(QString("rt_%1.m4a").arg(name)),
                                        {"Old", "Old", "Old", "Old", "Old"}, opts_of("m4a"))
                << tags;
        }
    }
    // Track, disc and year as each container and tag version keeps them; a tag write of the
    // five texts leaves them as they were.
    void track_disc_and_year_are_read_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("track");
        QTest::addColumn<int>("disc");
        QTest::addColumn<int>("year");
        // An empty string stands for a number or date that the file does not carry, which the rows
        // below expect to be read as 0.
        const auto with = [](const QString& kind, const char* track, const char* disc,
                             const char* date, bool v24 = false) {
            fixtures::AudioOptions opts = opts_of(kind);
            opts.id3v24 = v24;
            opts.track = QString::fromLatin1(track);
            opts.disc = QString::fromLatin1(disc);
            opts.date = QString::fromLatin1(date);
            return opts;
        };
        const fixtures::Tags tags{"T", "A", "B", "", "Rock"};
        QTest::newRow("ID3v2.3 TRCK 3/12, TPOS 1/2, TYER")
            << fixtures::make_audio(p("n1.mp3"), tags, with("mp3", "3/12", "1/2", "1999")) << 3 << 1
            << 1999;
        // The leading zero in "03" must not matter, and only the year of the full date counts:
        // 2004-05-17 gives 2004. The disc is left empty and so reads as 0.
        QTest::newRow("ID3v2.3 full date (TYER and TDAT)")
            << fixtures::make_audio(p("n2.mp3"), tags, with("mp3", "03", "", "2004-05-17")) << 3
            << 0 << 2004;
        QTest::newRow("ID3v2.4 TDRC")
            << fixtures::make_audio(p("n3.mp3"), tags, with("mp3", "7", "2", "2004-05-17", true))
            << 7 << 2 << 2004;
        // Both digits before the slash belong to the number: 10/12 is track 10, and the total is
        // dropped.
        QTest::newRow("ID3v2.4 10/12 without a date")
            << fixtures::make_audio(p("n4.mp3"), tags, with("mp3", "10/12", "2/2", "", true)) << 10
            << 2 << 0;
        QTest::newRow("ID3 without numbers")
            << fixtures::make_audio(p("n5.mp3"), tags, with("mp3", "", "", "")) << 0 << 0 << 0;
        // Text with a digit in it is not a number either: "A1" must give 0, not 1.
        QTest::newRow("ID3 numbers that are not numbers")
            << fixtures::make_audio(p("n6.mp3"), tags, with("mp3", "A1", "x", "late")) << 0 << 0
            << 0;
        QTest::newRow("M4A trkn 3/12, disk 1/2, day")
            << fixtures::make_audio(p("n7.m4a"), tags, with("m4a", "3/12", "1/2", "1999-01-01"))
            << 3 << 1 << 1999;
        QTest::newRow("M4A trkn 10 alone")
            << fixtures::make_audio(p("n8.m4a"), tags, with("m4a", "10", "", "2020")) << 10 << 0
            << 2020;
        QTest::newRow("M4A without numbers")
            << fixtures::make_audio(p("n9.m4a"), tags, with("m4a", "", "", "")) << 0 << 0 << 0;
    }
    void track_disc_and_year_are_read() {
        QFETCH(QString, path);
        QFETCH(int, track);
        QFETCH(int, disc);
        QFETCH(int, year);
        // The numbers are read through both entry points, then once more after write_all. That
        // last read shows that writing the five texts did not drop or alter them, and the title
        // check proves that the write really took place.
        const TrackNumbers want{track, disc, year};
        QCOMPARE(TagIO::read_for_scan(path).numbers, want);
        QCOMPARE(TagIO::read_for_plan(path).numbers, want);
        QCOMPARE(TagIO::read_for_plan(path).tags, TagIO::read_basic(path));
        TagIO::write_all(path, "New", "A", "B", "", "Jazz");
        QCOMPARE(TagIO::read_for_scan(path).numbers, want);
        QCOMPARE(TagIO::read_basic(path).title, QString("New"));
    }

    void write_then_read_round_trips() {
        QFETCH(QString, path);
        QFETCH(TagSet, tags);
        TagIO::write_all(path, tags.title, tags.album, tags.artist, tags.composer, tags.genre);
        // A separate copy, because the stored and the read value can differ: genre "17" is looked
        // up in the ID3 genre list and reads back as "Rock", while an M4A keeps it as the text 17.
        // The raw frame check further down goes on using the unchanged tags.
        TagSet expected = tags;
        // An ID3 genre that is a number reads back as the name it stands for.
        if (TagIO::sniff_kind(path) == "mp3" && tags.genre == "17") {
            expected.genre = "Rock";
        }
        QCOMPARE(TagIO::read_basic(path), expected);
        QCOMPARE(TagIO::read_for_scan(path).tags, expected);
        if (TagIO::sniff_kind(path) != "mp3") {
            return;
        }
        // ID3v2.3, and each of the five frames once, in UTF-16 with byte-order mark.
        const QByteArray bytes = fixtures::read_bytes(path);
        // The tag must start with "ID3", major version 3 and revision 0. The check comes first
        // because id3v23_frames reads sizes by the 2.3 rule and would misread another version.
        QCOMPARE(bytes.left(5), QByteArray("ID3\x03\x00", 5));
        const auto frames = id3v23_frames(bytes);
        // Uses the values as they were written, not the expected ones: the genre frame must hold
        // "17" even though it reads back as "Rock". Empty values need a frame as well, with a body
        // of only the encoding byte and the byte-order mark.
        const QStringList values = {tags.title, tags.album, tags.artist, tags.composer, tags.genre};
        for (int i = 0; i < FIVE.size(); ++i) {
            QVERIFY2(frames.contains(FIVE[i].toLatin1()), qPrintable(FIVE[i]));
            QCOMPARE(frames[FIVE[i].toLatin1()], utf16_frame_body(values[i]));
        }
    }

    void write_keeps_other_id3_frames_and_the_audio() {
        const QString path = fixtures::make_audio(p("keep.mp3"), {"T", "A", "B", "C", "G"});
        {
            // The inner block closes this TagLib file before the bytes are read below. The frames
            // are made with new and never deleted here because addFrame hands them over to the
            // tag.
            TagLib::MPEG::File f(QFile::encodeName(path).constData());
            auto* tag = f.ID3v2Tag(true);
            auto* track =
                new TagLib::ID3v2::TextIdentificationFrame("TRCK", TagLib::String::Latin1);
            track->setText("3/12");
            tag->addFrame(track);
            auto* comment = new TagLib::ID3v2::CommentsFrame(TagLib::String::UTF16);
            comment->setText(tl("Kommentär"));
            tag->addFrame(comment);
            auto* picture = new TagLib::ID3v2::AttachedPictureFrame();
            picture->setMimeType("image/png");
            picture->setPicture(TagLib::ByteVector(300, 'p'));
            tag->addFrame(picture);
            // Saves as version 2.3 and strips other tag kinds, so the file has a single tag to
            // start from and all that follows it is audio.
            QVERIFY(
                f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v3));
        }
        const QByteArray before = fixtures::read_bytes(path);
        const QByteArray audio = before.mid(fixtures::id3v2_tag_bytes(before).size());

        TagIO::write_all(path, "New", "Album", "Artist", "", "Genre");

        const QByteArray after = fixtures::read_bytes(path);
        QCOMPARE(after.mid(fixtures::id3v2_tag_bytes(after).size()), audio);
        TagLib::MPEG::File f(QFile::encodeName(path).constData());
        const auto& map = f.ID3v2Tag()->frameListMap();
        QCOMPARE(map["TRCK"].front()->toString(), TagLib::String("3/12"));
        QCOMPARE(map["COMM"].front()->toString(), tl("Kommentär"));
        // Exactly one picture and one title frame: a write that added frames without removing the
        // old ones would leave two titles.
        QCOMPARE(map["APIC"].size(), 1u);
        QCOMPARE(map["TIT2"].size(), 1u);
    }

    void write_leaves_audio_data_unchanged_data() {
        QTest::addColumn<QString>("path");
        const QString mp3 = fixtures::make_audio(p("au.mp3"), {"T", "A", "B", "C", "G"});
        QTest::newRow("mp3 with tag") << mp3;
        QTest::newRow("mp3 without tag")
            << fixtures::make_audio(p("au_bare.mp3"), {}, opts_of("mp3", false, false));
        QTest::newRow("ID3 then AAC") << fixtures::write_bytes(
            p("au_id3aac.mp3"), fixtures::id3v2_tag_bytes(fixtures::read_bytes(mp3)) +
                                    fixtures::read_bytes(fixtures::make_adts(p("au.aac"))));
        // The cut at 3000 bytes can fall inside a frame. The write must carry such a broken end
        // over as it is, neither repairing nor dropping it.
        QTest::newRow("truncated mp3")
            << fixtures::write_bytes(p("au_trunc.mp3"), fixtures::read_bytes(mp3).left(3000));
        // A tag with no audio behind it: the write must succeed and still leave nothing after the
        // tag.
        QTest::newRow("empty id3 file") << fixtures::write_bytes(
            p("au_id3only.mp3"), fixtures::id3v2_tag_bytes(fixtures::read_bytes(mp3)));
    }
    void write_leaves_audio_data_unchanged() {
        QFETCH(QString, path);
        const QByteArray before = fixtures::read_bytes(path);
        const QByteArray audio = before.mid(fixtures::id3v2_tag_bytes(before).size());
        TagIO::write_all(path, "Title", "", "Artist", "Composer", "Genre");
        const QByteArray after = fixtures::read_bytes(path);
        // The new tag can differ in length from the old one, so the comparison starts where each
        // tag ends and not at a fixed position.
        QCOMPARE(after.mid(fixtures::id3v2_tag_bytes(after).size()), audio);
        QCOMPARE(TagIO::read_basic(path), TagSet({"Title", "", "Artist", "Composer", "Genre"}));
    }

    void m4a_write_keeps_other_items_and_follows_the_empty_value_rules() {
        const QString path =
            fixtures::make_audio(p("items.m4a"), {"T", "A", "B", "Old", "G"}, opts_of("m4a"));
        {
            TagLib::MP4::File f(QFile::encodeName(path).constData());
            // The © byte is written in octal because a hex escape takes in all hex digits that
            // follow: "\xA9day" would swallow the d and the a. For the same reason the names "alb"
            // and "ART" below are split into two literals.
            f.tag()->setItem("\251day", TagLib::StringList("2001"));
            f.tag()->setItem("trkn", TagLib::MP4::Item(3, 12));
            QVERIFY(f.save());
        }
        const QByteArray pcm_before = pcm(path);
        // If ffmpeg produced nothing, both decodes would be empty and equal, and the final
        // comparison would prove nothing.
        QVERIFY(!pcm_before.isEmpty());

        TagIO::write_all(path, "", "", "", "", "");

        TagLib::MP4::File f(QFile::encodeName(path).constData());
        QCOMPARE(f.tag()->item("\251day").toStringList(), TagLib::StringList("2001"));
        QCOMPARE(f.tag()->item("trkn").toIntPair().first, 3);
        const QByteArray bytes = fixtures::read_bytes(path);
        // An empty composer removes its item altogether, so the "Old" composer must not linger.
        // The other four fields keep an item, as checked next.
        QVERIFY(!bytes.contains("\xA9wrt"));
        // The three always-set items and the genre item stay, the genre with no value.
        for (const char* name : {"\xA9nam",
                                 "\xA9"
                                 "alb",
                                 "\xA9"
                                 "ART",
                                 "\xA9gen"}) {
            // The message skips the © byte, which on its own is not valid UTF-8.
            QVERIFY2(bytes.contains(name), name + 1);
        }
        // An MP4 box starts with a 4-byte size followed by its 4-byte name, so the size sits 4
        // bytes before the name. A size of 8 covers just those two fields: the genre box is there
        // but has no data inside.
        QCOMPARE(qFromBigEndian<quint32>(bytes.constData() + bytes.indexOf("\xA9gen") - 4), 8u);
        QCOMPARE(TagIO::read_basic(path), TagSet());
        QCOMPARE(pcm(path), pcm_before);
    }

    void write_keeps_permissions_and_leaves_nothing_beside() {
        QTemporaryDir here;
        const QString path = fixtures::make_audio(here.filePath("mode.mp3"), {"T", "", "", "", ""});
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadGroup));
        // Reads the mode back instead of reusing the one asked for, so the comparison is with what
        // the file system really stored.
        const QFileDevice::Permissions mode = QFile::permissions(path);
        TagIO::write_all(path, "New", "A", "B", "C", "G");
        QCOMPARE(QFile::permissions(path), mode);
        QCOMPARE(entries(here.path()), QStringList{"mode.mp3"});
    }

    void unwritable_files_raise_hopeless_corrupt_and_stay_as_they_were_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("prefix_only");
        // The files get a subfolder so that the listing check sees only what belongs to this test.
        const auto at = [this](const QString& n) { return p("hc/" + n); };
        const QString adts = fixtures::make_adts(at("x.aac"));
        QTest::newRow("adts")
            << adts << QString("Unsupported or corrupt container for %1 (kind=adts)").arg(adts)
            << false;
        const QString random = fixtures::write_bytes(at("r.mp3"), QByteArray(500, 'z'));
        QTest::newRow("unknown")
            << random
            << QString("Unsupported or corrupt container for %1 (kind=unknown)").arg(random)
            << false;
        const QString empty = fixtures::write_bytes(at("e.m4a"), {});
        QTest::newRow("empty")
            << empty << QString("Unsupported or corrupt container for %1 (kind=unknown)").arg(empty)
            << false;
        const QString m4a =
            fixtures::make_audio(at("m.m4a"), {"T", "", "", "", ""}, opts_of("m4a"));
        // Forty bytes still include the type mark at byte 4, so the file is taken for an MP4 and
        // the failure comes from the tag write. That is why this message differs from the
        // "Unsupported or corrupt container" rows.
        const QString cut =
            fixtures::write_bytes(at("cut.m4a"), fixtures::read_bytes(m4a).left(40));
        QFile::remove(m4a);
        QTest::newRow("damaged mp4")
            << cut << QString("MP4 tag write failed (%1): ").arg(cut) << true;
    }
    void unwritable_files_raise_hopeless_corrupt_and_stay_as_they_were() {
        QFETCH(QString, path);
        QFETCH(QString, message);
        QFETCH(bool, prefix_only);
        const QByteArray before = fixtures::read_bytes(path);
        const QStringList listing = entries(QFileInfo(path).path());
        try {
            TagIO::write_all(path, "T", "A", "B", "C", "G");
            QFAIL("no failure");
        } catch (const HopelessCorrupt& e) {
            const QString what = QString::fromUtf8(e.what());
            // With prefix_only the rest of the text is a cause that is not pinned down, but it
            // must not be empty. The other rows have to match to the last character.
            QVERIFY2(prefix_only ? what.startsWith(message) && what.size() > message.size()
                                 : what == message,
                     qPrintable(what));
        }
        QCOMPARE(fixtures::read_bytes(path), before);
        QCOMPARE(entries(QFileInfo(path).path()), listing);
    }

    // Files that made TagLib overrun the heap, pad a file to hundreds of megabytes or damage
    // the audio: each is refused with the file untouched, or written exactly.
    void damaged_files_are_refused_or_written_exactly_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("writable");
        for (const damaged::Case& c : damaged::cases(p("dmg"))) {
            QTest::newRow(c.name) << fixtures::write_bytes(p("dmg/") + c.name + c.ext, c.bytes)
                                  << false;
        }
        // TagLib 1.13 moves only the first fragment's base offset when the tag grows: the
        // others would point into the wrong bytes, so the write is refused.
        QTest::newRow("fragmented m4a, tag grows")
            << damaged::make_fragmented_m4a(p("dmg/intact-frag.m4a")) << false;
        // A tag left twice by an old tagger: TagLib replaces both with the new tag.
        {
            const QByteArray mp3 = fixtures::read_bytes(
                fixtures::make_audio(p("dmg/twice-seed.mp3"), {"T", "Al", "", "", ""}));
            // The tag bytes are put in front of a file that already starts with the same tag, so
            // the second copy sits where audio would be expected.
            QTest::newRow("mp3 whose ID3v2 tag appears twice")
                << fixtures::write_bytes(p("dmg/twice.mp3"), fixtures::id3v2_tag_bytes(mp3) + mp3)
                << true;
        }
        // An ID3v1 tag is the last 128 bytes of a file: "TAG" and 125 more, here filled with v.
        QTest::newRow("mp3 with ID3v1 at its end")
            << fixtures::write_bytes(p("dmg/v1.mp3"),
                                     fixtures::read_bytes(fixtures::make_audio(
                                         p("dmg/v1-seed.mp3"), {"T", "", "", "", ""})) +
                                         "TAG" + QByteArray(125, 'v'))
            << true;
    }
    void damaged_files_are_refused_or_written_exactly() {
        QFETCH(QString, path);
        QFETCH(bool, writable);
        const QByteArray before = fixtures::read_bytes(path);
        const QByteArray audio = pcm(path);
        const QStringList listing = entries(QFileInfo(path).path());
        // The 400 extra letters make the new tag text much longer than the short values the seed
        // files were made with, which is the case where the data behind a tag has to move.
        const TagSet want{"Títle ✓ " + QString(400, 'x'), "Album", "Ártist", "", ""};
        // A tagged copy (as an import makes) is refused exactly when the file's own write is.
        const QString part = p("copy-part");
        // The part file has to exist before the copy is asked for, as the writer does not create
        // it. It lies outside the dmg folder and so does not disturb the listing compared at the
        // end.
        fixtures::write_bytes(part, QByteArray());
        const TagWriteReply::Outcome copy =
            TagWriterClient::for_this_thread().copy_tagged({{path, part, want}}).front();
        const bool in_memory = copy.status == TagWriteReply::Status::Done;
        QVERIFY2(in_memory || copy.status == TagWriteReply::Status::Refused,
                 qPrintable(copy.message));
        if (in_memory) {
            QCOMPARE(TagIO::read_basic(part), want);
        }
        bool written = false;
        try {
            TagIO::write_all(path, want.title, want.album, want.artist, want.composer, want.genre);
            written = true;
        } catch (const HopelessCorrupt& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(path), e.what());
        }
        // The copy was made first, while the source was still untouched, so both attempts started
        // from the same bytes. They must agree with each other and with the row: a file that
        // imports with tags but refuses a direct write, or the reverse, fails here.
        QCOMPARE(written, in_memory);
        QCOMPARE(written, writable);
        if (written) {
            QCOMPARE(TagIO::read_basic(path), want);
            QCOMPARE(pcm(path), audio);
            // The new tag may add less than 4096 bytes, which catches a write that keeps the sound
            // intact but pads the file to a huge size.
            QVERIFY(fixtures::read_bytes(path).size() < before.size() + 4096);
        } else {
            QCOMPARE(fixtures::read_bytes(path), before);
        }
        QCOMPARE(entries(QFileInfo(path).path()), listing);
    }

    // A write that dies half-way (here: the file size limit, as on a full disk) leaves the
    // original byte for byte and no temporary copy beside it.
    void failing_write_leaves_the_file_byte_identical_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("mp3") << "mp3"
                             << "ID3 write failed (%1): ";
        QTest::newRow("m4a") << "m4a"
                             << "MP4 tag write failed (%1): ";
    }
    void failing_write_leaves_the_file_byte_identical() {
#if defined(Q_OS_UNIX)
        QFETCH(QString, kind);
        QFETCH(QString, prefix);
        QTemporaryDir here;
        const QString path = fixtures::make_audio(here.filePath("full." + kind),
                                                  {"T", "A", "", "", ""}, opts_of(kind));
        const QByteArray before = fixtures::read_bytes(path);
        QVERIFY(before.size() > 4000);

        rlimit old{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        // Going over the file size limit raises SIGXFSZ, which by default ends the process. While
        // it is ignored, the write call returns an error instead, and an ignored signal stays
        // ignored in a program started from here.
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        // Only the soft limit is lowered, since an ordinary process may raise that again but not a
        // lowered hard limit. At half the file's size, a complete new copy cannot fit.
        small.rlim_cur = static_cast<rlim_t>(before.size() / 2);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        // Stays empty if write_all does not throw, so the prefix check below also fails when the
        // write unexpectedly succeeds.
        QString what;
        // A thread of its own starts its own tag writer, which inherits the limit.
        std::thread([&] {
            try {
                TagIO::write_all(path, "New title", "A", "B", "C", "G");
            } catch (const HopelessCorrupt& e) {
                what = QString::fromUtf8(e.what());
            }
        }).join();
        // The limit and the handler are put back before any check, because a failed check returns
        // from the method at once and would leave later tests running under the small limit.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, old_handler);

        QVERIFY2(what.startsWith(prefix.arg(path)), qPrintable(what));
        QCOMPARE(fixtures::read_bytes(path), before);
        QCOMPARE(entries(here.path()), QStringList{"full." + kind});
#else
        QSKIP("needs a file size limit");
#endif
    }

    void durations_data() {
        QTest::addColumn<QString>("path");
        // Equal bounds ask for an exact value, a wider pair allows for an estimate. Without a Xing
        // header there is no stored frame count, so that MP3 gets a range.
        QTest::addColumn<qint64>("low");
        QTest::addColumn<qint64>("high");
        // 40 frames of 1152 samples at 44.1 kHz: 1044.897... ms, truncated.
        QTest::newRow("mp3 with Xing")
            << fixtures::make_audio(p("d1.mp3"), {"T", "", "", "", ""}) << 1044LL << 1044LL;
        QTest::newRow("mp3 CBR without Xing")
            << fixtures::make_audio(p("d2.mp3"), {}, opts_of("mp3", false, false)) << 990LL
            << 1100LL;
        QTest::newRow("m4a") << fixtures::make_audio(p("d3.m4a"), {}, opts_of("m4a")) << 1000LL
                             << 1100LL;
        QTest::newRow("adts") << fixtures::make_adts(p("d4.aac")) << 0LL << 0LL;
        QTest::newRow("empty") << fixtures::write_bytes(p("d5.mp3"), {}) << 0LL << 0LL;
        QTest::newRow("text") << fixtures::write_bytes(p("d6.mp3"), QByteArray(3000, 'q')) << 0LL
                              << 0LL;
        QTest::newRow("missing") << p("nothing.mp3") << 0LL << 0LL;
    }
    void durations() {
        QFETCH(QString, path);
        QFETCH(qint64, low);
        QFETCH(qint64, high);
        const qint64 ms = TagIO::duration_ms(path);
        QVERIFY2(ms >= low && ms <= high, qPrintable(QString::number(ms)));
    }

    // The scan's single read gives what the two separate reads give, for every kind of file.
    void scan_read_matches_separate_reads_data() {
        QTest::addColumn<QString>("path");
        const fixtures::Tags tags{"Tï", "Al", "Ar", "Co", "Ge"};
        const QString mp3 = fixtures::make_audio(p("s1.mp3"), tags);
        const QString m4a = fixtures::make_audio(p("s2.m4a"), tags, opts_of("m4a"));
        const QString adts = fixtures::make_adts(p("s3.aac"));
        QTest::newRow("mp3") << mp3;
        QTest::newRow("mp3 bare") << fixtures::make_audio(p("s4.mp3"), {},
                                                          opts_of("mp3", false, false));
        QTest::newRow("m4a") << m4a;
        QTest::newRow("m4a named mp3")
            << fixtures::write_bytes(p("s5.mp3"), fixtures::read_bytes(m4a));
        // The mark at 8 and four more zeros make 16 bytes before the MP3 frames, so the start and
        // the name suggest MP4 while the sound is MP3. The row does not say which reading is
        // right, only that both ways of reading must choose the same one.
        QTest::newRow("ftyp at 8 then mp3") << fixtures::write_bytes(
            p("s6.m4a"), QByteArray(8, '\0') + "ftyp" + QByteArray(4, '\0') +
                             fixtures::read_bytes(mp3_frames_only()));
        QTest::newRow("adts") << adts;
        QTest::newRow("ID3 then AAC") << fixtures::write_bytes(
            p("s7.mp3"),
            fixtures::id3v2_tag_bytes(fixtures::read_bytes(mp3)) + fixtures::read_bytes(adts));
        QTest::newRow("truncated mp3")
            << fixtures::write_bytes(p("s8.mp3"), fixtures::read_bytes(mp3).left(2000));
        QTest::newRow("truncated m4a")
            << fixtures::write_bytes(p("s9.m4a"), fixtures::read_bytes(m4a).left(2000));
        QTest::newRow("empty") << fixtures::write_bytes(p("s10.mp3"), {});
        QTest::newRow("missing") << p("none.m4a");
    }
    void scan_read_matches_separate_reads() {
        QFETCH(QString, path);
        const TagIO::ScanRead read = TagIO::read_for_scan(path);
        // No expected values are listed: the separate reads are the yardstick, and their own
        // results are checked in the other tests. A change to how one path picks the file kind has
        // to be made in the other as well.
        QCOMPARE(read.tags, TagIO::read_basic(path));
        QCOMPARE(read.duration_ms, TagIO::duration_ms(path));
    }

    void reads_as_stored_and_empty_for_what_it_cannot_read() {
        // The spaces around "Pad" must survive, as reading does not trim. Genre 17 again comes
        // back as "Rock".
        const QString mp3 = fixtures::make_audio(p("r1.mp3"), {" Pad ", "", "Ar", "", "17"});
        QCOMPARE(TagIO::read_basic(mp3), TagSet({" Pad ", "", "Ar", "", "Rock"}));
        QCOMPARE(TagIO::read_basic(fixtures::make_adts(p("r2.aac"))), TagSet());
        QCOMPARE(TagIO::read_basic(p("nothing.mp3")), TagSet());
        QCOMPARE(TagIO::read_basic(fixtures::make_audio(p("r3.mp3"), {}, opts_of("mp3", false))),
                 TagSet());
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The .moc file is included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TagIOTest)
#include "tst_tag_io.moc"
