/*
 * Moves bytes through one stream interface, with a version in memory, a version on a file
 * descriptor and an adapter that forwards to another stream; a separate function reads a whole
 * regular file. A single Read or Write may move fewer bytes than asked, so ReadRest and WriteAll
 * loop over them. Reads and writes share one position, so written bytes can be read back only
 * after a seek. System errors are raised as EOndavera with the system's text, and calls
 * interrupted by a signal are repeated.
 */
#include "core/lists/stream.h"

#include "core/lists/atomic_file.h"
#include "core/object/exceptions.h"
#include "core/platform/slow_paths.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ondavera {

std::string TStream::ReadRest() {
    std::string out;
    char buffer[65536];
    for (;;) {
        std::int32_t n = Read(buffer, sizeof buffer);
        // Only a count of zero or less ends the loop; a short read just leads to another.
        if (n <= 0) {
            return out;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

void TStream::WriteAll(const void* buffer, std::size_t count) {
    const char* p = static_cast<const char*>(buffer);
    while (count > 0) {
        // Write takes a signed 32-bit count, so a chunk is capped at 1 << 30 bytes. A buffer of 3
        // GiB needs at least three calls.
        std::int32_t chunk = static_cast<std::int32_t>(std::min<std::size_t>(count, 1 << 30));
        std::int32_t n = Write(p, chunk);
        // Zero counts as a failure too, because a stream that accepts nothing would keep this loop
        // running forever.
        if (n <= 0) {
            throw EOndavera("Stream write error");
        }
        // Advances by what was written, which may be less than the chunk.
        p += n;
        count -= static_cast<std::size_t>(n);
    }
}

std::int32_t TMemoryStream::Read(void* buffer, std::int32_t count) {
    // The position may lie past the end after a seek. Returning here also keeps the unsigned
    // subtraction below from wrapping around.
    if (count <= 0 || position_ >= data_.size()) {
        return 0;
    }
    // With 10 bytes and the position at 7, a request for 8 copies 3 and leaves the position at 10.
    std::size_t n = std::min(static_cast<std::size_t>(count), data_.size() - position_);
    std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    return static_cast<std::int32_t>(n);
}

std::int32_t TMemoryStream::Write(const void* buffer, std::int32_t count) {
    if (count <= 0) {
        return 0;
    }
    std::size_t n = static_cast<std::size_t>(count);
    // Bytes inside the data are overwritten and only the excess grows it. With 10 bytes and the
    // position at 8, writing 5 resizes to 13: two bytes replaced, three added.
    if (position_ + n > data_.size()) {
        data_.resize(position_ + n);
    }
    std::memcpy(data_.data() + position_, buffer, n);
    position_ += n;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    std::int64_t base = 0;
    if (origin == TSeekOrigin::soCurrent) {
        base = static_cast<std::int64_t>(position_);
    } else if (origin == TSeekOrigin::soEnd) {
        base = static_cast<std::int64_t>(data_.size());
    }
    std::int64_t target = base + offset;
    // Checked before the position is set, so a refused seek leaves it where it was. With 10 bytes,
    // an offset of -3 from the end gives 7.
    if (target < 0) {
        throw EOndavera("Stream seek error");
    }
    // Past the end is allowed: a later write fills the gap with zeros.
    position_ = static_cast<std::size_t>(target);
    return target;
}

std::string ReadRegularFile(const std::string& fileName, std::int64_t maxBytes) {
    auto fail = [&](const std::string& reason) {
        return EOndavera("Cannot open file \"" + fileName + "\". " + reason);
    };
    // Without blocking, so that a FIFO with no writer cannot hang the reader; the type is
    // checked on the opened file itself.
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        throw fail(std::strerror(errno));
    }
    // Closes the descriptor on every way out from here on, whether by return or by exception.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        throw fail(std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        throw fail("Not a regular file");
    }
    {
        // Leftovers of saves into this folder that were cut off.
        const std::string::size_type slash = fileName.rfind('/');
        // The folder of "a.xml" is ".", that of "/a.xml" is "/" and that of "/x/a.xml" is "/x".
        RemoveStaleSaves(slash == std::string::npos ? "." : slash == 0 ? "/" : fileName.substr(0, slash));
    }
    const std::string tooLarge = "The file is larger than " + std::to_string(maxBytes) + " bytes";
    // Refuses a large file before anything is reserved or read; a file of exactly `maxBytes`
    // passes.
    if (st.st_size > maxBytes) {
        throw fail(tooLarge);
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw fail(std::strerror(errno));
        }
        if (n == 0) {
            return bytes;
        }
        // The file may grow while it is read.
        if (static_cast<std::int64_t>(bytes.size()) + n > maxBytes) {
            throw fail(tooLarge);
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

TFileStream::TFileStream(const std::string& fileName, TMode mode) {
    WaitIfSlowPath(fileName);
    // Create also opens for reading, so the content can be read back through the same stream.
    int flags = mode == TMode::Read ? O_RDONLY : (O_RDWR | O_CREAT | O_TRUNC);
    fd_ = ::open(fileName.c_str(), flags | O_CLOEXEC, 0644);
    // A constructor that throws never runs its destructor, and there is no descriptor to close at
    // this point.
    if (fd_ < 0) {
        throw EOndavera("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
    }
}

TFileStream::~TFileStream() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::int32_t TFileStream::Read(void* buffer, std::int32_t count) {
    if (count <= 0) {
        return 0;
    }
    for (;;) {
        ssize_t n = ::read(fd_, buffer, static_cast<std::size_t>(count));
        if (n >= 0) {
            return static_cast<std::int32_t>(n);
        }
        // An interrupted call has read nothing and is repeated; other errors are raised.
        if (errno != EINTR) {
            throw EOndavera(std::string("Stream read error: ") + std::strerror(errno));
        }
    }
}

std::int32_t TFileStream::Write(const void* buffer, std::int32_t count) {
    if (count <= 0) {
        return 0;
    }
    for (;;) {
        ssize_t n = ::write(fd_, buffer, static_cast<std::size_t>(count));
        if (n >= 0) {
            // May be less than `count`; WriteAll is the call that carries on with the rest.
            return static_cast<std::int32_t>(n);
        }
        if (errno != EINTR) {
            throw EOndavera(std::string("Stream write error: ") + std::strerror(errno));
        }
    }
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                 : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                    : SEEK_END;
    // The system call itself refuses a position before the start, so there is no separate check as
    // in the memory stream.
    off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (r < 0) {
        throw EOndavera(std::string("Stream seek error: ") + std::strerror(errno));
    }
    return static_cast<std::int64_t>(r);
}

std::int64_t TFileStream::GetSize() {
    // Asks the descriptor, which leaves the position alone and counts what has been written so
    // far.
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        throw EOndavera(std::string("Stream size error: ") + std::strerror(errno));
    }
    return static_cast<std::int64_t>(st.st_size);
}

// Owned and borrowed streams are held by the same raw pointer; `ownsStream_` alone tells the
// destructor whether to delete it.
TOndaveraStreamAdapter::TOndaveraStreamAdapter(std::unique_ptr<TStream> stream)
    : stream_(stream.release()), ownsStream_(true) {}

TOndaveraStreamAdapter::TOndaveraStreamAdapter(TStream& stream) : stream_(&stream), ownsStream_(false) {}

TOndaveraStreamAdapter::~TOndaveraStreamAdapter() {
    if (ownsStream_) {
        delete stream_;
    }
}

// The adapter keeps no position of its own, so seeking here also moves a borrowed stream for its
// other users.
std::int64_t TOndaveraStreamAdapter::Seek(std::int64_t offset, TSeekOrigin origin) {
    return stream_->Seek(offset, origin);
}

std::int32_t TOndaveraStreamAdapter::Read(void* buffer, std::int32_t count) {
    return stream_->Read(buffer, count);
}

std::int64_t TOndaveraStreamAdapter::GetSize() {
    return stream_->GetSize();
}

} // namespace ondavera
