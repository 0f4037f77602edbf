#include "ui/theme.h"

#include "ui/main_window.h"

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QPushButton>

Theme::Theme(MainWindow& window) : QObject(&window), w_(window) {}

QString Theme::_setting(const char* key, const char* fallback) const {
    return w_.ctx().settings->text(key, QString::fromLatin1(fallback));
}

void Theme::_init_theme() {
    const QColor bg(_setting("bg_color", DEFAULT_BG_COLOR));
    QApplication::setStyle(QStringLiteral("Fusion"));
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, bg);
    palette.setColor(QPalette::Base, bg.darker(105));
    palette.setColor(QPalette::AlternateBase, bg.darker(110));
    palette.setColor(QPalette::ToolTipBase, Qt::white);
    palette.setColor(QPalette::ToolTipText, Qt::black);
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::Button, bg.darker(115));
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Highlight, QColor(QStringLiteral("#3D7BFF")));
    palette.setColor(QPalette::HighlightedText, Qt::black);
    QApplication::setPalette(palette);
}

QHash<QString, QString> Theme::_color_dict() const {
    return {
        {QStringLiteral("genre"), _setting("genre_color", DEFAULT_GENRE_COLOR)},
        {QStringLiteral("artist"), _setting("artist_color", DEFAULT_ARTIST_COLOR)},
        {QStringLiteral("album"), _setting("album_color", DEFAULT_ALBUM_COLOR)},
    };
}

QString Theme::chip_text_color(const QString& color_name) {
    const QColor c(color_name);
    const double brightness = 0.299 * c.red() + 0.587 * c.green() + 0.114 * c.blue();
    return brightness > 140 ? QStringLiteral("#000") : QStringLiteral("#fff");
}

void Theme::_set_btn_chip(QPushButton* button, const QString& color_name) {
    button->setStyleSheet(QStringLiteral("background-color:%1; color:%2;")
                              .arg(color_name, chip_text_color(color_name)));
}

void Theme::_refresh_color_buttons() {
    _set_btn_chip(w_.btn_bg, _setting("bg_color", DEFAULT_BG_COLOR));
    _set_btn_chip(w_.btn_col_genre, _setting("genre_color", DEFAULT_GENRE_COLOR));
    _set_btn_chip(w_.btn_col_artist, _setting("artist_color", DEFAULT_ARTIST_COLOR));
    _set_btn_chip(w_.btn_col_album, _setting("album_color", DEFAULT_ALBUM_COLOR));
}

void Theme::_pick_bg_color() {
    const QColor chosen = w_.prompts().color(&w_, QColor(_setting("bg_color", DEFAULT_BG_COLOR)),
                                             QStringLiteral("Background Color"));
    if (!chosen.isValid()) {
        return;
    }
    Settings& settings = *w_.ctx().settings;
    settings.set_text("bg_color", chosen.name());
    settings.save();
    _init_theme();
    _refresh_color_buttons();
}

void Theme::_pick_level_color(const char* key) {
    const QColor chosen =
        w_.prompts().color(&w_, QColor(_setting(key, "#FFFFFF")), QStringLiteral("Pick Color"));
    if (!chosen.isValid()) {
        return;
    }
    Settings& settings = *w_.ctx().settings;
    settings.set_text(key, chosen.name());
    settings.save();
    _refresh_color_buttons();
    // The model holds its colours; a rebuild that keeps the view brings the new one in.
    w_._reload_preserving_view();
}
