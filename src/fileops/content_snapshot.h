#pragma once

#include "fileops/content_patch.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

class QFile;

// What an undo needs of a file's content before a tag write, without holding the file: the
// bytes of the parts a tag write rewrites (the tags at either end, an MP4's boxes around its
// media data, with a margin on both ends) and a hash of each block of the rest. After the
// write the rest is found again in the new file, where a tag that grew or shrank moved it,
// and the patch between the versions is made from the kept parts and the new file's ends.
class ContentSnapshot {
public:
    // Bytes kept on either end beyond the tags, and the size of a hashed block; a file of up
    // to twice the margin is kept whole.
    struct Limits {
        qint64 margin = 1024 * 1024;
        qint64 block = 1024 * 1024;
    };

    // Nothing when the file cannot be read or its ends hold more than max_kept bytes.
    static std::optional<ContentSnapshot> of(const QString& path, qint64 max_kept, Limits limits);
    static std::optional<ContentSnapshot> of(const QString& path, qint64 max_kept) {
        return of(path, max_kept, Limits());
    }

    // The patch from the kept content to the file at path now; nothing when the file cannot
    // be read, its ends hold more than max_kept bytes, or the rest did not stay as it was
    // (then only a copy of the whole file could take the change back).
    std::optional<ContentPatch> patch_to(const QString& path, qint64 max_kept) const;

    // The bytes held in memory.
    qint64 kept_bytes() const;

private:
    qint64 size_ = 0;
    qint64 audio_start_ = 0; // where the structure put the audio
    QByteArray head_;        // the first bytes
    QByteArray tail_;        // the last bytes, after the hashed blocks
    std::vector<QByteArray> blocks_;
    qint64 block_ = 0;

    qint64 rest_length() const { return size_ - head_.size() - tail_.size(); }
    bool rest_at(QFile& file, qint64 at) const;
};
