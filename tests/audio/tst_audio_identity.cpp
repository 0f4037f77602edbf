/*
 * Checks that the identity taken from an audio file follows its audio and not its tags. The main
 * test makes a file, takes the identity, applies a change handed to it as a function, and compares
 * the identity taken afterwards. The others cover files without audio, which must give no
 * identity, and two recordings that start alike but must still differ. The files share one
 * temporary directory, so each test and row needs file names of its own.
 */
#include "audio/audio_identity.h"
#include "audio/tag_io.h"
#include "support/audio_fixtures.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

#include <taglib/apetag.h>
#include <taglib/id3v1tag.h>
#include <taglib/mpegfile.h>

using Change = std::function<void(const QString& path)>;
// Registers the function type so that a change can be a column of the test table and be fetched
// again.
Q_DECLARE_METATYPE(Change)

namespace {

void retag(const QString& path) {
    // Much longer than the tag the file had: the audio moves further into the file.
    TagIO::write_all_in_process(path, QString(3000, 'T'), "Album", "Artist", "Composer", "Jazz");
}

void add_end_tags(const QString& path) {
    TagLib::MPEG::File file(QFile::encodeName(path).constData());
    file.ID3v1Tag(true)->setTitle("End");
    file.APETag(true)->setTitle("Ape");
    // StripNone keeps the tags the file already has. QVERIFY returns from this helper only, but
    // the failure still counts against the running test.
    QVERIFY(file.save(TagLib::MPEG::File::AllTags, TagLib::File::StripNone));
}

void flip_audio_byte(const QString& path) {
    QByteArray bytes = fixtures::read_bytes(path);
    // The row that uses this expects another identity, so the middle of the fixture has to lie in
    // its audio and not in a tag.
    const qsizetype at = bytes.size() / 2;
    // XOR with a value other than zero is certain to give a different byte.
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5a);
    fixtures::write_bytes(path, bytes);
}

} // namespace

// What another program does to a file: a retag keeps what its audio is; other audio is
// another identity.
class AudioIdentityTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;

private slots:
    void survives_tag_changes_only_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<Change>("change");
        QTest::addColumn<bool>("same");
        for (const QString kind : {"mp3", "m4a"}) {
            QTest::addRow("%s retagged", qPrintable(kind)) << kind << Change(retag) << true;
            QTest::addRow("%s other audio", qPrintable(kind))
                << kind << Change([kind](const QString& path) {
                       // The lambda runs long after this loop has ended, so it holds its own copy
                       // of kind.
                       fixtures::AudioOptions opts;
                       opts.kind = kind;
                       opts.ms = 1300;
                       // The texts are the same as those of the file it replaces, so the audio is
                       // what makes the identity differ.
                       fixtures::make_audio(path, {"Song", "", "Band", "", "Rock"}, opts);
                   })
                << false;
            QTest::addRow("%s one audio byte", qPrintable(kind))
                << kind << Change(flip_audio_byte) << false;
        }
        QTest::newRow("mp3 ID3v1 and APE tags added") << "mp3" << Change(add_end_tags) << true;
        QTest::newRow("mp3 without its ID3v2 tag") << "mp3" << Change([](const QString& path) {
            const QByteArray bytes = fixtures::read_bytes(path);
            // Cutting off as many bytes as the leading tag takes puts the audio at the very start
            // of the file.
            fixtures::write_bytes(path, bytes.mid(fixtures::id3v2_tag_bytes(bytes).size()));
        }) << true;
    }
    void survives_tag_changes_only() {
        QFETCH(QString, kind);
        QFETCH(Change, change);
        QFETCH(bool, same);
        fixtures::AudioOptions opts;
        opts.kind = kind;
        const QString path = tmp_.filePath(QString(QTest::currentDataTag()) + "." + kind);
        fixtures::make_audio(path, {"Song", "", "Band", "", "Rock"}, opts);
        const std::optional<AudioIdentity> before = AudioIdentity::of_file(path);
        QVERIFY(before && before->audio_bytes > 0);
        const QByteArray old_bytes = fixtures::read_bytes(path);
        change(path);
        // Without this check a change that did nothing would let the rows that expect the same
        // identity pass.
        QVERIFY(fixtures::read_bytes(path) != old_bytes);
        const std::optional<AudioIdentity> after = AudioIdentity::of_file(path);
        QVERIFY(after);
        QCOMPARE(*after == *before, same);
    }

    void nothing_for_files_without_audio_data() {
        QVERIFY(!AudioIdentity::of_file(tmp_.filePath("missing.mp3")));
        QVERIFY(!AudioIdentity::of_file(fixtures::write_bytes(tmp_.filePath("empty.mp3"), {})));
        // A tag with nothing behind it, and an MP4 with no media data box.
        const QByteArray tag = fixtures::id3v2_tag_bytes(fixtures::read_bytes(
            fixtures::make_audio(tmp_.filePath("tagged.mp3"), {"T", "", "B", "", "G"})));
        // An empty tag would turn the next check into a repeat of the empty file case.
        QVERIFY(!tag.isEmpty());
        QVERIFY(!AudioIdentity::of_file(fixtures::write_bytes(tmp_.filePath("tag.mp3"), tag)));
        // The length is given because the bytes contain zeros, where a plain C string would end.
        // The literal is split after \x10 because the f of ftyp is a hex digit and would be read
        // as part of the escape. The box size of 16 covers the whole file.
        const QByteArray ftyp("\0\0\0\x10"
                              "ftypM4A \0\0\0\0",
                              16);
        QVERIFY(!AudioIdentity::of_file(fixtures::write_bytes(tmp_.filePath("box.m4a"), ftyp)));
    }

    // Two recordings as long as each other whose first 64 KiB of audio are the same (eight
    // seconds of silence) are told apart by the audio further on.
    void recordings_that_start_alike_differ() {
        const QString a =
            fixtures::make_late_tone(tmp_.filePath("alike-a.mp3"), 440, {"A", "", "", "", ""});
        const QString b =
            fixtures::make_late_tone(tmp_.filePath("alike-b.mp3"), 660, {"B", "", "", "", ""});
        const QByteArray a_bytes = fixtures::read_bytes(a);
        const QByteArray b_bytes = fixtures::read_bytes(b);
        // The titles differ, so the tags are skipped before the audio is compared.
        const qsizetype a_tag = fixtures::id3v2_tag_bytes(a_bytes).size();
        const qsizetype b_tag = fixtures::id3v2_tag_bytes(b_bytes).size();
        // Makes sure of the premise: the first window is equal, so a hash over that window alone
        // could not tell the two apart.
        QCOMPARE(a_bytes.mid(a_tag, AudioIdentity::WINDOW),
                 b_bytes.mid(b_tag, AudioIdentity::WINDOW));
        const std::optional<AudioIdentity> ia = AudioIdentity::of_file(a);
        const std::optional<AudioIdentity> ib = AudioIdentity::of_file(b);
        QVERIFY(ia && ib);
        // Equal lengths leave the hash as the part that has to differ.
        QCOMPARE(ia->audio_bytes, ib->audio_bytes);
        QVERIFY(ia->hash != ib->hash);
        // Taken through the scan's one open, it is the same.
        QCOMPARE(TagIO::read_for_scan(a, true).identity, ia);
    }
};

QTEST_GUILESS_MAIN(AudioIdentityTest)
#include "tst_audio_identity.moc"
