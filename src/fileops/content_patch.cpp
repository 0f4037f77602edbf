#include "fileops/content_patch.h"

#include <QCborArray>
#include <QCborValue>
#include <algorithm>

ContentPatch ContentPatch::between(const QByteArray& side0, const QByteArray& side1) {
    ContentPatch p;
    const qint64 shorter = std::min(side0.size(), side1.size());
    const char* a = side0.constData();
    const char* b = side1.constData();
    while (p.prefix < shorter && a[p.prefix] == b[p.prefix]) {
        ++p.prefix;
    }
    // The suffix never overlaps the prefix on either side.
    const qint64 room = shorter - p.prefix;
    while (p.suffix < room && a[side0.size() - 1 - p.suffix] == b[side1.size() - 1 - p.suffix]) {
        ++p.suffix;
    }
    p.mid[0] = side0.mid(p.prefix, side0.size() - p.prefix - p.suffix);
    p.mid[1] = side1.mid(p.prefix, side1.size() - p.prefix - p.suffix);
    return p;
}

QByteArray ContentPatch::apply(const QByteArray& from_bytes, int to, bool* ok) const {
    const QByteArray& from_mid = mid[1 - to];
    if (from_bytes.size() != prefix + from_mid.size() + suffix) {
        *ok = false;
        return QByteArray();
    }
    *ok = true;
    return from_bytes.left(prefix) + mid[to] + from_bytes.right(suffix);
}

QCborMap ContentPatch::to_cbor() const {
    return QCborMap{{QStringLiteral("prefix"), prefix},
                    {QStringLiteral("suffix"), suffix},
                    {QStringLiteral("mid"), QCborArray{mid[0], mid[1]}}};
}

ContentPatch ContentPatch::from_cbor(const QCborMap& map) {
    ContentPatch p;
    p.prefix = map.value(QStringLiteral("prefix")).toInteger();
    p.suffix = map.value(QStringLiteral("suffix")).toInteger();
    const QCborArray mids = map.value(QStringLiteral("mid")).toArray();
    p.mid[0] = mids.at(0).toByteArray();
    p.mid[1] = mids.at(1).toByteArray();
    return p;
}
