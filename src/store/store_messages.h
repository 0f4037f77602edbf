#pragma once

#include "store/sqlite_error.h"

#include <QString>
#include <exception>

// What a store failure means for the user: which file, what went wrong in words, and what
// they can do about it.
QString store_failure_text(const SqliteError& e);

// The message shown while a statement waits for another program's lock, and when the wait
// is given up.
QString store_busy_text(const QString& db_path);
QString store_gave_up_text(const QString& db_path);

// One line for a failure that ended a job: store failures as above, others by their message.
QString failure_in_words(const std::exception_ptr& failure);

// True when the drive that holds file has (almost) no room left: an I/O failure there with no
// other reason given is taken for a full disk.
bool drive_is_nearly_full(const QString& file);
