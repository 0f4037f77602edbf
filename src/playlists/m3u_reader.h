#pragma once

#include "app/path_flavour.h"

#include <QByteArray>
#include <QString>
#include <stdexcept>
#include <vector>

// A playlist file that cannot be read; the message is the text the user sees.
class M3uReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One track line of an M3U playlist.
struct M3uEntry {
    QString written; // the line as the file has it
    // The absolute path it names, in the flavour's form; empty when it names no file here
    // (a web address, or a drive path of the other flavour).
    QString path;
    // From the #EXTINF line before it ("Artist - Title"), empty when there is none.
    QString title;
    QString artist;
};

// Reads .m3u and .m3u8 playlists as Bramble and other players write them: UTF-8 with or
// without a byte-order mark (UTF-16 with one; Latin-1 when the bytes are not UTF-8), any line
// ends, "#EXTINF" and other comment lines, absolute or relative paths with "\" or "/",
// "file:" addresses.
class M3uReader {
public:
    // Relative paths are taken from folder, the playlist file's own.
    static std::vector<M3uEntry> parse(const QByteArray& bytes, const QString& folder,
                                       PathFlavour flavour = native_flavour());
    // Throws M3uReadError when the file cannot be read.
    static std::vector<M3uEntry> read(const QString& file);
};
