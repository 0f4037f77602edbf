#include "audio/audio_identity.h"
#include "audio/file_kind.h"
#include "audio/tag_format.h"
#include "audio/tag_io.h"
#include "audio/tag_spans.h"
#include "support/audio_fixtures.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>

// The table every other place asks which files are audio and of which kind.
class FileKindTest : public QObject {
    Q_OBJECT

private slots:
    void names_give_the_kind_their_extension_claims_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind"); // empty: not an audio file's name
        QTest::newRow("mp3") << "song.mp3"
                             << "mp3";
        QTest::newRow("letter case ignored") << "SONG.Mp3"
                                             << "mp3";
        QTest::newRow("m4a") << "a.b.M4A"
                             << "mp4";
        QTest::newRow("only the last extension") << "song.mp3.txt"
                                                 << "";
        QTest::newRow("no dot") << "mp3"
                                << "";
        QTest::newRow("mp4 video is not listed") << "clip.mp4"
                                                 << "";
        QTest::newRow("bare AAC is not listed") << "stream.aac"
                                                << "";
    }
    void names_give_the_kind_their_extension_claims() {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        const FileKind* found = FileKinds::by_file_name(name);
        QCOMPARE(found ? found->id : QString(), kind);
        const int index =
            FileKinds::extension_index(std::filesystem::path(name.toStdString()).native());
        QCOMPARE(index >= 0, !kind.isEmpty());
    }

    // Ids and extensions name one kind each; the listing order puts MP3 before M4A, as the
    // import plan's order requires; every listed extension can be tagged.
    void the_table_is_consistent() {
        QSet<QString> ids;
        QSet<QString> extensions;
        QStringList in_order;
        for (const FileKind& kind : FileKinds::all()) {
            QVERIFY2(!ids.contains(kind.id), qPrintable(kind.id));
            QVERIFY(kind.id != FileKinds::unknown_id());
            ids.insert(kind.id);
            QCOMPARE(FileKinds::by_id(kind.id), &kind);
            for (const QString& ext : kind.extensions) {
                QVERIFY2(!extensions.contains(ext), qPrintable(ext));
                QCOMPARE(ext, ext.toLower());
                QVERIFY(kind.taggable());
                // A listed kind's format answers every question the library asks of tags.
                QVERIFY(kind.tags->read && kind.tags->read_back && kind.tags->with_tags &&
                        kind.tags->check_before_save && kind.tags->verify_saved &&
                        kind.tags->picture && kind.tags->user_texts);
                extensions.insert(ext);
                in_order << ext;
            }
        }
        QCOMPARE(FileKinds::extension_count(), in_order.size());
        for (int i = 0; i < in_order.size(); ++i) {
            QCOMPARE(FileKinds::extension_index(
                         std::filesystem::path(("x." + in_order[i]).toStdString()).native()),
                     i);
        }
        QVERIFY(in_order.indexOf("mp3") < in_order.indexOf("m4a"));
        QCOMPARE(FileKinds::by_id("nothing"), nullptr);
    }

    // A real file of every listed kind, under a name that says nothing, is recognised from its
    // bytes as the kind its extension names.
    void real_files_are_recognised_as_their_extension_says() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (const FileKind& kind : FileKinds::all()) {
            for (const QString& ext : kind.extensions) {
                const QString named = dir.filePath("t." + ext);
                fixtures::make_audio(named, {"T", "A", "B", "", "G"}, {ext});
                const QString bare = dir.filePath("bare_" + ext);
                QVERIFY(QFile::rename(named, bare));
                QCOMPARE(TagIO::sniff_kind(bare), kind.id);
            }
        }
    }

    // Every listed kind along the path the library takes with it: the fields read as written,
    // a tag write through the kind's format reads back, and neither the audio identity nor
    // the audio between the tags changes with it.
    void every_kind_is_read_written_and_keeps_its_audio() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const auto audio_between_tags = [](const QString& path) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                return QByteArray();
            }
            const TagSpans spans = TagSpans::of(file);
            file.seek(0);
            return file.readAll().mid(spans.audio_start, spans.audio_end - spans.audio_start);
        };
        for (const FileKind& kind : FileKinds::all()) {
            for (const QString& ext : kind.extensions) {
                const QString path = dir.filePath("k." + ext);
                fixtures::AudioOptions opts{ext};
                opts.track = "3/12";
                opts.date = "2001";
                fixtures::make_audio(path, {"T", "A", "B", "C", "Jazz"}, opts);
                const TagIO::PlanRead read = TagIO::read_for_plan(path);
                QCOMPARE(read.tags, (TagSet{"T", "A", "B", "C", "Jazz"}));
                QCOMPARE(read.numbers.track, 3);
                QCOMPARE(read.numbers.year, 2001);
                QVERIFY2(TagIO::duration_ms(path) > 900, qPrintable(ext));
                const std::optional<AudioIdentity> identity = AudioIdentity::of_file(path);
                QVERIFY(identity);
                const QByteArray audio = audio_between_tags(path);
                QVERIFY(!audio.isEmpty() && audio.size() < QFileInfo(path).size());

                TagIO::write_all_in_process(path, "Title two", "Album", "Band", "", "Rock");
                QCOMPARE(TagIO::read_basic(path),
                         (TagSet{"Title two", "Album", "Band", "", "Rock"}));
                QCOMPARE(TagIO::sniff_kind(path), kind.id);
                QCOMPARE(AudioIdentity::of_file(path), identity);
                QCOMPARE(audio_between_tags(path), audio);
            }
        }
    }
};

QTEST_MAIN(FileKindTest)
#include "tst_file_kind.moc"
