#pragma once

#include <taglib/tiostream.h>

#include <memory>

#if defined(_WIN32)
#include <taglib/tfilestream.h>
#endif

// A file opened read-only for TagLib that remembers whether every read got the bytes the
// file holds. TagLib reads a file it could not open, or one whose reads fail part-way (the
// drive went, an I/O error), as a file without tags; a caller that stores what it read asks
// failed() first.
// Reads go through a small buffer at the stream's own position, and the length is taken once
// at the open: TagLib's parsers make many small reads, seeks and length queries, which
// otherwise cost several system calls each.
class CheckedReadStream : public TagLib::IOStream {
public:
    explicit CheckedReadStream(TagLib::FileName name);
    ~CheckedReadStream() override;
    CheckedReadStream(const CheckedReadStream&) = delete;
    CheckedReadStream& operator=(const CheckedReadStream&) = delete;

    // The file did not open, or a read ended short of the file's end.
    bool failed() const { return failed_; }

    TagLib::FileName name() const override;
    TagLib::ByteVector readBlock(unsigned long length) override;
    // Opened read-only: TagLib never writes through it, and these change nothing.
    void writeBlock(const TagLib::ByteVector& data) override;
    void insert(const TagLib::ByteVector& data, unsigned long start = 0,
                unsigned long replace = 0) override;
    void removeBlock(unsigned long start = 0, unsigned long length = 0) override;
    bool readOnly() const override;
    bool isOpen() const override;
    void seek(long offset, Position p = Beginning) override;
    void clear() override;
    long tell() const override;
    long length() override;
    void truncate(long length) override;

private:
    static constexpr long BUFFER_SIZE = 16 * 1024;

    // A stretch of the file held in memory.
    struct Block {
        std::unique_ptr<char[]> bytes;
        long at = 0;
        long size = 0;
        bool holds(long from, long count) const { return from >= at && from + count <= at + size; }
    };

    // Up to count bytes from the file at at into out; the count read, or -1 on an error.
    long read_at(long at, char* out, long count);
    // The block that holds [at, at + count) once read; count is at most half a block.
    const Block& block_for(long at, long count);

    TagLib::FileName name_;
#if defined(_WIN32)
    std::unique_ptr<TagLib::FileStream> file_;
#else
    int fd_ = -1;
#endif
    long length_ = 0; // as opened; reads are checked against it
    long position_ = 0;
    // Two blocks: parsers read at the head of a file and at its end, back and forth.
    Block blocks_[2];
    int last_used_ = 0;
    bool failed_ = false;
};
