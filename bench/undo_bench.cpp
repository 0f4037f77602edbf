// What recording the undo history costs: a batch edit of COUNT tracks (each moved and
// retagged, history recorded) against the recording alone on the same files (content and row
// kept before, content compared after), the record of an import of IMPORTS copies, and the
// memory the record of one tag write on a LONG_MIB file takes beyond what the process held.
// Usage: undo_bench [COUNT] [IMPORTS] [SECONDS] [LONG_MIB]
//        (default 2000 6000 3 200; SECONDS: audio length)
#include "audio/tag_io.h"
#include "context/app_context.h"
#include "fileops/batch_editor.h"
#include "fileops/file_ops.h"
#include "fileops/undo_recorder.h"
#include "store/library_db.h"
#include "store/transaction_guard.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Makes the seed file from a generated 440 Hz tone, with an ID3v2.3 tag in front. The "file:"
// prefix keeps ffmpeg from reading a colon in the path as a protocol name. True only when ffmpeg
// ended within two minutes with exit code 0; if it could not be started, the wait fails and the
// result is false.
bool encode(const QString& out, int seconds) {
    QProcess p;
    p.start("ffmpeg", {"-nostdin",
                       "-hide_banner",
                       "-loglevel",
                       "error",
                       "-y",
                       "-f",
                       "lavfi",
                       "-i",
                       QString("sine=frequency=440:duration=%1").arg(seconds),
                       "-c:a",
                       "libmp3lame",
                       "-b:a",
                       "128k",
                       "-id3v2_version",
                       "3",
                       "-metadata",
                       "title=Seed",
                       "-metadata",
                       "album=Alb",
                       "-metadata",
                       "artist=Band",
                       "-metadata",
                       "genre=Rock",
                       "file:" + out});
    return p.waitForFinished(120000) && p.exitCode() == 0;
}

// A line of /proc/self/status in KiB (Linux); -1 elsewhere.
long status_kib(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    // The colon makes the key match whole, so that a longer key with the same beginning is not
    // taken for it.
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line)) {
        // Searching backwards from position 0 can match only at the start of the line.
        if (line.rfind(prefix, 0) == 0) {
            // stol skips the blanks before the number and stops at the unit: "VmRSS:   51200 kB"
            // gives 51200.
            return std::stol(line.substr(prefix.size()));
        }
    }
    return -1;
}

// The peak resident size starts again from the present one (Linux 4.0 and later).
bool reset_peak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    // The stream holds the text until it is flushed; only then can a refusal by the kernel show in
    // the state returned below.
    clear.flush();
    return static_cast<bool>(clear);
}

// A long MP3 made of the seed's tag and its audio repeated, its content recorded around one
// tag write: how far the peak resident size rose above the size before.
double long_file_record_mib(AppContext& ctx, const QString& seed, qint64 mib) {
    // Returns -1 when a file cannot be opened or the memory figures cannot be had, and main then
    // leaves the row out.
    QFile in(seed);
    if (!in.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray bytes = in.readAll();
    // An ID3v2 header is 10 bytes long, and its bytes 6 to 9 hold the tag's size with seven bits
    // in each. Sizes 0, 0, 2, 1 mean 2 * 128 + 1 = 257, so the audio starts at 267. Without a tag
    // it starts at 0.
    const qsizetype audio_from = bytes.startsWith("ID3")
                                     ? 10 + ((bytes[6] & 0x7f) << 21 | (bytes[7] & 0x7f) << 14 |
                                             (bytes[8] & 0x7f) << 7 | (bytes[9] & 0x7f))
                                     : 0;
    const QString stored = "Library/Long/Long/Long/long.mp3";
    QDir().mkpath(ctx.app_dir + "/Library/Long/Long/Long");
    {
        // The enclosing block closes the file and frees the audio copy before the memory is read
        // and the recorder opens the file.
        QFile out(ctx.app_dir + "/" + stored);
        if (!out.open(QIODevice::WriteOnly)) {
            return -1;
        }
        // The tag is written once and only the audio is repeated, so that the result has a single
        // tag at its front. The loop stops at the first size that reaches mib MiB, less than one
        // copy of the audio beyond it.
        out.write(bytes.left(audio_from));
        const QByteArray audio = bytes.mid(audio_from);
        while (out.size() < mib * 1024 * 1024) {
            out.write(audio);
        }
    }
    // Read after the long file is written, so that what the process already holds, the seed's
    // bytes among it, belongs to the baseline. The peak is reset next and from then on covers the
    // recording and the tag write.
    const long rss = status_kib("VmRSS");
    if (rss < 0 || !reset_peak()) {
        return -1;
    }
    {
        UndoRecorder recorder(ctx, "Long");
        // Has to come before write_all: it keeps the state that changed compares the rewritten
        // file with.
        const UndoRecorder::Before before = recorder.before(stored);
        TagIO::write_all(ctx.app_dir + "/" + stored, "A much longer title than before", "Long",
                         "Long", "", "Long");
        recorder.changed(before, stored);
    }
    // Both figures are in KiB, so a peak of 61440 over a baseline of 51200 gives 10.0 MiB.
    return (status_kib("VmHWM") - rss) / 1024.0;
}

} // namespace

// Builds a library of copies of one seed file, untimed, then times the batch edit, the recording
// alone and the import record in that order. The recording needs the paths to which the edit moved
// the files, and the import list is drawn from those same paths.
int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? QString(argv[1]).toInt() : 2000;
    const int imports = argc > 2 ? QString(argv[2]).toInt() : 6000;
    const int seconds = argc > 3 ? QString(argv[3]).toInt() : 3;
    const int long_mib = argc > 4 ? QString(argv[4]).toInt() : 200;
    QTemporaryDir tmp;
    const QString app_dir = tmp.path() + "/app";
    QDir().mkpath(app_dir);
    const QString seed = tmp.path() + "/seed.mp3";
    if (!encode(seed, seconds)) {
        std::fprintf(stderr, "ffmpeg could not encode the seed file\n");
        return 1;
    }
    AppContext ctx(app_dir);
    ctx.open_store();
    ctx.fileops = std::make_shared<FileOps>(app_dir);
    QStringList stored;
    {
        // One transaction spans the rows of all the tracks, which spares a commit for each.
        TransactionGuard tx(*ctx.db, TransactionGuard::Mode::Immediate);
        for (int i = 0; i < count; ++i) {
            const QString folder = QString("Library/Rock/Band/Album %1").arg(i / 10);
            QDir().mkpath(app_dir + "/" + folder);
            // Ten files share a folder: i = 37 gives "Library/Rock/Band/Album 3/00037.mp3".
            const QString rel = folder + QString("/%1.mp3").arg(i, 5, 10, QChar('0'));
            QFile::copy(seed, app_dir + "/" + rel);
            const qint64 album = ctx.db->upsert_album("Album", "Band", "Rock", "", folder);
            TrackRecord t;
            t.album_id = album;
            t.title = "Seed";
            t.artist = "Band";
            t.genre = "Rock";
            t.composer = "";
            t.duration_ms = 1000;
            t.file_size = QFileInfo(seed).size();
            t.path = rel;
            t.filename = QFileInfo(rel).fileName();
            ctx.db->upsert_track(t);
            stored << rel;
        }
        tx.commit();
    }

    QElapsedTimer timer;
    timer.start();
    // Only the second field gets a value. The loop below counts on the files having moved from
    // Library/Rock to Library/Jazz.
    BatchEditor(ctx).apply(stored, {std::nullopt, QString("Jazz"), std::nullopt, std::nullopt});
    const double edit_s = timer.nsecsElapsed() / 1e9;

    QStringList moved;
    for (const QString& s : stored) {
        // replace works in place, so it is given a copy and stored keeps the old paths.
        moved << QString(s).replace("Library/Rock/", "Library/Jazz/");
    }
    timer.restart();
    {
        UndoRecorder recorder(ctx, "Bench");
        for (const QString& s : moved) {
            // Nothing touches the file between the two calls, so the time is that of the recording
            // without any edit.
            recorder.changed(recorder.before(s), s);
        }
    }
    const double record_s = timer.nsecsElapsed() / 1e9;

    QStringList copies;
    for (int i = 0; i < imports; ++i) {
        // The paths repeat when there are more imports than files: 6000 imports over 2000 files
        // name each file three times.
        copies << app_dir + "/" + moved[i % moved.size()];
    }
    timer.restart();
    // The recorder is a temporary, destroyed at the end of this statement, so what its destructor
    // does is timed too.
    UndoRecorder(ctx, "Import").imported(copies);
    const double import_record_s = timer.nsecsElapsed() / 1e9;

    std::printf("| batch edit of %d files (%d s MP3, with history) | %.3f s |\n", count, seconds,
                edit_s);
    // The percentage sets the recording against the whole edit: 0.5 s beside 10 s prints 5.0 %.
    std::printf("| history recording alone, same files | %.3f s (%.1f %%) |\n", record_s,
                100.0 * record_s / edit_s);
    std::printf("| history record of an import of %d copies | %.3f s |\n", imports,
                import_record_s);
    const double long_mib_used = long_file_record_mib(ctx, seed, long_mib);
    if (long_mib_used >= 0) {
        std::printf(
            "| history record of one tag write on a %d MiB file | peak memory +%.1f MiB |\n",
            long_mib, long_mib_used);
    }
    return 0;
}
