#pragma once

#include <QByteArray>
#include <QCborMap>

// The difference between two versions of a file as one changed span: both share their first
// `prefix` and last `suffix` bytes, and between them side 0 holds mid[0] and side 1 mid[1].
// A tag rewrite changes only the tag, so the span is small while the audio is shared; either
// version is made exactly from the other.
struct ContentPatch {
    qint64 prefix = 0;
    qint64 suffix = 0;
    QByteArray mid[2];

    static ContentPatch between(const QByteArray& side0, const QByteArray& side1);

    // The bytes of side `to`, made from the bytes of the other side; empty with ok false
    // when from_bytes does not have that other side's length.
    QByteArray apply(const QByteArray& from_bytes, int to, bool* ok) const;

    QCborMap to_cbor() const;
    static ContentPatch from_cbor(const QCborMap& map);
};
