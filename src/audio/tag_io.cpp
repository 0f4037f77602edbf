#include "audio/tag_io.h"

#include "audio/checked_read_stream.h"
#include "audio/file_kind.h"

#include "app/part_files.h"
#include "audio/genre_names.h"
#include "audio/id3v23_frame_patch.h"
#include "audio/tag_write_guard.h"
#include "audio/tag_writer_client.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <taglib/id3v2frame.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/mpegproperties.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>
#include <taglib/xingheader.h>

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

// The five fields in the order they are written.
const char* const ID3_IDS[] = {"TIT2", "TALB", "TPE1", "TCOM", "TCON"};
const String MP4_TITLE("\251nam");
const String MP4_ALBUM("\251alb");
const String MP4_ARTIST("\251ART");
const String MP4_COMPOSER("\251wrt");
const String MP4_GENRE("\251gen");

QString to_q(const String& s) {
    return QString::fromStdString(s.to8Bit(true));
}

String to_t(const QString& s) {
    return String(s.toStdString(), String::UTF8);
}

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

// The tag format of a kind sniff reported.
FileKind::Tags tags_of(const QString& kind) {
    const FileKind* found = FileKinds::by_id(kind);
    return found ? found->tags : FileKind::Tags::None;
}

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

qint64 mp4_ms(MP4::File& file) {
    const MP4::Properties* props = file.isValid() ? file.audioProperties() : nullptr;
    return props ? std::max(0, props->lengthInMilliseconds()) : 0;
}

// The general probe's length, for every kind without ID3v2 tags.
qint64 probe_ms(IOStream* stream) {
    if (MP4::File::isSupported(stream)) {
        MP4::File file(stream, true);
        return mp4_ms(file);
    }
    if (MPEG::File::isSupported(stream)) {
        MPEG::File file(stream, ID3v2::FrameFactory::instance(), true);
        return mpeg_ms(file);
    }
    return 0;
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

TagSet id3_tags(MPEG::File& file) {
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

TrackNumbers id3_numbers(MPEG::File& file) {
    TrackNumbers numbers;
    ID3v2::Tag* tag = file.hasID3v2Tag() ? file.ID3v2Tag() : nullptr;
    if (!tag) {
        return numbers;
    }
    const ID3v2::FrameListMap& frames = tag->frameListMap();
    numbers.track = TrackNumbers::leading_number(first_value(frames, "TRCK"));
    numbers.disc = TrackNumbers::leading_number(first_value(frames, "TPOS"));
    // TagLib reads an ID3v2.3 TYER as TDRC; a TYER kept as it is counts as well.
    numbers.year = TrackNumbers::leading_number(first_value(frames, "TDRC"));
    if (numbers.year == 0) {
        numbers.year = TrackNumbers::leading_number(first_value(frames, "TYER"));
    }
    return numbers;
}

TrackNumbers mp4_numbers(MP4::File& file) {
    TrackNumbers numbers;
    const MP4::Tag* tag = file.isValid() ? file.tag() : nullptr;
    if (!tag) {
        return numbers;
    }
    const auto first_of_pair = [tag](const char* key) {
        const String name(key);
        return tag->contains(name) ? std::max(0, tag->item(name).toIntPair().first) : 0;
    };
    numbers.track = first_of_pair("trkn");
    numbers.disc = first_of_pair("disk");
    const String day("\251day");
    if (tag->contains(day)) {
        const StringList values = tag->item(day).toStringList();
        numbers.year = values.isEmpty() ? 0 : TrackNumbers::leading_number(to_q(values.front()));
    }
    return numbers;
}

TagSet mp4_tags(MP4::File& file) {
    TagSet tags;
    const MP4::Tag* tag = file.isValid() ? file.tag() : nullptr;
    if (!tag) {
        return tags;
    }
    const auto value = [tag](const String& key) {
        if (!tag->contains(key)) {
            return QString();
        }
        const StringList values = tag->item(key).toStringList();
        return values.isEmpty() ? QString() : to_q(values.front());
    };
    tags.title = value(MP4_TITLE);
    tags.album = value(MP4_ALBUM);
    tags.artist = value(MP4_ARTIST);
    tags.composer = value(MP4_COMPOSER);
    tags.genre = value(MP4_GENRE);
    return tags;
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

ByteVector mp3_with_tags(const ByteVector& data, const QString (&values)[5]) {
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

ByteVector mp4_with_tags(const ByteVector& data, const QString (&values)[5]) {
    const QString& title = values[0];
    const QString& album = values[1];
    const QString& artist = values[2];
    const QString& composer = values[3];
    const QString& genre = values[4];
    ByteVectorStream stream(data);
    {
        MP4::File file(&stream, false);
        MP4::Tag* tag = file.isValid() ? file.tag() : nullptr;
        if (!tag) {
            throw std::runtime_error("TagLib cannot read the MP4 structure");
        }
        const auto one = [](const QString& v) { return MP4::Item(StringList(to_t(v))); };
        tag->setItem(MP4_TITLE, one(title));
        tag->setItem(MP4_ALBUM, one(album));
        tag->setItem(MP4_ARTIST, one(artist));
        if (!composer.isEmpty()) {
            tag->setItem(MP4_COMPOSER, one(composer));
        } else if (tag->contains(MP4_COMPOSER)) {
            tag->removeItem(MP4_COMPOSER);
        }
        // An empty genre keeps the item, with no value.
        tag->setItem(MP4_GENRE, genre.isEmpty() ? MP4::Item(StringList()) : one(genre));
        if (!file.save()) {
            throw std::runtime_error("TagLib could not save the MP4 metadata");
        }
    }
    return *stream.data();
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
    if (tags_of(kind) == FileKind::Tags::None) {
        throw HopelessCorrupt(QStringLiteral("Unsupported or corrupt container for %1 (kind=%2)")
                                  .arg(path, kind)
                                  .toStdString());
    }
}

// The saved bytes are still of the same kind and read back as the five values. The MP3 genre
// is left to the guard, which compares the frame itself: TagLib reads a v2.3 genre "(17)"
// back as "17".
void check_read_back(const QString& kind, const ByteVector& out, const QString (&values)[5]) {
    ByteVectorStream stream(out);
    if (sniff(&stream) != kind) {
        throw std::runtime_error("the saved file would no longer be recognised as " +
                                 kind.toStdString());
    }
    stream.seek(0);
    TagSet got;
    if (tags_of(kind) == FileKind::Tags::Id3v2) {
        MPEG::File file(&stream, ID3v2::FrameFactory::instance(), false);
        got = id3_tags(file);
        got.genre = values[4];
    } else {
        MP4::File file(&stream, false);
        got = mp4_tags(file);
    }
    const TagSet want{values[0], values[1], values[2], values[3], values[4]};
    if (!(got == want)) {
        throw std::runtime_error("the saved tags do not read back as written");
    }
}

// The bytes with all five tags set, checked before TagLib sees them and after it saved them;
// any failure is HopelessCorrupt naming path.
ByteVector tagged(const QString& path, const QString& kind, const ByteVector& data,
                  const QString (&values)[5]) {
    const FileKind::Tags format = tags_of(kind);
    try {
        TagWriteGuard::check_before_save(format, data);
        ByteVector out = format == FileKind::Tags::Id3v2 ? mp3_with_tags(data, values)
                                                         : mp4_with_tags(data, values);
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
        const FileKind::Tags tags = tags_of(sniff(stream.get()));
        if (tags == FileKind::Tags::Id3v2) {
            MPEG::File file(stream.get(), ID3v2::FrameFactory::instance(), false);
            return id3_tags(file);
        }
        if (tags == FileKind::Tags::Mp4) {
            MP4::File file(stream.get(), false);
            return mp4_tags(file);
        }
    } catch (...) {
    }
    return TagSet();
}

TagIO::PlanRead TagIO::read_for_plan(const QString& path) {
    try {
        ReadStream stream(path);
        const FileKind::Tags tags = tags_of(sniff(stream.get()));
        if (tags == FileKind::Tags::Id3v2) {
            MPEG::File file(stream.get(), ID3v2::FrameFactory::instance(), false);
            return {id3_tags(file), id3_numbers(file)};
        }
        if (tags == FileKind::Tags::Mp4) {
            MP4::File file(stream.get(), false);
            return {mp4_tags(file), mp4_numbers(file)};
        }
    } catch (...) {
    }
    return PlanRead();
}

qint64 TagIO::duration_ms(const QString& path) {
    try {
        ReadStream stream(path);
        const FileKind::Tags tags = tags_of(sniff(stream.get()));
        if (tags == FileKind::Tags::Id3v2) {
            MPEG::File file(stream.get(), ID3v2::FrameFactory::instance(), true);
            return mpeg_ms(file);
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
        const QString kind = sniff(stream.get());
        const FileKind::Tags tags = tags_of(kind);
        if (tags == FileKind::Tags::Id3v2) {
            MPEG::File file(stream.get(), ID3v2::FrameFactory::instance(), true);
            out.tags = id3_tags(file);
            out.numbers = id3_numbers(file);
            out.duration_ms = mpeg_ms(file);
        } else if (tags == FileKind::Tags::Mp4 && MP4::File::isSupported(stream.get())) {
            // The probe would open the same MP4 file for its length: read both at once.
            MP4::File file(stream.get(), true);
            out.tags = mp4_tags(file);
            out.numbers = mp4_numbers(file);
            out.duration_ms = mp4_ms(file);
        } else if (tags == FileKind::Tags::Mp4) {
            MP4::File file(stream.get(), false);
            out.tags = mp4_tags(file);
            out.numbers = mp4_numbers(file);
            out.duration_ms = probe_ms(stream.get());
        } else if (kind != FileKinds::unknown_id()) {
            out.duration_ms = probe_ms(stream.get());
        }
        if (with_identity && !stream.failed()) {
            out.identity = AudioIdentity::of_stream(*stream.get());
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
