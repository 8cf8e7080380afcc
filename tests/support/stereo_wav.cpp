/*
 * Writes small PCM WAV files from a function that computes each frame. The stereo and the mono
 * writer share one routine that emits the 44-byte header and then asks for the samples in order,
 * block by block.
 */
#include "support/stereo_wav.h"

#include <cmath>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace ondavera::test {
namespace {

void WriteWav16(const std::filesystem::path& path, int rate, int channels, std::int64_t frames,
                const std::function<void(std::int64_t, std::int16_t*)>& frame) {
    std::ofstream out(path, std::ios::binary);
    // Copies the bytes in memory order, which matches the WAV layout on little-endian machines.
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    // Bytes per frame: 4 for stereo, 2 for mono. One second of stereo at 48000 Hz thus has 192000
    // data bytes.
    const auto blockAlign = static_cast<std::uint32_t>(channels) * 2;
    const auto data = static_cast<std::uint32_t>(frames * blockAlign);
    out.write("RIFF", 4);
    // The size of all that follows this field: 4 for "WAVE", 24 for the format chunk, 8 for the
    // data chunk's head, then the samples.
    u32(36 + data);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1); // PCM
    u16(static_cast<std::uint16_t>(channels));
    u32(static_cast<std::uint32_t>(rate));
    u32(static_cast<std::uint32_t>(rate) * blockAlign);
    u16(static_cast<std::uint16_t>(blockAlign));
    u16(16);
    out.write("data", 4);
    u32(data);
    constexpr std::int64_t Chunk = 4096;
    std::vector<std::int16_t> block(static_cast<std::size_t>(Chunk * channels));
    for (std::int64_t start = 0; start < frames; start += Chunk) {
        // The last block may be short: 5000 frames are written as 4096 and 904.
        const std::int64_t n = std::min(Chunk, frames - start);
        for (std::int64_t f = 0; f < n; ++f) {
            frame(start + f, block.data() + f * channels);
        }
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n * blockAlign));
    }
    // Stream errors stick, so this one test also covers a failed open.
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

} // namespace

void WriteStereoWav16(const std::filesystem::path& path, int rate, std::int64_t frames,
                      const std::function<StereoSample(std::int64_t)>& sample) {
    WriteWav16(path, rate, 2, frames, [&](std::int64_t f, std::int16_t* out) {
        const StereoSample s = sample(f);
        out[0] = s[0];
        out[1] = s[1];
    });
}

void WriteMonoSineWav16(const std::filesystem::path& path, int rate, std::int64_t frames, double frequency,
                        double amplitude) {
    WriteWav16(path, rate, 1, frames, [&](std::int64_t f, std::int16_t* out) {
        // An amplitude of 1.0 peaks at 32767; a larger one would not fit into 16 bits. At 48000
        // Hz, a 1000 Hz sine reaches its peak at frame 12.
        out[0] = static_cast<std::int16_t>(
            std::lround(32767.0 * amplitude * std::sin(2 * M_PI * frequency * static_cast<double>(f) / rate)));
    });
}

} // namespace ondavera::test
