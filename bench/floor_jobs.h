#pragma once
// The per-file work of the floors, shared by the benchmark programs that time them.

#include "audio/checked_read_stream.h"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <memory>
#include <taglib/fileref.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>

namespace floor_jobs {

namespace detail {

inline bool has_ext(const char* path, const char* ext) {
    const std::size_t n = std::strlen(path);
    const std::size_t e = std::strlen(ext);
    if (n < e) {
        return false;
    }
    for (std::size_t i = 0; i < e; ++i) {
        if (std::tolower(static_cast<unsigned char>(path[n - e + i])) != ext[i]) {
            return false;
        }
    }
    return true;
}

} // namespace detail

// The least work that reads what the scan needs: one open of the file as its own kind, the
// five values straight from the ID3v2 frames or MP4 items (and the length when asked); a
// checksum of them. With buffered, the file is read through Bramble's own read-only stream
// (reads through a small buffer, the length taken once); otherwise through TagLib's own file
// stream, which asks the system for the length and position around every read.
inline long long read_tags(const char* path, bool with_length, bool buffered = true) {
    std::unique_ptr<TagLib::IOStream> stream;
    if (buffered) {
        stream = std::make_unique<CheckedReadStream>(path);
    } else {
        stream = std::make_unique<TagLib::FileStream>(path, true);
    }
    if (!stream->isOpen()) {
        return 0;
    }
    long long sum = 0;
    if (detail::has_ext(path, ".mp3")) {
        TagLib::MPEG::File file(stream.get(), TagLib::ID3v2::FrameFactory::instance(), with_length);
        if (!file.isValid()) {
            return 0;
        }
        if (file.hasID3v2Tag()) {
            const TagLib::ID3v2::FrameListMap& frames = file.ID3v2Tag()->frameListMap();
            for (const char* id : {"TIT2", "TALB", "TPE1", "TCOM", "TCON"}) {
                const auto it = frames.find(id);
                if (it != frames.end() && !it->second.isEmpty()) {
                    sum += it->second.front()->toString().size();
                }
            }
        }
        if (with_length && file.audioProperties()) {
            sum += file.audioProperties()->lengthInMilliseconds();
        }
    } else if (detail::has_ext(path, ".m4a")) {
        TagLib::MP4::File file(stream.get(), with_length);
        TagLib::MP4::Tag* tag = file.isValid() ? file.tag() : nullptr;
        if (!tag) {
            return 0;
        }
        for (const char* key : {"\251nam", "\251alb", "\251ART", "\251wrt", "\251gen"}) {
            const TagLib::String k(key);
            if (tag->contains(k)) {
                sum += tag->item(k).toStringList().toString().size();
            }
        }
        if (with_length && file.audioProperties()) {
            sum += file.audioProperties()->lengthInMilliseconds();
        }
    }
    return sum;
}

// The same through TagLib's general interface: the kind found by FileRef and the composer
// from a whole property map built per file. More work than the job needs; shown beside the
// floor only.
inline long long read_tags_via_property_map(const char* path, bool with_length) {
    TagLib::FileRef ref(path, with_length);
    if (ref.isNull()) {
        return 0;
    }
    TagLib::Tag* tag = ref.tag();
    long long sum = tag->title().size() + tag->album().size() + tag->artist().size() +
                    tag->genre().size() + ref.file()->properties()["COMPOSER"].toString().size();
    if (with_length && ref.audioProperties()) {
        sum += ref.audioProperties()->lengthInMilliseconds();
    }
    return sum;
}

// A plain copy (replacing what is there).
inline void copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// A plain copy, then the five tags written back in place with TagLib.
inline void copy_and_tag(const std::filesystem::path& from, const std::filesystem::path& to) {
    floor_jobs::copy_file(from, to);
    TagLib::FileRef ref(to.c_str(), false);
    if (ref.isNull()) {
        return;
    }
    TagLib::Tag* tag = ref.tag();
    tag->setTitle(tag->title());
    tag->setAlbum(tag->album());
    tag->setArtist(tag->artist());
    tag->setGenre(tag->genre());
    TagLib::PropertyMap props = ref.file()->properties();
    props.replace("COMPOSER", props["COMPOSER"]);
    ref.file()->setProperties(props);
    ref.save();
}

} // namespace floor_jobs
