/*
 * Opens an audio file read-only, lets FileKinds choose its kind from the stream, and asks that
 * kind's tag reader for the picture under both size caps; exceptions end as an empty array.
 */
#include "covers/embedded_picture.h"

#include "audio/file_kind.h"
#include "audio/tag_format.h"

#include <QFile>
#include <tfilestream.h>

using namespace TagLib;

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
        // Both an unrecognised structure and a kind without a tag reader fall through to the empty
        // result.
        if (kind && kind->tags) {
            return kind->tags->picture(&stream, MAX_PICTURE_BYTES, MAX_TAG_BYTES);
        }
    } catch (...) {
    }
    return QByteArray();
}
