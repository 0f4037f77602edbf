#pragma once

#include <QString>
#include <exception>

// What a user is told when Bramble cannot start in its application folder: the cause in
// words, the file or folder concerned, and what to do about it.
QString startup_failure_text(const QString& app_dir, std::exception_ptr failure);

// True when a file can be created in the folder (tried, not guessed from permission bits,
// so read-only mounts and access lists count too).
bool folder_is_writable(const QString& folder);

// True when the failure is the store file itself (not a database, damaged, cut short, or
// written by a newer version): a backup can take its place.
bool store_cannot_be_opened(std::exception_ptr failure);
