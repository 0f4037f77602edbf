#pragma once

#include <QString>
#include <QStringList>

#include <QtGlobal>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace TagLib {
class ByteVector;
class IOStream;
} // namespace TagLib

class QIODevice;
struct TagFormat;
struct TagSpans;

// Where a file's audio data lies: [start, end) in bytes.
struct AudioSpan {
    qint64 start = 0;
    qint64 end = 0;
};

// One kind of audio file Bramble lists, reads and tags: the names it goes by, how its bytes
// give it away, which tag format carries the library's fields, where its audio lies and how it
// plays without gaps. Every question "is this an audio file, and of which kind" is answered by
// FileKinds, so no other file knows a kind's extension or signature.
struct FileKind {
    // What TagIO::sniff_kind reports, and the name a message gives the kind.
    QString id{};
    // Lower case, without the dot; the first is the one a new file would get.
    QStringList extensions{};
    // How the five texts, the numbers, the picture and ReplayGain are read, and how a tag
    // write is made and checked; null for a kind that is played but never tagged.
    const TagFormat* tags = nullptr;
    // A box-structured container, whose payload may hold bytes that look like any kind's
    // frames: its structure is asked before the others'.
    bool container = false;
    // A signature in the first bytes that settles the kind on its own; may be null.
    bool (*signature)(const TagLib::ByteVector& head) = nullptr;
    // A frame sync in the first bytes that names the kind when no signature did; may be null.
    bool (*frame_sync)(const TagLib::ByteVector& head) = nullptr;
    // TagLib's own check of the structure, for a file whose first bytes said nothing; may be
    // null.
    bool (*structure)(TagLib::IOStream* stream) = nullptr;
    // The start of the message of a failed tag write.
    const char* write_failure = "tag write failed";
    // The audio data the audio identity hashes (AudioIdentity): tags and metadata left out,
    // so that retagging keeps it. Nothing when the file holds none. Its definition must not
    // change once identities are stored.
    std::optional<AudioSpan> (*audio_data)(TagLib::IOStream& stream, qint64 size) = nullptr;
    // Where the audio lies between the parts a tag write rewrites (TagSpans), for telling a
    // change of tags from a change of audio; null: as a tagged stream.
    TagSpans (*tag_spans)(QIODevice& file) = nullptr;
    // Gapless play: the encoder's delay and padding in the audio's own headers (an MP3's
    // LAME header, an MP4's edit list) are read by FFmpeg, which trims by them itself; a kind
    // that may carry iTunes' iTunSMPB tag instead has the decoder read that tag.
    bool itunes_gapless_tag = false;

    bool taggable() const { return tags != nullptr; }
};

namespace FileKinds {

// Every kind, in listing order: a listing gives every file of one kind before any of the next.
const std::vector<FileKind>& all();
// The kind with that id, or null.
const FileKind* by_id(const QString& id);
// The kind a file name's extension names, letter case ignored, or null.
const FileKind* by_file_name(const QString& name);
// The position of the name's extension among every kind's extensions (in listing order),
// letter case ignored, or -1; for walks over native names.
int extension_index(const std::filesystem::path::string_type& name);
// How many extensions extension_index can answer.
int extension_count();
// An extension with its dot, as wide as a typical one, for sizing a name's field.
QString typical_extension();
// What sniffing reports when no kind recognises the bytes.
QString unknown_id();
// The kind whose structure TagLib finds in the stream (containers first), or null; for
// readers that trust nothing less.
const FileKind* by_structure(TagLib::IOStream* stream);
// How many first bytes by_head looks at.
inline constexpr unsigned int HEAD_SIZE = 0x200 + 4;
// The kind the first bytes name by a signature, else by a frame sync; null when they name
// none. No structure check: for readers that hold the bytes and not a TagLib stream.
const FileKind* by_head(const TagLib::ByteVector& head);
// The kind of the stream's content, decided from its bytes, never from a name: signatures
// first, then frame syncs, then TagLib's structure checks (containers first). The stream is
// left at its start.
QString recognise(TagLib::IOStream* stream);

} // namespace FileKinds
