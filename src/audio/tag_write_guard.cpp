#include "audio/tag_write_guard.h"

#include "audio/id3v23_frame_patch.h"

#include <taglib/id3v2synchdata.h>
#include <taglib/tstring.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using TagLib::ByteVector;
using u64 = unsigned long long;

namespace {

[[noreturn]] void refuse(const std::string& why) {
    throw std::runtime_error(why);
}

unsigned char at(const ByteVector& d, u64 i) {
    return static_cast<unsigned char>(d[static_cast<unsigned int>(i)]);
}

u64 be32(const ByteVector& d, u64 i) {
    return (u64(at(d, i)) << 24) | (u64(at(d, i + 1)) << 16) | (u64(at(d, i + 2)) << 8) |
           u64(at(d, i + 3));
}

u64 be64(const ByteVector& d, u64 i) {
    return (be32(d, i) << 32) | be32(d, i + 4);
}

u64 le32(const ByteVector& d, u64 i) {
    return u64(at(d, i)) | (u64(at(d, i + 1)) << 8) | (u64(at(d, i + 2)) << 16) |
           (u64(at(d, i + 3)) << 24);
}

u64 synchsafe(const ByteVector& d, u64 i) {
    return (u64(at(d, i) & 0x7F) << 21) | (u64(at(d, i + 1) & 0x7F) << 14) |
           (u64(at(d, i + 2) & 0x7F) << 7) | u64(at(d, i + 3) & 0x7F);
}

bool same_bytes(const ByteVector& a, u64 a_at, const ByteVector& b, u64 b_at, u64 n) {
    return n == 0 || std::memcmp(a.data() + a_at, b.data() + b_at, n) == 0;
}

// Whether d holds text at i; compared in place, where ByteVector::containsAt would first copy
// text into a ByteVector of its own.
bool has_at(const ByteVector& d, u64 i, const char* text) {
    const size_t n = std::strlen(text);
    return i <= d.size() && n <= d.size() - i && std::memcmp(d.data() + i, text, n) == 0;
}

std::string name_at(const ByteVector& d, u64 i) {
    std::string name;
    for (u64 k = 0; k < 4; ++k) {
        const unsigned char c = at(d, i + k);
        name += (c >= 0x20 && c < 0x7F) ? char(c) : '?';
    }
    return name;
}

// ---- ID3v2 ----------------------------------------------------------------------------

constexpr u64 ID3_HEADER = 10;

struct Id3Tag {
    unsigned int major = 0;
    unsigned char flags = 0;
    u64 frames_end = 0; // end of the frame area (header + size)
    u64 end = 0;        // end of the whole tag, footer included
    u64 span_end = 0;   // end of the span a save replaces: the tag and any right behind it
    int duplicates = 0; // tags right behind the first
};

// The ID3v2 tag at the start of the file, checked against the file's length; absent when the
// file does not start with "ID3".
std::optional<Id3Tag> id3_at_start(const ByteVector& d) {
    if (d.size() < 3 || !d.startsWith("ID3")) {
        return std::nullopt;
    }
    if (d.size() < ID3_HEADER) {
        refuse("the file ends inside its ID3v2 header");
    }
    Id3Tag tag;
    tag.major = at(d, 3);
    tag.flags = at(d, 5);
    if (tag.major < 2 || tag.major > 4 || at(d, 4) == 0xFF) {
        refuse("unknown ID3v2 version");
    }
    for (u64 i = 6; i < 10; ++i) {
        if (at(d, i) & 0x80) {
            refuse("the ID3v2 tag size is not valid");
        }
    }
    tag.frames_end = ID3_HEADER + synchsafe(d, 6);
    // TagLib takes the footer flag at its word in every version, so the guard must too.
    tag.end = tag.frames_end + ((tag.flags & 0x10) ? ID3_HEADER : 0);
    tag.span_end = tag.end;
    if (tag.end > d.size()) {
        refuse("the ID3v2 tag claims " + std::to_string(tag.end) + " bytes but the file has " +
               std::to_string(d.size()));
    }
    // TagLib takes every ID3v2 header right behind the tag (as old taggers left duplicates) for
    // padding of the first tag and replaces the whole span when it saves: the span must fit.
    while (tag.span_end + ID3_HEADER <= d.size() && has_at(d, tag.span_end, "ID3")) {
        ++tag.duplicates;
        bool sized = true;
        for (u64 i = 6; i < 10; ++i) {
            sized = sized && (at(d, tag.span_end + i) & 0x80) == 0;
        }
        // Like TagLib: an invalid size counts as an empty tag, the footer flag only with a size.
        const u64 size = sized ? synchsafe(d, tag.span_end + 6) : 0;
        const bool footer = sized && (at(d, tag.span_end + 5) & 0x10) != 0;
        tag.span_end += ID3_HEADER + size + (footer ? ID3_HEADER : 0);
    }
    if (tag.span_end > d.size()) {
        refuse("the ID3v2 tag behind the first claims " + std::to_string(tag.span_end) +
               " bytes but the file has " + std::to_string(d.size()));
    }
    return tag;
}

// Every frame of the tag lies inside it. An unsynchronised v2.2/v2.3 tag is left to TagLib,
// which reads it only after undoing the unsynchronisation.
void check_id3_frames(const ByteVector& d, const Id3Tag& tag) {
    const bool unsync = (tag.flags & 0x80) != 0;
    if ((unsync && tag.major < 4) || (tag.major == 2 && (tag.flags & 0x40))) {
        return;
    }
    u64 pos = ID3_HEADER;
    if (tag.major >= 3 && (tag.flags & 0x40)) {
        if (pos + 4 > tag.frames_end) {
            refuse("the ID3v2 extended header runs past the end of its tag");
        }
        pos += tag.major == 3 ? 4 + be32(d, pos) : synchsafe(d, pos);
        if (pos > tag.frames_end) {
            refuse("the ID3v2 extended header runs past the end of its tag");
        }
    }
    const u64 header = tag.major == 2 ? 6 : 10;
    while (pos + header <= tag.frames_end && at(d, pos) != 0) {
        u64 size = 0;
        if (tag.major == 2) {
            size = (u64(at(d, pos + 3)) << 16) | (u64(at(d, pos + 4)) << 8) | u64(at(d, pos + 5));
        } else if (tag.major == 3) {
            size = be32(d, pos + 4);
        } else {
            // Some writers put plain sizes into v2.4 frames; either reading that fits will do.
            size = synchsafe(d, pos + 4);
            if (pos + header + size > tag.frames_end) {
                size = be32(d, pos + 4);
            }
        }
        if (pos + header + size > tag.frames_end) {
            refuse("an ID3v2 frame runs past the end of its tag");
        }
        pos += header + size;
    }
}

// ---- tags at the end of an MP3 ---------------------------------------------------------

constexpr u64 ID3V1_SIZE = 128;
constexpr u64 APE_FOOTER = 32;
constexpr u64 LYRICS3_MAX = 5100; // the most a Lyrics3 v1 tag may hold between its markers

struct ApeTag {
    u64 footer = 0;
    long long start = 0; // may lie before the file when the size is damaged
    u64 size = 0;        // header, items and footer
};

// The ID3v1 and APE tags as TagLib 1.13 finds them, which its save strips: an ID3v1 tag is
// "TAG" 128 bytes before the end (unless those bytes are the end of an APE footer), an APE tag
// ends right before it (or at the end) and reaches back as far as its footer says.
struct EndTags {
    std::optional<u64> id3v1;
    std::optional<ApeTag> ape;
};

EndTags end_tags(const ByteVector& d) {
    EndTags tags;
    const u64 n = d.size();
    if (n >= ID3V1_SIZE && has_at(d, unsigned(n - ID3V1_SIZE), "TAG") &&
        !(n >= ID3V1_SIZE + 3 && has_at(d, unsigned(n - ID3V1_SIZE - 3), "APETAGEX"))) {
        tags.id3v1 = n - ID3V1_SIZE;
    }
    const u64 end = tags.id3v1.value_or(n);
    if (end >= APE_FOOTER && has_at(d, unsigned(end - APE_FOOTER), "APETAGEX")) {
        ApeTag ape;
        ape.footer = end - APE_FOOTER;
        ape.size = le32(d, ape.footer + 12) + ((le32(d, ape.footer + 20) & 0x80000000u) ? 32 : 0);
        ape.start = static_cast<long long>(end) - static_cast<long long>(ape.size);
        tags.ape = ape;
    }
    return tags;
}

// Where a Lyrics3 tag ending at end begins, if one ends there: v2 names its size, v1 is found
// by its begin marker. The start may lie before the file when the size is damaged.
std::optional<long long> lyrics3_start(const ByteVector& d, u64 end) {
    if (end < 9) {
        return std::nullopt;
    }
    if (has_at(d, unsigned(end - 9), "LYRICS200")) {
        if (end < 15) {
            return std::nullopt;
        }
        u64 size = 0;
        for (u64 i = end - 15; i < end - 9; ++i) {
            const unsigned char c = at(d, i);
            if (c < '0' || c > '9') {
                return std::nullopt; // not a size: not a Lyrics3 tag
            }
            size = size * 10 + (c - '0');
        }
        return static_cast<long long>(end) - 15 - static_cast<long long>(size);
    }
    if (has_at(d, unsigned(end - 9), "LYRICSEND")) {
        const u64 from = end - 9 > LYRICS3_MAX + 11 ? end - 9 - LYRICS3_MAX - 11 : 0;
        const ByteVector begin("LYRICSBEGIN");
        for (u64 i = end - 9; i-- > from;) {
            if (i + begin.size() <= end - 9 && d.containsAt(begin, unsigned(i))) {
                return static_cast<long long>(i);
            }
        }
    }
    return std::nullopt;
}

// The save strips the ID3v1 and APE tags and rewrites the ID3v2 tag in place, computing its
// lengths from where it found each: a tag that starts inside the ID3v2 tag, overlaps another
// or claims more than the file has makes those lengths negative (TagLib then moves memory by
// a negative length). Lyrics3 tags are kept by the save, but are held to the same rules.
void check_end_tags(const ByteVector& d, u64 id3_end) {
    const EndTags tags = end_tags(d);
    const long long tag_end = static_cast<long long>(id3_end);
    if (tags.id3v1 && *tags.id3v1 < id3_end) {
        refuse("the ID3v1 tag starts inside the ID3v2 tag");
    }
    const u64 n = d.size();
    if (tags.id3v1 && has_at(d, unsigned(n - APE_FOOTER), "APETAGEX")) {
        refuse("the ID3v1 tag overlaps an APE tag");
    }
    u64 end = tags.id3v1.value_or(n);
    if (tags.ape) {
        if (tags.ape->size < APE_FOOTER) {
            refuse("the APE tag is smaller than its footer");
        }
        if (tags.ape->start < 0) {
            refuse("the APE tag claims more bytes than the file has");
        }
        if (tags.ape->start < tag_end) {
            refuse("the APE tag starts inside the ID3v2 tag");
        }
        if (lyrics3_start(d, end)) {
            refuse("a Lyrics3 tag overlaps the APE tag");
        }
        end = static_cast<u64>(tags.ape->start);
    }
    for (const u64 lyrics_end : {tags.id3v1.value_or(n), end}) {
        if (const std::optional<long long> start = lyrics3_start(d, lyrics_end)) {
            if (*start < 0) {
                refuse("the Lyrics3 tag claims more bytes than the file has");
            }
            if (*start < tag_end) {
                refuse("the Lyrics3 tag starts inside the ID3v2 tag");
            }
        }
    }
}

// Bytes at the end of an MP3 that the save may drop (ID3v1, APE): their lengths.
std::vector<u64> droppable_tails(const ByteVector& d, u64 audio_start) {
    std::vector<u64> tails = {0};
    const EndTags tags = end_tags(d);
    const u64 v1 = tags.id3v1 && *tags.id3v1 >= audio_start ? ID3V1_SIZE : 0;
    if (v1 > 0) {
        tails.push_back(v1);
    }
    if (tags.ape && tags.ape->start >= static_cast<long long>(audio_start)) {
        tails.push_back(tags.ape->size);
        tails.push_back(tags.ape->size + v1);
    }
    return tails;
}

// The five text frames of the saved ID3v2.3 tag, each present once and exactly as rendered.
void check_id3_values(const ByteVector& d, const Id3Tag& tag, const QString (&values)[5]) {
    static const char* const IDS[5] = {"TIT2", "TALB", "TPE1", "TCOM", "TCON"};
    std::array<int, 5> seen{};
    u64 pos = ID3_HEADER;
    while (pos + 10 <= tag.frames_end && at(d, pos) != 0) {
        const u64 end = pos + 10 + be32(d, pos + 4);
        if (end > tag.frames_end) {
            refuse("a saved ID3v2 frame runs past the end of its tag");
        }
        for (int i = 0; i < 5; ++i) {
            if (!has_at(d, static_cast<unsigned int>(pos), IDS[i])) {
                continue;
            }
            const TagLib::String value(values[i].toStdString(), TagLib::String::UTF8);
            const ByteVector want = render_id3v23_utf16_frame(IDS[i], value);
            if (++seen[i] > 1 || end - pos != want.size() ||
                !same_bytes(d, pos, want, 0, want.size())) {
                refuse(std::string("the saved ") + IDS[i] +
                       " frame does not hold the value written");
            }
        }
        pos = end;
    }
    for (int i = 0; i < 5; ++i) {
        if (seen[i] != 1) {
            refuse(std::string("the saved tag has no ") + IDS[i] + " frame");
        }
    }
}

void verify_mp3(const ByteVector& before, const ByteVector& after, const QString (&values)[5]) {
    const std::optional<Id3Tag> old_tag = id3_at_start(before);
    const std::optional<Id3Tag> new_tag = id3_at_start(after);
    if (!new_tag || new_tag->major != 3) {
        refuse("the saved file does not start with an ID3v2.3 tag");
    }
    check_id3_values(after, *new_tag, values);
    const u64 old_start = old_tag ? old_tag->span_end : 0;
    const u64 new_start = new_tag->end;
    const u64 old_audio = before.size() - old_start;
    const u64 new_audio = after.size() - new_start;
    if (new_audio > old_audio || !same_bytes(before, old_start, after, new_start, new_audio)) {
        refuse("the audio data would change");
    }
    const std::vector<u64> tails = droppable_tails(before, old_start);
    if (std::find(tails.begin(), tails.end(), old_audio - new_audio) == tails.end()) {
        refuse("the end of the audio data would be cut");
    }
}

// ---- MP4 ------------------------------------------------------------------------------

constexpr u64 MAX_ATOMS = 1000000;
constexpr int MAX_DEPTH = 24;

bool is_container(const ByteVector& d, u64 i) {
    // The atoms TagLib descends into when it reads or saves.
    static const char* const NAMES[] = {"moov", "udta", "mdia", "meta", "ilst", "stbl",
                                        "minf", "moof", "traf", "trak", "stsd"};
    for (const char* n : NAMES) {
        if (has_at(d, static_cast<unsigned int>(i), n)) {
            return true;
        }
    }
    return false;
}

struct Mp4Layout {
    std::vector<std::pair<u64, u64>> mdats; // payload [begin, end) of each top-level mdat
    std::vector<u64> offsets;               // chunk offsets and fragment base offsets, in order
    u64 atoms = 0;
};

void check_offset_table(const ByteVector& d, u64 body, u64 end, bool wide, Mp4Layout& out) {
    if (end - body < 8) {
        refuse("a chunk offset table is too short");
    }
    const u64 count = be32(d, body + 4);
    const u64 entry = wide ? 8 : 4;
    if (count > (end - body - 8) / entry) {
        refuse("a chunk offset table claims " + std::to_string(count) +
               " entries but has room for " + std::to_string((end - body - 8) / entry));
    }
    for (u64 k = 0; k < count; ++k) {
        const u64 p = body + 8 + k * entry;
        out.offsets.push_back(wide ? be64(d, p) : be32(d, p));
    }
}

void check_fragment_header(const ByteVector& d, u64 body, u64 end, Mp4Layout& out) {
    if (end - body < 8) {
        refuse("a track fragment header is too short");
    }
    if (be32(d, body) & 0x1) {
        if (end - body < 16) {
            refuse("a track fragment header is too short for its base offset");
        }
        out.offsets.push_back(be64(d, body + 8));
    }
}

void walk_atoms(const ByteVector& d, u64 begin, u64 end, int depth, bool top, bool items,
                Mp4Layout& out) {
    if (depth > MAX_DEPTH) {
        refuse("MP4 atoms nest too deep");
    }
    u64 pos = begin;
    while (pos < end) {
        const u64 left = end - pos;
        if (left < 8) {
            if (top) {
                break; // a few stray bytes at the end of the file; TagLib stops there too
            }
            refuse("an MP4 atom header runs past its parent");
        }
        u64 size = be32(d, pos);
        u64 header = 8;
        if (size == 1) {
            if (left < 16) {
                refuse("an MP4 atom header runs past its parent");
            }
            size = be64(d, pos + 8);
            header = 16;
        } else if (size == 0) {
            if (!top) {
                refuse("an MP4 atom inside another has no size");
            }
            size = left;
        }
        const std::string name = name_at(d, pos + 4);
        if (size < header) {
            refuse("the MP4 atom '" + name + "' is smaller than its header");
        }
        if (size > left) {
            refuse(top ? "the file ends inside the MP4 atom '" + name + "'"
                       : "the MP4 atom '" + name + "' runs past its parent");
        }
        if (++out.atoms > MAX_ATOMS) {
            refuse("the file holds too many MP4 atoms");
        }
        const u64 body = pos + header;
        const u64 atom_end = pos + size;
        if (top && name == "mdat") {
            out.mdats.emplace_back(body, atom_end);
        } else if (name == "stco" || name == "co64") {
            check_offset_table(d, body, atom_end, name == "co64", out);
        } else if (name == "tfhd") {
            check_fragment_header(d, body, atom_end, out);
        } else if (items) {
            // The metadata items of ilst hold their values in child atoms.
            walk_atoms(d, body, atom_end, depth + 1, false, false, out);
        } else if (is_container(d, pos + 4)) {
            u64 skip = 0;
            if (name == "meta") {
                // A full atom, unless (QuickTime style) its handler follows at once.
                skip = (atom_end - body >= 8 && has_at(d, unsigned(body + 4), "hdlr")) ? 0 : 4;
            } else if (name == "stsd") {
                skip = 8;
            }
            if (skip > atom_end - body) {
                refuse("the MP4 atom '" + name + "' is too short");
            }
            walk_atoms(d, body + skip, atom_end, depth + 1, false, name == "ilst", out);
        }
        pos = atom_end;
    }
}

Mp4Layout mp4_layout(const ByteVector& d) {
    Mp4Layout out;
    walk_atoms(d, 0, d.size(), 0, true, false, out);
    return out;
}

// Which mdat an offset points into, and where inside it.
std::optional<std::pair<size_t, u64>> locate(const Mp4Layout& layout, u64 offset) {
    for (size_t i = 0; i < layout.mdats.size(); ++i) {
        const auto [begin, end] = layout.mdats[i];
        if (offset >= begin && offset < end) {
            return std::make_pair(i, offset - begin);
        }
    }
    return std::nullopt;
}

void verify_mp4_audio(const ByteVector& before, const ByteVector& after) {
    const Mp4Layout old_layout = mp4_layout(before);
    Mp4Layout new_layout;
    try {
        new_layout = mp4_layout(after);
    } catch (const std::exception& e) {
        refuse(std::string("the saved file is damaged: ") + e.what());
    }
    if (old_layout.mdats.size() != new_layout.mdats.size()) {
        refuse("the audio data would change");
    }
    for (size_t i = 0; i < old_layout.mdats.size(); ++i) {
        const auto [ob, oe] = old_layout.mdats[i];
        const auto [nb, ne] = new_layout.mdats[i];
        if (oe - ob != ne - nb || !same_bytes(before, ob, after, nb, oe - ob)) {
            refuse("the audio data would change");
        }
    }
    if (old_layout.offsets.size() != new_layout.offsets.size()) {
        refuse("the sample offsets would change");
    }
    const u64 growth = after.size() - std::min<u64>(after.size(), before.size());
    for (size_t k = 0; k < old_layout.offsets.size(); ++k) {
        const u64 o = old_layout.offsets[k];
        const u64 n = new_layout.offsets[k];
        const auto old_place = locate(old_layout, o);
        const bool kept = old_place ? locate(new_layout, n) == old_place
                                    : (n == o || n == o + growth) && !locate(new_layout, n);
        if (!kept) {
            refuse("the sample offsets would no longer point at the same audio");
        }
    }
}

// What five values and the padding TagLib adds may cost; a save that grows the file more has
// gone wrong (a huge free atom taken as padding, a tag rendered twice).
u64 allowed_growth(const ByteVector& before, const QString (&values)[5], u64 old_tag) {
    u64 text = 0;
    for (const QString& v : values) {
        text += 2 * u64(v.toUtf8().size()) + 64;
    }
    // TagLib pads a grown tag by up to 1% of the file (at most 1 MiB); an ID3v2.4 tag saved as
    // v2.3 may turn its UTF-8 frames into UTF-16, at most doubling it.
    const u64 padding = std::min<u64>(before.size() / 100, 1 << 20);
    return text + old_tag + 4096 + padding;
}

} // namespace

void TagWriteGuard::check_id3v2(const ByteVector& data) {
    const std::optional<Id3Tag> tag = id3_at_start(data);
    if (tag) {
        check_id3_frames(data, *tag);
    }
    check_end_tags(data, tag ? tag->span_end : 0);
}

u64 TagWriteGuard::verify_id3v2(const ByteVector& before, const ByteVector& after,
                                const QString (&values)[5]) {
    verify_mp3(before, after, values);
    const std::optional<Id3Tag> tag = id3_at_start(before);
    return tag ? tag->span_end : 0;
}

void TagWriteGuard::check_mp4(const ByteVector& data) {
    mp4_layout(data);
}

u64 TagWriteGuard::verify_mp4(const ByteVector& before, const ByteVector& after,
                              const QString (&)[5]) {
    verify_mp4_audio(before, after);
    return 0;
}

void TagWriteGuard::check_before_save(const TagFormat* format, const ByteVector& data) {
    if (!format || !format->check_before_save) {
        refuse("no checks for this tag format");
    }
    format->check_before_save(data);
}

void TagWriteGuard::verify_saved(const TagFormat* format, const ByteVector& before,
                                 const ByteVector& after, const QString (&values)[5]) {
    if (!format || !format->verify_saved) {
        refuse("no checks for this tag format");
    }
    const u64 old_tag = format->verify_saved(before, after, values);
    if (after.size() > before.size() &&
        u64(after.size() - before.size()) > allowed_growth(before, values, old_tag)) {
        refuse("the file would grow by " + std::to_string(after.size() - before.size()) + " bytes");
    }
}
