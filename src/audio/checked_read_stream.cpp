/*
 * Gives TagLib a read-only view of a file and remembers whether a read came up short of the known
 * length. The position is kept here, not in the file handle; small reads are served from two
 * buffered blocks and larger ones go straight to the file. The length is taken once on opening,
 * and later reads are measured against it. Nothing here clears the failure flag, so a caller can
 * look at it once, after its work.
 */
#include "audio/checked_read_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using TagLib::ByteVector;

CheckedReadStream::CheckedReadStream(TagLib::FileName name) : name_(name) {
#if defined(_WIN32)
    file_ = std::make_unique<TagLib::FileStream>(name, true);
    failed_ = !file_->isOpen();
    if (!failed_) {
        length_ = file_->length();
    }
#else
    fd_ = -1;
#if defined(O_NOATIME)
    // Reading tags is not using the file: its access time stays. Only the file's owner may
    // ask this, so anyone else opens it plainly.
    fd_ = ::open(name, O_RDONLY | O_CLOEXEC | O_NOATIME);
#endif
    if (fd_ < 0) {
        fd_ = ::open(name, O_RDONLY | O_CLOEXEC);
    }
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) != 0) {
        ::close(fd_);
        // Marks the file as closed, so isOpen says so and the destructor does not close the
        // descriptor again.
        fd_ = -1;
    }
    if (fd_ < 0) {
        failed_ = true;
        return;
    }
    length_ = static_cast<long>(st.st_size);
#endif
}

CheckedReadStream::~CheckedReadStream() {
#if !defined(_WIN32)
    if (fd_ >= 0) {
        ::close(fd_);
    }
#endif
}

TagLib::FileName CheckedReadStream::name() const {
    return name_;
}

long CheckedReadStream::read_at(long at, char* out, long count) {
#if defined(_WIN32)
    file_->seek(at);
    const ByteVector block = file_->readBlock(static_cast<unsigned long>(count));
    std::memcpy(out, block.data(), block.size());
    return static_cast<long>(block.size());
#else
    long done = 0;
    // Reads on after a short count or an interrupted call, so fewer bytes than asked means the end
    // was reached, and -1 an error.
    while (done < count) {
        const ssize_t n = ::pread(fd_, out + done, static_cast<size_t>(count - done), at + done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += n;
    }
    return done;
#endif
}

const CheckedReadStream::Block& CheckedReadStream::block_for(long at, long count) {
    for (int i = 0; i < 2; ++i) {
        if (blocks_[i].holds(at, count)) {
            last_used_ = i;
            return blocks_[i];
        }
    }
    // The block not used last is refilled, so reads that switch between the start and the end of a
    // file keep both. The returned reference describes the wanted bytes until a later call refills
    // that block.
    Block& block = blocks_[1 - last_used_];
    last_used_ = 1 - last_used_;
    if (!block.bytes) {
        block.bytes = std::make_unique<char[]>(BUFFER_SIZE);
    }
    // Near the end the block ends with the file: the tags kept there are read together.
    block.at = std::max(0L, std::min(at, length_ - BUFFER_SIZE));
    // An error's -1 becomes 0 here, which readBlock then sees as a short read.
    block.size = std::max(
        0L, read_at(block.at, block.bytes.get(), std::min(BUFFER_SIZE, length_ - block.at)));
    return block;
}

ByteVector CheckedReadStream::readBlock(unsigned long length) {
    const long at = position_;
    // Reads past the end are TagLib's own probing; a read that stops before it is a failure.
    if (!isOpen() || length == 0 || at < 0 || at >= length_) {
        return ByteVector();
    }
    // At position 900 of 1000 a request for 400 bytes becomes 100, so a read across the end is no
    // failure.
    const long want = static_cast<long>(std::min(length, static_cast<unsigned long>(length_ - at)));
    ByteVector out(static_cast<unsigned int>(want));
    long got = 0;
    if (want <= BUFFER_SIZE / 2) {
        const Block& block = block_for(at, want);
        got = std::clamp(block.at + block.size - at, 0L, want);
        std::memcpy(out.data(), block.bytes.get() + (at - block.at), static_cast<size_t>(got));
    } else {
        got = std::max(0L, read_at(at, out.data(), want));
    }
    if (got < want) {
        failed_ = true;
        out.resize(static_cast<unsigned int>(got));
    }
    position_ = at + got;
    return out;
}

// TagLib's stream interface demands these; they do nothing, and clear leaves the failure flag as
// it is.
void CheckedReadStream::writeBlock(const ByteVector&) {}
void CheckedReadStream::insert(const ByteVector&, unsigned long, unsigned long) {}
void CheckedReadStream::removeBlock(unsigned long, unsigned long) {}
void CheckedReadStream::truncate(long) {}
void CheckedReadStream::clear() {}

bool CheckedReadStream::readOnly() const {
    return true;
}

bool CheckedReadStream::isOpen() const {
#if defined(_WIN32)
    return file_->isOpen();
#else
    return fd_ >= 0;
#endif
}

// The offset is added from the end too, so -128 with a length of 1000 gives 872. A position past
// the end is accepted, and readBlock then returns nothing.
void CheckedReadStream::seek(long offset, Position p) {
    const long base = p == Beginning ? 0 : p == Current ? position_ : length_;
    // A seek before the start fails and leaves the position, as a file's would.
    if (base + offset >= 0) {
        position_ = base + offset;
    }
}

long CheckedReadStream::tell() const {
    return position_;
}

long CheckedReadStream::length() {
    return length_;
}
