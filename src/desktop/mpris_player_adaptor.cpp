/*
 * Translates between the MPRIS D-Bus interface and the player's controls. Property reads are
 * answered at once from the controls' current state, while setters and commands go through later,
 * which queues them on the controls' event loop. A command therefore checks the state when it
 * runs, not when it was called, and a property read straight after a set may still give the old
 * value. Times are milliseconds inside and microseconds on the bus.
 */
#include "desktop/mpris_player_adaptor.h"

#include "desktop/mpris_player_controls.h"

#include <QCryptographicHash>
#include <QUrl>
#include <algorithm>
#include <cmath>

namespace {

constexpr qint64 US_PER_MS = 1000;

} // namespace

MprisPlayerAdaptor::MprisPlayerAdaptor(MprisPlayerControls& controls, QObject* parent)
    : QDBusAbstractAdaptor(parent), controls_(controls) {}

template <typename Fn> void MprisPlayerAdaptor::later(Fn fn) {
    // With controls_ as the context object the job runs in its thread and is dropped if it is
    // destroyed first. The job captures that pointer and not this adaptor, so it does not depend
    // on the adaptor's lifetime. Captures in fn must be values, because the caller has returned by
    // then.
    QMetaObject::invokeMethod(
        &controls_, [c = &controls_, fn] { fn(*c); }, Qt::QueuedConnection);
}

QDBusObjectPath MprisPlayerAdaptor::track_id(const MprisTrack& track) {
    if (track.key.isEmpty()) {
        return QDBusObjectPath(QString::fromLatin1(NO_TRACK));
    }
    // A key is any text (a path); its hash keeps the id to the characters an object path allows.
    const QByteArray hash =
        QCryptographicHash::hash(track.key.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    // The first 16 hex digits of the SHA-1 are kept, so the id has a fixed length whatever the
    // key. SetPosition compares against this id, so both must come from this function.
    return QDBusObjectPath(QStringLiteral("/org/bramble/track/t") + QString::fromLatin1(hash));
}

QVariantMap MprisPlayerAdaptor::metadata_of(const MprisTrack& track) {
    QVariantMap m;
    m.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(track_id(track)));
    if (track.key.isEmpty()) {
        return m;
    }
    if (track.length_ms > 0) {
        // A track of 215000 ms is reported as 215000000. An unknown length is left out, not sent
        // as 0.
        m.insert(QStringLiteral("mpris:length"), qlonglong(track.length_ms * US_PER_MS));
    }
    m.insert(QStringLiteral("xesam:title"), track.title);
    if (!track.artists.isEmpty()) {
        m.insert(QStringLiteral("xesam:artist"), track.artists);
    }
    if (!track.album.isEmpty()) {
        m.insert(QStringLiteral("xesam:album"), track.album);
    }
    if (!track.genres.isEmpty()) {
        m.insert(QStringLiteral("xesam:genre"), track.genres);
    }
    if (track.track_number > 0) {
        m.insert(QStringLiteral("xesam:trackNumber"), track.track_number);
    }
    if (!track.cover_path.isEmpty()) {
        // Full encoding turns spaces and non-ASCII characters of the path into percent escapes, as
        // a URL on the bus needs.
        m.insert(QStringLiteral("mpris:artUrl"),
                 QUrl::fromLocalFile(track.cover_path).toString(QUrl::FullyEncoded));
    }
    return m;
}

QString MprisPlayerAdaptor::playback_status() const {
    switch (controls_.state().status) {
    case MprisStatus::Playing:
        return QStringLiteral("Playing");
    case MprisStatus::Paused:
        return QStringLiteral("Paused");
    case MprisStatus::Stopped:
        // Leaves the switch for the shared return below, which also gives the function a value on
        // every path.
        break;
    }
    return QStringLiteral("Stopped");
}

QVariantMap MprisPlayerAdaptor::metadata() const {
    return metadata_of(controls_.state().track);
}

double MprisPlayerAdaptor::volume() const {
    return controls_.state().volume;
}

void MprisPlayerAdaptor::set_volume(double volume) {
    // A NaN would pass through clamp unchanged, since each comparison with it is false.
    if (std::isnan(volume)) {
        return;
    }
    later([v = std::clamp(volume, 0.0, 1.0)](MprisPlayerControls& c) { c.set_volume(v); });
}

namespace {

// Serves both directions, reading and setting, so the two cannot disagree on a name. The match is
// case-sensitive.
const std::pair<const char*, MprisLoop> LOOP_NAMES[] = {
    {"None", MprisLoop::None}, {"Track", MprisLoop::Track}, {"Playlist", MprisLoop::Playlist}};

} // namespace

QString MprisPlayerAdaptor::loop_status() const {
    const MprisLoop loop = controls_.state().loop;
    for (const auto& [name, value] : LOOP_NAMES) {
        if (value == loop) {
            return QString::fromLatin1(name);
        }
    }
    return QStringLiteral("None");
}

void MprisPlayerAdaptor::set_loop_status(const QString& status) {
    for (const auto& [name, value] : LOOP_NAMES) {
        if (status == QLatin1String(name)) {
            later([loop = value](MprisPlayerControls& c) { c.set_loop(loop); });
            return;
        }
    }
}

bool MprisPlayerAdaptor::shuffle() const {
    return controls_.state().shuffle;
}

void MprisPlayerAdaptor::set_shuffle(bool on) {
    later([on](MprisPlayerControls& c) { c.set_shuffle(on); });
}

qlonglong MprisPlayerAdaptor::position() const {
    return controls_.state().position_ms * US_PER_MS;
}

bool MprisPlayerAdaptor::can_go_next() const {
    return controls_.state().can_go_next;
}

bool MprisPlayerAdaptor::can_go_previous() const {
    return controls_.state().can_go_previous;
}

bool MprisPlayerAdaptor::can_play() const {
    return controls_.state().can_play;
}

bool MprisPlayerAdaptor::can_pause() const {
    return controls_.state().can_pause;
}

bool MprisPlayerAdaptor::can_seek() const {
    return controls_.state().can_seek;
}

void MprisPlayerAdaptor::Next() {
    later([](MprisPlayerControls& c) {
        // Tested inside the job, so the second of two quick calls sees the state the first one
        // left.
        if (c.state().can_go_next) {
            c.next();
        }
    });
}

void MprisPlayerAdaptor::Previous() {
    later([](MprisPlayerControls& c) {
        if (c.state().can_go_previous) {
            c.previous();
        }
    });
}

void MprisPlayerAdaptor::Pause() {
    later([](MprisPlayerControls& c) {
        if (c.state().status == MprisStatus::Playing) {
            c.pause();
        }
    });
}

void MprisPlayerAdaptor::PlayPause() {
    later([](MprisPlayerControls& c) { c.play_pause(); });
}

void MprisPlayerAdaptor::Stop() {
    later([](MprisPlayerControls& c) {
        if (c.state().status != MprisStatus::Stopped) {
            c.stop();
        }
    });
}

void MprisPlayerAdaptor::Play() {
    later([](MprisPlayerControls& c) {
        if (c.state().status != MprisStatus::Playing) {
            c.play();
        }
    });
}

void MprisPlayerAdaptor::Seek(qlonglong Offset) {
    later([Offset](MprisPlayerControls& c) {
        // One copy of the state serves the whole job, so the checks and the target are worked out
        // from the same moment.
        const MprisPlayerState s = c.state();
        if (!s.can_seek) {
            return;
        }
        // The offset may be negative. From 5000 ms, an Offset of -8000000 gives -3000, which the
        // seek below raises to 0.
        const qint64 target = s.position_ms + Offset / US_PER_MS;
        // Landing exactly on the end still counts as a seek. Past it with no next track, nothing
        // happens and playback stays where it is.
        if (target > s.track.length_ms) {
            if (s.can_go_next) {
                c.next();
            }
            return;
        }
        c.seek(std::max<qint64>(0, target));
    });
}

void MprisPlayerAdaptor::SetPosition(const QDBusObjectPath& TrackId, qlonglong Position) {
    later([TrackId, Position](MprisPlayerControls& c) {
        // The bounds are compared in microseconds and include both ends: a track of 200000 ms
        // accepts 0 to 200000000. Unlike Seek, a position outside them is ignored, neither clamped
        // nor taken as a skip.
        const MprisPlayerState s = c.state();
        // A call meant for a track that has since changed is stale: it is dropped.
        if (!s.can_seek || TrackId != track_id(s.track) || Position < 0 ||
            Position > s.track.length_ms * US_PER_MS) {
            return;
        }
        c.seek(Position / US_PER_MS);
    });
}

void MprisPlayerAdaptor::OpenUri(const QString&) {}
