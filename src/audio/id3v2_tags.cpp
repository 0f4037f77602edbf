#include "audio/tag_format.h"

#include "audio/genre_names.h"
#include "audio/id3v23_frame_patch.h"
#include "audio/tag_write_guard.h"
#include "audio/taglib_text.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/mpegproperties.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>
#include <taglib/xingheader.h>

#include <algorithm>
#include <stdexcept>

using namespace TagLib;

namespace {

// The five fields in the order they are written.
const char* const ID3_IDS[] = {"TIT2", "TALB", "TPE1", "TCOM", "TCON"};

qint64 mpeg_ms(MPEG::File& file) {
    const MPEG::Properties* props = file.audioProperties();
    if (!props || props->sampleRate() <= 0) {
        return 0;
    }
    // With a frame count the exact length is known; TagLib's own figure is rounded.
    const MPEG::XingHeader* xing = props->xingHeader();
    if (xing && xing->totalFrames() > 0) {
        qint64 samples_per_frame = 1152;
        if (props->layer() == 1) {
            samples_per_frame = 384;
        } else if (props->layer() == 3 && props->version() != MPEG::Header::Version1) {
            samples_per_frame = 576;
        }
        return static_cast<qint64>(xing->totalFrames()) * samples_per_frame * 1000 /
               props->sampleRate();
    }
    return std::max(0, props->lengthInMilliseconds());
}

QString first_value(const ID3v2::FrameListMap& frames, const char* id) {
    const auto it = frames.find(id);
    if (it == frames.end() || it->second.isEmpty()) {
        return QString();
    }
    const ID3v2::Frame* frame = it->second.front();
    if (const auto* text = dynamic_cast<const ID3v2::TextIdentificationFrame*>(frame)) {
        const StringList values = text->fieldList();
        return values.isEmpty() ? QString() : to_q(values.front());
    }
    return to_q(frame->toString());
}

TagSet texts(MPEG::File& file) {
    TagSet tags;
    ID3v2::Tag* tag = file.hasID3v2Tag() ? file.ID3v2Tag() : nullptr;
    if (!tag) {
        return tags;
    }
    const ID3v2::FrameListMap& frames = tag->frameListMap();
    tags.title = first_value(frames, "TIT2");
    tags.album = first_value(frames, "TALB");
    tags.artist = first_value(frames, "TPE1");
    tags.composer = first_value(frames, "TCOM");
    tags.genre = GenreNames::id3_genre(*tag);
    return tags;
}

TrackNumbers numbers(MPEG::File& file) {
    TrackNumbers out;
    ID3v2::Tag* tag = file.hasID3v2Tag() ? file.ID3v2Tag() : nullptr;
    if (!tag) {
        return out;
    }
    const ID3v2::FrameListMap& frames = tag->frameListMap();
    out.track = TrackNumbers::leading_number(first_value(frames, "TRCK"));
    out.disc = TrackNumbers::leading_number(first_value(frames, "TPOS"));
    // TagLib reads an ID3v2.3 TYER as TDRC; a TYER kept as it is counts as well.
    out.year = TrackNumbers::leading_number(first_value(frames, "TDRC"));
    if (out.year == 0) {
        out.year = TrackNumbers::leading_number(first_value(frames, "TYER"));
    }
    return out;
}

TagFormat::Fields read(IOStream* stream, bool length) {
    MPEG::File file(stream, ID3v2::FrameFactory::instance(), length);
    TagFormat::Fields out{texts(file), numbers(file), std::nullopt};
    if (length) {
        out.duration_ms = mpeg_ms(file);
    }
    return out;
}

// The genre is left to the guard, which compares the frame itself: TagLib reads a v2.3 genre
// "(17)" back as "17".
TagSet read_back(IOStream* stream, const QString (&values)[5]) {
    MPEG::File file(stream, ID3v2::FrameFactory::instance(), false);
    TagSet got = texts(file);
    got.genre = values[4];
    return got;
}

ByteVector with_tags(const ByteVector& data, const QString (&values)[5]) {
    ByteVectorStream stream(data);
    {
        MPEG::File file(&stream, ID3v2::FrameFactory::instance(), false);
        if (!file.isOpen()) {
            throw std::runtime_error("TagLib cannot open the file");
        }
        // TagLib would save a tag found after other bytes where it found it, and the file
        // would no longer be recognised by its start.
        if (file.hasID3v2Tag() && !data.startsWith("ID3")) {
            throw std::runtime_error("the ID3v2 tag does not start the file");
        }
        ID3v2::Tag* tag = file.ID3v2Tag(true);
        for (int i = 0; i < 5; ++i) {
            tag->removeFrames(ID3_IDS[i]);
            auto* frame = new ID3v2::TextIdentificationFrame(ID3_IDS[i], String::UTF16);
            frame->setText(to_t(values[i]));
            tag->addFrame(frame);
        }
        if (!file.save(MPEG::File::ID3v2, File::StripOthers, ID3v2::v3, File::DoNotDuplicate)) {
            throw std::runtime_error("TagLib could not save the ID3v2.3 tag");
        }
    }
    ByteVector bytes = *stream.data();
    // The tag starts the file: it replaced the one there or was put in front of the audio.
    replace_id3v23_text_frame(bytes, 0, "TCON", to_t(values[4]));
    return bytes;
}

// The size an ID3v2 header at the start of the stream claims for its tag; 0 when there is
// none.
qint64 claimed_size(IOStream* stream) {
    stream->seek(0);
    const ByteVector head = stream->readBlock(10);
    stream->seek(0);
    if (head.size() < 10 || !head.startsWith("ID3")) {
        return 0;
    }
    qint64 size = 0;
    for (unsigned int i = 6; i < 10; ++i) {
        size = (size << 7) | (static_cast<unsigned char>(head[i]) & 0x7F);
    }
    return size;
}

// APIC: the front cover, else the first picture.
QByteArray picture(IOStream* stream, qsizetype max_picture, qint64 max_tag) {
    if (claimed_size(stream) > max_tag) {
        return QByteArray();
    }
    MPEG::File file(stream, ID3v2::FrameFactory::instance(), false);
    ID3v2::Tag* tag = file.isValid() ? file.ID3v2Tag(false) : nullptr;
    if (!tag) {
        return QByteArray();
    }
    const ID3v2::AttachedPictureFrame* chosen = nullptr;
    for (const ID3v2::Frame* frame : tag->frameList("APIC")) {
        const auto* pic = dynamic_cast<const ID3v2::AttachedPictureFrame*>(frame);
        if (!pic) {
            continue;
        }
        if (pic->type() == ID3v2::AttachedPictureFrame::FrontCover) {
            chosen = pic;
            break;
        }
        if (!chosen) {
            chosen = pic;
        }
    }
    if (!chosen) {
        return QByteArray();
    }
    const ByteVector data = chosen->picture();
    if (data.isEmpty() || qint64(data.size()) > max_picture) {
        return QByteArray();
    }
    return QByteArray(data.data(), static_cast<qsizetype>(data.size()));
}

// TXXX frames: description and value.
void user_texts(IOStream* stream, const TagFormat::UserText& take) {
    MPEG::File file(stream, ID3v2::FrameFactory::instance(), false);
    if (!file.isValid() || !file.hasID3v2Tag()) {
        return;
    }
    for (const ID3v2::Frame* frame : file.ID3v2Tag()->frameList("TXXX")) {
        const auto* text = dynamic_cast<const ID3v2::UserTextIdentificationFrame*>(frame);
        if (text && text->fieldList().size() >= 2) {
            take(to_q(text->description()), to_q(text->fieldList()[1]));
        }
    }
}

} // namespace

const TagFormat& TagFormats::id3v2() {
    static const TagFormat format{
        read,    read_back, with_tags, TagWriteGuard::check_id3v2, TagWriteGuard::verify_id3v2,
        picture, user_texts};
    return format;
}
