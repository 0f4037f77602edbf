/*
 * Lays out the player's buttons, sliders, cover and now-playing label, and connects them to the
 * transport controller and the shared action registry. Commands flow from a button or media key
 * through an action to the controller or the player. State flows back through signals of those two
 * into update_enabled, which switches the actions, and the buttons follow their actions.
 */
#include "ui/transport_bar.h"

#include "audio/player.h"
#include "context/app_context.h"
#include "covers/cover_thumbnail_cache.h"
#include "ui/action_registry.h"
#include "ui/cover_view.h"
#include "ui/seek_slider.h"
#include "ui/transport_controller.h"
#include "ui/transport_icons.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

// The order matters: build places the cover in its layout, the controller needs the position
// slider that build makes, and the actions take a reference to the controller. update_enabled
// comes last because it uses both the actions and the controller.
TransportBar::TransportBar(Player& player, AppContext& ctx, Prompts& prompts,
                           QStatusBar& status_bar, ActionRegistry& actions, QWidget* parent)
    : QWidget(parent), player_(player) {
    cover_ = new CoverView(CoverThumbnailCache::folder_in(ctx.app_dir), this);
    build();
    // The controller follows the slider and the player's signals itself.
    controller_ = new TransportController(player, *position_, status_bar, prompts, ctx, this);
    controller_->attach(nullptr, nullptr, now_playing_, volume_);
    // The context is captured by reference and has to outlive the cover, which is the receiver
    // that ends this connection when it is destroyed.
    connect(controller_, &TransportController::entry_changed, cover_,
            [this, &ctx](qint64, int, const QString& stored_path) {
                cover_->show_track(ctx.to_abs(stored_path));
            });
    register_actions(actions);
    connect(&player_, &Player::state_changed, this, &TransportBar::update_enabled);
    // Whether there is a next track can change with the entry while the player's state stays the
    // same, so both signals are followed.
    connect(controller_, &TransportController::entry_changed, this, &TransportBar::update_enabled);
    update_enabled();
}

void TransportBar::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // Qt's default tab order follows creation, not layout: focus goes from Play, Pause and Stop to
    // the position slider and then Previous, although Previous stands first in the row.
    play_ = new QPushButton(this);
    pause_ = new QPushButton(this);
    stop_ = new QPushButton(this);
    position_ = new SeekSlider(Qt::Horizontal, this);
    position_->setRange(0, 1000);
    previous_ = new QPushButton(this);
    previous_->setToolTip(QStringLiteral("Previous"));
    next_ = new QPushButton(this);
    next_->setToolTip(QStringLiteral("Next"));
    // Sets an icon on all five buttons, so it cannot run before the last of them exists.
    paint_icons();
    now_playing_ = new QLabel(this);
    volume_ = new SeekSlider(Qt::Horizontal, this);
    volume_->setToolTip(QStringLiteral("Volume"));
    volume_->setMaximumWidth(90);

    column->addWidget(new QLabel(QStringLiteral("Player"), this));
    auto* now_playing_row = new QHBoxLayout();
    now_playing_row->addWidget(cover_);
    now_playing_row->addWidget(now_playing_, 1);
    column->addLayout(now_playing_row);
    auto* row = new QHBoxLayout();
    for (QWidget* w : {previous_, play_, pause_, stop_, next_}) {
        row->addWidget(w);
    }
    // The stretch gives spare width to the position slider, while the volume slider stops at 90
    // pixels.
    row->addWidget(position_, 1);
    row->addWidget(volume_);
    column->addLayout(row);
}

void TransportBar::register_actions(ActionRegistry& actions) {
    const auto add = [&actions, this](const char* id, const char* text, Qt::Key key, auto slot) {
        QAction* action = actions.add(QString::fromLatin1(id), QString::fromLatin1(text), key);
        connect(action, &QAction::triggered, this, std::move(slot));
    };
    TransportController& transport = *controller_;
    add("player.previous", "Previous", Qt::Key_MediaPrevious,
        [&transport] { transport.previous(); });
    add("player.pause", "Pause", Qt::Key_MediaPause, [this] { player_.pause(); });
    add("player.stop", "Stop", Qt::Key_MediaStop, [&transport] { transport.stop(); });
    add("player.next", "Next", Qt::Key_MediaNext, [&transport] { transport.next(); });
    add("player.play_pause", "Play/Pause", Qt::Key_MediaTogglePlayPause,
        [this] { play_or_pause(); });
    // Desktops send XF86AudioPlay (Key_MediaPlay) for the one Play/Pause key most keyboards
    // have, so both keys toggle.
    actions.action(QStringLiteral("player.play_pause"))
        ->setShortcuts(
            {QKeySequence(Qt::Key_MediaTogglePlayPause), QKeySequence(Qt::Key_MediaPlay)});
    actions.bind(*previous_, QStringLiteral("player.previous"));
    // This id is not added here; SelectionActions registers it, so Play starts the library's
    // selection and does not toggle.
    actions.bind(*play_, QStringLiteral("player.play"));
    actions.bind(*pause_, QStringLiteral("player.pause"));
    actions.bind(*stop_, QStringLiteral("player.stop"));
    actions.bind(*next_, QStringLiteral("player.next"));
    previous_action_ = actions.action(QStringLiteral("player.previous"));
    pause_action_ = actions.action(QStringLiteral("player.pause"));
    stop_action_ = actions.action(QStringLiteral("player.stop"));
    next_action_ = actions.action(QStringLiteral("player.next"));
    // The buttons show whether their command can act now; Play always can.
    for (const auto& [button, action] :
         {std::pair{previous_, previous_action_}, std::pair{pause_, pause_action_},
          std::pair{stop_, stop_action_}, std::pair{next_, next_action_}}) {
        // enabledChanged fires only on a change. Buttons and actions both start out enabled, so
        // they agree from the beginning, and the constructor's update_enabled call brings the
        // first real state.
        connect(action.data(), &QAction::enabledChanged, button, &QWidget::setEnabled);
    }
}

// Disabling an action also silences its shortcut, so the media keys obey these rules too. Pause
// needs a playing track, Stop needs playback, and Previous needs a loaded track; Next needs a
// loaded track and another to follow it.
void TransportBar::update_enabled() {
    const auto enable = [](QAction* action, bool on) {
        if (action) {
            action->setEnabled(on);
        }
    };
    const bool loaded = player_.has_track();
    enable(pause_action_, player_.is_playing());
    enable(stop_action_, player_.has_playback());
    enable(previous_action_, loaded);
    enable(next_action_, loaded && controller_->has_next());
}

// The icons are drawn from the palette's colours and do not follow it by themselves, so they are
// made anew after each palette change.
void TransportBar::paint_icons() {
    using Shape = TransportIcons::Shape;
    const QPalette& colours = palette();
    play_->setIcon(TransportIcons::make(Shape::Play, colours));
    pause_->setIcon(TransportIcons::make(Shape::Pause, colours));
    stop_->setIcon(TransportIcons::make(Shape::Stop, colours));
    previous_->setIcon(TransportIcons::make(Shape::Previous, colours));
    next_->setIcon(TransportIcons::make(Shape::Next, colours));
}

void TransportBar::changeEvent(QEvent* event) {
    // A new background colour gives the application a new palette.
    if (event->type() == QEvent::PaletteChange && play_) {
        // The test of play_ skips a palette event that comes before build has made the buttons.
        paint_icons();
    }
    QWidget::changeEvent(event);
}

// When the controller reports that it toggled nothing, starting is left to whoever listens to
// start_requested, with from_table passed on unchanged.
void TransportBar::play_or_pause(bool from_table) {
    if (!controller_->toggle_play_pause()) {
        emit start_requested(from_table);
    }
}
