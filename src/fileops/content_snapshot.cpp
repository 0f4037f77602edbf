/*
 * Reads a file once, keeping its two ends as bytes and the stretch between them as SHA-1 hashes of
 * blocks. Later it looks for that stretch at a few likely offsets in the newer file and builds the
 * patch from the ends around it. Head, blocks and tail cover the file with no gap or overlap, and
 * both the search and the patch offsets depend on this. A read that comes up short gives nothing,
 * not a partial result.
 */
#include "fileops/content_snapshot.h"

#include "audio/tag_spans.h"

#include <QCryptographicHash>
#include <QFile>
#include <algorithm>

namespace {

QByteArray block_hash(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
}

std::optional<QByteArray> read_at(QFile& file, qint64 at, qint64 n) {
    if (!file.seek(at)) {
        return std::nullopt;
    }
    QByteArray out = file.read(n);
    if (out.size() != n) {
        return std::nullopt;
    }
    return out;
}

} // namespace

std::optional<ContentSnapshot> ContentSnapshot::of(const QString& path, qint64 max_kept,
                                                   Limits limits) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    ContentSnapshot s;
    s.size_ = file.size();
    // The hashing loop steps by this size, so 0 would keep it from ever ending.
    s.block_ = std::max<qint64>(limits.block, 1);
    const TagSpans spans = TagSpans::of(file);
    s.audio_start_ = spans.audio_start;
    // The head is cut to the file size and the tail to what the head leaves, so they never
    // overlap. With a margin of 100 and small tags, a file of 150 bytes gets a head of 100, a tail
    // of 50 and no blocks.
    const qint64 head = std::min(std::max(spans.audio_start, limits.margin), s.size_);
    const qint64 tail =
        std::min(std::max(s.size_ - spans.audio_end, limits.margin), s.size_ - head);
    if (head + tail > max_kept) {
        return std::nullopt;
    }
    const std::optional<QByteArray> head_bytes = read_at(file, 0, head);
    if (!head_bytes) {
        return std::nullopt;
    }
    s.head_ = *head_bytes;
    QByteArray buffer;
    // No seek is needed, as reading exactly the head left the position here. The last block may be
    // short: 250 bytes in blocks of 100 give 100, 100 and 50.
    for (qint64 at = head; at < s.size_ - tail; at += s.block_) {
        buffer.resize(std::min(s.block_, s.size_ - tail - at));
        if (file.read(buffer.data(), buffer.size()) != buffer.size()) {
            return std::nullopt;
        }
        s.blocks_.push_back(block_hash(buffer));
    }
    const std::optional<QByteArray> tail_bytes = read_at(file, s.size_ - tail, tail);
    if (!tail_bytes) {
        return std::nullopt;
    }
    s.tail_ = *tail_bytes;
    return s;
}

bool ContentSnapshot::rest_at(QFile& file, qint64 at) const {
    if (at < 0 || at + rest_length() > file.size() || !file.seek(at)) {
        return false;
    }
    QByteArray buffer;
    qint64 left = rest_length();
    // Cuts the stretch as the snapshot did, so the hashes line up, and stops at the first block
    // that differs.
    for (const QByteArray& expected : blocks_) {
        buffer.resize(std::min(block_, left));
        if (file.read(buffer.data(), buffer.size()) != buffer.size() ||
            block_hash(buffer) != expected) {
            return false;
        }
        left -= buffer.size();
    }
    return true;
}

std::optional<ContentPatch> ContentSnapshot::patch_to(const QString& path, qint64 max_kept) const {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const qint64 size = file.size();
    // Where the rest may have gone: moved by as much as the tag at the start changed, by as
    // much as the whole file did (only the start changed), or not at all (only the end).
    const qint64 start = head_.size();
    std::vector<qint64> shifts = {TagSpans::of(file).audio_start - audio_start_, size - size_, 0};
    for (std::size_t i = 0; i < shifts.size(); ++i) {
        const qint64 shift = shifts[i];
        // Looks only among the entries before this one, so equal shifts are tried once: {50, 50,
        // 0} hashes the file at 50 and then at 0.
        if (std::find(shifts.begin(), shifts.begin() + static_cast<std::ptrdiff_t>(i), shift) !=
            shifts.begin() + static_cast<std::ptrdiff_t>(i)) {
            continue;
        }
        const qint64 rest_from = start + shift;
        const qint64 rest_to = rest_from + rest_length();
        // The cheap range and size tests come before the hashing. If 1000 bytes with ends of 100
        // each grew by 50 at the start, the rest lies at 150 to 950 and the new ends hold 150 +
        // 100 bytes.
        if (rest_from < 0 || rest_to > size || rest_from + (size - rest_to) > max_kept ||
            !rest_at(file, rest_from)) {
            continue;
        }
        const std::optional<QByteArray> head = read_at(file, 0, rest_from);
        const std::optional<QByteArray> tail = read_at(file, rest_to, size - rest_to);
        if (!head || !tail) {
            return std::nullopt;
        }
        ContentPatch patch;
        patch.size[0] = size_;
        patch.size[1] = size;
        // The head goes in before the tail because hunks must be added in file order.
        patch.add_between(0, head_, 0, *head);
        patch.add_between(size_ - tail_.size(), tail_, rest_to, *tail);
        return patch;
    }
    return std::nullopt;
}

qint64 ContentSnapshot::kept_bytes() const {
    qint64 kept = head_.size() + tail_.size();
    for (const QByteArray& hash : blocks_) {
        kept += hash.size();
    }
    return kept;
}
