#pragma once

#include <taglib/tfilestream.h>
#include <taglib/tiostream.h>

// A file opened read-only for TagLib that remembers whether every read got the bytes the
// file holds. TagLib reads a file it could not open, or one whose reads fail part-way (the
// drive went, an I/O error), as a file without tags; a caller that stores what it read asks
// failed() first.
class CheckedReadStream : public TagLib::IOStream {
public:
    explicit CheckedReadStream(TagLib::FileName name);

    // The file did not open, or a read ended short of the file's end.
    bool failed() const { return failed_; }

    TagLib::FileName name() const override;
    TagLib::ByteVector readBlock(unsigned long length) override;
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
    TagLib::FileStream file_;
    long length_ = 0; // as opened; reads are checked against it
    bool failed_ = false;
};
