#include "app/part_files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

const QString PREFIX = QStringLiteral(".bramble-part-");

} // namespace

QString part_file_template(const QString& folder) {
    return folder + QLatin1Char('/') + PREFIX + QStringLiteral("XXXXXX");
}

bool is_part_file_name(const QString& name) {
    static const QRegularExpression PATTERN(QStringLiteral("^\\.bramble-part-[A-Za-z0-9]{6}$"));
    return PATTERN.match(name).hasMatch();
}

void hold_part_file(QFileDevice& file) {
#if defined(_WIN32)
    // An open file cannot be deleted there: the writer's handle is the mark.
    Q_UNUSED(file);
#else
    if (file.handle() >= 0) {
        ::flock(file.handle(), LOCK_EX | LOCK_NB);
    }
#endif
}

int remove_leftover_part_files(const QString& folder) noexcept {
    QStringList found;
    try {
        QDirIterator it(folder, {PREFIX + QLatin1Char('*')},
                        QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (is_part_file_name(it.fileName())) {
                found << path;
            }
        }
    } catch (...) {
        // Tidying up: a problem leaves the rest for the next time.
    }
    return remove_leftover_part_files(found);
}

int remove_leftover_part_files(const QStringList& paths) noexcept {
    int removed = 0;
    try {
        for (const QString& path : paths) {
            QFile file(path);
#if !defined(_WIN32)
            // A part file still being written is held by its writer.
            if (!file.open(QIODevice::ReadOnly) || ::flock(file.handle(), LOCK_EX | LOCK_NB) != 0) {
                continue;
            }
#endif
            if (file.remove()) {
                ++removed;
            }
        }
    } catch (...) {
        // Tidying up: a problem leaves the rest for the next time.
    }
    return removed;
}

FolderHold::FolderHold(const QString& folder) {
#if defined(_WIN32)
    // A folder with an open file in it cannot be removed there: its files are the mark.
    Q_UNUSED(folder);
#else
    fd_ = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_EX | LOCK_NB);
    }
#endif
}

FolderHold::~FolderHold() {
#if !defined(_WIN32)
    if (fd_ >= 0) {
        ::close(fd_);
    }
#endif
}

int remove_leftover_folders(const QString& parent, const QStringList& name_filters) noexcept {
    int removed = 0;
    try {
        const QDir dir(parent);
        for (const QString& name :
             dir.entryList(name_filters, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
            const QString path = dir.filePath(name);
            if (QFileInfo(path).isSymLink()) {
                continue;
            }
#if !defined(_WIN32)
            // A folder still being filled is held by its maker.
            const int fd =
                ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            const bool gone = free && QDir(path).removeRecursively();
            ::close(fd);
#else
            const bool gone = QDir(path).removeRecursively();
#endif
            removed += gone ? 1 : 0;
        }
    } catch (...) {
        // Tidying up: a problem leaves the rest for the next time.
    }
    return removed;
}
