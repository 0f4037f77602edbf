/*
 * Lists a folder tree as relative paths, sorted because the iterator promises no order, so
 * listings can be compared directly.
 */
#include "support/file_listing.h"

#include <QDir>
#include <QDirIterator>

namespace fixtures {

QStringList files_below(const QString& dir) {
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        out << QDir(dir).relativeFilePath(it.next());
    }
    out.sort();
    return out;
}

} // namespace fixtures
