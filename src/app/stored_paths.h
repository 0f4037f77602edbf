#pragma once

#include "app/path_flavour.h"

#include <QString>
#include <QStringList>

// Converts between absolute paths and the stored form kept in the store: relative to the
// application folder wherever that can be expressed, absolute otherwise. Pure text apart
// from resolving links in to_abs; safe to share between threads once built.
class StoredPaths {
public:
    explicit StoredPaths(QString app_dir, PathFlavour flavour = native_flavour());

    const QString& app_dir() const { return app_dir_; }
    PathFlavour flavour() const { return flavour_; }

    // The stored path of p; p itself when no relative form exists. Never fails.
    QString to_rel(const QString& p) const;
    // The absolute path of a stored path. Never fails.
    QString to_abs(const QString& p) const;

    // p relative to base (both absolute), or an empty text when no relative form exists.
    static QString relative_text(const QString& p, const QString& base, PathFlavour flavour);

private:
    QString app_dir_;
    PathFlavour flavour_;
    QString fast_prefix_; // app_dir plus separator, for the common case below the folder
};
