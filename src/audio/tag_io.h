#pragma once

#include "app/track_numbers.h"
#include "audio/audio_identity.h"
#include "audio/hopeless_corrupt.h"
#include "audio/tag_set.h"

#include <QByteArray>
#include <QString>

// The only place that looks inside audio files. Holds no state; every call opens the file
// for itself, so calls from several threads at once are fine.
class TagIO {
public:
    // What the scan needs of a file, from one open: the same values as read_basic and
    // duration_ms would give.
    struct ScanRead {
        TagSet tags;
        TrackNumbers numbers;
        qint64 duration_ms = 0;
        // The file could not be opened or read whole (gone, I/O error, no permission): the
        // values above say nothing about it.
        bool unreadable = false;
        // What its audio is, when asked for and the file holds audio data.
        std::optional<AudioIdentity> identity;
    };

    // What an import plan needs of a file, from one open.
    struct PlanRead {
        TagSet tags;
        TrackNumbers numbers;
    };

    // The id of the file's FileKind, or FileKinds::unknown_id(), decided from the bytes,
    // never from the name.
    static QString sniff_kind(const QString& path);
    // Never fails: an unreadable or untaggable file gives five empty texts.
    static TagSet read_basic(const QString& path);
    // read_basic with the track, disc and year numbers (ID3v2 TRCK, TPOS, TDRC or TYER; MP4
    // trkn, disk, \251day). Never fails: an unreadable file gives empty texts and zeros.
    static PlanRead read_for_plan(const QString& path);
    // Writes all five values or raises HopelessCorrupt. The file is replaced only after a
    // complete save, so a failure leaves it as it was. Done in the tag writer process (see
    // TagWriterClient): a file on which TagLib faults is refused, and Bramble goes on.
    static void write_all(const QString& path, const QString& title, const QString& album,
                          const QString& artist, const QString& composer, const QString& genre);
    // The bytes of a file with the five values set exactly as write_all sets them, without
    // touching any file; path names the file in the HopelessCorrupt it may raise. In this
    // process (the fuzzer wants TagLib's faults where a sanitizer sees them).
    static QByteArray with_tags_in_process(const QString& path, const QByteArray& bytes,
                                           const QString& title, const QString& album,
                                           const QString& artist, const QString& composer,
                                           const QString& genre);
    // What the tag writer process runs for write_all.
    static void write_all_in_process(const QString& path, const QString& title,
                                     const QString& album, const QString& artist,
                                     const QString& composer, const QString& genre);
    // What the tag writer process runs for a tagged copy: source's content with the five
    // values set as write_all sets them, written into part (an existing file, emptied first);
    // source is only read. Gives the bytes written. HopelessCorrupt when the content cannot
    // be tagged, std::system_error (the errno) when part cannot be written,
    // std::runtime_error when source cannot be read.
    static qint64 copy_tagged_in_process(const QString& source, const QString& part,
                                         const TagSet& values);
    // Whole milliseconds, truncated; 0 when the length cannot be found. Never fails.
    static qint64 duration_ms(const QString& path);
    // read_basic and duration_ms together, with one sniff and one open. Never fails; a file
    // that cannot be read is marked unreadable rather than read as untagged.
    // With with_identity, the audio identity is taken through the same open.
    static ScanRead read_for_scan(const QString& path, bool with_identity = false);
};
