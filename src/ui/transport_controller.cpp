/*
 * Walks a play order and feeds its tracks to the player. A list enters through play_list, which
 * puts it in order_ and either loads the chosen entry or lets the same track run on; a successful
 * start ends in queue_following, which gives the player the next file in advance. When the player
 * moves into that file by itself, only order_ and the display catch up; when it reports a finished
 * track, the controller loads the next one. Positions flow from player to slider and seeks flow
 * back, with slider_user_drag_ keeping the two apart. Modes and volume are restored from the
 * settings and saved on change.
 */
#include "ui/transport_controller.h"

#include "app/clock_text.h"
#include "app/diagnostics.h"
#include "audio/player.h"
#include "audio/tag_io.h"
#include "context/app_context.h"
#include "ui/prompts.h"

#include <QActionGroup>
#include <QAudio>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStatusBar>
#include <algorithm>

namespace {

constexpr int VOLUME_MAX = 100;

// Artist and title the way a listener reads them; the file name when the tags say nothing.
QString caption_of(const QString& absolute_path) {
    const TagSet tags = TagIO::read_basic(absolute_path);
    // completeBaseName drops only the last suffix, so "a.live.flac" gives "a.live". The artist is
    // still put in front when only the title is missing.
    const QString title =
        tags.title.isEmpty() ? QFileInfo(absolute_path).completeBaseName() : tags.title;
    return tags.artist.isEmpty() ? title : tags.artist + QStringLiteral(" \u2013 ") + title;
}

// The names are what the settings store, so a renamed one makes saved values fall back to the
// first entry. Off must therefore stay first in both tables.
const std::pair<const char*, ShuffleMode> SHUFFLE_NAMES[] = {
    {"off", ShuffleMode::Off}, {"tracks", ShuffleMode::Tracks}, {"albums", ShuffleMode::Albums}};
const std::pair<const char*, RepeatMode> REPEAT_NAMES[] = {
    {"off", RepeatMode::Off}, {"all", RepeatMode::All}, {"one", RepeatMode::One}};

// The mode a setting names; the first (off) for anything else.
template <typename Mode, size_t N>
Mode mode_named(const std::pair<const char*, Mode> (&names)[N], const QString& text) {
    for (const auto& [name, mode] : names) {
        if (text == QLatin1String(name)) {
            return mode;
        }
    }
    return names[0].second;
}

// The reverse of mode_named: a mode saved under this name is read back as the same mode.
template <typename Mode, size_t N>
QString name_of(const std::pair<const char*, Mode> (&names)[N], Mode mode) {
    for (const auto& [name, m] : names) {
        if (m == mode) {
            return QString::fromLatin1(name);
        }
    }
    return QString::fromLatin1(names[0].first);
}

} // namespace

// The window becomes the QObject parent and deletes the controller with itself. The other objects
// are held by reference and not owned, so they must outlive their use here. order_ calls back into
// playable to learn which entries have a file.
TransportController::TransportController(Player& player, QSlider& slider, QStatusBar& status_bar,
                                         Prompts& prompts, AppContext& ctx, QWidget* window)
    : QObject(window), player_(player), slider_(slider), status_bar_(status_bar), prompts_(prompts),
      ctx_(ctx), window_(window),
      order_([this](const QString& stored_path) { return playable(stored_path); }) {
    // QSlider emits these two for a user's drag and not for setValue, so the position updates in
    // on_player_pos cannot set off a seek.
    connect(&slider_, &QSlider::sliderPressed, this, &TransportController::on_slider_pressed);
    connect(&slider_, &QSlider::sliderReleased, this, &TransportController::seek_slider);
    connect(&player_, &Player::position_ms, this, &TransportController::on_player_pos);
    connect(&player_, &Player::state_changed, this, &TransportController::on_player_state);
    connect(&player_, &Player::track_finished, this, &TransportController::on_track_finished);
    connect(&player_, &Player::moved_to_next, this, &TransportController::on_moved_to_next);
    // The modes go straight to the player and order_, because the public setters would save the
    // settings again while they are being read.
    if (ctx_.settings) {
        player_.set_replay_gain(ReplayGain::mode_named(ctx_.settings->text(REPLAY_GAIN_KEY)));
        order_.set_shuffle(mode_named(SHUFFLE_NAMES, ctx_.settings->text(SHUFFLE_KEY)));
        order_.set_repeat(mode_named(REPEAT_NAMES, ctx_.settings->text(REPEAT_KEY)));
    }
    // The signal carries no path, so the failure is reported against the entry order_ holds as
    // current.
    connect(&player_, &Player::playback_failed, this,
            [this](std::exception_ptr failure) { report_failure(current_path(), failure); });
}

void TransportController::attach(QPushButton* previous, QPushButton* next, QLabel* now_playing,
                                 QSlider* volume) {
    if (previous) {
        connect(previous, &QPushButton::clicked, this, &TransportController::previous);
    }
    if (next) {
        connect(next, &QPushButton::clicked, this, &TransportController::next);
    }
    now_playing_label_ = now_playing;
    volume_ = volume;
    if (volume_) {
        // A missing or non-numeric setting means full volume. Stored numbers lose their fraction
        // and are clamped: 62.9 gives 62, 140 gives 100.
        int value = VOLUME_MAX;
        if (ctx_.settings) {
            const auto it = ctx_.settings->data.find(VOLUME_KEY);
            if (it != ctx_.settings->data.end() && it->is_number()) {
                value = std::clamp(int(it->get<double>()), 0, VOLUME_MAX);
            }
        }
        volume_->setRange(0, VOLUME_MAX);
        volume_->setValue(value);
        // Called by hand because valueChanged is connected only below. That order keeps the
        // restored value from being written straight back to the settings.
        on_volume_changed(value);
        connect(volume_, &QSlider::valueChanged, this, [this](int v) {
            on_volume_changed(v);
            // A drag is saved once, when the user lets go.
            if (!volume_->isSliderDown()) {
                // Keys, the wheel and setValue calls from elsewhere have no release to wait for,
                // so they are saved at once.
                save_volume();
            }
        });
        connect(volume_, &QSlider::sliderReleased, this, &TransportController::save_volume);
    }
}

void TransportController::play_path(const QString& stored_path) {
    play_list({stored_path}, 0);
}

void TransportController::play_list(const QStringList& stored_paths, int index,
                                    qint64 playlist_id) {
    // A bad index, which includes any index into an empty list, leaves the present playback alone.
    // It is tested before refuse_play, so the user is not told of a refusal for a request that
    // could not start anyway.
    if (index < 0 || index >= stored_paths.size() || (refuse_play && refuse_play())) {
        return;
    }
    // Must be worked out before order_.start replaces the current path. has_track is asked as well
    // because order_ goes on naming an entry whose load failed.
    const bool plays_already = player_.has_track() && order_.current_path() == stored_paths[index];
    order_.start(stored_paths, index, playlist_id);
    if (!plays_already) {
        start_current();
        return;
    }
    // Play on the track that plays goes on with it, in the new list; a paused one plays on.
    if (!player_.is_playing()) {
        player_.play();
    }
    // start_current is skipped on this path, so listeners are told here, and the track queued from
    // the old list is replaced by the one that follows in the new list.
    emit entry_changed(order_.playlist_id(), order_.current(), order_.current_path());
    queue_following();
}

bool TransportController::play_step(const PlayStep& step) {
    // order_ moves first because start_current reads the path from it. If the load then fails,
    // order_ stays on the failed entry, and Next or Previous is worked out from there.
    order_.go(step);
    return start_current();
}

// The order matters: the text needs the new track's duration, and listeners to entry_changed may
// read the loaded file from the player, so both wait for load. An exception in any step ends in
// one report and false; if only play throws, the entry has already been announced.
bool TransportController::start_current() {
    const QString stored_path = order_.current_path();
    try {
        const QString absolute = ctx_.to_abs(stored_path);
        in_step(QStringLiteral("Playback"), QStringLiteral("decoding %1").arg(absolute),
                [&] { player_.load(absolute); });
        caption_ = caption_of(absolute);
        show_now_playing(0);
        emit entry_changed(order_.playlist_id(), order_.current(), stored_path);
        in_step(QStringLiteral("Playback"), QStringLiteral("starting the sound output"),
                [&] { player_.play(); });
        queue_following();
        return true;
    } catch (...) {
        report_failure(stored_path, std::current_exception());
        return false;
    }
}

void TransportController::report_failure(const QString& stored_path, std::exception_ptr failure) {
    QString message = QStringLiteral("Unknown failure.");
    // Rethrowing is the way to get at the type behind an exception_ptr. Something not derived from
    // std::exception keeps the general message, while the log gets the stored path and the full
    // diagnostic text in either case.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        message = failure_message(e);
    } catch (...) {
    }
    ctx_.log_error(QStringLiteral("PLAYBACK"),
                   stored_path + QLatin1Char('\n') + full_diagnostic_text(failure));
    prompts_.critical(window_ ? window_->window() : nullptr, QStringLiteral("Playback Error"),
                      message);
}

// Looks at the disk on each call, so the answer changes when a file disappears or comes back.
bool TransportController::playable(const QString& stored_path) const {
    try {
        return QFileInfo::exists(ctx_.to_abs(stored_path));
    } catch (const std::exception&) {
        // A path that cannot be made absolute is played, so that its failure is told.
        return true;
    }
}

// Asks the same question as next(), so a command enabled by this answer has a step to take.
bool TransportController::has_next() const {
    return order_.next(PlayOrder::Reason::User).valid();
}

void TransportController::on_track_finished() {
    // With no valid step the list is over, and the last entry stays current. A step that fails to
    // start is reported, and nothing here goes on to the entry after it.
    if (const PlayStep step = order_.next(PlayOrder::Reason::TrackEnded); step.valid()) {
        play_step(step);
    }
}

void TransportController::on_moved_to_next(const QString& absolute_path) {
    // The player is already playing the file from queue_following, so nothing is loaded here;
    // order_ takes the step it chose then. When it has none to take, the entry and the text stay
    // as they are.
    if (!order_.advance_to_following()) {
        return;
    }
    caption_ = caption_of(absolute_path);
    show_now_playing(0);
    emit entry_changed(order_.playlist_id(), order_.current(), order_.current_path());
    queue_following();
}

// Has to run again whenever the current entry, the list or a mode changes, since the choice
// depends on all three. set_next is called even when nothing follows, with an empty path in place
// of the earlier one.
void TransportController::queue_following() {
    const PlayStep following = order_.choose_following();
    QString next;
    if (following.valid()) {
        try {
            next = ctx_.to_abs(following.path);
        } catch (const std::exception&) {
            // Played on its own after this one, where its failure is told.
            order_.drop_following();
        }
    }
    player_.set_next(next);
}

void TransportController::set_replay_gain(ReplayGain::Mode mode) {
    player_.set_replay_gain(mode);
    if (ctx_.settings) {
        ctx_.settings->set_text(REPLAY_GAIN_KEY, ReplayGain::name_of(mode));
        ctx_.settings->save();
    }
}

void TransportController::attach_replay_gain_menu(QMenu* menu) {
    if (!menu) {
        return;
    }
    QMenu* sub = menu->addMenu(QStringLiteral("ReplayGain"));
    auto* group = new QActionGroup(sub);
    const std::pair<const char*, ReplayGain::Mode> choices[] = {{"Off", ReplayGain::Mode::Off},
                                                                {"Track", ReplayGain::Mode::Track},
                                                                {"Album", ReplayGain::Mode::Album}};
    for (const auto& [text, mode] : choices) {
        QAction* action = sub->addAction(QString::fromLatin1(text));
        action->setCheckable(true);
        action->setChecked(player_.replay_gain() == mode);
        action->setObjectName(QStringLiteral("replay_gain_") + ReplayGain::name_of(mode));
        // An action group is exclusive by default, so checking one choice unchecks the others.
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, mode] { set_replay_gain(mode); });
    }
}

void TransportController::set_shuffle(ShuffleMode mode) {
    // Choosing the mode already in use neither saves the settings, nor queues again, nor signals a
    // change.
    if (mode == order_.shuffle()) {
        return;
    }
    order_.set_shuffle(mode);
    play_modes_set(SHUFFLE_KEY, name_of(SHUFFLE_NAMES, mode));
}

void TransportController::set_repeat(RepeatMode mode) {
    if (mode == order_.repeat()) {
        return;
    }
    order_.set_repeat(mode);
    play_modes_set(REPEAT_KEY, name_of(REPEAT_NAMES, mode));
}

// The caller must have put the new mode into order_ already, as queue_following chooses by it.
// Without settings the mode still applies but is not remembered.
void TransportController::play_modes_set(const char* key, const QString& name) {
    if (ctx_.settings) {
        ctx_.settings->set_text(key, name);
        ctx_.settings->save();
    }
    // The track handed on to the player may no longer be the one to follow.
    if (player_.has_track()) {
        queue_following();
    }
    emit play_modes_changed();
}

void TransportController::attach_play_order_menus(QMenu* menu) {
    if (!menu) {
        return;
    }
    // One generic lambda builds both menus. It takes current as a function rather than a value, so
    // that each action can ask again when the mode changes elsewhere.
    const auto add_choices = [&](const QString& title, const auto& choices, auto current, auto set,
                                 const char* object_prefix) {
        QMenu* sub = menu->addMenu(title);
        auto* group = new QActionGroup(sub);
        for (const auto& [text, mode] : choices) {
            QAction* action = sub->addAction(QString::fromLatin1(text));
            action->setCheckable(true);
            action->setChecked(current() == mode);
            // The object name comes from the label: "Tracks" under Shuffle becomes
            // "shuffle_tracks".
            action->setObjectName(QLatin1String(object_prefix) + action->text().toLower());
            group->addAction(action);
            // triggered is not emitted by setChecked, so the refresh connected below cannot call
            // the setter again.
            connect(action, &QAction::triggered, this, [this, set, mode] { (this->*set)(mode); });
            connect(this, &TransportController::play_modes_changed, action,
                    [action, current, mode] { action->setChecked(current() == mode); });
        }
    };
    const std::pair<const char*, ShuffleMode> shuffles[] = {{"Off", ShuffleMode::Off},
                                                            {"Tracks", ShuffleMode::Tracks},
                                                            {"Albums", ShuffleMode::Albums}};
    const std::pair<const char*, RepeatMode> repeats[] = {
        {"Off", RepeatMode::Off}, {"All", RepeatMode::All}, {"One", RepeatMode::One}};
    add_choices(
        QStringLiteral("Shuffle"), shuffles, [this] { return order_.shuffle(); },
        &TransportController::set_shuffle, "shuffle_");
    add_choices(
        QStringLiteral("Repeat"), repeats, [this] { return order_.repeat(); },
        &TransportController::set_repeat, "repeat_");
}

void TransportController::next() {
    if (const PlayStep step = order_.next(PlayOrder::Reason::User); step.valid()) {
        play_step(step);
    }
}

void TransportController::previous() {
    if (const PlayStep step = order_.previous(); step.valid()) {
        play_step(step);
    } else if (player_.has_track()) {
        // The first entry starts again.
        player_.seek(0);
        // Brings the slider and the text to 0 at once instead of waiting for the player's next
        // report.
        on_player_pos(0);
        emit seeked(0);
    }
}

bool TransportController::toggle_play_pause() {
    if (!player_.has_track()) {
        return false;
    }
    // A stopped track counts as not playing, so it starts again from 0, where stop() left it.
    if (player_.is_playing()) {
        player_.pause();
    } else {
        player_.play();
    }
    return true;
}

void TransportController::stop() {
    player_.stop();
    if (player_.has_track()) {
        // No playback now, so this only moves where the next play starts.
        player_.seek(0);
        on_player_pos(0);
    }
}

void TransportController::seek_to(qint64 ms) {
    if (!player_.has_track()) {
        return;
    }
    player_.seek(ms);
    // Reads the position back from the player, so the row and the listeners get where it now
    // stands and not merely what was asked.
    on_player_pos(player_.resume_position_ms());
    emit seeked(player_.resume_position_ms());
}

QString TransportController::current_path() const {
    return order_.current_path();
}

QString TransportController::format_time(qint64 ms) {
    return clock_text(ms);
}

void TransportController::show_now_playing(qint64 ms) {
    // The three-argument arg fills all the places in one pass, so a title that itself contains
    // "%2" is shown as it is. Chained arg calls would replace it.
    now_playing_ = caption_.isEmpty()
                       ? QString()
                       : QStringLiteral("%1 %2 / %3")
                             .arg(caption_, format_time(ms), format_time(player_.duration_ms()));
    if (now_playing_label_) {
        now_playing_label_->setText(now_playing_);
    }
}

void TransportController::on_slider_pressed() {
    slider_user_drag_ = true;
}

void TransportController::seek_slider() {
    // Cleared before the early return; otherwise a release with no duration known would leave the
    // slider cut off from position updates.
    slider_user_drag_ = false;
    const qint64 d = player_.duration_ms();
    if (d <= 0) {
        return;
    }
    const int m = std::max(1, slider_.maximum());
    // Multiplies before dividing, since integer division would turn 250 / 1000 into 0. With a
    // maximum of 1000, value 250 in a track of 240000 ms seeks to 60000 ms.
    player_.seek(qint64(slider_.value()) * d / m);
    show_now_playing(player_.resume_position_ms());
    emit seeked(player_.resume_position_ms());
}

void TransportController::on_player_pos(qint64 ms) {
    // A duration of 0 becomes 1 to avoid dividing by zero. With a maximum of 1000, 61500 ms of
    // 246000 puts the slider at 250. During a drag the time text still follows the player, but the
    // slider stays with the user.
    const qint64 d = player_.duration_ms() == 0 ? 1 : player_.duration_ms();
    show_now_playing(ms);
    if (slider_user_drag_) {
        return;
    }
    // Moving the slider here is not the user's doing.
    const QSignalBlocker block(&slider_);
    slider_.setValue(int(ms * slider_.maximum() / d));
}

void TransportController::on_player_state(const QString& state) {
    status_bar_.showMessage(QStringLiteral("Player: %1").arg(state));
}

// The ends stay 0 and 1, but the middle is bent: a slider at 50 gives the player about 0.15, not
// 0.5.
void TransportController::on_volume_changed(int value) {
    // The slider moves evenly for the ear, not for the sample values.
    player_.set_volume(QAudio::convertVolume(
        double(value) / VOLUME_MAX, QAudio::LogarithmicVolumeScale, QAudio::LinearVolumeScale));
}

// Takes the value from the slider because sliderReleased carries none. It is stored as a number,
// the form attach accepts when reading it back.
void TransportController::save_volume() {
    if (!volume_ || !ctx_.settings) {
        return;
    }
    ctx_.settings->data[VOLUME_KEY] = volume_->value();
    ctx_.settings->save();
}
