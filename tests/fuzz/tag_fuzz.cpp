// Mutates real MP3/M4A files made with ffmpeg and drives the tag code with each: no crash, no
// sanitizer report, no call over 2 s, a written file reads back exactly with its audio intact,
// a refused file stays as it was. Prints runs per second; saves every failing input. The
// writes run in this process (not in the tag writer process), so that a sanitizer sees
// every fault inside TagLib.
//
//   tag_fuzz [--seconds N] [--runs N] [--out DIR] [--seed N] [--read-only K]
//   tag_fuzz --replay FILE|DIR...   (saved inputs again with every set of values)
//   tag_fuzz --write-damaged DIR    (the hand-made damaged files, for keeping as reproducers)
//
// Each run writes one input and, before it, reads K others (4 unless told): ten read runs for
// every write run.
//
// The input being tried is always in DIR/last-input.*: after a crash (a sanitizer report ends
// the process) it is the one that crashed.

#include "audio/file_kind.h"
#include "audio/tag_io.h"
#include "audio/tag_write_guard.h"
#include "support/audio_fixtures.h"
#include "support/damaged_audio.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto SLOW = std::chrono::seconds(2);

struct Seed {
    QString name;
    QByteArray bytes;
    QString ext;
};

struct Stats {
    quint64 reads = 0;
    quint64 writes = 0;
    quint64 refused = 0;
    quint64 failures = 0;
};

const TagSet VALUES[] = {
    {"Title", "Album", "Artist", "Composer", "Rock"},
    {"", "", "", "", ""},
    {QString::fromUtf8("Tïtle ✓ 日本語 😀"), QString::fromUtf8("Ålbum"), QString::fromUtf8("Ärtist"),
     "", QString::fromUtf8("Génre")},
    {QString(3000, QLatin1Char('t')), QString(700, QChar(0x00E9)), "A", "C", "G"},
};

void run_ffmpeg(const QStringList& args) {
    QProcess p;
    p.start("ffmpeg", QStringList{"-nostdin", "-hide_banner", "-loglevel", "error", "-y"} + args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        throw std::runtime_error("ffmpeg failed: " + args.join(' ').toStdString());
    }
}

std::vector<Seed> make_seeds(const QString& dir) {
    std::vector<Seed> seeds;
    const auto add = [&](const QString& name, const QString& path) {
        seeds.push_back({name, fixtures::read_bytes(path), "." + QFileInfo(path).suffix()});
    };
    const fixtures::Tags tags{"T", "Al", "Ar", "Co", "Ge"};
    fixtures::AudioOptions mp3;
    add("mp3", fixtures::make_audio(dir + "/tagged.mp3", tags, mp3));
    mp3.id3 = false;
    mp3.xing = false;
    add("mp3 bare", fixtures::make_audio(dir + "/bare.mp3", {}, mp3));
    fixtures::AudioOptions m4a;
    m4a.kind = "m4a";
    add("m4a", fixtures::make_audio(dir + "/tagged.m4a", tags, m4a));
    run_ffmpeg({"-i", "file:" + dir + "/tagged.m4a", "-c", "copy", "-movflags", "+faststart", "-f",
                "ipod", "file:" + dir + "/faststart.m4a"});
    add("m4a faststart", dir + "/faststart.m4a");
    add("m4a fragmented", damaged::make_fragmented_m4a(dir + "/fragmented.m4a"));
    for (const damaged::Case& c : damaged::cases(dir + "/damaged")) {
        seeds.push_back({QString::fromLatin1(c.name), c.bytes, c.ext});
    }
    return seeds;
}

class Mutator {
public:
    explicit Mutator(quint64 seed) : rng_(seed) {}

    QByteArray mutate(QByteArray b) {
        const int n = 1 + int(rng_.bounded(4));
        for (int i = 0; i < n; ++i) {
            one(b);
        }
        return b;
    }

private:
    quint32 pick(quint32 n) { return n == 0 ? 0 : rng_.bounded(n); }

    // Positions of things that look like MP4 atom headers or ID3 size fields: the sizes the
    // tag code trusts.
    std::vector<qsizetype> size_fields(const QByteArray& b) {
        std::vector<qsizetype> at;
        for (qsizetype i = 0; i + 8 <= b.size() && at.size() < 4096; ++i) {
            bool name = true;
            for (int k = 4; k < 8 && name; ++k) {
                const uchar c = uchar(b[i + k]);
                name = (c >= 'a' && c <= 'z') || c == 0xA9 || (c >= 'A' && c <= 'Z');
            }
            if (name && qFromBigEndian<quint32>(b.constData() + i) >= 8 &&
                qFromBigEndian<quint32>(b.constData() + i) <= quint32(b.size())) {
                at.push_back(i);
            }
        }
        if (b.startsWith("ID3")) {
            at.push_back(6); // the synchsafe tag size
        }
        return at;
    }

    static QByteArray le32(quint32 v) {
        QByteArray b(4, '\0');
        qToLittleEndian<quint32>(v, b.data());
        return b;
    }

    // Where the ID3v2 tag at the start ends (as its header says), 0 without one.
    static qsizetype id3_end(const QByteArray& b) {
        if (b.size() < 10 || !b.startsWith("ID3")) {
            return 0;
        }
        qsizetype size = 0;
        for (int i = 6; i < 10; ++i) {
            size = (size << 7) | (uchar(b[i]) & 0x7F);
        }
        return 10 + size;
    }

    // A length that makes a tag at the end of b reach back to somewhere telling: into the
    // ID3v2 tag, to its end, past the start of the file, or hardly at all.
    quint32 reach(const QByteArray& b, qsizetype end, qsizetype tag) {
        switch (pick(5)) {
        case 0:
            return quint32(end - pick(quint32(std::max<qsizetype>(tag, 1))));
        case 1:
            return quint32(end - tag);
        case 2:
            return quint32(end + 1 + pick(1000));
        case 3:
            return pick(40);
        default:
            return quint32(end - pick(quint32(std::max<qsizetype>(b.size(), 1))));
        }
    }

    // The tags TagLib looks for at the end of an MP3 (ID3v1, APE, Lyrics3), with sizes that
    // reach back into the ID3v2 tag or past the file, moved into the tag, or on top of each
    // other: the save strips or moves by lengths computed from them.
    void end_tags(QByteArray& b) {
        const qsizetype tag = id3_end(b);
        const QByteArray v1 = "TAG" + QByteArray(125, 'v');
        switch (pick(5)) {
        case 0: {
            // A short file: "TAG" 128 bytes before the end, inside the ID3v2 tag.
            const qsizetype keep = tag + qsizetype(pick(128));
            if (tag > 0 && keep >= 128 && keep <= b.size()) {
                b.truncate(keep);
                b.replace(keep - 128, 3, "TAG");
            }
            break;
        }
        case 1: {
            // An APE footer (before an ID3v1 tag or at the end) whose size reaches back.
            const qsizetype end = b.size() + 32;
            const quint32 flags = pick(4) == 0 ? 0xA0000000u : 0;
            b += "APETAGEX" + le32(2000) + le32(reach(b, end, tag)) + le32(pick(3)) + le32(flags) +
                 QByteArray(8, '\0');
            if (pick(2) == 0) {
                b += v1;
            }
            break;
        }
        case 2: {
            // A Lyrics3 v2 tag before an ID3v1 tag whose size reaches back.
            const QByteArray content = "LYRICSBEGININD0000211";
            const qsizetype end = b.size() + content.size();
            const quint32 size = std::min<quint32>(reach(b, end, tag), 999999);
            b += content + QByteArray::number(size).rightJustified(6, '0') + "LYRICS200" + v1;
            break;
        }
        case 3:
            // An APE footer at the end with an ID3v1 tag's start 128 bytes before it.
            if (b.size() >= 128) {
                b += "APETAGEX" + le32(2000) + le32(reach(b, b.size() + 32, tag)) + le32(0) +
                     le32(0) + QByteArray(8, '\0');
                b.replace(b.size() - 128, 3, "TAG");
            }
            break;
        default:
            // The end of the file (where its end tags are) moved into the ID3v2 tag.
            if (tag > 0 && b.size() > tag) {
                const qsizetype n = std::min<qsizetype>(b.size() - tag, 160);
                const QByteArray tail = b.right(n);
                b.truncate(b.size() - n);
                b.insert(pick(quint32(tag)), tail);
            }
            break;
        }
    }

    // A second ID3v2 tag right behind the first, which TagLib counts into the first tag's
    // size: a copy of the first, or a bare header whose size ends past the end of the file,
    // at it, near it (where the end tags are) or soon.
    void second_id3(QByteArray& b) {
        if (!b.startsWith("ID3")) {
            b.prepend(QByteArray::fromHex("49443303000000000000"));
        }
        const qsizetype tag = id3_end(b);
        if (tag > b.size()) {
            return;
        }
        if (pick(3) == 0) {
            b.insert(tag, b.left(tag));
            return;
        }
        const qsizetype rest = b.size() - tag;
        qsizetype size = 0;
        switch (pick(4)) {
        case 0:
            size = rest + 1 + pick(300);
            break;
        case 1:
            size = rest;
            break;
        case 2:
            size = rest - pick(quint32(std::min<qsizetype>(rest, 300)));
            break;
        default:
            size = pick(64);
            break;
        }
        size = std::clamp<qsizetype>(size, 0, 0x0FFFFFFF);
        QByteArray header = "ID3" + QByteArray(1, char(2 + pick(3))) + '\0' +
                            QByteArray(1, char(pick(4) == 0 ? 0x10 : 0));
        for (int shift = 21; shift >= 0; shift -= 7) {
            header += char((size >> shift) & 0x7F);
        }
        b.insert(tag, header);
    }

    void one(QByteArray& b) {
        if (b.isEmpty()) {
            b.append(char(pick(256)));
            return;
        }
        const qsizetype pos = pick(quint32(b.size()));
        switch (pick(11)) {
        case 8:
        case 9:
            end_tags(b);
            break;
        case 10:
            second_id3(b);
            break;
        case 0:
            b[pos] = char(uchar(b[pos]) ^ (1u << pick(8)));
            break;
        case 1:
            b[pos] = char(pick(256));
            break;
        case 2: {
            const std::vector<qsizetype> fields = size_fields(b);
            if (fields.empty()) {
                break;
            }
            const qsizetype f = fields[pick(quint32(fields.size()))];
            if (f + 4 > b.size()) {
                break;
            }
            const quint32 old = qFromBigEndian<quint32>(b.constData() + f);
            const quint32 choices[] = {
                0,       1,       7,          8,          old + 1,           old - 1,
                old * 2, old + 8, 0x7FFFFFFF, 0xFFFFFFFF, quint32(b.size()), old / 2};
            qToBigEndian<quint32>(choices[pick(12)], b.data() + f);
            break;
        }
        case 3:
            b.truncate(pos);
            break;
        case 4: {
            QByteArray junk(1 + pick(64), '\0');
            for (char& c : junk) {
                c = char(pick(256));
            }
            b.insert(pos, junk);
            break;
        }
        case 5: {
            const qsizetype len = pick(quint32(std::min<qsizetype>(512, b.size() - pos)));
            b.insert(pick(quint32(b.size())), b.mid(pos, len));
            break;
        }
        case 6:
            b.remove(pos, pick(quint32(std::min<qsizetype>(64, b.size() - pos))) + 1);
            break;
        default: {
            // Table counts and entry values: four bytes anywhere, set to a boundary value.
            if (pos + 4 > b.size()) {
                break;
            }
            const quint32 choices[] = {0, 1, 2, 0x100, 0xFFFF, 0x10000, 0x40000000, 0xFFFFFFFF};
            qToBigEndian<quint32>(choices[pick(8)], b.data() + pos);
            break;
        }
        }
    }

    QRandomGenerator64 rng_;
};

class Fuzzer {
public:
    Fuzzer(QString out, std::vector<Seed> seeds, quint64 seed)
        : out_(std::move(out)), seeds_(std::move(seeds)), mutator_(seed), rng_(seed + 1) {}

    // One input through every entry point, after `read_only` other inputs through the readers
    // alone: reads are far cheaper than writes, so they get more inputs.
    void iterate(int read_only) {
        for (int i = 0; i < read_only; ++i) {
            const Seed& seed = pick_seed();
            const QByteArray input = mutant_of(seed);
            const QString path = out_ + "/last-input" + seed.ext;
            fixtures::write_bytes(path, input);
            read_all(path, input, seed.ext);
        }
        const Seed& seed = pick_seed();
        check(mutant_of(seed), seed.ext, VALUES[rng_.bounded(quint32(std::size(VALUES)))]);
    }

    // One input through every entry point with the checks above.
    void check(const QByteArray& input, const QString& ext, const TagSet& v) {
        const Seed seed{QString(), QByteArray(), ext};
        const QString path = out_ + "/last-input" + seed.ext;
        fixtures::write_bytes(path, input);

        const QString kind = read_all(path, input, seed.ext);

        QByteArray tagged;
        bool in_memory = false;
        timed("with_tags", input, seed.ext, [&] {
            try {
                tagged = TagIO::with_tags_in_process(path, input, v.title, v.album, v.artist,
                                                     v.composer, v.genre);
                in_memory = true;
            } catch (const HopelessCorrupt&) {
            }
        });
        bool on_disk = false;
        timed("write_all", input, seed.ext, [&] {
            try {
                TagIO::write_all_in_process(path, v.title, v.album, v.artist, v.composer, v.genre);
                on_disk = true;
            } catch (const HopelessCorrupt&) {
            }
        });
        stats_.writes += 2;
        stats_.refused += in_memory ? 0 : 1;

        const QByteArray after = fixtures::read_bytes(path);
        if (in_memory != on_disk) {
            return fail("with_tags and write_all disagree", input, seed.ext);
        }
        if (!on_disk) {
            if (after != input) {
                fail("a refused write changed the file", input, seed.ext);
            }
            return;
        }
        if (after != tagged) {
            return fail("write_all wrote other bytes than with_tags gives", input, seed.ext);
        }
        if (TagIO::read_basic(path) != v) {
            return fail("the written values do not read back", input, seed.ext);
        }
        if (TagIO::sniff_kind(path) != kind) {
            return fail("the written file changed its kind", input, seed.ext);
        }
        try {
            const QString values[5] = {v.title, v.album, v.artist, v.composer, v.genre};
            const TagLib::ByteVector b(input.constData(), unsigned(input.size()));
            const TagLib::ByteVector a(after.constData(), unsigned(after.size()));
            TagWriteGuard::verify_saved(FileKinds::by_id(kind)->tags, b, a, values);
        } catch (const std::exception& e) {
            fail(QString("audio or size check: ") + e.what(), input, seed.ext);
        }
    }

    const Stats& stats() const { return stats_; }

private:
    const Seed& pick_seed() { return seeds_[rng_.bounded(quint32(seeds_.size()))]; }

    QByteArray mutant_of(const Seed& seed) {
        return rng_.bounded(16) == 0 ? seed.bytes : mutator_.mutate(seed.bytes);
    }

    // The four readers on the file; gives the kind sniffed.
    QString read_all(const QString& path, const QByteArray& input, const QString& ext) {
        QString kind;
        timed("sniff", input, ext, [&] { kind = TagIO::sniff_kind(path); });
        timed("read_basic", input, ext, [&] { TagIO::read_basic(path); });
        timed("duration_ms", input, ext, [&] { TagIO::duration_ms(path); });
        timed("read_for_scan", input, ext, [&] { TagIO::read_for_scan(path); });
        stats_.reads += 4;
        return kind;
    }

    void timed(const char* what, const QByteArray& input, const QString& ext,
               const std::function<void()>& call) {
        const auto start = Clock::now();
        try {
            call();
        } catch (const std::exception& e) {
            fail(QString("%1 threw: %2").arg(what, e.what()), input, ext);
        } catch (...) {
            fail(QString("%1 threw").arg(what), input, ext);
        }
        if (Clock::now() - start > SLOW) {
            fail(QString("%1 took over 2 s").arg(what), input, ext);
        }
    }

    void fail(const QString& why, const QByteArray& input, const QString& ext) {
        ++stats_.failures;
        const QString name = QString("%1/fail-%2").arg(out_).arg(stats_.failures);
        fixtures::write_bytes(name + ext, input);
        fixtures::write_bytes(name + ".txt", why.toUtf8() + "\n");
        std::fprintf(stderr, "FAILURE %s: %s\n", qPrintable(name + ext), qPrintable(why));
    }

    QString out_;
    std::vector<Seed> seeds_;
    Mutator mutator_;
    QRandomGenerator64 rng_;
    Stats stats_;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    double seconds = 60;
    quint64 runs = 0;
    int read_only = 4;
    quint64 seed = QRandomGenerator::system()->generate64();
    QString out = QDir::currentPath() + "/tag-fuzz-out";
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == "--write-damaged") {
        for (const damaged::Case& c : damaged::cases(args[2] + "/seeds")) {
            QString name = QString::fromLatin1(c.name);
            name.replace(QLatin1Char(' '), QLatin1Char('-'));
            fixtures::write_bytes(args[2] + "/" + name + c.ext, c.bytes);
        }
        QDir(args[2] + "/seeds").removeRecursively();
        return 0;
    }
    if (args.size() >= 3 && args[1] == "--replay") {
        // Saved inputs again, with every set of values: is any still a failure?
        QStringList inputs;
        for (int i = 2; i < args.size(); ++i) {
            if (QFileInfo(args[i]).isDir()) {
                for (const QFileInfo& f :
                     QDir(args[i]).entryInfoList({"*.mp3", "*.m4a"}, QDir::Files, QDir::Name)) {
                    inputs << f.absoluteFilePath();
                }
            } else {
                inputs << args[i];
            }
        }
        const QString replay_out = QDir::currentPath() + "/tag-fuzz-replay";
        QDir().mkpath(replay_out);
        Fuzzer fuzzer(replay_out, {}, seed);
        for (const QString& input_path : inputs) {
            const QByteArray input = fixtures::read_bytes(input_path);
            for (const TagSet& v : VALUES) {
                fuzzer.check(input, "." + QFileInfo(input_path).suffix(), v);
            }
        }
        std::printf("replayed %lld input(s): %llu failures\n",
                    static_cast<long long>(inputs.size()),
                    static_cast<unsigned long long>(fuzzer.stats().failures));
        return !inputs.isEmpty() && fuzzer.stats().failures == 0 ? 0 : 1;
    }
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--seconds") {
            seconds = args[i + 1].toDouble();
        } else if (args[i] == "--runs") {
            runs = args[i + 1].toULongLong();
        } else if (args[i] == "--out") {
            out = QFileInfo(args[i + 1]).absoluteFilePath();
        } else if (args[i] == "--seed") {
            seed = args[i + 1].toULongLong();
        } else if (args[i] == "--read-only") {
            read_only = args[i + 1].toInt();
        } else {
            std::fprintf(stderr, "usage: tag_fuzz [--seconds N] [--runs N] [--out DIR] [--seed N] "
                                 "[--read-only K]\n");
            return 2;
        }
    }
    QDir().mkpath(out + "/seeds");
    std::printf("tag_fuzz: seed %llu, output in %s\n", static_cast<unsigned long long>(seed),
                qPrintable(out));
    Fuzzer fuzzer(out, make_seeds(out + "/seeds"), seed);
    const auto start = Clock::now();
    auto last_report = start;
    quint64 iterations = 0;
    const auto report = [&] {
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        const Stats& st = fuzzer.stats();
        std::printf("%8.0f s  %llu read runs (%.0f/s)  %llu write runs (%.0f/s)  %llu refused  "
                    "%llu failures\n",
                    s, static_cast<unsigned long long>(st.reads), st.reads / s,
                    static_cast<unsigned long long>(st.writes), st.writes / s,
                    static_cast<unsigned long long>(st.refused),
                    static_cast<unsigned long long>(st.failures));
        std::fflush(stdout);
    };
    while ((runs == 0 || iterations < runs) &&
           (seconds <= 0 || Clock::now() - start < std::chrono::duration<double>(seconds))) {
        fuzzer.iterate(read_only);
        ++iterations;
        if (Clock::now() - last_report > std::chrono::seconds(10)) {
            report();
            last_report = Clock::now();
        }
    }
    report();
    return fuzzer.stats().failures == 0 ? 0 : 1;
}
