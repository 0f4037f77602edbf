#pragma once

#include <QString>
#include <QVariant>
#include <memory>
#include <vector>

// The four texts a node shows beside its label. Nodes with the same four share one copy
// (see NodeTextsPool), so a track holds a pointer in place of four strings.
struct NodeTexts {
    QString album;
    QString artist;
    QString genre;
    QString composer;

    bool operator==(const NodeTexts&) const = default;
};

// The typed fields of one tree node. Which of the optional text fields a node holds is
// recorded in `present`; an absent field reads as "".
struct NodeData {
    enum class Type : quint8 { None, Genre, Artist, Album, Track };
    enum Field : quint8 {
        ALBUM = 1,
        ARTIST = 2,
        GENRE = 4,
        COMPOSER = 8,
    };

    Type type = Type::None;
    quint8 present = 0;
    // Owned by the tree the node belongs to; nullptr reads as four empty texts.
    const NodeTexts* texts = nullptr;
    // Tracks only.
    QString path;
    qint64 duration = 0;
    qint64 size = 0;
    // From the tags; 0 when they give none.
    qint32 track = 0;
    qint32 disc = 0;
    qint32 year = 0;

    bool has(Field f) const { return type == Type::Track || (present & f) != 0; }
    const QString& album() const { return texts ? texts->album : empty_text(); }
    const QString& artist() const { return texts ? texts->artist : empty_text(); }
    const QString& genre() const { return texts ? texts->genre : empty_text(); }
    const QString& composer() const { return texts ? texts->composer : empty_text(); }
    static QString type_name(Type t);

private:
    static const QString& empty_text();
};

// One node of the library tree. A track's title is its label, so it is kept once.
class TreeNode {
public:
    explicit TreeNode(QString label_text = QString()) : label(std::move(label_text)) {}
    TreeNode(const TreeNode&) = delete;
    TreeNode& operator=(const TreeNode&) = delete;

    QString label;
    NodeData data;
    TreeNode* parent = nullptr;
    std::vector<std::unique_ptr<TreeNode>> children;

    int child_count() const { return static_cast<int>(children.size()); }
    // The child at row, or nullptr when row is out of range.
    TreeNode* child(int row) const;
    int row() const { return parent ? row_ : 0; }
    TreeNode* append(std::unique_ptr<TreeNode> node);
    // The last part of a stored path.
    static QString file_name_of(const QString& path);
    // Puts the children in album order (the tracks of an album node).
    void sort_tracks_in_album_order();

    bool is_track() const { return data.type == NodeData::Type::Track; }
    bool is_album() const { return data.type == NodeData::Type::Album; }
    // A data field by name ("type", "title", "album", ..., "duration", "size", "path",
    // "track", "disc", "year"); an
    // invalid QVariant when the node has no such field.
    QVariant field(QStringView name) const;
    // A text field by name, "" when absent.
    QString text(QStringView name) const;

private:
    int row_ = 0;
};
