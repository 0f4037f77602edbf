/*
 * Brings mirror files back in line with the store after tracks or playlists changed. One path
 * rewrites a chosen set of playlists through PlaylistOps; the other walks through every playlist
 * under the store's write lock and writes just the files whose bytes differ. For the chosen set,
 * holding() finds the playlists that contain given stored paths and rewrite() takes its result.
 * Failures end in report(), so one bad file does not stop the rest.
 */
#include "playlists/playlist_mirrors.h"

#include "app/app_paths.h"
#include "app/diagnostics.h"
#include "app/library_layout.h"
#include "app/root_availability.h"
#include "playlists/mirror_file.h"
#include "playlists/mirror_names.h"
#include "playlists/playlist_ops.h"
#include "store/library_db.h"
#include "store/playlist_table.h"
#include "store/transaction_guard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <map>

PlaylistMirrors::PlaylistMirrors(LibraryDB& db, StoredPaths paths, QString root_dir, ErrorLog log)
    : db_(db), paths_(std::move(paths)), root_dir_(std::move(root_dir)), log_(std::move(log)) {}

std::vector<PlaylistInfo> PlaylistMirrors::holding(const QStringList& stored_paths) noexcept {
    // Keyed by id, so a playlist found more than once is listed once and the result is in
    // ascending id order. After a failure, whatever was gathered so far is returned.
    std::map<qint64, QString> found;
    try {
        for (const PlaylistTable::Playlist& p : PlaylistTable::holding(db_, stored_paths)) {
            found.emplace(p.id, p.name);
        }
    } catch (...) {
        report(QStringLiteral("Finding the playlists of moved tracks"), std::current_exception());
    }
    std::vector<PlaylistInfo> out;
    for (const auto& [id, name] : found) {
        out.push_back({id, name});
    }
    return out;
}

void PlaylistMirrors::rewrite(const std::vector<PlaylistInfo>& playlists) noexcept {
    for (const PlaylistInfo& p : playlists) {
        // The try sits inside the loop so that a failure costs only this playlist's file.
        try {
            PlaylistOps(db_, paths_, root_dir_).export_playlist_m3u8(p.id, p.name);
        } catch (...) {
            report(p.name, std::current_exception());
        }
    }
}

void PlaylistMirrors::rewrite_all() noexcept {
    // While the root is away nothing is written: its Playlists folder would make the root.
    if (!root_is_reachable(root_dir_)) {
        return;
    }
    try {
        // Under the store's write lock no change commits between reading a playlist and
        // writing its file, so a file written here is never older than the store.
        TransactionGuard tx(db_, TransactionGuard::Mode::Immediate);
        PlaylistOps ops(db_, paths_, root_dir_);
        const std::vector<PlaylistInfo> all = ops.list_playlists();
        // Names depend on the whole list, since a clash adds a suffix, so they are assigned once
        // for all playlists instead of one at a time.
        const std::map<qint64, QString> names = MirrorNames::assign(all);
        const QString folder = playlists_dir(root_dir_);
        // A library without playlists gets no Playlists folder of its own.
        if (!all.empty()) {
            ensure_dir(folder);
        }
        remove_stray_temporary_files(folder);
        for (const PlaylistInfo& p : all) {
            try {
                const QString file = join_path(folder, names.at(p.id));
                const QStringList lines = ops.mirror_lines(p.id);
                // A file that already holds the right bytes is left alone, which keeps its
                // modification time.
                if (!same_bytes(file, MirrorFile::content(lines))) {
                    MirrorFile::write(file, lines);
                }
            } catch (...) {
                report(p.name, std::current_exception());
            }
        }
        // The lock is held until the last file is done; this ends the transaction.
        tx.commit();
    } catch (...) {
        report(QStringLiteral("Writing the playlist files"), std::current_exception());
    }
}

bool PlaylistMirrors::same_bytes(const QString& file, const QByteArray& bytes) {
    QFile f(file);
    // A file that cannot be opened, such as one not there yet, counts as different and so gets
    // written. Comparing sizes first saves reading most changed files.
    if (!f.open(QIODevice::ReadOnly) || f.size() != bytes.size()) {
        return false;
    }
    return f.readAll() == bytes;
}

int PlaylistMirrors::remove_stray_temporary_files(const QString& folder) noexcept {
    int removed = 0;
    try {
        // A mirror file is written under "<name>.m3u8.XXXXXX" and renamed when complete; one
        // still there was left by a process that was stopped part-way.
        static const QRegularExpression TEMPORARY(QStringLiteral("^.+\\.m3u8\\.[A-Za-z0-9]{6}$"),
                                                  QRegularExpression::CaseInsensitiveOption);
        const QFileInfoList files =
            QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QFileInfo& info : files) {
            // "Mix.m3u8.aB3xY9" matches, while the finished "Mix.m3u8" does not. Symbolic links
            // are left alone even when their name fits.
            if (!info.isSymLink() && TEMPORARY.match(info.fileName()).hasMatch() &&
                QFile::remove(info.absoluteFilePath())) {
                ++removed;
            }
        }
    } catch (...) {
    }
    return removed;
}

void PlaylistMirrors::report(const QString& detail, std::exception_ptr failure) const noexcept {
    report_to_stderr(QStringLiteral("Playlist file"), failure);
    log_.write(QStringLiteral("PLAYLIST_MIRROR"),
               detail + QLatin1Char('\n') + full_diagnostic_text(failure));
}
