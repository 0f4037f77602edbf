/*
 * Turns a track's tags into one linear factor for its samples: the mode picks a gain, which is
 * converted from dB and capped by the peak. The name functions map modes to text and back.
 */
#include "audio/replay_gain.h"

#include <algorithm>
#include <cmath>

double ReplayGain::db_to_linear(double db) {
    return std::pow(10.0, db / 20.0);
}

double ReplayGain::factor(const ReplayGainTags& tags, Mode mode) {
    if (mode == Mode::Off) {
        return 1.0;
    }
    // The mode's own value first; an album value stands in for a missing track value and the
    // other way round, since either is nearer than the pre-set level.
    const bool album_first = mode == Mode::Album;
    const std::optional<double>& first = album_first ? tags.album_gain_db : tags.track_gain_db;
    const std::optional<double>& second = album_first ? tags.track_gain_db : tags.album_gain_db;
    const bool use_first = first.has_value();
    const std::optional<double>& gain = use_first ? first : second;
    if (!gain) {
        return db_to_linear(UNTAGGED_DB);
    }
    // The peak has to come from the same set as the gain picked: in Album mode with only a track
    // gain, false == true selects track_peak.
    const std::optional<double>& peak =
        use_first == album_first ? tags.album_peak : tags.track_peak;
    double f = db_to_linear(*gain);
    // With +6 dB and a peak of 0.8, f is about 2.0 and is capped at 1.25.
    if (peak && *peak > 0) {
        f = std::min(f, 1.0 / *peak);
    }
    return f;
}

QString ReplayGain::name_of(Mode mode) {
    switch (mode) {
    case Mode::Track:
        return QStringLiteral("track");
    case Mode::Album:
        return QStringLiteral("album");
    case Mode::Off:
        break;
    }
    return QStringLiteral("off");
}

ReplayGain::Mode ReplayGain::mode_named(const QString& name) {
    const QString n = name.trimmed().toLower();
    if (n == QLatin1String("track")) {
        return Mode::Track;
    }
    if (n == QLatin1String("album")) {
        return Mode::Album;
    }
    return Mode::Off;
}
