#pragma once

#include "audio/layer/error.h"
#include "audio/layer/types.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct SwrContext;

namespace oa {

// Float samples to 16 bits as libsndfile writes them with clipping on: scaled, rounded to
// nearest, clipped; not a number gives the lowest value. Any thread, the render included.
void toPcm16(const float* src, std::int16_t* dst, std::size_t count);

// Float frames at one rate to 16-bit frames at another, same channel count. Not for the render
// thread: resampling allocates.
class Pcm16Converter {
public:
    Pcm16Converter(int channels, int inRate, int outRate);
    ~Pcm16Converter();
    Pcm16Converter(const Pcm16Converter&) = delete;
    Pcm16Converter& operator=(const Pcm16Converter&) = delete;

    Err init();
    // Appends the converted frames of `frames` input frames to `out`.
    Err convert(const float* in, Frames frames, std::vector<std::int16_t>& out);
    // Appends what the resampler still holds.
    Err flush(std::vector<std::int16_t>& out);
    bool resampling() const { return inRate_ != outRate_; }

private:
    int channels_;
    int inRate_;
    int outRate_;
    SwrContext* swr_ = nullptr;
};

} // namespace oa
