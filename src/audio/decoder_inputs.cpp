/*
 * Answers what decoding needs to know of a file from the path, the tags and the sniffed bytes,
 * keeping nothing between calls.
 */
#include "audio/decoder_inputs.h"

#include "audio/file_kind.h"
#include "audio/tag_io.h"

#include <QDir>
#include <QFileInfo>
#include <stdexcept>

QString shown_audio_path(const QString& absolute_path) {
    return QDir::toNativeSeparators(QFileInfo(absolute_path).absoluteFilePath());
}

qint64 tagged_length_ms(const QString& absolute_path) {
    const QFileInfo info(absolute_path);
    // isFile() is false for a directory too, so that ends in the same error as a missing path.
    if (!info.isFile()) {
        throw std::runtime_error(QStringLiteral("File not found: %1")
                                     .arg(shown_audio_path(absolute_path))
                                     .toStdString());
    }
    return TagIO::duration_ms(info.absoluteFilePath());
}

bool reads_itunes_gapless_tag(const QString& absolute_path) {
    const FileKind* kind = FileKinds::by_id(TagIO::sniff_kind(absolute_path));
    return !kind || kind->itunes_gapless_tag;
}
