#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>

namespace ondavera::test {

using StereoSample = std::array<std::int16_t, 2>;

// Writes a 16-bit stereo PCM WAV of `frames` frames, each made by `sample(frame)`: fixtures whose
// every frame is known, so rendered audio can be compared sample by sample.
void WriteStereoWav16(const std::filesystem::path& path, int rate, std::int64_t frames,
                      const std::function<StereoSample(std::int64_t)>& sample);

// A 16-bit mono WAV of a sine of `frequency` Hz at `amplitude` (of full scale), starting at phase 0.
void WriteMonoSineWav16(const std::filesystem::path& path, int rate, std::int64_t frames, double frequency,
                        double amplitude);

} // namespace ondavera::test
