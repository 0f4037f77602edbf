#pragma once

#include "audio/replay_gain.h"
#include "playback/play_order.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>

class AppContext;
class Player;
class Prompts;
class QLabel;
class QMenu;
class QPushButton;
class QSlider;
class QStatusBar;
class QWidget;

// The transport row: starts tracks for the other areas and plays on through the list they came
// from, keeps the position slider and the now-playing text in step with the player, seeks when
// the user lets go of the slider, sets the volume and shows the player's state.
class TransportController : public QObject {
    Q_OBJECT

public:
    // The settings key of the volume (0 to 100); absent until the user first moves it.
    static constexpr const char* VOLUME_KEY = "volume";
    // The settings key of the ReplayGain mode ("off", "track", "album"); absent means off.
    static constexpr const char* REPLAY_GAIN_KEY = "replay_gain";
    // Settings keys of the play order's modes: "off", "tracks", "albums" / "off", "all", "one".
    static constexpr const char* SHUFFLE_KEY = "shuffle";
    static constexpr const char* REPEAT_KEY = "repeat";

    TransportController(Player& player, QSlider& slider, QStatusBar& status_bar, Prompts& prompts,
                        AppContext& ctx, QWidget* window);

    // The rest of the row, where the window has it: Previous and Next, the now-playing text and
    // the volume slider (its value is taken from the settings).
    void attach(QPushButton* previous, QPushButton* next, QLabel* now_playing, QSlider* volume);

    // Plays the track at a stored path on its own; a failure is logged and shown in a box.
    void play_path(const QString& stored_path);
    // Plays entry index of a list of stored paths, then the entries after it as each ends (the
    // track already loaded at that entry plays on from where it is, in the new list);
    // moving on (at the end of a track, Next, Previous) passes over entries whose file is
    // gone. playlist_id names the playlist the list came from (-1: the library).
    void play_list(const QStringList& stored_paths, int index, qint64 playlist_id = -1);
    // Asked before any list starts; true when playing is refused (and the user told why).
    std::function<bool()> refuse_play;
    void next();
    void previous();
    // Pauses what plays, or plays the loaded track from where it stands; false when no track is
    // loaded (the caller may then start one).
    bool toggle_play_pause();
    // Plays every later sample at the mode's loudness and remembers the mode.
    void set_replay_gain(ReplayGain::Mode mode);
    // Adds the ReplayGain choices (Off, Track, Album) to the menu, the current one checked.
    void attach_replay_gain_menu(QMenu* menu);
    // Walks the list shuffled (or not) and repeats (or not) from now on; remembered.
    void set_shuffle(ShuffleMode mode);
    void set_repeat(RepeatMode mode);
    ShuffleMode shuffle() const { return order_.shuffle(); }
    RepeatMode repeat() const { return order_.repeat(); }
    // Adds the Shuffle (Off, Tracks, Albums) and Repeat (Off, All, One) choices to the menu.
    void attach_play_order_menus(QMenu* menu);
    // Stops and goes back to the start of the loaded track: the slider and the time shown
    // return to 0, and the next play begins the track again.
    void stop();
    // Moves the loaded track to ms, playing on if it played.
    void seek_to(qint64 ms);

    void on_slider_pressed();
    void seek_slider();
    void on_player_pos(qint64 ms);
    void on_player_state(const QString& state);

    bool slider_user_drag() const { return slider_user_drag_; }
    // What is playing: the list, the entry and the playlist it came from (-1: the library).
    const QStringList& entries() const { return order_.entries(); }
    int entry_index() const { return order_.current(); }
    qint64 entries_playlist_id() const { return order_.playlist_id(); }
    // The stored path of the loaded entry; empty when none.
    QString current_path() const;
    // True when an entry after the loaded one can be played (its file is there).
    bool has_next() const;
    // "Artist – Title 1:23 / 4:05" for the loaded track; empty when none.
    const QString& now_playing_text() const { return now_playing_; }
    // 1:23, or 1:02:03 from an hour on.
    static QString format_time(qint64 ms);

signals:
    // Another entry was loaded (its playlist, index and stored path).
    void entry_changed(qint64 playlist_id, int index, const QString& stored_path);
    // The position jumped to ms: a seek, or the first entry started again.
    void seeked(qint64 ms);
    // The shuffle or repeat mode changed (from the menu, the transport or the desktop).
    void play_modes_changed();

private:
    // Makes a step of the play order the current track and plays it; false when it failed.
    bool play_step(const PlayStep& step);
    bool start_current();
    // Keeps a changed mode and hands the player the track that now follows.
    void play_modes_set(const char* key, const QString& name);
    // True when the file of a stored path is there (or its failure is to be told by playing it).
    bool playable(const QString& stored_path) const;
    void report_failure(const QString& stored_path, std::exception_ptr failure);
    void on_track_finished();
    void show_now_playing(qint64 ms);
    void on_volume_changed(int value);
    void save_volume();
    void on_moved_to_next(const QString& absolute_path);
    // Tells the player which entry follows the loaded one, to play on into without a break.
    void queue_following();

    Player& player_;
    QSlider& slider_;
    QStatusBar& status_bar_;
    Prompts& prompts_;
    AppContext& ctx_;
    QWidget* window_;
    QLabel* now_playing_label_ = nullptr;
    QSlider* volume_ = nullptr;
    // True while the user holds the slider, so position updates do not pull it away.
    bool slider_user_drag_ = false;

    PlayOrder order_;
    // Artist and title of the loaded track, as its tags give them.
    QString caption_;
    QString now_playing_;
};
