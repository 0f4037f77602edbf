// bramble-tag-writer: Bramble's tag writes run here, so that a memory fault inside TagLib ends
// this small process, never Bramble. Bramble starts it beside itself and feeds it over a pipe.
#include "audio/tag_writer_server.h"

#include <QFile>
#include <QString>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv) {
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    QString abort_on_title;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--abort-on-title") == 0 && i + 1 < argc) {
            abort_on_title = QString::fromUtf8(argv[++i]);
        } else {
            std::fprintf(stderr, "bramble-tag-writer: started by Bramble, not by hand\n");
            return 2;
        }
    }
    QFile in;
    QFile out;
    // The descriptors, not stdio's buffered streams: every reply goes out whole at once.
    if (!in.open(0, QIODevice::ReadOnly | QIODevice::Unbuffered) ||
        !out.open(1, QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return 2;
    }
    return TagWriterServer(abort_on_title).serve(in, out);
}
