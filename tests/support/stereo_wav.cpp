#include "support/stereo_wav.h"

#include <fstream>
#include <stdexcept>
#include <vector>

namespace ondavera::test {

void WriteStereoWav16(const std::filesystem::path& path, int rate, std::int64_t frames,
                      const std::function<StereoSample(std::int64_t)>& sample) {
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto data = static_cast<std::uint32_t>(frames * 4);
    out.write("RIFF", 4);
    u32(36 + data);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1); // PCM
    u16(2);
    u32(static_cast<std::uint32_t>(rate));
    u32(static_cast<std::uint32_t>(rate) * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(data);
    std::vector<std::int16_t> block;
    block.reserve(2 * 4096);
    for (std::int64_t f = 0; f < frames; ++f) {
        const StereoSample s = sample(f);
        block.push_back(s[0]);
        block.push_back(s[1]);
        if (block.size() == block.capacity() || f + 1 == frames) {
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 2));
            block.clear();
        }
    }
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

} // namespace ondavera::test
