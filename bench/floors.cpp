// The floors Bramble's own figures are compared with, over one folder tree:
//   walk    - recursive listing with a stat of every file
//   read8k  - the walk plus reading the first 8 KiB of every audio file
//   taglib  - the walk plus one TagLib open per audio file reading five tags and the length,
//             its reads buffered as Bramble's own are (the least work)
//   tags    - the walk plus a tags-only TagLib read (no audio properties), buffered alike
//   taglib_stream, tags_stream - the same two through TagLib's own file stream (an extra
//             row: a system call for the length and position around every read)
//   taglib_map, tags_map - the same two through FileRef and a property map per file (more
//             work than the job needs: an extra row, never a floor)
//   copytag - copy every audio file into OUT and write its five tags with TagLib
// Prints "<mode> <files> <seconds>".
#include "floor_jobs.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

bool is_audio(const fs::path& p) {
    std::string ext = p.extension().string();
    for (char& c : ext) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return ext == ".mp3" || ext == ".m4a";
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(
            stderr,
            "usage: floors walk|read8k|taglib|tags|taglib_stream|tags_stream|taglib_map|tags_map|"
            "copytag DIR [OUT]\n");
        return 2;
    }
    const std::string mode = args[1].toStdString();
    const fs::path root(args[2].toStdString());
    QElapsedTimer timer;
    timer.start();
    long files = 0;
    long long checksum = 0;
    std::vector<char> buf(8192);
    for (auto it =
             fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied);
         it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file() || !is_audio(it->path())) {
            continue;
        }
        struct stat st {};
        ::stat(it->path().c_str(), &st);
        checksum += st.st_size + st.st_mtime;
        ++files;
        if (mode == "read8k") {
            if (FILE* f = std::fopen(it->path().c_str(), "rb")) {
                checksum += static_cast<long long>(std::fread(buf.data(), 1, buf.size(), f));
                std::fclose(f);
            }
        } else if (mode == "taglib" || mode == "tags") {
            checksum += floor_jobs::read_tags(it->path().c_str(), mode == "taglib");
        } else if (mode == "taglib_stream" || mode == "tags_stream") {
            checksum += floor_jobs::read_tags(it->path().c_str(), mode == "taglib_stream", false);
        } else if (mode == "taglib_map" || mode == "tags_map") {
            checksum +=
                floor_jobs::read_tags_via_property_map(it->path().c_str(), mode == "taglib_map");
        } else if (mode == "copytag") {
            floor_jobs::copy_and_tag(it->path(), fs::path(args.value(3).toStdString()) /
                                                     fs::relative(it->path(), root));
        }
    }
    std::printf("%s %ld %.4f\n", mode.c_str(), files,
                static_cast<double>(timer.nsecsElapsed()) / 1e9);
    std::fprintf(stderr, "checksum %lld\n", checksum);
    return 0;
}
