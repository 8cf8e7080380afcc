#pragma once

// A generated track for the window benchmarks.
#include "support/stereo_wav.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>

namespace ondavera::bench {

// Music-like content rather than a pure tone: a chord on `root` Hz with a slow tremolo over
// quiet noise, 16-bit stereo.
inline void WriteMusicTrack(const std::filesystem::path& path, int rate, int seconds, double root, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 0.02);
    test::WriteStereoWav16(path, rate, std::int64_t{seconds} * rate, [&](std::int64_t i) {
        const double t = static_cast<double>(i) / rate;
        const double chord = std::sin(2 * M_PI * root * t) + 0.6 * std::sin(2 * M_PI * root * 1.25 * t) +
                             0.4 * std::sin(2 * M_PI * root * 1.5 * t);
        const double level = 0.15 * (1.0 + 0.3 * std::sin(2 * M_PI * 0.5 * t));
        const auto left = static_cast<std::int16_t>(std::lround(32767 * (level * chord + noise(random))));
        const auto right = static_cast<std::int16_t>(std::lround(32767 * (level * chord + noise(random))));
        return test::StereoSample{left, right};
    });
}

} // namespace ondavera::bench
