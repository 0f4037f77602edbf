// Generates a synthetic music folder of N real MP3 and M4A files with tags, laid out as
// <out>/<Genre>/<Artist>/<Album>/<NN - Title>.<ext>. One file per format is encoded with
// ffmpeg; every other file is a copy retagged with TagLib.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdio>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>

namespace {

// Blocks until ffmpeg has written three seconds of a generated tone to out. A missing ffmpeg, a
// run longer than 60 s or a non-zero exit code all give false.
bool encode(const QString& out, const QString& codec) {
    QProcess p;
    QStringList args{"-nostdin", "-hide_banner", "-loglevel",
                     "error",    "-y",           "-f",
                     "lavfi",    "-i",           "sine=frequency=440:duration=3",
                     "-c:a",     codec,          "-b:a",
                     "96k"};
    // This option belongs to the MP3 muxer, so the AAC seed goes without it.
    if (codec == "libmp3lame") {
        args << "-id3v2_version"
             << "3";
    }
    // The file: prefix keeps a colon in the path from being read as a protocol name.
    args << ("file:" + out);
    p.start("ffmpeg", args);
    return p.waitForFinished(60000) && p.exitCode() == 0;
}

// toStdString yields UTF-8, while TagLib assumes Latin-1 unless told otherwise.
TagLib::String ts(const QString& s) {
    return TagLib::String(s.toStdString(), TagLib::String::UTF8);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: make_library OUT_DIR COUNT [M4A_EVERY]\n");
        return 2;
    }
    const QString out = QDir(args[1]).absolutePath();
    const int count = args[2].toInt();
    const int m4a_every = args.size() > 3 ? args[3].toInt() : 4; // one file in four is M4A
    QDir().mkpath(out);
    // Removed with both seeds when main returns; the copies made below don't depend on it.
    QTemporaryDir tmp;
    const QString mp3 = tmp.path() + "/seed.mp3";
    const QString m4a = tmp.path() + "/seed.m4a";
    if (!encode(mp3, "libmp3lame") || !encode(m4a, "aac")) {
        std::fprintf(stderr, "ffmpeg could not encode the seed files\n");
        return 1;
    }
    const QStringList genres = {"Rock",  "Jazz", "Classical", "Electronic", "Hip-Hop", "Folk",
                                "Blues", "Pop",  "Metal",     "Soundtrack", "Reggae",  "Ambient"};
    const int per_album = 11;
    const int albums_per_artist = 3;
    for (int i = 0; i < count; ++i) {
        // Everything derives from i, so equal arguments give the same layout. For i = 40: album 3,
        // artist 1, genre Jazz, track 40 % 11 + 1 = 8, hence Jazz/Artist 0001/Album 00003/08 -
        // Song 000040.mp3.
        const int album_no = i / per_album;
        const int artist_no = album_no / albums_per_artist;
        const QString genre = genres[artist_no % genres.size()];
        const QString artist = QStringLiteral("Artist %1").arg(artist_no, 4, 10, QLatin1Char('0'));
        const QString album = QStringLiteral("Album %1").arg(album_no, 5, 10, QLatin1Char('0'));
        const QString title = QStringLiteral("Song %1").arg(i, 6, 10, QLatin1Char('0'));
        // With 4, files 3, 7, 11 and so on are M4A. Zero or less means MP3 only, and testing that
        // first avoids a modulo by zero.
        const bool is_m4a = m4a_every > 0 && i % m4a_every == m4a_every - 1;
        const QString dir = out + "/" + genre + "/" + artist + "/" + album;
        QDir().mkpath(dir);
        const QString file = QStringLiteral("%1/%2 - %3.%4")
                                 .arg(dir)
                                 .arg(i % per_album + 1, 2, 10, QLatin1Char('0'))
                                 .arg(title, is_m4a ? "m4a" : "mp3");
        // QFile::copy refuses to overwrite, so a file left by an earlier run has to go first.
        QFile::remove(file);
        if (!QFile::copy(is_m4a ? m4a : mp3, file)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
        // false skips reading the audio properties, as just the tags are needed.
        TagLib::FileRef ref(QFile::encodeName(file).constData(), false);
        if (ref.isNull()) {
            return 1;
        }
        TagLib::Tag* tag = ref.tag();
        tag->setTitle(ts(title));
        tag->setArtist(ts(artist));
        tag->setAlbum(ts(album));
        tag->setGenre(ts(genre));
        // The basic Tag interface has no composer. setProperties replaces the whole set, so the
        // map is read after the setters above and keeps their values.
        TagLib::PropertyMap props = ref.file()->properties();
        // Composers repeat after 97 artists: artists 0 and 97 share Composer 0.
        props.replace("COMPOSER",
                      TagLib::StringList(ts(QStringLiteral("Composer %1").arg(artist_no % 97))));
        ref.file()->setProperties(props);
        ref.save();
    }
    std::printf("%d files in %s\n", count, qPrintable(out));
    return 0;
}
