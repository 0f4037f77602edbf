#pragma once

#include "audio/tag_write_message.h"

#include <QString>

class QIODevice;

// The loop of the tag writer process (bramble-tag-writer): each request is done with TagIO's
// own safe write, in this process, so that a memory fault inside TagLib ends this process and
// not Bramble.
class TagWriterServer {
public:
    // abort_on_title: for tests only; a write with this title aborts the process, as a
    // memory fault inside TagLib would.
    explicit TagWriterServer(QString abort_on_title = {});

    // Answers requests from in on out until in ends; gives the process's exit status.
    int serve(QIODevice& in, QIODevice& out) const;

    // One request done: its reply; never throws.
    TagWriteReply handle(const TagWriteRequest& request) const;

private:
    void abort_on(const TagSet& values) const;

    QString abort_on_title_;
};
