#pragma once

#include <QString>
#include <QStringList>

class QFileDevice;

// Bramble's own hidden temporary files: a copy or a retagged file is written under such a name
// beside its target and only then given the target's name. One left behind by a killed import
// or write is never the user's file: the source or the original still exists.

// The QTemporaryFile template for a part file in folder.
QString part_file_template(const QString& folder);

// Whether name is a part file's name.
bool is_part_file_name(const QString& name);

// Marks an open part file as in use, so that a clean-up in another thread or process leaves it
// alone; the mark goes with the handle, also when the process dies.
void hold_part_file(QFileDevice& file);

// Removes the part files below folder (at any depth) that no one holds; gives their number.
// Never fails.
int remove_leftover_part_files(const QString& folder) noexcept;
// The same for part files already found (by a listing that walked the folder anyway).
int remove_leftover_part_files(const QStringList& paths) noexcept;

// Holds a folder of Bramble's own while it is being filled, as hold_part_file holds a part
// file: the mark goes when the holder ends, also when the process dies.
class FolderHold {
public:
    explicit FolderHold(const QString& folder);
    ~FolderHold();
    FolderHold(const FolderHold&) = delete;
    FolderHold& operator=(const FolderHold&) = delete;

private:
    int fd_ = -1;
};

// Removes the folders directly in parent whose names match name_filters (wildcards) and
// that no one holds, with what they hold; gives their number. Never fails.
int remove_leftover_folders(const QString& parent, const QStringList& name_filters) noexcept;
