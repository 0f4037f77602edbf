/*
 * Keeps the application's colours in the settings and applies them from there. Each picker follows
 * one path: ask, store the chosen name, save, then repaint whatever reads that setting. The
 * background colour feeds the application palette, while the three level colours are handed out by
 * color_dict and announced by a signal so that the tree can be rebuilt. The chips are made on
 * demand and mirror the stored values.
 */
#include "ui/theme.h"

#include "context/app_context.h"
#include "ui/prompts.h"

#include <QApplication>
#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QPushButton>

Theme::Theme(QWidget& window, AppContext& ctx, Prompts& prompts)
    : QObject(&window), window_(window), ctx_(ctx), prompts_(prompts) {}

// The parent counts only on the first call, when it takes ownership of the row; later calls return
// the same widget whatever they pass. Until then the button getters return nullptr.
QWidget* Theme::chips(QWidget* parent) {
    if (chips_) {
        return chips_;
    }
    chips_ = new QWidget(parent);
    auto* row = new QHBoxLayout(chips_);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new QLabel(QStringLiteral("Colors:"), chips_));
    bg_ = new QPushButton(QStringLiteral("BG"), chips_);
    genre_ = new QPushButton(QStringLiteral("Genre"), chips_);
    artist_ = new QPushButton(QStringLiteral("Artist"), chips_);
    album_ = new QPushButton(QStringLiteral("Album"), chips_);
    for (QPushButton* b : {bg_, genre_, artist_, album_}) {
        b->setFixedWidth(64);
        row->addWidget(b);
    }
    connect(bg_, &QPushButton::clicked, this, &Theme::pick_bg_color);
    connect(genre_, &QPushButton::clicked, this, [this] { pick_level_color("genre_color"); });
    connect(artist_, &QPushButton::clicked, this, [this] { pick_level_color("artist_color"); });
    connect(album_, &QPushButton::clicked, this, [this] { pick_level_color("album_color"); });
    refresh_color_buttons();
    return chips_;
}

QString Theme::setting(const char* key, const char* fallback) const {
    return ctx_.settings->text(key, QString::fromLatin1(fallback));
}

// The style is set before the palette is read, so the roles not overridden here keep the values
// that go with Fusion. It can be run again at any time, and pick_bg_color does so after storing a
// new colour.
void Theme::init_theme() {
    const QColor bg(setting("bg_color", DEFAULT_BG_COLOR));
    QApplication::setStyle(QStringLiteral("Fusion"));
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, bg);
    // darker divides the colour's HSV value by the factor over 100. The default background has
    // value 40, so the base, alternate rows and buttons come out at roughly 38, 36 and 35, each a
    // little darker than the window.
    palette.setColor(QPalette::Base, bg.darker(105));
    palette.setColor(QPalette::AlternateBase, bg.darker(110));
    palette.setColor(QPalette::ToolTipBase, Qt::white);
    palette.setColor(QPalette::ToolTipText, Qt::black);
    palette.setColor(QPalette::Text, Qt::white);
    // Hints in empty fields read as text, dimmed, on the dark base.
    palette.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 150));
    palette.setColor(QPalette::Button, bg.darker(115));
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Highlight, QColor(QStringLiteral("#3D7BFF")));
    palette.setColor(QPalette::HighlightedText, Qt::black);
    QApplication::setPalette(palette);
}

// Starts from the menu's own palette and changes two roles in the Disabled group alone, so enabled
// entries look as before. It affects just the menu passed in.
void Theme::dim_disabled_entries(QMenu& menu) {
    QPalette palette = menu.palette();
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(255, 255, 255, 110));
    palette.setColor(QPalette::Disabled, QPalette::Light, Qt::transparent);
    menu.setPalette(palette);
}

// Read from the settings on each call, so a colour picked a moment ago is already included. The
// keys are the level names, without the _color ending of the setting keys.
QHash<QString, QString> Theme::color_dict() const {
    return {
        {QStringLiteral("genre"), setting("genre_color", DEFAULT_GENRE_COLOR)},
        {QStringLiteral("artist"), setting("artist_color", DEFAULT_ARTIST_COLOR)},
        {QStringLiteral("album"), setting("album_color", DEFAULT_ALBUM_COLOR)},
    };
}

// Weighs green most and blue least, as the eye does. The default background #1E2228 gives about
// 33, so its text is white; pure white gives 255 and black text. An unreadable colour name counts
// as black and also gets white text.
QString Theme::chip_text_color(const QString& color_name) {
    const QColor c(color_name);
    const double brightness = 0.299 * c.red() + 0.587 * c.green() + 0.114 * c.blue();
    return brightness > 140 ? QStringLiteral("#000") : QStringLiteral("#fff");
}

void Theme::set_chip(QPushButton* button, const QString& color_name) {
    button->setStyleSheet(QStringLiteral("background-color:%1; color:%2;")
                              .arg(color_name, chip_text_color(color_name)));
}

void Theme::refresh_color_buttons() {
    if (!chips_) {
        return;
    }
    set_chip(bg_, setting("bg_color", DEFAULT_BG_COLOR));
    set_chip(genre_, setting("genre_color", DEFAULT_GENRE_COLOR));
    set_chip(artist_, setting("artist_color", DEFAULT_ARTIST_COLOR));
    set_chip(album_, setting("album_color", DEFAULT_ALBUM_COLOR));
}

void Theme::pick_bg_color() {
    const QColor chosen = prompts_.color(&window_, QColor(setting("bg_color", DEFAULT_BG_COLOR)),
                                         QStringLiteral("Background Color"));
    // An invalid colour means none was chosen, so the settings and the palette stay as they are.
    if (!chosen.isValid()) {
        return;
    }
    Settings& settings = *ctx_.settings;
    // Has to be stored before init_theme and refresh_color_buttons, since both read the colour
    // back from the settings.
    settings.set_text("bg_color", chosen.name());
    settings.save();
    init_theme();
    refresh_color_buttons();
}

// The key is the setting's own name and should be one that color_dict reads, or the rebuilt tree
// will not show the change. White is only the fallback for the picker's starting colour.
void Theme::pick_level_color(const char* key) {
    const QColor chosen =
        prompts_.color(&window_, QColor(setting(key, "#FFFFFF")), QStringLiteral("Pick Color"));
    if (!chosen.isValid()) {
        return;
    }
    Settings& settings = *ctx_.settings;
    settings.set_text(key, chosen.name());
    settings.save();
    refresh_color_buttons();
    // The model holds its colours; a rebuild that keeps the view brings the new one in.
    emit level_colors_changed();
}
