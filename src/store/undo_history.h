#pragma once

#include <QCborMap>
#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

class LibraryDB;
struct sqlite3;

// What was done to the user's files and the store, step by step, kept in history.sqlite3 in
// the application folder (apart from the store, whose layout it never touches) so that it
// survives restarts and crashes. A step holds items, each a CBOR map that says how to go
// from the state before the step (side 0) to the state after it (side 1) and back.
class UndoHistory {
public:
    enum class State {
        Done,    // may be undone
        Undone,  // may be redone
        Undoing, // an undo under way, or one a crash interrupted
        Redoing,
    };

    struct Step {
        qint64 id = 0;
        QString label;
        QDateTime made_at;
        State state = State::Done;
        int items = 0;
    };

    struct Item {
        qint64 id = 0;
        QCborMap data;
    };

    // At least this many steps are kept; older ones are forgotten.
    static constexpr int KEEP = 100;

    explicit UndoHistory(const QString& app_dir);
    // The history beside the store's file.
    static UndoHistory of(const LibraryDB& db);
    ~UndoHistory();
    UndoHistory(UndoHistory&& other) noexcept;
    UndoHistory(const UndoHistory&) = delete;
    UndoHistory& operator=(const UndoHistory&) = delete;
    UndoHistory& operator=(UndoHistory&&) = delete;

    QString path() const { return path_; }

    // A new step: the steps that could be redone are forgotten (a new change ends that way
    // back), and so are the oldest beyond KEEP. Throws when the file cannot be written.
    qint64 begin_step(const QString& label);
    void add_item(qint64 step, const QCborMap& data);
    // Several items in one transaction.
    void add_items(qint64 step, const std::vector<QCborMap>& items);
    void replace_item(qint64 item, const QCborMap& data);
    void set_state(qint64 step, State state);
    // A step without items is forgotten.
    void drop_if_empty(qint64 step);

    // Every step with items, oldest first.
    std::vector<Step> steps();
    // The newest step that can be undone / the oldest that can be redone.
    std::optional<Step> next_undo();
    std::optional<Step> next_redo();
    // Steps an undo or redo left unfinished.
    std::vector<Step> interrupted();
    std::vector<Item> items(qint64 step);

    static QString state_text(State state);

private:
    void open();
    void exec(const char* sql);
    std::optional<Step> one(const char* where_order);

    QString path_;
    sqlite3* conn_ = nullptr;
};
