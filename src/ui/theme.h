#pragma once

#include "library/library_tree_model.h"

#include <QHash>
#include <QObject>
#include <QString>

class AppContext;
class Prompts;
class QMenu;
class QPushButton;
class QWidget;

inline constexpr const char* DEFAULT_BG_COLOR = "#1E2228";

// The dark palette derived from one background colour, the level colours of the library
// tree, and the four colour chips that pick them ("Colors:", placed by the window). The colours
// live in the settings.
class Theme : public QObject {
    Q_OBJECT

public:
    Theme(QWidget& window, AppContext& ctx, Prompts& prompts);

    // Fusion style and the palette for the whole application.
    void init_theme();
    // The application palette has white text in every colour group, so Fusion draws a
    // disabled menu entry white and again one pixel off in its light colour: it reads as bold.
    // The menu's own disabled text is dimmed instead, and not etched.
    static void dim_disabled_entries(QMenu& menu);
    // "Colors:" and the four chips; built once, on the first call.
    QWidget* chips(QWidget* parent);
    QPushButton* bg_button() const { return bg_; }
    QPushButton* genre_button() const { return genre_; }
    QPushButton* artist_button() const { return artist_; }
    QPushButton* album_button() const { return album_; }

    // The level colours of the tree: "genre", "artist" and "album".
    QHash<QString, QString> color_dict() const;
    static void set_chip(QPushButton* button, const QString& color_name);
    // White text on a dark chip, black on a light one.
    static QString chip_text_color(const QString& color_name);
    void refresh_color_buttons();
    void pick_bg_color();
    void pick_level_color(const char* key);

signals:
    // A level colour changed: the tree is rebuilt in the new colours.
    void level_colors_changed();

private:
    QString setting(const char* key, const char* fallback) const;

    QWidget& window_;
    AppContext& ctx_;
    Prompts& prompts_;
    QWidget* chips_ = nullptr;
    QPushButton* bg_ = nullptr;
    QPushButton* genre_ = nullptr;
    QPushButton* artist_ = nullptr;
    QPushButton* album_ = nullptr;
};
