#pragma once

#include "audio/tag_format.h"

#include <QString>

#include <taglib/tbytevector.h>

// TagLib 1.13 trusts the sizes it reads from a file when it saves: a tag or atom that claims
// more bytes than it has ends in a heap overrun, a runaway allocation or a silently damaged
// file. The guard checks what TagLib will rely on before it saves, and checks the saved bytes
// against the original before they are written anywhere. Both throw std::runtime_error with a
// short reason; the caller turns it into HopelessCorrupt.
class TagWriteGuard {
public:
    // The structure TagLib will walk: an ID3v2 tag and its frames inside the file (with any
    // ID3v2 tags right behind it, which TagLib replaces with it), the tags
    // at the end of an MP3 (ID3v1, APE, Lyrics3) after the ID3v2 tag, inside the file and
    // apart from each other; every MP4 atom inside its parent, chunk offset tables that fit
    // their atom. A format the guard does not know is refused.
    static void check_before_save(const TagFormat* format, const TagLib::ByteVector& data);

    // The saved bytes hold exactly the five values (title, album, artist, composer, genre),
    // the audio is byte for byte what it was (MP3 frames; MP4 mdat payload, with every chunk
    // offset pointing at the same audio byte) and the file grew no more than the tag needs.
    static void verify_saved(const TagFormat* format, const TagLib::ByteVector& before,
                             const TagLib::ByteVector& after, const QString (&values)[5]);

    // Each format's own checks, which its TagFormat names. The verify_ checks give the size
    // of the original's tag.
    static void check_id3v2(const TagLib::ByteVector& data);
    static unsigned long long verify_id3v2(const TagLib::ByteVector& before,
                                           const TagLib::ByteVector& after,
                                           const QString (&values)[5]);
    static void check_mp4(const TagLib::ByteVector& data);
    static unsigned long long verify_mp4(const TagLib::ByteVector& before,
                                         const TagLib::ByteVector& after,
                                         const QString (&values)[5]);
};
