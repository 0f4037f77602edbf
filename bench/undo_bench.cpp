// What recording the undo history costs: a batch edit of COUNT tracks (each moved and
// retagged, history recorded) against the recording alone on the same files (content and row
// kept before, content compared after), and the record of an import of IMPORTS copies.
// Usage: undo_bench [COUNT] [IMPORTS] [SECONDS]   (default 2000 6000 3; SECONDS: audio length)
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

namespace {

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

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? QString(argv[1]).toInt() : 2000;
    const int imports = argc > 2 ? QString(argv[2]).toInt() : 6000;
    const int seconds = argc > 3 ? QString(argv[3]).toInt() : 3;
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
        TransactionGuard tx(*ctx.db, TransactionGuard::Mode::Immediate);
        for (int i = 0; i < count; ++i) {
            const QString folder = QString("Library/Rock/Band/Album %1").arg(i / 10);
            QDir().mkpath(app_dir + "/" + folder);
            const QString rel = folder + QString("/%1.mp3").arg(i, 5, 10, QChar('0'));
            QFile::copy(seed, app_dir + "/" + rel);
            const qint64 album = ctx.db->upsert_album("Album", "Band", "Rock", "", folder);
            ctx.db->upsert_track(album, "Seed", "Band", "Rock", "", 1000, QFileInfo(seed).size(),
                                 rel, QFileInfo(rel).fileName(), 0, 0);
            stored << rel;
        }
        tx.commit();
    }

    QElapsedTimer timer;
    timer.start();
    BatchEditor(ctx).apply(stored, {std::nullopt, QString("Jazz"), std::nullopt, std::nullopt});
    const double edit_s = timer.nsecsElapsed() / 1e9;

    QStringList moved;
    for (const QString& s : stored) {
        moved << QString(s).replace("Library/Rock/", "Library/Jazz/");
    }
    timer.restart();
    {
        UndoRecorder recorder(ctx, "Bench");
        for (const QString& s : moved) {
            recorder.changed(recorder.before(s), s);
        }
    }
    const double record_s = timer.nsecsElapsed() / 1e9;

    QStringList copies;
    for (int i = 0; i < imports; ++i) {
        copies << app_dir + "/" + moved[i % moved.size()];
    }
    timer.restart();
    UndoRecorder(ctx, "Import").imported(copies);
    const double import_record_s = timer.nsecsElapsed() / 1e9;

    std::printf("| batch edit of %d files (%d s MP3, with history) | %.3f s |\n", count, seconds,
                edit_s);
    std::printf("| history recording alone, same files | %.3f s (%.1f %%) |\n", record_s,
                100.0 * record_s / edit_s);
    std::printf("| history record of an import of %d copies | %.3f s |\n", imports,
                import_record_s);
    return 0;
}
