#pragma once

#include <QString>
#include <QStringList>

class AppContext;

// Deletes tracks the safe way: their files go into the recycle folder beside the library root
// and their store rows (with their playlist entries) are removed.
class TrackRecycler {
public:
    explicit TrackRecycler(AppContext& ctx);

    // The recycle folder's own name, as the user is asked about it.
    QString bin_name() const;

    // Moves the files in one call (missing ones are skipped), then removes each row in order.
    // The first failure ends both steps and passes to the caller; files already moved stay in
    // the recycle folder and rows not yet removed stay.
    void recycle(const QStringList& stored_paths) const;

private:
    AppContext& ctx_;
};
