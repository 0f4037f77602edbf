#pragma once

#include <QByteArray>
#include <QCborMap>
#include <vector>

class QIODevice;

// The difference between two versions of a file as changed spans (hunks) in order: hunk k
// holds mid[0] at at[0] on side 0 and mid[1] at at[1] on side 1, and the bytes between hunks
// and after the last one are shared, shifted by what the hunks before them added. A tag
// rewrite changes the tag at the start, the tags at the end or the MP4 metadata, so the
// spans are small while the audio is shared; either version is made exactly from the other.
struct ContentPatch {
    struct Hunk {
        qint64 at[2] = {0, 0};
        QByteArray mid[2];
    };

    qint64 size[2] = {0, 0};
    std::vector<Hunk> hunks;

    // Adds the hunk that tells window0 (at at0 on side 0) from window1 (at at1 on side 1), if
    // they differ; the windows lie after every hunk added before and are shared around it.
    void add_between(qint64 at0, const QByteArray& window0, qint64 at1, const QByteArray& window1);

    // The file (open for reading) has the length and the span bytes of side `side`.
    bool holds_side(QIODevice& file, int side) const;

    // Writes side `to` into out, made from `from` (open for reading), which holds the other
    // side; false when from does not hold it or a read or write fails. Reads and writes in
    // pieces, so only the spans are ever held whole.
    bool write_side(QIODevice& from, QIODevice& out, int to) const;

    QCborMap to_cbor() const;
    // Reads this form and the earlier one of a single span (prefix, suffix, mid).
    static ContentPatch from_cbor(const QCborMap& map);
};
