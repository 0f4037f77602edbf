#pragma once

#include <taglib/tbytevector.h>
#include <taglib/tstring.h>

// TagLib 1.13 rebuilds TCON as a Latin-1 frame when it renders ID3v2.3 (and wraps numeric
// genres in parentheses). This puts the frame back as written: text encoding 1 (UTF-16 with
// byte-order mark) holding exactly one value.
//
// file: the whole file, holding at tag_offset the ID3v2.3 tag TagLib has just rendered. The
// frame `id` is replaced (or added when absent); the other frames and everything around the
// tag stay byte for byte. Throws std::runtime_error when the tag is not what TagLib renders.
void replace_id3v23_text_frame(TagLib::ByteVector& file, unsigned int tag_offset,
                               const TagLib::ByteVector& id, const TagLib::String& value);

// The bytes of one ID3v2.3 text frame in encoding 1 holding value.
TagLib::ByteVector render_id3v23_utf16_frame(const TagLib::ByteVector& id,
                                             const TagLib::String& value);
