/*
 * Checks that a small snapshot taken before a tag write is enough to undo and redo that write.
 * Each case makes a file, takes the snapshot, changes the file under the same path, and asks the
 * snapshot for a patch against what is there now. The snapshot therefore has to come before the
 * write. The patch is passed through its CBOR form, and side() then rebuilds the old bytes from
 * the new and the new from the old. Changes in the audio and records with a single span are tested
 * separately.
 */
#include "audio/tag_io.h"
#include "fileops/content_snapshot.h"
#include "support/audio_fixtures.h"

#include <QBuffer>
#include <QCborArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// An ID3v1 tag and an APE tag (header, one item, footer) as other programs leave them at the
// end of an MP3.
QByteArray end_tags() {
    // Length 5 in four bytes, four flag bytes, "Title" with its zero, then "Hello": 8 + 6 + 5 =
    // 19. The size is spelled out because the text contains zeros and would otherwise end at the
    // first.
    const QByteArray item = QByteArray("\x05\0\0\0\0\0\0\0Title\0Hello", 19);
    const auto ape_block = [&](bool header) {
        QByteArray b("APETAGEX");
        const auto le = [&](quint32 v) {
            for (int i = 0; i < 4; ++i) {
                b.append(char((v >> (8 * i)) & 0xff));
            }
        };
        le(2000);
        // An APE tag's size counts the items and the footer but not the header: 19 + 32 = 51.
        le(quint32(item.size() + 32));
        le(1);
        // The top bit says that the tag has a header; the other one marks this block as the
        // header, which is how it differs from the footer.
        le(0x80000000u | (header ? 0x20000000u : 0));
        b.append(8, '\0');
        return b;
    };
    // ID3v1 is 128 bytes, 3 + 125 here, and is looked for at the very end, so it comes last.
    QByteArray id3v1("TAG");
    id3v1.append(QByteArray("Old title").leftJustified(125, '\0'));
    return ape_block(true) + item + ape_block(false) + id3v1;
}

// Copies the streams without encoding them and puts the metadata ahead of the media. Returns an
// empty array when ffmpeg fails or takes over 60 seconds; the "file:" prefix keeps a path from
// being read as a protocol.
QByteArray remuxed_faststart(const QString& from, const QString& to) {
    QProcess p;
    p.start("ffmpeg", {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", "file:" + from,
                       "-c", "copy", "-movflags", "+faststart", "-f", "ipod", "file:" + to});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        return QByteArray();
    }
    return fixtures::read_bytes(to);
}

// Side 0 is the version before the write and side 1 the one after it. A refusal comes back as a
// marker text, so it can be compared like any result.
QByteArray side(const ContentPatch& patch, const QByteArray& from, int to) {
    QByteArray source = from;
    QBuffer in(&source);
    in.open(QIODevice::ReadOnly);
    QByteArray made;
    QBuffer out(&made);
    out.open(QIODevice::WriteOnly);
    return patch.write_side(in, out, to) ? made : QByteArray("<refused>");
}

// Adds up both versions' bytes, since a patch stores the old and the new text of each span.
qint64 span_bytes(const ContentPatch& patch) {
    qint64 n = 0;
    for (const ContentPatch::Hunk& h : patch.hunks) {
        n += h.mid[0].size() + h.mid[1].size();
    }
    return n;
}

} // namespace

// The parts of a file a tag write changes are found from a snapshot taken before it that
// holds only the file's ends; the patch makes either version from the other.
class ContentSnapshotTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;

private slots:
    void tag_write_found_from_the_ends_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("hunks");
        QTest::newRow("mp3 tag grows") << "mp3"
                                       << "id3" << QString(300, 'x') << 1;
        QTest::newRow("mp3 tag shrinks") << "mp3"
                                         << "long id3"
                                         << "x" << 1;
        QTest::newRow("mp3 without a tag gets one") << "mp3"
                                                    << "bare"
                                                    << "New" << 1;
        // Two spans: the tag at the front grows and the tags at the end go, with unchanged audio
        // between them.
        QTest::newRow("mp3 end tags dropped as the tag grows")
            << "mp3"
            << "end tags" << QString(300, 'y') << 2;
        QTest::newRow("m4a metadata after the media") << "m4a"
                                                      << "moov last"
                                                      << "New" << 1;
        QTest::newRow("m4a metadata before the media") << "m4a"
                                                       << "faststart"
                                                       << "New" << 1;
    }
    void tag_write_found_from_the_ends() {
        QFETCH(QString, kind);
        QFETCH(QString, shape);
        QFETCH(QString, title);
        QFETCH(int, hunks);
        // The rows share one folder, so the row's name keeps their files apart.
        const QString path = tmp_.filePath(QString(QTest::currentDataTag()) + "." + kind);
        fixtures::AudioOptions opts;
        opts.kind = kind;
        opts.ms = 3000;
        opts.id3 = shape != "bare";
        fixtures::make_audio(
            path, {shape == "long id3" ? QString(400, 'z') : "Old", "Alb", "Ann", "", "Rock"},
            opts);
        if (shape == "end tags") {
            fixtures::write_bytes(path, fixtures::read_bytes(path) + end_tags());
        }
        if (shape == "faststart") {
            QVERIFY(!remuxed_faststart(path, path + ".fast.m4a").isEmpty());
            QVERIFY(QFile::remove(path) && QFile::rename(path + ".fast.m4a", path));
        }
        const QByteArray before = fixtures::read_bytes(path);

        // No margin and small blocks: only what the structure names is kept.
        const std::optional<ContentSnapshot> snap =
            ContentSnapshot::of(path, 1 << 30, ContentSnapshot::Limits{0, 4096});
        QVERIFY(snap);
        // Less than half the file is kept, so the snapshot cannot simply be a copy.
        QVERIFY(snap->kept_bytes() < before.size() / 2);
        TagIO::write_all_in_process(path, title, "Alb", "Ann", "", "Jazz");
        const QByteArray after = fixtures::read_bytes(path);
        QVERIFY(after != before);

        const std::optional<ContentPatch> patch = snap->patch_to(path, 1 << 30);
        QVERIFY(patch);
        QCOMPARE(int(patch->hunks.size()), hunks);
        QVERIFY(span_bytes(*patch) < before.size() / 2);
        // Writes the patch out and reads it back, so the checks below apply to what a stored
        // record can do.
        const ContentPatch stored = ContentPatch::from_cbor(patch->to_cbor());
        QCOMPARE(side(stored, after, 0), before);
        QCOMPARE(side(stored, before, 1), after);
        // A version whose spans differ from the recorded ones is not patched.
        for (const ContentPatch::Hunk& h : stored.hunks) {
            // A span that was only removed, like the end tags, has no new bytes to spoil.
            // Otherwise the span's first new byte is inverted, and undoing must be refused rather
            // than produce a mixed file.
            if (!h.mid[1].isEmpty()) {
                QByteArray other = after;
                other[int(h.at[1])] = char(~other[int(h.at[1])]);
                QCOMPARE(side(stored, other, 0), QByteArray("<refused>"));
            }
        }
    }

    // A change beyond the tags (here in the audio) cannot be taken back from the ends alone.
    void change_in_the_audio_gives_no_patch() {
        const QString path =
            fixtures::make_audio(tmp_.filePath("audio.mp3"), {"A", "", "", "", ""}, {});
        const std::optional<ContentSnapshot> snap =
            ContentSnapshot::of(path, 1 << 30, ContentSnapshot::Limits{0, 4096});
        QVERIFY(snap);
        QByteArray bytes = fixtures::read_bytes(path);
        // Inverts one byte in the middle; the length stays the same, so size alone would not
        // reveal the change.
        bytes[bytes.size() / 2] = char(~bytes[bytes.size() / 2]);
        fixtures::write_bytes(path, bytes);
        QVERIFY(!snap->patch_to(path, 1 << 30));
    }

    // Records of one span between a shared prefix and suffix, as earlier versions wrote them,
    // are still applied both ways.
    void single_span_record_is_read() {
        const QByteArray v0 = "ID3-old-tag|audio audio audio|end";
        const QByteArray v1 = "ID3-a-longer-new-tag|audio audio audio|end";
        // The prefix is "ID3-", 4 bytes, and the suffix "audio audio audio|end", 21 bytes. With
        // the old middle of 8 that makes the 33 bytes of v0, with the new one of 17 the 42 of v1.
        const QCborMap record{{QStringLiteral("prefix"), 4},
                              {QStringLiteral("suffix"), 21},
                              {QStringLiteral("mid"), QCborArray{QByteArray("old-tag|"),
                                                                 QByteArray("a-longer-new-tag|")}}};
        const ContentPatch patch = ContentPatch::from_cbor(record);
        QCOMPARE(side(patch, v1, 0), v0);
        QCOMPARE(side(patch, v0, 1), v1);
        // One byte too many, 34 instead of 33, and the source no longer fits the record.
        QCOMPARE(side(patch, v0 + "x", 1), QByteArray("<refused>"));
    }
};

QTEST_GUILESS_MAIN(ContentSnapshotTest)
#include "tst_content_snapshot.moc"
