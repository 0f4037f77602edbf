#pragma once

#include <QString>
#include <optional>

// The ReplayGain values a file's tags hold: gains in dB, peaks as a fraction of full scale.
// Read from ID3v2 TXXX frames (REPLAYGAIN_TRACK_GAIN and the like) in MP3 files and from
// "----:com.apple.iTunes:replaygain_track_gain" and the like in MP4 files; names in any case.
class ReplayGainTags {
public:
    std::optional<double> track_gain_db;
    std::optional<double> track_peak;
    std::optional<double> album_gain_db;
    std::optional<double> album_peak;

    // What the file holds; nothing for a file without the tags or one that cannot be read.
    static ReplayGainTags read(const QString& absolute_path);

    // "-6.48 dB", "+2.1", "-6.48 db": the gain, or nothing for a text that is no sane gain.
    static std::optional<double> parse_gain(const QString& text);
    // "0.988312": the peak, or nothing for a text that is no positive number.
    static std::optional<double> parse_peak(const QString& text);

    // Takes one name/value pair as a tag gives it; names that are no ReplayGain value are left.
    void take(const QString& name, const QString& value);
};
