#include "support/damaged_audio.h"

#include "support/audio_fixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QtEndian>
#include <stdexcept>

namespace damaged {
namespace {

quint32 size_at(const QByteArray& b, qsizetype at) {
    return qFromBigEndian<quint32>(b.constData() + at);
}

void set_size(QByteArray& b, qsizetype at, quint32 size) {
    qToBigEndian<quint32>(size, b.data() + at);
}

// Grows every atom on the way to the named one by delta.
void grow_path(QByteArray& b, const QList<QByteArray>& names, int delta) {
    for (qsizetype n = 1; n <= names.size(); ++n) {
        const qsizetype at = find_atom(b, names.mid(0, n));
        set_size(b, at, size_at(b, at) + quint32(delta));
    }
}

QByteArray tagged_seed(const QString& dir, const QString& kind) {
    fixtures::AudioOptions opts;
    opts.kind = kind;
    const QString title = QString(300, QLatin1Char('t'));
    return fixtures::read_bytes(
        fixtures::make_audio(dir + "/seed." + kind, {title, "Al", "Ar", "", ""}, opts));
}

QByteArray le32(quint32 v) {
    QByteArray b(4, '\0');
    qToLittleEndian<quint32>(v, b.data());
    return b;
}

// An APE v2 footer for a tag of tag_size bytes (items and footer, no header).
QByteArray ape_footer(quint32 tag_size, quint32 items = 0) {
    return "APETAGEX" + le32(2000) + le32(tag_size) + le32(items) + le32(0) + QByteArray(8, '\0');
}

QByteArray id3v1(const QByteArray& title = "v1 title") {
    QByteArray b = "TAG" + title.leftJustified(30, '\0', true);
    return b.leftJustified(128, '\0');
}

// A Lyrics3 v2 end whose size field says size, after content.
QByteArray lyrics3v2(const QByteArray& content, int size) {
    return content + QByteArray::number(size).rightJustified(6, '0') + "LYRICS200";
}

// The files TagLib 1.13's MP3 save meets with a tag at the end (ID3v1, APE, Lyrics3) that
// starts inside the ID3v2 tag, overlaps another or reaches past the file's start: it strips or
// moves by lengths that turn negative.
void add_end_tag_cases(QList<Case>& out, const QByteArray& mp3, qsizetype tag) {
    const QByteArray audio = mp3.mid(tag);
    // Reaching back to the middle of the ID3v2 tag.
    const auto into_tag = [&](qsizetype end) { return quint32(end - tag / 2); };
    {
        const qsizetype end = mp3.size() + 32;
        out.append(
            {"APE footer reaching into the ID3v2 tag", mp3 + ape_footer(into_tag(end)), ".mp3"});
        out.append({"APE footer before ID3v1 reaching into the ID3v2 tag",
                    mp3 + ape_footer(into_tag(end)) + id3v1(), ".mp3"});
        out.append({"APE footer reaching past the start of the file", mp3 + ape_footer(0x7FFFFFF0u),
                    ".mp3"});
        out.append({"APE footer smaller than itself", mp3 + ape_footer(8), ".mp3"});
    }
    {
        // A short file: an ID3v2.3 tag with padding, a little audio, and "TAG" 128 bytes
        // before the end, which lies in the tag's padding.
        const QByteArray title = "Short";
        QByteArray frames = "TIT2" + QByteArray(3, '\0') + char(title.size() + 1) +
                            QByteArray(2, '\0') + '\0' + title;
        frames += QByteArray(300, '\0');
        QByteArray header = "ID3" + QByteArray::fromHex("030000");
        for (int shift = 21; shift >= 0; shift -= 7) {
            header += char((frames.size() >> shift) & 0x7F);
        }
        QByteArray b = header + frames + audio.left(40);
        b.replace(b.size() - 128, 3, "TAG");
        out.append({"ID3v1 starting inside the ID3v2 tag of a short file", b, ".mp3"});
    }
    {
        const QByteArray content = "LYRICSBEGIN" + QByteArray("EAL00005Title");
        const qsizetype end = mp3.size() + content.size();
        out.append({"Lyrics3 reaching into the ID3v2 tag",
                    mp3 + lyrics3v2(content, int(end - tag / 2)) + id3v1(), ".mp3"});
        out.append({"Lyrics3 reaching past the start of the file",
                    mp3 + lyrics3v2(content, 999999) + id3v1(), ".mp3"});
    }
    {
        // An APE tag at the very end whose item holds "TAG" 128 bytes before the end: TagLib
        // takes that for an ID3v1 tag inside the APE tag.
        QByteArray value(200, 'a');
        const QByteArray key = "Comment";
        const qsizetype item_size = 8 + key.size() + 1 + value.size();
        value.replace(value.size() + 32 - 128, 3, "TAG");
        const QByteArray item = le32(quint32(value.size())) + le32(0) + key + '\0' + value;
        out.append({"ID3v1 overlapping an APE tag",
                    mp3 + item + ape_footer(quint32(item_size + 32), 1), ".mp3"});
    }
}

// An ID3v2 header right behind the tag, which TagLib 1.13 counts into the first tag's size
// and replaces with it on save: where that span runs past the end of the file, or an end tag
// starts inside it, the save moves memory by a negative length.
void add_second_tag_cases(QList<Case>& out, const QString& dir) {
    const QByteArray empty_v23 = QByteArray::fromHex("49443303000000000000");
    out.append({"second ID3v2 header claiming past the end",
                empty_v23 + QByteArray::fromHex("4944330300000000007f"), ".mp3"});
    out.append({"second ID3v2 header behind padding claiming past the end",
                QByteArray::fromHex("4944330300000000000a") + QByteArray(10, '\0') +
                    QByteArray::fromHex("4944330300000000007f"),
                ".mp3"});

    fixtures::AudioOptions two_seconds;
    two_seconds.ms = 2000;
    const QByteArray mp3 = fixtures::read_bytes(
        fixtures::make_audio(dir + "/small-tag.mp3", {"T", "Al", "Ar", "", ""}, two_seconds));
    const QByteArray tag = fixtures::id3v2_tag_bytes(mp3);
    const QByteArray twice = tag + mp3;
    // The APE tag starts two bytes before the end of the second copy.
    const qsizetype ape_start = 2 * tag.size() - 2;
    out.append({"ID3v2 tag twice with an APE tag reaching into the second",
                twice + ape_footer(quint32(twice.size() + 32 - ape_start)), ".mp3"});
    out.append(
        {"ID3v2 tag twice cut inside the second", twice.left(tag.size() + tag.size() / 2), ".mp3"});
}

} // namespace

qsizetype find_atom(const QByteArray& file, const QList<QByteArray>& names) {
    qsizetype begin = 0;
    qsizetype end = file.size();
    qsizetype found = -1;
    for (const QByteArray& name : names) {
        found = -1;
        for (qsizetype pos = begin; pos + 8 <= end;) {
            const quint32 size = size_at(file, pos);
            if (size < 8) {
                return -1;
            }
            if (file.mid(pos + 4, 4) == name) {
                found = pos;
                break;
            }
            pos += size;
        }
        if (found < 0) {
            return -1;
        }
        begin = found + 8 + (name == "meta" ? 4 : 0);
        end = found + size_at(file, found);
    }
    return found;
}

QString make_fragmented_m4a(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QProcess p;
    p.start("ffmpeg", {"-nostdin",
                       "-hide_banner",
                       "-loglevel",
                       "error",
                       "-y",
                       "-f",
                       "lavfi",
                       "-i",
                       "sine=frequency=440:sample_rate=44100:duration=2",
                       "-c:a",
                       "aac",
                       "-b:a",
                       "64k",
                       "-metadata",
                       "title=Frag",
                       "-movflags",
                       "frag_keyframe+empty_moov",
                       "-frag_duration",
                       "500000",
                       "-f",
                       "mp4",
                       "file:" + path});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        throw std::runtime_error("ffmpeg failed to make a fragmented file");
    }
    return path;
}

QList<Case> cases(const QString& dir) {
    QList<Case> out;
    const QByteArray mp3 = tagged_seed(dir, "mp3");
    const QByteArray m4a = tagged_seed(dir, "m4a");
    const qsizetype tag = fixtures::id3v2_tag_bytes(mp3).size();

    out.append({"three bytes ID3", QByteArray("ID3"), ".mp3"});
    out.append({"mp3 cut inside its tag", mp3.left(tag / 2), ".mp3"});
    out.append({"mp3 cut after its tag header", mp3.left(10), ".mp3"});
    // An ID3v2.3 header with an empty tag and the footer flag set (found by the fuzzer).
    out.append({"v2.3 tag with the footer flag",
                QByteArray::fromHex("49443303443300000000000000000277"), ".mp3"});
    out.append({"bytes before the ID3v2 tag", QByteArray(100, 'j') + mp3, ".mp3"});
    out.append({"m4a missing its last bytes", m4a.left(m4a.size() - 7), ".m4a"});
    add_end_tag_cases(out, mp3, tag);
    add_second_tag_cases(out, dir);

    // A free atom after ilst that claims far more than its parent holds. The seed's moov comes
    // after mdat, so no chunk offset moves.
    {
        const QList<QByteArray> ilst = {"moov", "udta", "meta", "ilst"};
        QByteArray b = m4a;
        const qsizetype at = find_atom(b, ilst);
        QByteArray free_atom(8, '\0');
        set_size(free_atom, 0, 0x10000000u);
        free_atom.replace(4, 4, "free");
        b.insert(at + size_at(b, at), free_atom);
        grow_path(b, ilst.mid(0, 3), 8);
        out.append({"huge free atom beside ilst", b, ".m4a"});
    }
    {
        QByteArray b = m4a;
        const qsizetype stco = find_atom(b, {"moov", "trak", "mdia", "minf", "stbl", "stco"});
        set_size(b, stco + 12, size_at(b, stco + 12) + 3);
        out.append({"stco count a little too large", b, ".m4a"});
        set_size(b, stco + 12, 0x3FFFFFFFu);
        out.append({"stco count huge", b, ".m4a"});
    }
    {
        QByteArray b = fixtures::read_bytes(make_fragmented_m4a(dir + "/frag.m4a"));
        const qsizetype udta = find_atom(b, {"moov", "udta"});
        if (udta < 0) {
            throw std::runtime_error("the fragmented seed has no udta");
        }
        set_size(b, udta, size_at(b, udta) + 1);
        out.append({"fragmented udta one byte too long", b, ".m4a"});
    }
    return out;
}

} // namespace damaged
