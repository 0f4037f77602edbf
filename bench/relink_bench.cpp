// Times a reconcile that relinks moved files against one that inserts as many new files, in
// one library: COUNT tracks of distinct audio (11 to an album, one in four M4A), 20
// playlists of every 200th track. Each round moves MOVED stored files into other folders
// (half of them renamed) and times the reconcile that relinks them, then moves them back
// (timed too); and puts MOVED new files into the library, times the reconcile that inserts
// them, and takes them out again (untimed). Also times the audio identity of every file
// against the tag read the reconcile does anyway.
// Usage: relink_bench WORK [COUNT] [MOVED] [ROUNDS]   (default 20000 1000 3; WORK is emptied)
#include "app/error_log.h"
#include "audio/audio_identity.h"
#include "audio/tag_io.h"
#include "reconcile/reconcile_worker.h"
#include "store/library_db.h"
#include "store/store_sql.h"
#include "store/transaction_guard.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QtEndian>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <vector>

namespace {

QByteArray encode(const QString& dir, const QString& codec, const QString& ext) {
    const QString out = dir + "/seed." + ext;
    QStringList args{"-nostdin", "-hide_banner", "-loglevel",
                     "error",    "-y",           "-f",
                     "lavfi",    "-i",           "sine=frequency=440:duration=3",
                     "-c:a",     codec,          "-b:a",
                     "96k"};
    if (ext == "mp3") {
        args << "-id3v2_version"
             << "0"
             << "-write_id3v1"
             << "0";
    }
    args << ("file:" + out);
    QProcess p;
    p.start("ffmpeg", args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        return QByteArray();
    }
    QFile f(out);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Where the audio data of the seed lies, so each copy gets audio of its own.
qsizetype audio_offset(const QByteArray& seed, bool mp4) {
    if (!mp4) {
        return 1000; // a few frames in, past the Info frame
    }
    qsizetype at = 0;
    while (at + 8 <= seed.size()) {
        const quint32 size = qFromBigEndian<quint32>(seed.constData() + at);
        if (seed.mid(at + 4, 4) == "mdat") {
            return at + 200;
        }
        if (size < 8) {
            break;
        }
        at += size;
    }
    return -1;
}

bool write_track(const QString& path, const QByteArray& seed, qsizetype offset, int n,
                 const QString& title) {
    QByteArray bytes = seed;
    const quint32 mark = qToBigEndian<quint32>(static_cast<quint32>(n) * 2654435761u);
    std::memcpy(bytes.data() + offset, &mark, sizeof mark);
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
        return false;
    }
    f.close();
    TagLib::FileRef ref(QFile::encodeName(path).constData(), false);
    if (ref.isNull()) {
        return false;
    }
    ref.tag()->setTitle(TagLib::String(title.toStdString(), TagLib::String::UTF8));
    ref.tag()->setArtist("Artist");
    ref.tag()->setGenre("Rock");
    return ref.save();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: relink_bench WORK [COUNT] [MOVED] [ROUNDS]\n");
        return 2;
    }
    const QString work = QDir(args[1]).absolutePath();
    const int count = args.size() > 2 ? args[2].toInt() : 20000;
    const int moved = args.size() > 3 ? args[3].toInt() : 1000;
    const int rounds = args.size() > 4 ? args[4].toInt() : 3;
    QDir(work).removeRecursively();
    const QString app_dir = work + "/app";
    const QString outside = work + "/outside";
    QDir().mkpath(app_dir);
    QDir().mkpath(outside);
    const QByteArray mp3 = encode(work, "libmp3lame", "mp3");
    const QByteArray m4a = encode(work, "aac", "m4a");
    if (mp3.isEmpty() || m4a.isEmpty() || audio_offset(m4a, true) < 0) {
        std::fprintf(stderr, "ffmpeg could not encode the seed files\n");
        return 1;
    }

    // The library, and the new files of the insert rounds (kept outside until then).
    QStringList files;
    QStringList fresh;
    for (int i = 0; i < count + moved; ++i) {
        const bool is_m4a = i % 4 == 3;
        const int album = i / 11;
        const QString rel = QStringLiteral("Library/Rock/Artist %1/Album %2/%3 - Song %4.%5")
                                .arg(album / 3)
                                .arg(album)
                                .arg(i % 11 + 1, 2, 10, QLatin1Char('0'))
                                .arg(i)
                                .arg(is_m4a ? "m4a" : "mp3");
        const QString path = (i < count ? app_dir : outside) + "/" + rel;
        if (!write_track(path, is_m4a ? m4a : mp3, audio_offset(is_m4a ? m4a : mp3, is_m4a), i,
                         QStringLiteral("Song %1").arg(i))) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        (i < count ? files : fresh) << rel;
    }

    const ErrorLog log(app_dir + "/bramble_errors.log");
    ReconcileRequest request;
    request.app_dir = app_dir;
    request.root_dir = app_dir;
    const auto reconcile = [&](double* seconds) {
        QElapsedTimer timer;
        timer.start();
        const ReconcileSummary s = run_reconcile(request, log, {});
        if (seconds) {
            *seconds = timer.nsecsElapsed() / 1e9;
        }
        return s;
    };
    ReconcileSummary first = reconcile(nullptr);
    std::printf("library: %d tracks stored (%d inserted)\n", count, first.inserted);
    {
        LibraryDB db(app_dir);
        TransactionGuard tx(db, TransactionGuard::Mode::Immediate);
        for (int p = 1; p <= 20; ++p) {
            store_sql(db).execute(QStringLiteral("INSERT INTO playlists(name) VALUES(?)"),
                                  {QStringLiteral("Playlist %1").arg(p)});
            store_sql(db).execute(
                QStringLiteral("INSERT INTO playlist_tracks(playlist_id, track_id, position)"
                               " SELECT ?, id, id FROM tracks WHERE id % 200 = ?"),
                {p, p * 10});
        }
        tx.commit();
    }

    // Every count / moved-th track moves: into another genre, half of them renamed.
    QList<QPair<QString, QString>> moves;
    const int step = std::max(1, count / std::max(1, moved));
    for (int i = 0; i < count && moves.size() < moved; i += step) {
        QString to = files[i];
        to.replace("Library/Rock/", "Library/Moved/");
        if (i % 2 == 0) {
            to.replace(" - Song ", " - Renamed ");
        }
        moves.append({files[i], to});
    }
    const auto move_all = [&](bool there) {
        for (const auto& [from, to] : moves) {
            const QString a = app_dir + "/" + (there ? from : to);
            const QString b = app_dir + "/" + (there ? to : from);
            QDir().mkpath(QFileInfo(b).path());
            QFile::rename(a, b);
        }
    };
    const auto put_fresh = [&](bool in) {
        for (const QString& rel : fresh) {
            const QString a = (in ? outside : app_dir) + "/" + rel;
            const QString b = (in ? app_dir : outside) + "/" + rel;
            QDir().mkpath(QFileInfo(b).path());
            QFile::rename(a, b);
        }
    };

    std::vector<double> relink_s;
    std::vector<double> insert_s;
    for (int r = 0; r < rounds; ++r) {
        double s = 0;
        put_fresh(true);
        ReconcileSummary sum = reconcile(&s);
        insert_s.push_back(s);
        std::printf("round %d: insert %.3f s (inserted %d, relinked %d)\n", r + 1, s, sum.inserted,
                    sum.relinked);
        put_fresh(false);
        reconcile(nullptr);

        for (const bool there : {true, false}) {
            move_all(there);
            sum = reconcile(&s);
            relink_s.push_back(s);
            std::printf("round %d: relink %.3f s (relinked %d, inserted %d, removed %d)\n", r + 1,
                        s, sum.relinked, sum.inserted, sum.removed);
        }
    }

    // What the identity adds to reading a new file's tags.
    QElapsedTimer timer;
    timer.start();
    qint64 sink = 0;
    for (const QString& rel : files) {
        sink += TagIO::read_for_scan(app_dir + "/" + rel).duration_ms;
    }
    const double tags_s = timer.nsecsElapsed() / 1e9;
    timer.restart();
    for (const QString& rel : files) {
        sink += AudioIdentity::of_file(app_dir + "/" + rel).value_or(AudioIdentity{}).hash & 1;
    }
    const double identity_s = timer.nsecsElapsed() / 1e9;

    const double relink = median(relink_s);
    const double insert = median(insert_s);
    std::printf("\n%d tracks, %d files per round, %d rounds (medians)\n", count, moved, rounds);
    std::printf("reconcile inserting %d new files: %.3f s\n", moved, insert);
    std::printf("reconcile relinking %d moved files: %.3f s\n", moved, relink);
    std::printf("relink / insert: %.2f (target <= 1.2)\n", relink / insert);
    std::printf("tag read of every file: %.3f s; audio identity of every file: %.3f s (%.0f%%)\n",
                tags_s, identity_s, 100.0 * identity_s / tags_s);
    (void)sink;
    return 0;
}
