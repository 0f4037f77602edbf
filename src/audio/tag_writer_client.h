#pragma once

#include "app/stop_token.h"
#include "audio/tag_set.h"
#include "audio/tag_write_message.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

class QProcess;

// Bramble's side of the tag writer process: every tag write is sent there, so that a memory
// fault inside TagLib ends that process and not Bramble. The process is started with the
// first write and again after it ended; a file on which it ended is refused as "could not be
// tagged safely" (TagWriterDied), untouched; a process that cannot be started fails every write
// with TagWriterUnavailable. One client serves one thread: the process is
// the thread's own, so threads write in parallel without waiting on each other.
class TagWriterClient {
public:
    explicit TagWriterClient(QString program = default_program(), QStringList arguments = {});
    ~TagWriterClient();
    TagWriterClient(const TagWriterClient&) = delete;
    TagWriterClient& operator=(const TagWriterClient&) = delete;

    // The calling thread's client.
    static TagWriterClient& for_this_thread();
    // bramble-tag-writer beside the running executable (in a test build, in the build tree
    // when it is not there).
    static QString default_program();

    // As TagIO::write_all, done in the tag writer process.
    void write_all(const QString& path, const TagSet& values);
    // Tagged copies (see TagIO::copy_tagged_in_process) made by the tag writer process, all
    // in one exchange; an outcome for each, in order. When the process ends during a batch,
    // each copy is done again on its own, so that only the one it ends on is refused.
    QList<TagWriteReply::Outcome> copy_tagged(const QList<TagWriteRequest::Copy>& copies);

    // For benchmarks only: every client then does its writes in this process, to time what
    // the separate process costs.
    static void set_in_process(bool in_process);

    // Ends the running process, if any; the next write starts another (which takes on the
    // limits and user the caller has then).
    void stop() noexcept;

    // Starts the process unless it runs; TagWriterUnavailable when it cannot be started. An
    // operation that must not change a file it cannot tag asks this before it starts.
    void ensure_started();

    // The running process's id, 0 when none runs.
    qint64 process_id() const;

    // A job's stop for the writes of this client from now on: once it is asked, a write under
    // way ends at once, its process with it (StoppedMidFile), and so does every later one.
    // An empty token takes it back.
    void set_stop(StopToken stop) { stop_ = std::move(stop); }

private:
    // The reply to request; TagWriterDied naming path when the process ends on it.
    TagWriteReply exchange(const TagWriteRequest& request, const QString& path);
    // The copies' outcomes of a reply that should hold count of them.
    QList<TagWriteReply::Outcome> checked(const TagWriteReply& reply, qsizetype count,
                                          const QString& path);
    void start();
    // Ends the process without waiting for the write under way.
    void end_at_once() noexcept;
    [[noreturn]] void unsafe(const QString& path, const QString& why);

    QString program_;
    QStringList arguments_;
    std::unique_ptr<QProcess> process_;
    StopToken stop_;
};
