#include "ui/window_start.h"

#include "app/app_paths.h"
#include "app/diagnostics.h"
#include "context/startup_failure.h"
#include "fileops/playlist_import.h"
#include "store/store_backup.h"
#include "store/store_messages.h"
#include "ui/main_window.h"
#include "ui/prompts.h"

#include <QDir>

namespace {

enum class Offer { NoBackup, Declined, Restored, Failed };

// Offers the newest usable backup in place of a store that cannot be opened, in one box
// that also says what went wrong. When restoring fails the user is told.
Offer offer_restore(const QString& app_dir, const QString& failure_text, Prompts& prompts) {
    StoreBackup backups(app_dir,
                        ErrorLog(join_path(app_dir, QString::fromLatin1(ERROR_LOG_FILE_NAME))));
    const std::optional<QString> backup = backups.newest_usable();
    if (!backup) {
        return Offer::NoBackup;
    }
    const QString question =
        failure_text +
        QStringLiteral("\n\nRestore its newest backup, made %1? The file that cannot be opened "
                       "is kept beside it, renamed %2.bad-<date and time>.")
            .arg(StoreBackup::made_at(*backup).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                 QString::fromLatin1(DB_FILE_NAME));
    if (prompts.question(nullptr, QString::fromLatin1(STARTUP_FAILURE_TITLE), question,
                         QMessageBox::Yes | QMessageBox::No,
                         QMessageBox::Yes) != QMessageBox::Yes) {
        return Offer::Declined;
    }
    try {
        backups.restore(*backup);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        report_to_stderr(QStringLiteral("Restoring the library database"), failure);
        prompts.critical(nullptr, QString::fromLatin1(STARTUP_FAILURE_TITLE),
                         QStringLiteral("The backup %1 could not be restored: %2")
                             .arg(QDir::toNativeSeparators(*backup), failure_in_words(failure)));
        return Offer::Failed;
    }
    // The playlists changed or made since the backup live on in their files.
    const QString read_back = PlaylistImport::read_back_text(
        PlaylistImport::read_back_after_restore(app_dir, StoreBackup::made_at(*backup)));
    if (!read_back.isEmpty()) {
        prompts.information(
            nullptr, QString::fromLatin1(STARTUP_FAILURE_TITLE),
            QStringLiteral("Restored the library database from its backup made "
                           "%1.\n\n%2")
                .arg(StoreBackup::made_at(*backup).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                     read_back));
    }
    return Offer::Restored;
}

} // namespace

std::unique_ptr<MainWindow> open_main_window(const QString& app_dir,
                                             const std::shared_ptr<Prompts>& prompts) {
    bool restored = false;
    for (;;) {
        try {
            return std::make_unique<MainWindow>(app_dir, prompts);
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            report_to_stderr(QStringLiteral("Bramble could not start"), failure);
            const QString text = startup_failure_text(app_dir, failure);
            // Once only: a restored store that still fails is told like any other failure.
            if (!restored && store_cannot_be_opened(failure) && folder_is_writable(app_dir)) {
                switch (offer_restore(app_dir, text, *prompts)) {
                case Offer::Restored:
                    restored = true;
                    continue;
                case Offer::Declined:
                case Offer::Failed:
                    return nullptr; // the user has read the box already
                case Offer::NoBackup:
                    break;
                }
            }
            // A desktop user never sees standard error.
            prompts->critical(nullptr, QString::fromLatin1(STARTUP_FAILURE_TITLE), text);
            return nullptr;
        }
    }
}
