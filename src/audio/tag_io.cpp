#include "audio/tag_io.h"

#include "audio/checked_read_stream.h"
#include "audio/file_kind.h"

#include "app/part_files.h"
#include "audio/tag_format.h"
#include "audio/tag_write_guard.h"
#include "audio/tag_writer_client.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <taglib/tbytevectorstream.h>
#include <taglib/tfilestream.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <limits>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#endif

using namespace TagLib;

namespace {

// A file opened read-only through TagLib; shared by the sniff and the reads that follow.
class ReadStream {
public:
    explicit ReadStream(const QString& path)
#if defined(_WIN32)
        : name_(path.toStdWString()), stream_(name_.c_str())
#else
        : name_(QFile::encodeName(path)), stream_(name_.constData())
#endif
    {
    }
    IOStream* get() {
        return &stream_;
    }
    bool failed() const {
        return stream_.failed();
    }

private:
#if defined(_WIN32)
    std::wstring name_;
#else
    QByteArray name_;
#endif
    CheckedReadStream stream_;
};

QString sniff(IOStream* stream) {
    return FileKinds::recognise(stream);
}

// The tag format of a kind sniff reported; null when the kind is not tagged.
const TagFormat* tags_of(const QString& kind) {
    const FileKind* found = FileKinds::by_id(kind);
    return found ? found->tags : nullptr;
}

// The general probe's length, for a file whose kind's reader did not find it: decided by
// TagLib's structure checks, containers first.
qint64 probe_ms(IOStream* stream) {
    const FileKind* kind = FileKinds::by_structure(stream);
    if (!kind || !kind->tags) {
        return 0;
    }
    return kind->tags->read(stream, true).duration_ms.value_or(0);
}

// The whole file in memory, so that TagLib edits a copy and the original stays as it is
// until the new bytes are complete.
ByteVector read_whole(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot open the file: " + file.errorString().toStdString());
    }
    // ByteVector counts in unsigned int and ByteVectorStream seeks in long.
    constexpr qint64 LIMIT = std::min<qint64>(std::numeric_limits<long>::max(), UINT_MAX) / 2;
    const qint64 size = file.size();
    if (size > LIMIT) {
        throw std::runtime_error("the file is too large to rewrite");
    }
    ByteVector data(static_cast<unsigned int>(size), '\0');
    if (size > 0 && file.read(data.data(), size) != size) {
        throw std::runtime_error("cannot read the file: " + file.errorString().toStdString());
    }
    return data;
}

// Writes the new bytes to a hidden temporary file beside the original and puts it in the
// original's place only when it is complete; on any failure the temporary file goes away.
void replace_file(const QString& path, const ByteVector& data) {
    const QFileInfo info(path);
    // A link keeps pointing where it did: the file it names gets the new bytes.
    const QString target = info.isSymLink() ? info.canonicalFilePath() : path;
    QTemporaryFile out(part_file_template(QFileInfo(target).absolutePath()));
    if (!out.open()) {
        throw std::runtime_error("cannot create a temporary copy beside the file: " +
                                 out.errorString().toStdString());
    }
    hold_part_file(out);
    const qint64 size = data.size();
    if (out.write(data.data(), size) != size || !out.flush() || out.size() != size) {
        throw std::runtime_error("cannot write the temporary copy: " +
                                 out.errorString().toStdString());
    }
    out.setPermissions(QFile::permissions(target));
    out.close();
    if (out.error() != QFileDevice::NoError) {
        throw std::runtime_error("cannot write the temporary copy: " +
                                 out.errorString().toStdString());
    }
#if defined(_WIN32)
    const bool replaced =
        MoveFileExW(out.fileName().toStdWString().c_str(), target.toStdWString().c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
#else
    const bool replaced = ::rename(QFile::encodeName(out.fileName()).constData(),
                                   QFile::encodeName(target).constData()) == 0;
#endif
    if (!replaced) {
        throw std::runtime_error("cannot replace the file: " + out.errorString().toStdString());
    }
    out.setAutoRemove(false);
}

std::string failure(const char* what, const QString& path, const std::exception& e) {
    return QStringLiteral("%1 (%2): %3")
        .arg(QString::fromLatin1(what), path, QString::fromUtf8(e.what()))
        .toStdString();
}

HopelessCorrupt write_failure(const QString& kind, const QString& path, const std::exception& e) {
    const FileKind* found = FileKinds::by_id(kind);
    return HopelessCorrupt(failure(found ? found->write_failure : "tag write failed", path, e));
}

void check_supported(const QString& path, const QString& kind) {
    if (!tags_of(kind)) {
        throw HopelessCorrupt(QStringLiteral("Unsupported or corrupt container for %1 (kind=%2)")
                                  .arg(path, kind)
                                  .toStdString());
    }
}

// The saved bytes are still of the same kind and read back as the five values.
void check_read_back(const QString& kind, const ByteVector& out, const QString (&values)[5]) {
    ByteVectorStream stream(out);
    if (sniff(&stream) != kind) {
        throw std::runtime_error("the saved file would no longer be recognised as " +
                                 kind.toStdString());
    }
    stream.seek(0);
    const TagSet got = tags_of(kind)->read_back(&stream, values);
    const TagSet want{values[0], values[1], values[2], values[3], values[4]};
    if (!(got == want)) {
        throw std::runtime_error("the saved tags do not read back as written");
    }
}

// The bytes with all five tags set, checked before TagLib sees them and after it saved them;
// any failure is HopelessCorrupt naming path.
ByteVector tagged(const QString& path, const QString& kind, const ByteVector& data,
                  const QString (&values)[5]) {
    const TagFormat* format = tags_of(kind);
    try {
        TagWriteGuard::check_before_save(format, data);
        ByteVector out = format->with_tags(data, values);
        TagWriteGuard::verify_saved(format, data, out, values);
        check_read_back(kind, out, values);
        return out;
    } catch (const std::exception& e) {
        throw write_failure(kind, path, e);
    }
}

} // namespace

QString TagIO::sniff_kind(const QString& path) {
    try {
        ReadStream stream(path);
        return sniff(stream.get());
    } catch (...) {
        return FileKinds::unknown_id();
    }
}

TagSet TagIO::read_basic(const QString& path) {
    try {
        ReadStream stream(path);
        if (const TagFormat* tags = tags_of(sniff(stream.get()))) {
            return tags->read(stream.get(), false).tags;
        }
    } catch (...) {
    }
    return TagSet();
}

TagIO::PlanRead TagIO::read_for_plan(const QString& path) {
    try {
        ReadStream stream(path);
        if (const TagFormat* tags = tags_of(sniff(stream.get()))) {
            TagFormat::Fields fields = tags->read(stream.get(), false);
            return {std::move(fields.tags), fields.numbers};
        }
    } catch (...) {
    }
    return PlanRead();
}

qint64 TagIO::duration_ms(const QString& path) {
    try {
        ReadStream stream(path);
        const TagFormat* tags = tags_of(sniff(stream.get()));
        if (tags) {
            if (const std::optional<qint64> ms = tags->read(stream.get(), true).duration_ms) {
                return *ms;
            }
        }
        return probe_ms(stream.get());
    } catch (...) {
        return 0;
    }
}

TagIO::ScanRead TagIO::read_for_scan(const QString& path, bool with_identity) {
    ScanRead out;
    try {
        ReadStream stream(path);
        if (stream.failed()) {
            out.unreadable = true;
            return out;
        }
        const QString id = sniff(stream.get());
        const FileKind* kind = FileKinds::by_id(id);
        if (kind && kind->tags) {
            // Tags, numbers and, where the reader finds it, the length from one open: the
            // probe would open the same file again.
            TagFormat::Fields fields = kind->tags->read(stream.get(), true);
            out.tags = std::move(fields.tags);
            out.numbers = fields.numbers;
            out.duration_ms = fields.duration_ms ? *fields.duration_ms : probe_ms(stream.get());
        } else if (kind) {
            out.duration_ms = probe_ms(stream.get());
        }
        if (with_identity && !stream.failed()) {
            out.identity = AudioIdentity::of_stream(*stream.get(), kind);
        }
        // "unknown" means the probe has already recognised nothing: no length either.
        if (stream.failed()) {
            return ScanRead{{}, {}, 0, true, std::nullopt};
        }
    } catch (...) {
        return ScanRead();
    }
    return out;
}

void TagIO::write_all(const QString& path, const QString& title, const QString& album,
                      const QString& artist, const QString& composer, const QString& genre) {
    TagWriterClient::for_this_thread().write_all(path, {title, album, artist, composer, genre});
}

void TagIO::write_all_in_process(const QString& path, const QString& title, const QString& album,
                                 const QString& artist, const QString& composer,
                                 const QString& genre) {
    const QString kind = sniff_kind(path);
    check_supported(path, kind);
    const QString values[5] = {title, album, artist, composer, genre};
    ByteVector bytes;
    try {
        bytes = read_whole(path);
    } catch (const std::exception& e) {
        throw write_failure(kind, path, e);
    }
    bytes = tagged(path, kind, bytes, values);
    try {
        replace_file(path, bytes);
    } catch (const std::exception& e) {
        throw write_failure(kind, path, e);
    }
}

QByteArray TagIO::with_tags_in_process(const QString& path, const QByteArray& bytes,
                                       const QString& title, const QString& album,
                                       const QString& artist, const QString& composer,
                                       const QString& genre) {
    const ByteVector data(bytes.constData(), static_cast<unsigned int>(bytes.size()));
    ByteVectorStream probe(data);
    const QString kind = sniff(&probe);
    check_supported(path, kind);
    const QString values[5] = {title, album, artist, composer, genre};
    const ByteVector out = tagged(path, kind, data, values);
    return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

qint64 TagIO::copy_tagged_in_process(const QString& source, const QString& part,
                                     const TagSet& values) {
    const ByteVector data = read_whole(source);
    ByteVectorStream probe(data);
    const QString kind = sniff(&probe);
    check_supported(source, kind);
    const QString texts[5] = {values.title, values.album, values.artist, values.composer,
                              values.genre};
    const ByteVector out = tagged(source, kind, data, texts);
    // The part file is Bramble's and already there: one that is gone is not made again.
    QFile file(part);
    const auto failed = [&file] {
        const int err = errno;
        return std::system_error(err != 0 ? err : EIO, std::generic_category(),
                                 file.errorString().toStdString());
    };
    errno = 0;
    // Not opened for writing alone, which truncates: ext4 pushes a truncated file to the disk
    // when it is closed, and every copy would wait for the device. Bramble made it empty.
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly) ||
        (file.size() != 0 && !file.resize(0))) {
        throw failed();
    }
    const qint64 size = out.size();
    if (file.write(out.data(), size) != size || !file.flush()) {
        throw failed();
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        throw failed();
    }
    return size;
}
