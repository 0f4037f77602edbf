#include "audio/file_kind.h"

#include "audio/audio_identity.h"
#include "audio/tag_format.h"
#include "audio/tag_spans.h"

#include <taglib/id3v2framefactory.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/tbytevector.h>
#include <taglib/tiostream.h>

using namespace TagLib;

namespace {

// Where a frame sync is looked for: junk of a few bytes, or padding to a round offset.
constexpr unsigned int FRAME_OFFSETS[] = {0, 1, 2, 3, 4, 0x20, 0x40, 0x80, 0x100, 0x200};
// The byte tests look at nothing past offset 0x200 + 3, so a head of FileKinds::HEAD_SIZE
// decides exactly as the first 0x2000 bytes would, at a fraction of the reading.
static_assert(FileKinds::HEAD_SIZE == 0x200 + 4);

unsigned char at(const ByteVector& head, unsigned int i) {
    return static_cast<unsigned char>(head[i]);
}

bool id3v2_header(const ByteVector& head) {
    return head.startsWith("ID3");
}

bool mpeg_frame(const ByteVector& head) {
    for (unsigned int off : FRAME_OFFSETS) {
        if (off + 3 >= head.size()) {
            break;
        }
        const unsigned char b1 = at(head, off + 1), b2 = at(head, off + 2);
        // Layer III, a valid bitrate index and a valid sample rate.
        if (at(head, off) == 0xFF && (b1 & 0xE0) == 0xE0 && ((b1 >> 1) & 0x3) == 1 &&
            ((b2 >> 4) & 0xF) != 0xF && ((b2 >> 2) & 0x3) != 0x3) {
            return true;
        }
    }
    return false;
}

bool ftyp_box(const ByteVector& head) {
    if (head.size() < 0x10) {
        return false;
    }
    for (unsigned int off = 4; off <= 12; ++off) {
        if (head.containsAt("ftyp", off)) {
            return true;
        }
    }
    return false;
}

bool adts_frame(const ByteVector& head) {
    for (unsigned int off : FRAME_OFFSETS) {
        if (off + 1 >= head.size()) {
            break;
        }
        if (at(head, off) == 0xFF && (at(head, off + 1) & 0xF6) == 0xF0) {
            return true;
        }
    }
    return false;
}

bool mpeg_structure(IOStream* stream) {
    return MPEG::File::isSupported(stream);
}

bool mp4_structure(IOStream* stream) {
    return MP4::File::isSupported(stream);
}

// The table: a new kind is one entry here (and its tag format, in a file of its own, when it
// is a new one). The order is the listing order.
std::vector<FileKind> make_kinds() {
    std::vector<FileKind> kinds;
    kinds.push_back(FileKind{
        .id = QStringLiteral("mp3"),
        .extensions = {QStringLiteral("mp3")},
        .tags = &TagFormats::id3v2(),
        .signature = id3v2_header,
        .frame_sync = mpeg_frame,
        .structure = mpeg_structure,
        .write_failure = "ID3 write failed",
        .audio_data = AudioIdentity::tagged_stream_audio,
        .tag_spans = TagSpans::tagged_stream,
        // iTunes' MP3s carry it in a comment; FFmpeg's trim from a LAME header comes first.
        .itunes_gapless_tag = true,
    });
    kinds.push_back(FileKind{
        .id = QStringLiteral("mp4"),
        .extensions = {QStringLiteral("m4a")},
        .tags = &TagFormats::mp4(),
        .container = true,
        .signature = ftyp_box,
        .structure = mp4_structure,
        .write_failure = "MP4 tag write failed",
        .audio_data = AudioIdentity::box_audio,
        .tag_spans = TagSpans::boxes,
        .itunes_gapless_tag = true,
    });
    // A bare AAC stream: recognised (and played) but neither listed nor tagged.
    kinds.push_back(FileKind{
        .id = QStringLiteral("adts"),
        .frame_sync = adts_frame,
        .audio_data = AudioIdentity::tagged_stream_audio,
        .tag_spans = TagSpans::tagged_stream,
        // An ID3v2 tag in front may carry it.
        .itunes_gapless_tag = true,
    });
    return kinds;
}

struct Extension {
    std::filesystem::path::string_type dotted;
};

const std::vector<Extension>& extensions() {
    static const std::vector<Extension> all = [] {
        std::vector<Extension> out;
        for (const FileKind& kind : FileKinds::all()) {
            for (const QString& ext : kind.extensions) {
                out.push_back(
                    {std::filesystem::path((QLatin1Char('.') + ext).toStdString()).native()});
            }
        }
        return out;
    }();
    return all;
}

bool ends_with_ascii_lower(const std::filesystem::path::string_type& text,
                           const std::filesystem::path::string_type& tail) {
    if (text.size() < tail.size()) {
        return false;
    }
    const auto* got = text.data() + text.size() - tail.size();
    for (std::size_t i = 0; i < tail.size(); ++i) {
        auto c = got[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<decltype(c)>(c - 'A' + 'a');
        }
        if (c != tail[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

namespace FileKinds {

const std::vector<FileKind>& all() {
    static const std::vector<FileKind> kinds = make_kinds();
    return kinds;
}

const FileKind* by_id(const QString& id) {
    for (const FileKind& kind : all()) {
        if (kind.id == id) {
            return &kind;
        }
    }
    return nullptr;
}

const FileKind* by_file_name(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) {
        return nullptr;
    }
    const QString ext = name.mid(dot + 1).toLower();
    for (const FileKind& kind : all()) {
        if (kind.extensions.contains(ext)) {
            return &kind;
        }
    }
    return nullptr;
}

int extension_index(const std::filesystem::path::string_type& name) {
    const std::vector<Extension>& exts = extensions();
    for (std::size_t i = 0; i < exts.size(); ++i) {
        if (ends_with_ascii_lower(name, exts[i].dotted)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int extension_count() {
    return static_cast<int>(extensions().size());
}

QString typical_extension() {
    return QLatin1Char('.') + all().front().extensions.front();
}

QString unknown_id() {
    return QStringLiteral("unknown");
}

const FileKind* by_structure(IOStream* stream) {
    for (const bool containers : {true, false}) {
        for (const FileKind& kind : all()) {
            if (kind.container == containers && kind.structure && kind.structure(stream)) {
                return &kind;
            }
        }
    }
    return nullptr;
}

const FileKind* by_head(const ByteVector& head) {
    for (const FileKind& kind : all()) {
        if (kind.signature && kind.signature(head)) {
            return &kind;
        }
    }
    for (const FileKind& kind : all()) {
        if (kind.frame_sync && kind.frame_sync(head)) {
            return &kind;
        }
    }
    return nullptr;
}

QString recognise(IOStream* stream) {
    try {
        if (stream->isOpen()) {
            // A fresh stream is at its start; every TagLib reader seeks for itself.
            const ByteVector head = stream->readBlock(HEAD_SIZE);
            stream->seek(0);
            if (const FileKind* kind = by_head(head)) {
                return kind->id;
            }
        }
    } catch (...) {
        // A read failure leaves the decision to the structure checks.
    }
    try {
        if (const FileKind* kind = by_structure(stream)) {
            return kind->id;
        }
    } catch (...) {
    }
    return unknown_id();
}

} // namespace FileKinds
