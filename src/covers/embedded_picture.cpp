#include "covers/embedded_picture.h"

#include "audio/file_kind.h"

#include <QFile>
#include <attachedpictureframe.h>
#include <id3v2tag.h>
#include <mp4coverart.h>
#include <mp4file.h>
#include <mp4tag.h>
#include <mpegfile.h>
#include <tfilestream.h>

using namespace TagLib;

namespace {

// The size an ID3v2 header at the start of the file claims for its tag; 0 when there is none.
qint64 id3v2_claimed_size(IOStream& stream) {
    const ByteVector head = stream.readBlock(10);
    stream.seek(0);
    if (head.size() < 10 || !head.startsWith("ID3")) {
        return 0;
    }
    qint64 size = 0;
    for (unsigned int i = 6; i < 10; ++i) {
        size = (size << 7) | (static_cast<unsigned char>(head[i]) & 0x7F);
    }
    return size;
}

QByteArray accepted(const ByteVector& data) {
    if (data.isEmpty() || data.size() > EmbeddedPicture::MAX_PICTURE_BYTES) {
        return QByteArray();
    }
    return QByteArray(data.data(), static_cast<qsizetype>(data.size()));
}

QByteArray from_mp3(IOStream& stream) {
    if (id3v2_claimed_size(stream) > EmbeddedPicture::MAX_TAG_BYTES) {
        return QByteArray();
    }
    MPEG::File file(&stream, ID3v2::FrameFactory::instance(), false);
    ID3v2::Tag* tag = file.isValid() ? file.ID3v2Tag(false) : nullptr;
    if (!tag) {
        return QByteArray();
    }
    const ID3v2::FrameList& frames = tag->frameList("APIC");
    const ID3v2::AttachedPictureFrame* chosen = nullptr;
    for (const ID3v2::Frame* frame : frames) {
        const auto* picture = dynamic_cast<const ID3v2::AttachedPictureFrame*>(frame);
        if (!picture) {
            continue;
        }
        if (picture->type() == ID3v2::AttachedPictureFrame::FrontCover) {
            chosen = picture;
            break;
        }
        if (!chosen) {
            chosen = picture;
        }
    }
    return chosen ? accepted(chosen->picture()) : QByteArray();
}

QByteArray from_mp4(IOStream& stream) {
    MP4::File file(&stream, false);
    MP4::Tag* tag = file.isValid() ? file.tag() : nullptr;
    if (!tag || !tag->contains("covr")) {
        return QByteArray();
    }
    const MP4::CoverArtList covers = tag->item("covr").toCoverArtList();
    for (const MP4::CoverArt& cover : covers) {
        const QByteArray bytes = accepted(cover.data());
        if (!bytes.isEmpty()) {
            return bytes;
        }
    }
    return QByteArray();
}

} // namespace

QByteArray EmbeddedPicture::read(const QString& audio_path) noexcept {
    try {
#if defined(_WIN32)
        const std::wstring name = audio_path.toStdWString();
        FileStream stream(name.c_str(), true);
#else
        const QByteArray name = QFile::encodeName(audio_path);
        FileStream stream(name.constData(), true);
#endif
        if (!stream.isOpen()) {
            return QByteArray();
        }
        // Decided from the structure, containers first: an MP4 may hold bytes that look like
        // MPEG frames.
        const FileKind* kind = FileKinds::by_structure(&stream);
        switch (kind ? kind->tags : FileKind::Tags::None) {
        case FileKind::Tags::Id3v2:
            return from_mp3(stream);
        case FileKind::Tags::Mp4:
            return from_mp4(stream);
        case FileKind::Tags::None:
            break;
        }
    } catch (...) {
    }
    return QByteArray();
}
