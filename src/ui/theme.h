#pragma once

#include <QHash>
#include <QObject>
#include <QString>

class MainWindow;
class QPushButton;

inline constexpr const char* DEFAULT_BG_COLOR = "#1E2228";
inline constexpr const char* DEFAULT_GENRE_COLOR = "#7FB3FF";
inline constexpr const char* DEFAULT_ARTIST_COLOR = "#FFB86B";
inline constexpr const char* DEFAULT_ALBUM_COLOR = "#7FE3AE";

// The dark palette derived from one background colour, the level colours of the library
// tree, and the four colour chips that pick them. The colours live in the settings.
class Theme : public QObject {
    Q_OBJECT

public:
    explicit Theme(MainWindow& window);

    // Fusion style and the palette for the whole application.
    void _init_theme();
    // The level colours of the tree: "genre", "artist" and "album".
    QHash<QString, QString> _color_dict() const;
    static void _set_btn_chip(QPushButton* button, const QString& color_name);
    // White text on a dark chip, black on a light one.
    static QString chip_text_color(const QString& color_name);
    void _refresh_color_buttons();
    void _pick_bg_color();
    void _pick_level_color(const char* key);

private:
    QString _setting(const char* key, const char* fallback) const;

    MainWindow& w_;
};
