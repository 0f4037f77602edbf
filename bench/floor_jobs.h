#pragma once
// The per-file work of the floors, shared by the benchmark programs that time them.

#include <filesystem>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>

namespace floor_jobs {

// One TagLib open reading the five tags (and the length when asked); a checksum of them.
inline long long read_tags(const char* path, bool with_length) {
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
