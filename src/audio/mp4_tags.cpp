/*
 * Reads and writes the title, album, artist, composer and genre of an MP4 file through TagLib, and
 * reads its numbers, length, cover and freeform texts. Each function in the table at the end opens
 * its own MP4::File on the stream or bytes it is given, so no state passes between calls; texts()
 * and numbers() take an already open file, so one parse serves both. Writing works on a stream in
 * memory and hands back new bytes.
 */
#include "audio/tag_format.h"

#include "audio/tag_write_guard.h"
#include "audio/taglib_text.h"

#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/tbytevectorstream.h>

#include <algorithm>
#include <stdexcept>

using namespace TagLib;

namespace {

// The octal escape \251 is the single byte 0xA9 that begins these atom names. An octal escape ends
// after three digits, whereas a hex one would swallow the "a" and "b" of "alb" as further digits.
const String MP4_TITLE("\251nam");
const String MP4_ALBUM("\251alb");
const String MP4_ARTIST("\251ART");
const String MP4_COMPOSER("\251wrt");
const String MP4_GENRE("\251gen");
// The freeform items other programs keep their own texts in (ReplayGain among them).
const char* const ITUNES_PREFIX = "----:com.apple.iTunes:";

qint64 mp4_ms(MP4::File& file) {
    const MP4::Properties* props = file.isValid() ? file.audioProperties() : nullptr;
    return props ? std::max(0, props->lengthInMilliseconds()) : 0;
}

TagSet texts(MP4::File& file) {
    TagSet tags;
    const MP4::Tag* tag = file.isValid() ? file.tag() : nullptr;
    if (!tag) {
        return tags;
    }
    // Gives the first string of an item; a missing item and one without strings both give a null
    // QString.
    const auto value = [tag](const String& key) {
        if (!tag->contains(key)) {
            return QString();
        }
        const StringList values = tag->item(key).toStringList();
        return values.isEmpty() ? QString() : to_q(values.front());
    };
    tags.title = value(MP4_TITLE);
    tags.album = value(MP4_ALBUM);
    tags.artist = value(MP4_ARTIST);
    tags.composer = value(MP4_COMPOSER);
    tags.genre = value(MP4_GENRE);
    return tags;
}

TrackNumbers numbers(MP4::File& file) {
    TrackNumbers out;
    const MP4::Tag* tag = file.isValid() ? file.tag() : nullptr;
    if (!tag) {
        return out;
    }
    // These items hold a pair, number and total: 3 of 12 gives 3. A missing item or a negative
    // number gives 0.
    const auto first_of_pair = [tag](const char* key) {
        const String name(key);
        return tag->contains(name) ? std::max(0, tag->item(name).toIntPair().first) : 0;
    };
    out.track = first_of_pair("trkn");
    out.disc = first_of_pair("disk");
    const String day("\251day");
    if (tag->contains(day)) {
        const StringList values = tag->item(day).toStringList();
        out.year = values.isEmpty() ? 0 : TrackNumbers::leading_number(to_q(values.front()));
    }
    return out;
}

TagFormat::Fields read(IOStream* stream, bool length) {
    // The length only from a structure TagLib accepts; otherwise the caller's probe decides.
    if (length && MP4::File::isSupported(stream)) {
        MP4::File file(stream, true);
        return {texts(file), numbers(file), mp4_ms(file)};
    }
    // Opened without audio properties, so the length is reported as absent, not as 0.
    MP4::File file(stream, false);
    return {texts(file), numbers(file), std::nullopt};
}

TagSet read_back(IOStream* stream, const QString (&)[5]) {
    MP4::File file(stream, false);
    return texts(file);
}

// The values come in the order title, album, artist, composer, genre.
ByteVector with_tags(const ByteVector& data, const QString (&values)[5]) {
    const QString& composer = values[3];
    const QString& genre = values[4];
    ByteVectorStream stream(data);
    {
        MP4::File file(&stream, false);
        MP4::Tag* tag = file.isValid() ? file.tag() : nullptr;
        if (!tag) {
            throw std::runtime_error("TagLib cannot read the MP4 structure");
        }
        const auto one = [](const QString& v) { return MP4::Item(StringList(to_t(v))); };
        tag->setItem(MP4_TITLE, one(values[0]));
        tag->setItem(MP4_ALBUM, one(values[1]));
        tag->setItem(MP4_ARTIST, one(values[2]));
        // An empty composer removes the item, while an empty title, album or artist is still
        // written as one empty string.
        if (!composer.isEmpty()) {
            tag->setItem(MP4_COMPOSER, one(composer));
        } else if (tag->contains(MP4_COMPOSER)) {
            tag->removeItem(MP4_COMPOSER);
        }
        // An empty genre keeps the item, with no value.
        tag->setItem(MP4_GENRE, genre.isEmpty() ? MP4::Item(StringList()) : one(genre));
        if (!file.save()) {
            throw std::runtime_error("TagLib could not save the MP4 metadata");
        }
    }
    // Taken after the inner block, when the MP4::File that wrote to the stream is gone.
    return *stream.data();
}

// covr: the first picture within the size cap. The atom walk bounds the tag itself.
QByteArray picture(IOStream* stream, qsizetype max_picture, qint64) {
    MP4::File file(stream, false);
    MP4::Tag* tag = file.isValid() ? file.tag() : nullptr;
    if (!tag || !tag->contains("covr")) {
        return QByteArray();
    }
    const MP4::CoverArtList covers = tag->item("covr").toCoverArtList();
    // An empty or oversized cover is passed over and the next one tried. The returned array owns a
    // copy, so it outlives the TagLib objects.
    for (const MP4::CoverArt& cover : covers) {
        const ByteVector data = cover.data();
        if (!data.isEmpty() && qint64(data.size()) <= max_picture) {
            return QByteArray(data.data(), static_cast<qsizetype>(data.size()));
        }
    }
    return QByteArray();
}

// Freeform iTunes items, by the name after the prefix.
void user_texts(IOStream* stream, const TagFormat::UserText& take) {
    MP4::File file(stream, false);
    if (!file.isValid() || !file.tag()) {
        return;
    }
    const QString prefix = QString::fromLatin1(ITUNES_PREFIX);
    const MP4::ItemMap items = file.tag()->itemMap();
    for (auto it = items.begin(); it != items.end(); ++it) {
        const QString key = to_q(it->first);
        const StringList values = it->second.toStringList();
        // The prefix matches in any case, but the name keeps its own: "----:com.apple.iTunes:Mood"
        // is handed on as "Mood". Items without strings are skipped, and of several strings the
        // first counts.
        if (key.startsWith(prefix, Qt::CaseInsensitive) && !values.isEmpty()) {
            take(key.mid(prefix.size()), to_q(values.front()));
        }
    }
}

} // namespace

const TagFormat& TagFormats::mp4() {
    // Filled by position, so the order here must follow the members of TagFormat. It is built on
    // the first call and shared from then on.
    static const TagFormat format{
        read,    read_back, with_tags, TagWriteGuard::check_mp4, TagWriteGuard::verify_mp4,
        picture, user_texts};
    return format;
}
