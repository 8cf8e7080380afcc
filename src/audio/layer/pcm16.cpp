/*
 * Converts float samples to 16-bit PCM, resampling first through libswresample when the rates call
 * for it. Pcm16Converter needs init before convert, and flush after the last block to bring out
 * what the resampler still holds. Both append to the caller's vector and end in toPcm16, whose
 * vector and scalar loops must give the same result for the same sample.
 */
#include "audio/layer/pcm16.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace oa {

// Each sample is scaled to 32 bits, clamped, rounded, and cut to its top half: 0.5 becomes
// 1073741824, then 16384. The shift rounds down, so 1.0 gives 32767 and -1.0 gives -32768.
void toPcm16(const float* __restrict src, std::int16_t* __restrict dst, std::size_t count) {
    constexpr float kScale = 2147483648.0f;
    // Clamping here matters because 2^31 itself does not fit an int32; the SSE conversion would
    // turn it into the most negative value, a full-scale click.
    constexpr float kHigh = 2147483520.0f; // the largest float below 2^31
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(kScale);
    const __m128 low = _mm_set1_ps(-kHigh);
    const __m128 high = _mm_set1_ps(kHigh);
    for (; i + 8 <= count; i += 8) {
        // max and min return their second operand for a NaN: the low bound.
        const __m128 a = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(src + i), scale), low), high);
        const __m128 b = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(src + i + 4), scale), low), high);
        // Rounded as lrintf rounds; the top halves fit 16 bits, so the saturating pack keeps them.
        const __m128i wa = _mm_srai_epi32(_mm_cvtps_epi32(a), 16);
        const __m128i wb = _mm_srai_epi32(_mm_cvtps_epi32(b), 16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packs_epi32(wa, wb));
    }
#endif
    for (; i < count; ++i) {
        // The argument order matters: std::max returns its first argument when the second is a
        // NaN, so a NaN ends at the low bound as in the vector loop.
        const float s = std::min(kHigh, std::max(-kHigh, src[i] * kScale));
        dst[i] = static_cast<std::int16_t>(static_cast<std::int32_t>(std::lrintf(s)) >> 16);
    }
}

Pcm16Converter::Pcm16Converter(int channels, int inRate, int outRate)
    : channels_(channels), inRate_(inRate), outRate_(outRate) {}

Pcm16Converter::~Pcm16Converter() {
    swr_free(&swr_);
}

Err Pcm16Converter::init() {
    if (channels_ <= 0 || inRate_ <= 0 || outRate_ <= 0) {
        return Err::IllegalParam;
    }
    if (!resampling()) {
        return Err::Ok;
    }
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels_);
    // Layout and sample format are the same on both sides, so the context changes nothing but the
    // rate.
    const int rc = swr_alloc_set_opts2(&swr_, &layout, AV_SAMPLE_FMT_FLT, outRate_, &layout, AV_SAMPLE_FMT_FLT,
                                       inRate_, 0, nullptr);
    av_channel_layout_uninit(&layout);
    if (rc < 0 || swr_init(swr_) < 0) {
        // Also resets swr_ to null, which makes a later resampling convert return Err::Init.
        swr_free(&swr_);
        return Err::Init;
    }
    return Err::Ok;
}

Err Pcm16Converter::convert(const float* in, Frames frames, std::vector<std::int16_t>& out) {
    if (!resampling()) {
        const std::size_t at = out.size();
        const std::size_t count = static_cast<std::size_t>(frames) * channels_;
        out.resize(at + count);
        toPcm16(in, out.data() + at, count);
        return Err::Ok;
    }
    if (swr_ == nullptr) {
        return Err::Init;
    }
    // Resampled as floats, then converted as every other path converts, so both round alike.
    const int room = swr_get_out_samples(swr_, static_cast<int>(frames));
    std::vector<float> tmp(static_cast<std::size_t>(std::max(room, 0)) * channels_);
    auto* dst = reinterpret_cast<std::uint8_t*>(tmp.data());
    const auto* src = reinterpret_cast<const std::uint8_t*>(in);
    const int got = swr_convert(swr_, &dst, room, in != nullptr ? &src : nullptr, static_cast<int>(frames));
    // `out` has not grown yet, so a failed conversion leaves it as it was.
    if (got < 0) {
        return Err::Unknown;
    }
    const std::size_t at = out.size();
    const std::size_t count = static_cast<std::size_t>(got) * channels_;
    out.resize(at + count);
    toPcm16(tmp.data(), out.data() + at, count);
    return Err::Ok;
}

Err Pcm16Converter::flush(std::vector<std::int16_t>& out) {
    if (!resampling()) {
        return Err::Ok;
    }
    // Null input tells swr_convert that the stream has ended, and it hands out its buffered tail.
    return convert(nullptr, 0, out);
}

} // namespace oa
