#pragma once

#include "audio/replay_gain_tags.h"

#include <QString>

// How loud the player makes each track from its ReplayGain tags: Off plays every track as
// decoded; Track evens out single tracks; Album keeps the steps between an album's tracks.
// A track without the tags the mode asks for plays UNTAGGED_DB below as decoded: tagged
// tracks are mostly turned down (modern masters by 6 to 10 dB), and an untagged one should
// not then stand out as much louder. Clipping is prevented with the peak: the factor never
// lifts the loudest sample past full scale.
class ReplayGain {
public:
    enum class Mode { Off, Track, Album };

    static constexpr double UNTAGGED_DB = -6.0;

    // The linear factor for a track's samples.
    static double factor(const ReplayGainTags& tags, Mode mode);
    static double db_to_linear(double db);

    // "off", "track", "album": the names kept in the settings.
    static QString name_of(Mode mode);
    // The mode a name gives; Off for an unknown one.
    static Mode mode_named(const QString& name);
};
