#include "audio/checked_read_stream.h"

#include <algorithm>

using TagLib::ByteVector;

CheckedReadStream::CheckedReadStream(TagLib::FileName name) : file_(name, true) {
    failed_ = !file_.isOpen();
    if (!failed_) {
        length_ = file_.length();
    }
}

TagLib::FileName CheckedReadStream::name() const {
    return file_.name();
}

ByteVector CheckedReadStream::readBlock(unsigned long length) {
    const long at = file_.tell();
    ByteVector block = file_.readBlock(length);
    // Reads past the end are TagLib's own probing; a read that stops before it is a failure.
    const unsigned long expected =
        at < 0 || at >= length_ ? 0 : std::min(length, static_cast<unsigned long>(length_ - at));
    if (block.size() < expected) {
        failed_ = true;
    }
    return block;
}

// Opened read-only: TagLib never writes through it.
void CheckedReadStream::writeBlock(const ByteVector& data) {
    file_.writeBlock(data);
}
void CheckedReadStream::insert(const ByteVector& data, unsigned long start, unsigned long replace) {
    file_.insert(data, start, replace);
}
void CheckedReadStream::removeBlock(unsigned long start, unsigned long length) {
    file_.removeBlock(start, length);
}
bool CheckedReadStream::readOnly() const {
    return file_.readOnly();
}
bool CheckedReadStream::isOpen() const {
    return file_.isOpen();
}
void CheckedReadStream::seek(long offset, Position p) {
    file_.seek(offset, p);
}
void CheckedReadStream::clear() {
    file_.clear();
}
long CheckedReadStream::tell() const {
    return file_.tell();
}
long CheckedReadStream::length() {
    return file_.length();
}
void CheckedReadStream::truncate(long length) {
    file_.truncate(length);
}
