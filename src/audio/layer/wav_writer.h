#pragma once

#include "audio/layer/error.h"
#include "audio/layer/types.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace oa {

// The 44-byte header of a 16-bit PCM WAV. A data size of -1 writes the "unknown" sizes
// (0xFFFFFFFF) that encoders accept on a pipe.
std::array<std::uint8_t, 44> wavHeader16(int rate, int channels, std::int64_t dataBytes);

// Writes a 16-bit PCM WAV file: a header, the frames, and at close the real sizes. Sizes beyond
// what the header can hold are written as 0xFFFFFFFF. One thread at a time.
class WavWriter {
public:
    // Creates (or replaces) exactly `path`.
    static Result<std::unique_ptr<WavWriter>> create(const std::filesystem::path& path, int rate, int channels);
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Err::Create when the disk refuses (full, gone); the file is then incomplete.
    Err write(const std::int16_t* frames, Frames count);
    // Writes the sizes and closes; Err::Create when any write failed.
    Err close();
    Frames frames() const { return frames_; }

private:
    WavWriter() = default;

    int fd_ = -1;
    int rate_ = 0;
    int channels_ = 0;
    Frames frames_ = 0;
    bool failed_ = false;
};

} // namespace oa
