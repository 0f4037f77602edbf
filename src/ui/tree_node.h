#pragma once

#include <QString>
#include <QVariant>
#include <memory>
#include <vector>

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
    QString album;
    QString artist;
    QString genre;
    QString composer;
    // Tracks only.
    QString path;
    qint64 duration = 0;
    qint64 size = 0;

    bool has(Field f) const { return type == Type::Track || (present & f) != 0; }
    static QString type_name(Type t);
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

    bool is_track() const { return data.type == NodeData::Type::Track; }
    bool is_album() const { return data.type == NodeData::Type::Album; }
    // A data field by name ("type", "title", "album", ..., "duration", "size", "path"); an
    // invalid QVariant when the node has no such field.
    QVariant field(QStringView name) const;
    // A text field by name, "" when absent.
    QString text(QStringView name) const;

private:
    int row_ = 0;
};
