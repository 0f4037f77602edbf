/*
 * Describes how two versions of a file differ as a list of hunks, and turns either version into
 * the other by streaming. Index 0 and index 1 stand for the two versions throughout: each hunk has
 * an offset and the differing bytes for both sides. Hunks come from comparing pairs of windows or
 * from a CBOR map, and the same list serves both directions. Writing walks the source once from
 * the start, so the hunks must be in ascending order and must not overlap.
 */
#include "fileops/content_patch.h"

#include <QCborArray>
#include <QCborValue>
#include <QIODevice>
#include <algorithm>

namespace {

constexpr qint64 PIECE = 1024 * 1024;

const QString SIZE = QStringLiteral("size");
const QString HUNKS = QStringLiteral("hunks");
const QString AT = QStringLiteral("at");
const QString MID = QStringLiteral("mid");

// A device may return fewer bytes than asked, so this reads on until n is reached; an end or error
// before that fails.
bool read_exactly(QIODevice& from, char* into, qint64 n) {
    while (n > 0) {
        const qint64 got = from.read(into, n);
        if (got <= 0) {
            return false;
        }
        into += got;
        n -= got;
    }
    return true;
}

// Copies the next n bytes of from into out.
bool copy_bytes(QIODevice& from, QIODevice& out, qint64 n, QByteArray& buffer) {
    while (n > 0) {
        const qint64 piece = std::min(n, PIECE);
        buffer.resize(piece);
        if (!read_exactly(from, buffer.data(), piece) ||
            out.write(buffer.constData(), piece) != piece) {
            return false;
        }
        n -= piece;
    }
    return true;
}

// The next expected.size() bytes of from are expected.
bool next_bytes_are(QIODevice& from, const QByteArray& expected, QByteArray& buffer) {
    buffer.resize(expected.size());
    return read_exactly(from, buffer.data(), expected.size()) && buffer == expected;
}

} // namespace

// With both windows at offset 100, "abcXdef" against "abcYYdef" has a prefix of 3 and a suffix of
// 3, giving one hunk at 103 with "X" and "YY". Equal windows add nothing. The sizes are not
// touched here.
void ContentPatch::add_between(qint64 at0, const QByteArray& window0, qint64 at1,
                               const QByteArray& window1) {
    const qint64 shorter = std::min(window0.size(), window1.size());
    const char* a = window0.constData();
    const char* b = window1.constData();
    qint64 prefix = 0;
    while (prefix < shorter && a[prefix] == b[prefix]) {
        ++prefix;
    }
    if (prefix == window0.size() && prefix == window1.size()) {
        return;
    }
    // The suffix never overlaps the prefix on either side.
    const qint64 room = shorter - prefix;
    // For "aa" against "aaa" the prefix takes 2 and leaves no room, so the hunk holds an empty
    // text and "a".
    qint64 suffix = 0;
    while (suffix < room && a[window0.size() - 1 - suffix] == b[window1.size() - 1 - suffix]) {
        ++suffix;
    }
    Hunk h;
    h.at[0] = at0 + prefix;
    h.at[1] = at1 + prefix;
    h.mid[0] = window0.mid(prefix, window0.size() - prefix - suffix);
    h.mid[1] = window1.mid(prefix, window1.size() - prefix - suffix);
    hunks.push_back(std::move(h));
}

// Compares the size and the hunks' bytes only; what lies between hunks is not looked at.
bool ContentPatch::holds_side(QIODevice& file, int side) const {
    if (file.size() != size[side]) {
        return false;
    }
    QByteArray buffer;
    for (const Hunk& h : hunks) {
        if (!file.seek(h.at[side]) || !next_bytes_are(file, h.mid[side], buffer)) {
            return false;
        }
    }
    return true;
}

// Each hunk's old bytes are checked just before their replacement is written, so on false out may
// already hold part of the result.
bool ContentPatch::write_side(QIODevice& from, QIODevice& out, int to) const {
    const int s = 1 - to;
    if (from.size() != size[s] || !from.seek(0)) {
        return false;
    }
    QByteArray buffer;
    qint64 at = 0;
    for (const Hunk& h : hunks) {
        // A hunk starting before the last one ended is refused here, as copy_bytes takes a
        // negative count for nothing to do.
        if (h.at[s] < at || !copy_bytes(from, out, h.at[s] - at, buffer) ||
            !next_bytes_are(from, h.mid[s], buffer) || out.write(h.mid[to]) != h.mid[to].size()) {
            return false;
        }
        at = h.at[s] + h.mid[s].size();
    }
    return at <= size[s] && copy_bytes(from, out, size[s] - at, buffer);
}

QCborMap ContentPatch::to_cbor() const {
    QCborArray list;
    for (const Hunk& h : hunks) {
        list.append(
            QCborMap{{AT, QCborArray{h.at[0], h.at[1]}}, {MID, QCborArray{h.mid[0], h.mid[1]}}});
    }
    return QCborMap{{SIZE, QCborArray{size[0], size[1]}}, {HUNKS, list}};
}

ContentPatch ContentPatch::from_cbor(const QCborMap& map) {
    ContentPatch p;
    // Without a hunk list the sizes are derived: prefix 10, suffix 5 and middles of 3 and 4 bytes
    // give 18 and 19.
    if (!map.contains(HUNKS)) {
        // One span between a shared prefix and suffix.
        const qint64 prefix = map.value(QStringLiteral("prefix")).toInteger();
        const qint64 suffix = map.value(QStringLiteral("suffix")).toInteger();
        const QCborArray mids = map.value(MID).toArray();
        Hunk h;
        h.at[0] = h.at[1] = prefix;
        for (int side = 0; side < 2; ++side) {
            h.mid[side] = mids.at(side).toByteArray();
            p.size[side] = prefix + h.mid[side].size() + suffix;
        }
        p.hunks.push_back(std::move(h));
        return p;
    }
    // Missing or mistyped values read as 0 or empty rather than failing.
    const QCborArray sizes = map.value(SIZE).toArray();
    p.size[0] = sizes.at(0).toInteger();
    p.size[1] = sizes.at(1).toInteger();
    for (const QCborValue& v : map.value(HUNKS).toArray()) {
        const QCborMap m = v.toMap();
        const QCborArray at = m.value(AT).toArray();
        const QCborArray mids = m.value(MID).toArray();
        Hunk h;
        for (int side = 0; side < 2; ++side) {
            h.at[side] = at.at(side).toInteger();
            h.mid[side] = mids.at(side).toByteArray();
        }
        p.hunks.push_back(std::move(h));
    }
    return p;
}
