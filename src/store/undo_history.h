#pragma once

#include <QCborMap>
#include <QDateTime>
#include <QString>
#include <optional>
#include <stdexcept>
#include <vector>

class LibraryDB;
struct sqlite3;

// A failure of the undo history, in words that name history.sqlite3 and what to do about it
// (never the store's remedies: the history is not the library database).
class UndoHistoryError : public std::runtime_error {
public:
    UndoHistoryError(int code, const QString& text);
    // SQLite's extended result code.
    int code() const { return code_; }
    int primary_code() const { return code_ & 0xff; }
    // The file is not a history or is damaged (as opposed to busy, full or not writable).
    bool damaged() const;

private:
    int code_;
};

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
        Unrecorded, // a change that could not be recorded in full: no undo reaches past it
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
    static constexpr int DEFAULT_BUSY_MS = 30000;

    // Opens the history for writing, making it when there is none. A damaged file (not a
    // history, cut short) is moved aside as history.sqlite3.bad-<time> and a new one is
    // started; set_aside_notice() then says so. Throws UndoHistoryError when the history cannot
    // be written (in use past busy_ms, a full disk, a read-only folder).
    explicit UndoHistory(const QString& app_dir, int busy_ms = DEFAULT_BUSY_MS);
    // The history beside the store's file, waiting as long as the store does.
    static UndoHistory of(const LibraryDB& db);
    // Opens the history only to look: it is never made, changed or moved, so this works in a
    // folder that cannot be written. A missing history reads as an empty one.
    static UndoHistory look(const QString& app_dir, int busy_ms = DEFAULT_BUSY_MS);
    ~UndoHistory();
    UndoHistory(UndoHistory&& other) noexcept;
    UndoHistory(const UndoHistory&) = delete;
    UndoHistory& operator=(const UndoHistory&) = delete;
    UndoHistory& operator=(UndoHistory&&) = delete;

    static QString file_path(const QString& app_dir);
    // The lock one undo or redo at a time holds (a QLockFile).
    static QString lock_path(const QString& app_dir);
    // Where a change that could not be marked in the history itself leaves its mark, folded
    // into the history by its next writing open.
    static QString note_path(const QString& app_dir);

    QString path() const { return path_; }
    // Empty unless this open moved a damaged history aside; then what the user is told.
    QString set_aside_notice() const { return notice_; }

    // A new step, taken before anything changes; the oldest steps beyond KEEP are forgotten.
    // Throws when the file cannot be written.
    qint64 begin_step(const QString& label);
    // The first item of a step forgets the steps that could be redone (a new change ends that
    // way back).
    void add_item(qint64 step, const QCborMap& data);
    // Several items in one transaction.
    void add_items(qint64 step, const std::vector<QCborMap>& items);
    // The step's change could not be recorded in full: no undo reaches past it.
    void mark_unrecorded(qint64 step);
    void replace_item(qint64 item, const QCborMap& data);
    void set_state(qint64 step, State state);
    // A step without items is forgotten.
    void drop_if_empty(qint64 step);
    // Leaves the mark of a change that went unrecorded without the history: a note beside it
    // (the history may be locked or damaged). False when not even that could be written.
    static bool note_unrecorded(const QString& app_dir, const QString& label) noexcept;

    // Every step with items, and every change not recorded in full, oldest first.
    std::vector<Step> steps();
    // The newest step that can be undone / the oldest that can be redone. No undo reaches
    // past a change that was not recorded in full.
    std::optional<Step> next_undo();
    std::optional<Step> next_redo();
    // The newest change not recorded in full, when it keeps older steps from being undone.
    std::optional<Step> undo_blocked_by();
    // Steps an undo or redo left unfinished.
    std::vector<Step> interrupted();
    std::vector<Item> items(qint64 step);

    static QString state_text(State state);

private:
    friend class HistoryStatement;
    enum class Mode { Write, Look };
    UndoHistory(const QString& app_dir, int busy_ms, Mode mode);

    void open();
    void open_connection(const QByteArray& name, int flags);
    void close() noexcept;
    void probe();
    void fold_notes();
    void forget_redo(qint64 step);
    void exec(const char* sql);
    // Throws the failure of the last call in words; a damaged file met after the open is moved
    // aside at once, so the next open starts a new history.
    [[noreturn]] void fail(int rc, const std::string& detail);
    // Moves the file (and its -wal and -shm) aside; gives the new name of the file.
    QString set_aside();
    std::optional<Step> one(const char* where_order);

    QString app_dir_;
    QString path_;
    int busy_ms_ = DEFAULT_BUSY_MS;
    Mode mode_ = Mode::Write;
    bool opening_ = false;
    QString notice_;
    sqlite3* conn_ = nullptr;
};
