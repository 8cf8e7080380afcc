/*
 * Writes 16-bit PCM to a WAV file whose length is not known until the end. create() puts down a
 * header for zero bytes of data, write() appends samples and counts frames, and close() writes the
 * header again at offset 0 with the real size. The first failed write sets failed_, after which
 * nothing more is written and each later call reports the error.
 */
#include "audio/layer/wav_writer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace oa {

namespace {
// Shifts give little-endian bytes on any host: 44100 (0xAC44) becomes 44 AC 00 00.
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}
void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
// A call may write only part of the data, so the loop goes on from where it stopped, and a
// signal's interruption is retried. A negative `at` appends at the file position. On false, errno
// still holds the cause.
bool writeAll(int fd, const void* data, std::size_t bytes, off_t at = -1) {
    const auto* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t n = at >= 0 ? ::pwrite(fd, p, bytes, at) : ::write(fd, p, bytes);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        p += n;
        bytes -= static_cast<std::size_t>(n);
        if (at >= 0) {
            at += n;
        }
    }
    return true;
}
} // namespace

std::array<std::uint8_t, 44> wavHeader16(int rate, int channels, std::int64_t dataBytes) {
    std::array<std::uint8_t, 44> h{};
    // The RIFF size counts what follows its own field, 44 - 8 = 36 header bytes plus the data, and
    // must fit 32 bits. A negative or larger size puts 0xFFFFFFFF in both size fields.
    const bool known = dataBytes >= 0 && dataBytes <= 0xFFFFFFFFll - 36;
    std::memcpy(h.data(), "RIFF", 4);
    put32(h.data() + 4, known ? static_cast<std::uint32_t>(dataBytes + 36) : 0xFFFFFFFFu);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    put32(h.data() + 16, 16);
    put16(h.data() + 20, 1);
    put16(h.data() + 22, static_cast<std::uint16_t>(channels));
    put32(h.data() + 24, static_cast<std::uint32_t>(rate));
    put32(h.data() + 28, static_cast<std::uint32_t>(rate * channels * 2));
    put16(h.data() + 32, static_cast<std::uint16_t>(channels * 2));
    put16(h.data() + 34, 16);
    std::memcpy(h.data() + 36, "data", 4);
    put32(h.data() + 40, known ? static_cast<std::uint32_t>(dataBytes) : 0xFFFFFFFFu);
    return h;
}

Result<std::unique_ptr<WavWriter>> WavWriter::create(const std::filesystem::path& path, int rate, int channels) {
    if (rate <= 0 || channels <= 0) {
        return {Err::IllegalParam};
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return {Err::Create, path.string() + ": " + std::strerror(errno)};
    }
    std::unique_ptr<WavWriter> w(new WavWriter());
    // From here the writer owns the descriptor, so the failure return below closes it through the
    // destructor.
    w->fd_ = fd;
    w->rate_ = rate;
    w->channels_ = channels;
    const auto h = wavHeader16(rate, channels, 0);
    if (!writeAll(fd, h.data(), h.size())) {
        return {Err::Create, path.string() + ": " + std::strerror(errno)};
    }
    return w;
}

WavWriter::~WavWriter() {
    close();
}

Err WavWriter::write(const std::int16_t* frames, Frames count) {
    if (fd_ < 0 || failed_) {
        return Err::Create;
    }
    if (!writeAll(fd_, frames, static_cast<std::size_t>(count) * channels_ * sizeof(std::int16_t))) {
        failed_ = true;
        return Err::Create;
    }
    // Counted only after the whole block is written, as close() derives the data size from it:
    // 1000 stereo frames make 4000 bytes.
    frames_ += count;
    return Err::Ok;
}

Err WavWriter::close() {
    if (fd_ < 0) {
        return failed_ ? Err::Create : Err::Ok;
    }
    const auto h = wavHeader16(rate_, channels_, frames_ * channels_ * 2);
    if (!failed_ && !writeAll(fd_, h.data(), h.size(), 0)) {
        failed_ = true;
    }
    if (::close(fd_) != 0) {
        failed_ = true;
    }
    // Makes a repeated close, such as the destructor's, just return the first one's result.
    fd_ = -1;
    return failed_ ? Err::Create : Err::Ok;
}

} // namespace oa
