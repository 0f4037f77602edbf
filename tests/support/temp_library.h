#pragma once

#include "context/app_context.h"
#include "support/audio_fixtures.h"

#include <QTemporaryDir>
#include <memory>

// An application folder in a temporary directory that is also the library root, with its
// store and file operations service, for tests of flows over real files.
class TempLibrary {
public:
    TempLibrary();

    QTemporaryDir tmp;
    QString app;
    std::unique_ptr<AppContext> ctx;

    // The absolute path of a path relative to the application folder.
    QString abs(const QString& rel) const;
    // Makes a real audio file at rel and gives its stored path.
    QString file(const QString& rel, const fixtures::Tags& tags = {},
                 const fixtures::AudioOptions& opts = {}) const;
    // Adds a store row for the file at rel (title and album fields from the tags).
    QString row(const QString& rel, const fixtures::Tags& tags = {}) const;
    // Makes the file and its store row.
    QString track(const QString& rel, const fixtures::Tags& tags = {},
                  const fixtures::AudioOptions& opts = {}) const;
    // A playlist holding the tracks with these stored paths, in order; gives its id.
    qint64 playlist(const QString& name, const QStringList& stored_paths) const;
    // The stored paths of a playlist's tracks in playlist order.
    QStringList playlist_paths(qint64 playlist_id) const;
    // The stored path of every track row, sorted.
    QStringList stored_tracks() const;
    // The title of the row stored under path; a null text when there is none.
    QString stored_title(const QString& stored_path) const;
    QString error_log() const;
};
