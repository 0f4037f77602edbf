/*
 * Connects the desktop's media controls to the window's player. Play, pause, stop, next and
 * previous trigger the registered actions, while seeking, the modes and the volume go to the
 * transport or the slider. Tags are read when an entry is loaded and kept in track_; state() joins
 * them with live values from the player. Changes of state, entry, mode or volume are passed on as
 * changed.
 */
#include "ui/transport_mpris_controls.h"

#include "audio/player.h"
#include "audio/tag_io.h"
#include "ui/action_registry.h"
#include "ui/transport_controller.h"

#include <QAction>
#include <QFileInfo>
#include <QSlider>
#include <QWidget>
#include <algorithm>
#include <cmath>

TransportMprisControls::TransportMprisControls(ActionRegistry& actions,
                                               TransportController& transport, Player& player,
                                               QWidget& window, QSlider* volume)
    : MprisPlayerControls(&window), actions_(actions), transport_(transport), player_(player),
      window_(window), volume_(volume) {
    connect(&player_, &Player::state_changed, this, &MprisPlayerControls::changed);
    connect(&transport_, &TransportController::entry_changed, this, [this] {
        // Comes before changed, so that a listener asking for state() at once gets the new track's
        // tags.
        read_track();
        emit changed();
    });
    connect(&transport_, &TransportController::seeked, this, &MprisPlayerControls::seeked);
    connect(&transport_, &TransportController::play_modes_changed, this,
            &MprisPlayerControls::changed);
    if (volume_) {
        connect(volume_, &QSlider::valueChanged, this, &MprisPlayerControls::changed);
    }
}

void TransportMprisControls::set_cover_path(const QString& path) {
    // read_track leaves the cover path alone, so a new cover, or an empty path, has to arrive
    // through here.
    if (track_.cover_path != path) {
        track_.cover_path = path;
        emit changed();
    }
}

void TransportMprisControls::read_track() {
    const QString path = player_.loaded_path();
    const TagSet tags = TagIO::read_basic(path);
    track_.key = path;
    // The file name when the tags give no title, as the now-playing text shows it.
    track_.title = tags.title.isEmpty() ? QFileInfo(path).completeBaseName() : tags.title;
    track_.artists = tags.artist.isEmpty() ? QStringList() : QStringList{tags.artist};
    track_.album = tags.album;
    track_.genres = tags.genre.isEmpty() ? QStringList() : QStringList{tags.genre};
    // Reset first, so a failed lookup cannot leave the previous track's number in place.
    track_.track_number = 0;
    if (track_number_of) {
        try {
            track_.track_number = track_number_of(transport_.current_path());
        } catch (const std::exception&) {
            // The store is busy or away: the desktop shows the track without its number.
        }
    }
}

MprisPlayerState TransportMprisControls::state() const {
    MprisPlayerState s;
    // Without playback the status keeps the default of MprisPlayerState, even if a track is
    // loaded.
    if (player_.has_playback()) {
        s.status = player_.is_paused() ? MprisStatus::Paused : MprisStatus::Playing;
    }
    s.position_ms = player_.position_ms_now();
    // Reports the slider's position, not the player's converted volume: 50 of 100 is 0.5. The
    // lower bound of 1 avoids dividing by zero.
    s.volume =
        volume_ ? double(volume_->value()) / std::max(1, volume_->maximum()) : player_.volume();
    const bool loaded = player_.has_track();
    s.can_go_next = loaded && transport_.has_next();
    // Previous on the first entry starts it again.
    s.can_go_previous = loaded;
    // With nothing loaded, Play starts the selection.
    s.can_play = true;
    s.can_pause = loaded;
    s.can_seek = loaded;
    s.shuffle = transport_.shuffle() != ShuffleMode::Off;
    s.loop = transport_.repeat() == RepeatMode::One   ? MprisLoop::Track
             : transport_.repeat() == RepeatMode::All ? MprisLoop::Playlist
                                                      : MprisLoop::None;
    // Between a load and the entry_changed that follows, track_ still describes the previous file.
    // Comparing the paths leaves the track details out for that moment instead of pairing old tags
    // with the new duration.
    if (loaded && player_.loaded_path() == track_.key) {
        s.track = track_;
        s.track.length_ms = player_.duration_ms();
    }
    return s;
}

void TransportMprisControls::trigger(const char* id) {
    // A command that cannot act now is disabled, and then does nothing here either.
    actions_.action(QString::fromLatin1(id))->trigger();
}

void TransportMprisControls::play() {
    // The command is a toggle, so without this test a Play request would pause a track that is
    // playing.
    if (!player_.is_playing()) {
        trigger("player.play_pause");
    }
}

void TransportMprisControls::pause() {
    trigger("player.pause");
}

void TransportMprisControls::play_pause() {
    // With nothing loaded it starts what the window has selected, as the key does.
    trigger("player.play_pause");
}

void TransportMprisControls::stop() {
    trigger("player.stop");
}

void TransportMprisControls::next() {
    trigger("player.next");
}

void TransportMprisControls::previous() {
    trigger("player.previous");
}

void TransportMprisControls::seek(qint64 position_ms) {
    transport_.seek_to(position_ms);
}

void TransportMprisControls::set_shuffle(bool on) {
    if (!on) {
        // The desktop knows only on and off, while there are three modes. Switching on while
        // Albums is set keeps Albums; only Off turns into Tracks.
        transport_.set_shuffle(ShuffleMode::Off);
    } else if (transport_.shuffle() == ShuffleMode::Off) {
        transport_.set_shuffle(ShuffleMode::Tracks);
    }
}

void TransportMprisControls::set_loop(MprisLoop loop) {
    transport_.set_repeat(loop == MprisLoop::Track      ? RepeatMode::One
                          : loop == MprisLoop::Playlist ? RepeatMode::All
                                                        : RepeatMode::Off);
}

void TransportMprisControls::set_volume(double volume) {
    if (volume_) {
        // The control applies and remembers it, as when the user moves it.
        volume_->setValue(int(std::lround(volume * volume_->maximum())));
    } else {
        player_.set_volume(volume);
        // No slider is there to signal the change, so it is announced by hand.
        emit changed();
    }
}

void TransportMprisControls::raise() {
    window_.show();
    // Clears only the minimized bit, so a maximized window comes back maximized.
    window_.setWindowState((window_.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window_.raise();
    window_.activateWindow();
}

void TransportMprisControls::quit() {
    // Closing goes through the window's own close handling, which may do its work first or
    // decline.
    window_.close();
}
