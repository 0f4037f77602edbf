/*
 * Checks that replay gain tags are parsed, read from files, turned into a volume factor and
 * applied to the samples played. The first tests work on texts and values alone; the next writes
 * tags with TagLib and reads them back. The last sends generated files through the real player and
 * decoder and compares the peaks of the samples with those of an untouched track. A fake output
 * and clock stand in for the sound device, so the test itself reads the stream.
 */
#include "audio/player.h"
#include "sound/player_decoder.h"
#include "audio/replay_gain.h"
#include "support/audio_fixtures.h"
#include "support/fake_clock.h"
#include "support/fake_pcm_output.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

namespace {

using Pairs = QList<std::pair<QString, QString>>;

// Writes the pairs as a tagger would: ID3v2 TXXX frames in an MP3, freeform iTunes items
// ("----:com.apple.iTunes:" and the name in lower case) in an MP4.
void tag_file(const QString& path, const Pairs& pairs) {
    const QByteArray name = QFile::encodeName(path);
    if (path.endsWith(".mp3")) {
        TagLib::MPEG::File file(name.constData());
        // The argument makes TagLib create the tag if the file has none, so the pointer can be
        // used at once.
        TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
        for (const auto& [key, value] : pairs) {
            auto* frame = new TagLib::ID3v2::UserTextIdentificationFrame(TagLib::String::UTF8);
            frame->setDescription(TagLib::String(key.toStdString(), TagLib::String::UTF8));
            frame->setText(TagLib::String(value.toStdString(), TagLib::String::UTF8));
            // The tag takes ownership of the frame, so it is not deleted here.
            tag->addFrame(frame);
        }
        QVERIFY(file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v3));
    } else {
        TagLib::MP4::File file(name.constData());
        for (const auto& [key, value] : pairs) {
            // An MP4 item is stored under its name, so setting it again replaces it, while the MP3
            // branch would add a second frame.
            file.tag()->setItem(("----:com.apple.iTunes:" + key.toLower()).toStdString(),
                                TagLib::MP4::Item(TagLib::StringList(value.toStdString())));
        }
        QVERIFY(file.save());
    }
}

// The largest distance from zero over the samples of both channels, 0 for empty data. Widened to
// int, the lowest sample, -32768, gives 32768.
int peak_of(const QByteArray& pcm) {
    const auto* s = reinterpret_cast<const qint16*>(pcm.constData());
    int top = 0;
    for (qsizetype i = 0; i < pcm.size() / 2; ++i) {
        top = std::max(top, std::abs(int(s[i])));
    }
    return top;
}

// Reads to the end of the stream. If no data comes within a minute it returns what it has, so a
// stuck decoder fails a comparison instead of hanging the test.
QByteArray drain(PcmStream& stream) {
    QByteArray all;
    QByteArray chunk(8192, Qt::Uninitialized);
    while (!stream.at_end() && stream.wait_readable(60000)) {
        // Both pointers name the same memory because chunk is not shared, so it does not matter
        // which argument is evaluated first.
        all.append(chunk.constData(), stream.read(chunk.data(), chunk.size()));
    }
    return all;
}

} // namespace

class ReplayGainTest : public QObject {
    Q_OBJECT

private slots:
    // The factor for each mode: the mode's own gain, the other one in its place, the pre-set
    // level without either; never past full scale by the peak.
    void factor_follows_the_mode_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("tags"); // track gain, track peak, album gain, album peak
        QTest::addColumn<double>("expected_db");

        const double untagged = ReplayGain::UNTAGGED_DB;
        QTest::newRow("off ignores the tags") << "off" << QStringList{"-8", "", "-3", ""} << 0.0;
        // Off means a factor of 1, which is 0 dB, even where the other modes would use the pre-set
        // level.
        QTest::newRow("off leaves untagged tracks") << "off" << QStringList{"", "", "", ""} << 0.0;
        QTest::newRow("track") << "track" << QStringList{"-8", "", "-3", ""} << -8.0;
        QTest::newRow("album") << "album" << QStringList{"-8", "", "-3", ""} << -3.0;
        QTest::newRow("album without album gain takes the track's")
            << "album" << QStringList{"-8", "", "", ""} << -8.0;
        QTest::newRow("track without track gain takes the album's")
            << "track" << QStringList{"", "", "-3", ""} << -3.0;
        QTest::newRow("untagged plays at the pre-set level")
            << "track" << QStringList{"", "", "", ""} << untagged;
        // +10 dB is a factor of 3.16, but a peak of 0.5 leaves room for 1 / 0.5 = 2, about 6.02
        // dB.
        QTest::newRow("a gain past the peak is held at full scale")
            << "track" << QStringList{"+10", "0.5", "", ""} << 20 * std::log10(2.0);
        // +4 dB is 1.58 and the album's peak allows 1 / 0.8 = 1.25, about 1.94 dB. The track's
        // peak of 0.1 would allow 10, so a mix-up of the two would show.
        QTest::newRow("the album's peak limits the album's gain")
            << "album" << QStringList{"+10", "0.1", "+4", "0.8"} << 20 * std::log10(1 / 0.8);
        // +2 dB is 1.26, which takes the peak to 0.63, below full scale.
        QTest::newRow("a peak that allows the gain leaves it")
            << "track" << QStringList{"+2", "0.5", "", ""} << 2.0;
    }
    void factor_follows_the_mode() {
        QFETCH(QString, mode);
        QFETCH(QStringList, tags);
        QFETCH(double, expected_db);
        ReplayGainTags t;
        // An empty text counts as a missing tag, which is how the rows leave values out.
        t.take("REPLAYGAIN_TRACK_GAIN", tags[0]);
        t.take("REPLAYGAIN_TRACK_PEAK", tags[1]);
        t.take("REPLAYGAIN_ALBUM_GAIN", tags[2]);
        t.take("REPLAYGAIN_ALBUM_PEAK", tags[3]);
        const double f = ReplayGain::factor(t, ReplayGain::mode_named(mode));
        // The factor is compared in decibels, so the tolerance is the same for loud and quiet
        // rows.
        QVERIFY2(std::abs(20 * std::log10(f) - expected_db) < 0.001,
                 qPrintable(QString("%1 dB").arg(20 * std::log10(f))));
    }

    void texts_of_taggers_are_understood_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("gain");       // else a peak
        QTest::addColumn<double>("expected"); // NaN: not understood
        const double none = std::nan("");
        QTest::newRow("gain with unit") << "-6.48 dB" << true << -6.48;
        QTest::newRow("gain with plus, lower-case unit") << "+2.10 db" << true << 2.1;
        QTest::newRow("gain without unit") << " -1.5 " << true << -1.5;
        QTest::newRow("gain absurd") << "-300 dB" << true << none;
        QTest::newRow("gain garbage") << "loud" << true << none;
        // The text is refused as a whole; reading it up to the comma would give -6, a wrong gain
        // that looks right.
        QTest::newRow("gain with a comma") << "-6,48 dB" << true << none;
        QTest::newRow("peak") << "0.988312" << false << 0.988312;
        // Lossy audio can decode to samples past full scale, so a peak above 1 is valid and asks
        // for a lower level.
        QTest::newRow("peak above full scale") << "1.2" << false << 1.2;
        // The limit is 1 / peak, which has no value for a peak of 0.
        QTest::newRow("peak zero") << "0" << false << none;
        QTest::newRow("peak negative") << "-0.5" << false << none;
    }
    void texts_of_taggers_are_understood() {
        QFETCH(QString, text);
        QFETCH(bool, gain);
        QFETCH(double, expected);
        const std::optional<double> v =
            gain ? ReplayGainTags::parse_gain(text) : ReplayGainTags::parse_peak(text);
        // NaN equals nothing, itself included, so the test for "no value" goes through isnan.
        QCOMPARE(v.has_value(), !std::isnan(expected));
        if (v) {
            QVERIFY(std::abs(*v - expected) < 1e-9);
        }
    }

    // The values come from the tags of both kinds of file; a file without them, or one that
    // is no audio, gives none.
    void reads_the_tags_of_both_kinds_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("mp3") << "mp3";
        QTest::newRow("m4a") << "m4a";
    }
    void reads_the_tags_of_both_kinds() {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        fixtures::AudioOptions opts;
        opts.kind = kind;
        const QString path =
            fixtures::make_audio(dir.path() + "/a." + kind, {"Title", "", "", "", ""}, opts);
        // The fresh file is read before tagging, so the values found later must come from the tags
        // written here.
        QVERIFY(!ReplayGainTags::read(path).track_gain_db);
        // The keys differ in case on purpose: the MP3 keeps them as written and the MP4 gets them
        // in lower case, and both must be found.
        tag_file(path, {{"REPLAYGAIN_TRACK_GAIN", "-7.25 dB"},
                        {"REPLAYGAIN_TRACK_PEAK", "0.912"},
                        {"replaygain_album_gain", "-5.00 dB"},
                        {"REPLAYGAIN_ALBUM_PEAK", "0.998"}});
        const ReplayGainTags t = ReplayGainTags::read(path);
        // The fallback 0 is none of the expected values, so a missing tag fails the comparison.
        QCOMPARE(t.track_gain_db.value_or(0), -7.25);
        QCOMPARE(t.track_peak.value_or(0), 0.912);
        QCOMPARE(t.album_gain_db.value_or(0), -5.0);
        QCOMPARE(t.album_peak.value_or(0), 0.998);

        const QString noise =
            fixtures::write_bytes(dir.path() + "/noise." + kind, QByteArray(5000, '\x5a'));
        QVERIFY(!ReplayGainTags::read(noise).track_gain_db);
        QVERIFY(!ReplayGainTags::read(dir.path() + "/gone.mp3").track_gain_db);
    }

    // Through the real player: the samples it hands to the output are at the level the mode
    // and the tags give, and a change of mode holds for what is read after it.
    void the_player_plays_at_the_tagged_level() {
        QTemporaryDir dir;
        fixtures::AudioOptions opts;
        opts.ms = 1500;
        const QString plain =
            fixtures::make_audio(dir.path() + "/plain.mp3", {"Plain", "", "", "", ""}, opts);
        const QString tagged =
            fixtures::make_audio(dir.path() + "/tagged.mp3", {"Tagged", "", "", "", ""}, opts);
        // +12 dB asked for, but the peak (half of full scale) allows only twice the level.
        tag_file(tagged, {{"REPLAYGAIN_TRACK_GAIN", "-6.0206 dB"},
                          {"REPLAYGAIN_ALBUM_GAIN", "+12 dB"},
                          {"REPLAYGAIN_ALBUM_PEAK", "0.5"}});

        auto* output = new FakePcmOutput;
        Player player(make_player_decoder(), std::unique_ptr<PcmOutput>(output),
                      std::make_unique<FakeClock>());
        // Plays a file from its start and returns its peak, or -1 if the player has let go of the
        // stream. Each call starts a new playback, so the last one belongs to this file.
        const auto level = [&](const QString& path) {
            player.load(path);
            player.play();
            const std::shared_ptr<PcmStream> stream = output->plays.last()->stream.lock();
            return stream ? peak_of(drain(*stream)) : -1;
        };
        const int as_decoded = level(plain);
        // A near-silent fixture would pass the later comparisons at nearly any factor. The peak
        // must also leave room to double, since the album check expects twice this value in 16
        // bits.
        QVERIFY2(as_decoded > 2000, qPrintable(QString::number(as_decoded)));
        // No mode has been set yet, so the tags must have no effect and the samples match exactly.
        QCOMPARE(level(tagged), as_decoded);

        // Allows 2 steps for rounding plus 1 percent: for a peak of 4000 and a factor of 0.5 that
        // is 2000, give or take 22.
        const auto near = [as_decoded](int got, double factor) {
            return std::abs(got - as_decoded * factor) <= 2 + as_decoded * factor * 0.01;
        };
        player.set_replay_gain(ReplayGain::Mode::Track);
        // -6.0206 dB is a factor of 0.5.
        int got = level(tagged);
        QVERIFY2(near(got, 0.5), qPrintable(QString("track: %1 of %2").arg(got).arg(as_decoded)));
        got = level(plain);
        QVERIFY2(near(got, ReplayGain::db_to_linear(ReplayGain::UNTAGGED_DB)),
                 qPrintable(QString("untagged: %1 of %2").arg(got).arg(as_decoded)));
        player.set_replay_gain(ReplayGain::Mode::Album);
        got = level(tagged);
        QVERIFY2(near(got, 2.0), qPrintable(QString("album: %1 of %2").arg(got).arg(as_decoded)));

        // A change while playing applies to the samples read after it.
        player.set_replay_gain(ReplayGain::Mode::Off);
        player.load(tagged);
        player.set_replay_gain(ReplayGain::Mode::Track);
        player.play();
        const std::shared_ptr<PcmStream> stream = output->plays.last()->stream.lock();
        QVERIFY(stream);
        // Half a second of a track of 1.5 seconds, which leaves about a second to be read after
        // the next change of mode.
        QByteArray head(PcmStream::SAMPLE_RATE / 2 * PcmStream::BYTES_PER_FRAME, '\0');
        qsizetype got_head = 0;
        while (got_head < head.size() && stream->wait_readable(60000) && !stream->at_end()) {
            // A read may return less than asked for, so each one continues where the last stopped.
            got_head += stream->read(head.data() + got_head, head.size() - got_head);
        }
        player.set_replay_gain(ReplayGain::Mode::Off);
        QVERIFY(near(peak_of(head.left(got_head)), 0.5));
        // The rest comes at full level although it belongs to the same playback, so the gain is
        // applied when samples are read, not when they are decoded.
        QCOMPARE(peak_of(drain(*stream)), as_decoded);
    }
};

QTEST_GUILESS_MAIN(ReplayGainTest)
#include "tst_replay_gain.moc"
