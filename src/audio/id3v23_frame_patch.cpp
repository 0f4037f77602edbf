#include "audio/id3v23_frame_patch.h"

#include <taglib/id3v2synchdata.h>

#include <stdexcept>

using TagLib::ByteVector;

namespace {

constexpr unsigned int HEADER_SIZE = 10;
constexpr unsigned int FRAME_HEADER_SIZE = 10;
constexpr unsigned int NEW_PADDING = 1024;

} // namespace

ByteVector render_id3v23_utf16_frame(const ByteVector& id, const TagLib::String& value) {
    ByteVector body;
    body.append(char(1));
    // UTF16 gives the byte-order mark followed by the text, without a terminator.
    body.append(value.data(TagLib::String::UTF16));
    ByteVector frame(id);
    frame.append(ByteVector::fromUInt(body.size(), true));
    frame.append(ByteVector(2, '\0'));
    frame.append(body);
    return frame;
}

void replace_id3v23_text_frame(ByteVector& file, unsigned int tag_offset, const ByteVector& id,
                               const TagLib::String& value) {
    const unsigned long long start = tag_offset;
    if (start + HEADER_SIZE > file.size() || !file.containsAt("ID3", tag_offset) ||
        file[tag_offset + 3] != 3) {
        throw std::runtime_error("the saved tag is not ID3v2.3");
    }
    const unsigned int tag_size = TagLib::ID3v2::SynchData::toUInt(file.mid(tag_offset + 6, 4));
    if (start + HEADER_SIZE + tag_size > file.size()) {
        throw std::runtime_error("the saved tag is longer than the file");
    }
    const unsigned int frames_start = tag_offset + HEADER_SIZE;
    const unsigned int tag_end = frames_start + tag_size;
    // TagLib renders neither an extended header nor unsynchronised frames, so the frames
    // start right after the header and end at the first zero byte of the padding.
    unsigned int pos = frames_start;
    unsigned int old_start = 0;
    unsigned int old_end = 0;
    while (pos + FRAME_HEADER_SIZE <= tag_end && file[pos] != 0) {
        const unsigned long long end =
            static_cast<unsigned long long>(pos) + FRAME_HEADER_SIZE + file.toUInt(pos + 4, true);
        if (end > tag_end) {
            throw std::runtime_error("a saved frame runs past the end of the tag");
        }
        if (old_end == 0 && file.containsAt(id, pos)) {
            old_start = pos;
            old_end = static_cast<unsigned int>(end);
        }
        pos = static_cast<unsigned int>(end);
    }
    const unsigned int frames_end = pos;

    ByteVector frames;
    if (old_end != 0) {
        frames = file.mid(frames_start, old_start - frames_start) +
                 file.mid(old_end, frames_end - old_end);
    } else {
        frames = file.mid(frames_start, frames_end - frames_start);
    }
    frames.append(render_id3v23_utf16_frame(id, value));

    // Keep the tag's size when the frames still fit, so the audio does not move.
    const unsigned int new_size =
        frames.size() <= tag_size ? tag_size : frames.size() + NEW_PADDING;
    ByteVector tag("ID3");
    tag.append(char(3));
    tag.append(char(0));
    tag.append(char(0)); // no unsynchronisation, extended header or experimental flag
    tag.append(TagLib::ID3v2::SynchData::fromUInt(new_size));
    tag.append(frames);
    tag.resize(HEADER_SIZE + new_size, '\0');
    file = file.mid(0, tag_offset) + tag + file.mid(tag_end);
}
