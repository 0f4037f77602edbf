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
