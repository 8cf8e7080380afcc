#include "audio_layer/fixtures.h"

#include "audio/layer/decoder_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>

namespace oa::test {
namespace {

constexpr int kRate = 44100;

void writeBytes(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string readBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Frames [from, from + n) of a stereo capture, channel 0.
std::vector<float> left(const std::vector<float>& s, Frames from, Frames n) {
    std::vector<float> r;
    for (Frames i = from; i < from + n; ++i) {
        r.push_back(s[2 * i]);
    }
    return r;
}

TEST(Decode, BadInputGivesAnErrorNeverACrash) {
    TempDir dir;
    writeRamp(dir / "good.wav", Kind::Wav16, kRate, 2, 10000);
    const std::string good = readBytes(dir / "good.wav");
    writeBytes(dir / "empty.wav", "");
    writeBytes(dir / "text.wav", std::string(4000, 'x') + "this is not audio at all\n");
    writeBytes(dir / "header-only.wav", good.substr(0, 20));
    // A RIFF WAVE whose format tag no decoder knows.
    std::string odd = good;
    odd[20] = '\x34';
    odd[21] = '\x12';
    writeBytes(dir / "odd-codec.wav", odd);

    const struct {
        const char* name;
        Err expected;
    } cases[] = {
        {"missing.wav", Err::FileOpen},     {"empty.wav", Err::FileForm},  {"text.wav", Err::FileForm},
        {"header-only.wav", Err::FileForm}, {"odd-codec.wav", Err::Codec},
    };
    Engine engine;
    for (const auto& c : cases) {
        auto s = engine.openFile(dir / c.name);
        ASSERT_FALSE(s) << c.name;
        EXPECT_EQ(s.error(), c.expected) << c.name << ": " << s.text();
        EXPECT_NE(s.text().find(c.name), std::string::npos) << s.text();
    }
    // A directory is not a file.
    EXPECT_EQ(engine.openFile(dir / ".").error(), Err::FileOpen);
}

TEST(Decode, TruncatedFileEndsAtTheLastDecodedFrame) {
    TempDir dir;
    writeRamp(dir / "full.wav", Kind::Wav16, kRate, 2, 44100);
    const std::string full = readBytes(dir / "full.wav");
    // The header still promises 44100 frames; only 10000 follow it.
    writeBytes(dir / "cut.wav", full.substr(0, 44 + 10000 * 4 + 2));
    Rig rig;
    auto s = rig.open(dir / "cut.wav");
    Frames endAt = -1;
    s->setSync({SyncType::End}, [&](const SyncEvent& e) { endAt = e.deviceFrame; });
    rig.mixer->add(s);
    const auto out = rig.render(20000);
    EXPECT_EQ(endAt, 10000);
    EXPECT_EQ(out[2 * 9999], rampValue(9999));
    EXPECT_EQ(out[2 * 10000], 0.0f);
    EXPECT_EQ(s->active(), Active::Stopped);

    // A valid file with no frames at all ends at once.
    writeRamp(dir / "none.wav", Kind::Wav16, kRate, 2, 0);
    auto none = rig.open(dir / "none.wav");
    EXPECT_EQ(none->length(), 0);
    Frames noneEnd = -1;
    none->setSync({SyncType::End}, [&](const SyncEvent& e) { noneEnd = e.deviceFrame; });
    rig.mixer->add(none);
    rig.render(100);
    EXPECT_EQ(noneEnd, 20000);
}

TEST(Decode, LinearDecodeIsExactAndMonoPlaysOnBothChannels) {
    TempDir dir;
    writeRamp(dir / "stereo.flac", Kind::Flac, kRate, 2, 30000);
    writeRamp(dir / "mono.wav", Kind::Wav16, kRate, 1, 30000);
    Engine engine;
    auto st = engine.openFile(dir / "stereo.flac");
    ASSERT_TRUE(st) << st.text();
    EXPECT_EQ((*st)->length(), 30000);
    EXPECT_EQ((*st)->info().codec, CodecGroup::Flac);
    EXPECT_DOUBLE_EQ((*st)->framesToSeconds(44100), 1.0);
    EXPECT_EQ((*st)->secondsToFrames(0.5), 22050);

    const auto stereo = Rig::decodeAll(dir / "stereo.flac", 30000);
    const auto mono = Rig::decodeAll(dir / "mono.wav", 30000);
    for (Frames i = 0; i < 30000; ++i) {
        ASSERT_EQ(stereo[2 * i], rampValue(i)) << i;
        ASSERT_EQ(stereo[2 * i + 1], -rampValue(i)) << i;
        ASSERT_EQ(mono[2 * i], rampValue(i)) << i;
        ASSERT_EQ(mono[2 * i + 1], rampValue(i)) << i;
    }
}

// Seeks, then compares what plays with the same frames of a straight decode.
void expectSeeksMatchLinear(const std::filesystem::path& file, Frames total,
                            const std::vector<Frames>& targets, StreamFlags flags = {}) {
    // The straight decode goes only as far as the seeks compare it: it is most of the work.
    Frames upTo = 0;
    for (Frames target : targets) {
        upTo = std::max(upTo, std::min<Frames>(total, target + 8192));
    }
    const auto linear = Rig::decodeAll(file, upTo);
    for (Frames target : targets) {
        Rig rig;
        auto s = rig.open(file, flags);
        if (flags.prescan) {
            rig.engine.waitIdle();
        }
        // Play a little first, so the seek really goes back or forth from a decoded place.
        rig.mixer->add(s);
        rig.render(3000);
        ASSERT_EQ(s->setPosition(target), Err::Ok);
        EXPECT_EQ(s->position(), target);
        const Frames n = std::min<Frames>(8192, total - target);
        const auto got = rig.render(n);
        const bool same = expectSameAudio(left(got, 0, n), left(linear, target, n), 1, kRate,
                                          file.filename().string() + (flags.prescan ? "-prescan" : "") +
                                              "-seek-" + std::to_string(target));
        if (!same) {
            return;
        }
        EXPECT_EQ(s->position(), target + n);
    }
}

TEST(Decode, SeekThenReadEqualsStraightDecodeForWavAndFlac) {
    TempDir dir;
    const Frames total = 200000;
    writeRamp(dir / "a.wav", Kind::Wav16, kRate, 2, total);
    writeRamp(dir / "a.flac", Kind::Flac, kRate, 2, total);
    const std::vector<Frames> targets{0, 1, 4095, 4096, 123457, 100, total - 500};
    expectSeeksMatchLinear(dir / "a.wav", total, targets);
    expectSeeksMatchLinear(dir / "a.flac", total, targets);
}

// Constant and variable bit rate, and the latter with its index read ahead: one test each, as
// the three take most of the time-out together under ThreadSanitizer on a busy machine.
class Mp3Seek : public testing::TestWithParam<std::pair<bool, bool>> {};

TEST_P(Mp3Seek, WithPrerollEqualsStraightDecode) {
    if (!haveMp3Encoder()) {
        GTEST_SKIP() << "ffmpeg has no MP3 encoder";
    }
    const auto [vbr, prescan] = GetParam();
    TempDir dir;
    const Frames total = 10 * kRate;
    writeAudio(dir / "tone.wav", Kind::Wav16, kRate, 2, total, [](Frames f, int c) {
        return 0.4f * static_cast<float>(std::sin(2 * M_PI * (c == 0 ? 440.0 : 660.0) * f / kRate)) *
               static_cast<float>(0.5 + 0.5 * std::sin(2 * M_PI * f / 30000.0));
    });
    const auto file = dir / (vbr ? "vbr.mp3" : "cbr.mp3");
    ASSERT_TRUE(encodeMp3(dir / "tone.wav", file, vbr));
    const std::vector<Frames> targets{1000, 220500, 50001, 3 * kRate + 17};
    StreamFlags flags;
    flags.prescan = prescan;
    expectSeeksMatchLinear(file, total, targets, flags);
}

INSTANTIATE_TEST_SUITE_P(Decode, Mp3Seek,
                         testing::Values(std::pair{false, false}, std::pair{true, false}, std::pair{true, true}),
                         [](const testing::TestParamInfo<std::pair<bool, bool>>& info) {
                             return std::string(info.param.first ? "Vbr" : "Cbr") +
                                    (info.param.second ? "Prescan" : "");
                         });

TEST(Decode, Mp3LengthIsGapless) {
    // 40000 frames of a tone, encoded once with LAME (VBR, mono) and kept with the tests, so this
    // runs wherever the tests do. The encoder's delay and padding are not part of the length: the
    // header gives it to within a frame, the decoder exactly once it reached the end.
    constexpr Frames kFrames = 40000;
    const auto file = dataDir() / "gapless.mp3";
    Engine engine;
    auto s = engine.openFile(file);
    ASSERT_TRUE(s) << s.text();
    EXPECT_EQ((*s)->info().codec, CodecGroup::Mp3);
    EXPECT_NEAR((*s)->length(), kFrames, 1152);
    Rig rig;
    auto whole = rig.open(file);
    Frames endAt = -1;
    whole->setSync({SyncType::End}, [&](const SyncEvent& e) { endAt = e.pos; });
    rig.mixer->add(whole);
    const auto out = rig.render(kFrames + 5000);
    EXPECT_EQ(whole->length(), kFrames);
    EXPECT_EQ(endAt, kFrames);
    // The tone (peak 1/16) starts at once, not after the encoder's delay.
    float early = 0.0f;
    for (Frames k = 0; k < 200; ++k) {
        early = std::max(early, std::fabs(out[2 * k]));
    }
    EXPECT_GT(early, 0.05f);
}

TEST(Decode, WaitIdleReturnsForAShortItemLoadedAtItsCueIn) {
    TempDir dir;
    writeRamp(dir / "jingle.wav", Kind::Wav16, kRate, 2, 3000);
    Rig rig;
    auto s = rig.open(dir / "jingle.wav");
    ASSERT_EQ(s->setPosition(1000), Err::Ok);
    const bool returned =
        returnsWithoutWaiting([&] { rig.engine.waitIdle(); }, [&] { rig.engine.core()->pool.stop(); });
    ASSERT_TRUE(returned) << "waitIdle did not return";
    Frames endAt = -1;
    s->setSync({SyncType::End}, [&](const SyncEvent& e) { endAt = e.deviceFrame; });
    rig.mixer->add(s);
    const auto out = rig.render(3000);
    EXPECT_EQ(out[0], rampValue(1000));
    EXPECT_EQ(out[2 * 1999], rampValue(2999));
    EXPECT_EQ(out[2 * 2000], 0.0f);
    EXPECT_EQ(endAt, 2000);
}

TEST(Decode, LengthAfterASeekPastATruncationIsTheTrueLength) {
    // The headers promise 10 s; only about 4 s follow. A seek beyond the cut ends the stream
    // there, and the length is what the file really holds, as a decode from the start counts it.
    // (A cut WAV file's length comes from the file's size, so nothing promises more there.)
    TempDir dir;
    writeRamp(dir / "full.flac", Kind::Flac, kRate, 2, 10 * kRate);
    const std::string flac = readBytes(dir / "full.flac");
    writeBytes(dir / "cut.flac", flac.substr(0, flac.size() * 2 / 5));
    Frames counted = -1;
    {
        Rig rig;
        auto s = rig.open(dir / "cut.flac");
        rig.mixer->add(s);
        rig.render(6 * kRate);
        counted = s->length();
    }
    ASSERT_GT(counted, 3 * kRate);
    ASSERT_LT(counted, 5 * kRate);
    Rig rig;
    // A file is measured when it opens: its length is what it holds from the start.
    EXPECT_NEAR(rig.open(dir / "cut.flac")->length(), counted, 4608);
    // Bytes from elsewhere are not: they start with what the headers claim.
    auto opened = rig.engine.openUser(std::make_unique<MemorySource>(readBytes(dir / "cut.flac")), {kRate});
    ASSERT_TRUE(opened);
    auto s = *opened;
    EXPECT_GT(s->length(), 9 * kRate); // what the headers claim
    ASSERT_EQ(s->setPosition(8 * kRate), Err::Ok);
    Frames endAt = -1;
    s->setSync({SyncType::End}, [&](const SyncEvent& e) { endAt = e.deviceFrame; });
    rig.mixer->add(s);
    rig.render(1000);
    EXPECT_EQ(endAt, 0);
    EXPECT_EQ(s->length(), counted);
}

TEST(Decode, SeekOutsideTheStreamIsRefused) {
    TempDir dir;
    writeRamp(dir / "a.wav", Kind::Wav16, kRate, 2, 5000);
    Engine engine;
    auto s = engine.openFile(dir / "a.wav");
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)->setPosition(-1), Err::Position);
    EXPECT_EQ((*s)->setPosition(5001), Err::Position);
    EXPECT_EQ((*s)->setPosition(5000), Err::Ok);
}

TEST(Decode, CallerSuppliedBytesDecodeLikeTheFile) {
    TempDir dir;
    writeRamp(dir / "a.flac", Kind::Flac, kRate, 2, 60000);
    const std::string bytes = readBytes(dir / "a.flac");
    Rig rig;
    auto s = rig.engine.openUser(std::make_unique<MemorySource>(bytes), {}, "memory.flac");
    ASSERT_TRUE(s) << s.text();
    EXPECT_EQ((*s)->length(), 60000);
    ASSERT_EQ((*s)->setPosition(40000), Err::Ok);
    rig.mixer->add(*s);
    const auto got = rig.render(1000);
    for (Frames i = 0; i < 1000; ++i) {
        ASSERT_EQ(got[2 * i], rampValue(40000 + i)) << i;
    }

    // A source that fails half-way ends the stream instead of hanging the render.
    writeRamp(dir / "b.wav", Kind::Wav16, kRate, 2, 60000);
    Rig rig2;
    auto broken = rig2.engine.openUser(
        std::make_unique<MemorySource>(readBytes(dir / "b.wav"), 44 + 20000 * 4), {}, "b");
    ASSERT_TRUE(broken) << broken.text();
    Frames endPos = -1;
    (*broken)->setSync({SyncType::End}, [&](const SyncEvent& e) { endPos = e.pos; });
    rig2.mixer->add(*broken);
    rig2.render(60000);
    EXPECT_GT(endPos, 0);
    EXPECT_LE(endPos, 20000);

    EXPECT_EQ(rig.engine.openUser(std::make_unique<MemorySource>("nonsense"), {}, "x").error(),
              Err::FileForm);
    EXPECT_EQ(rig.engine.openUser(nullptr).error(), Err::IllegalParam);

    // Bytes that cannot seek play through, but refuse a new position.
    class Forward : public MemorySource {
    public:
        using MemorySource::MemorySource;
        std::int64_t length() override { return -1; }
        bool seek(std::int64_t) override { return false; }
    };
    auto forward = rig.engine.openUser(std::make_unique<Forward>(bytes), {}, "forward.flac");
    ASSERT_TRUE(forward) << forward.text();
    EXPECT_EQ((*forward)->setPosition(100), Err::NotAvail);
}

// Caller-supplied bytes that raise instead of answering, as a file stream does on a failing disk.
// Reads and the length raise from byte `failAt` on; seeks once that byte has been read.
class ThrowingSource : public MemorySource {
public:
    enum class Fails { Read, Seek, Length };
    ThrowingSource(std::string bytes, std::int64_t failAt, Fails fails)
        : MemorySource(std::move(bytes)), failAt_(failAt), fails_(fails) {}
    std::int64_t read(std::uint8_t* dst, std::int64_t count) override {
        if (fails_ == Fails::Read && pos_ >= failAt_) {
            throw std::runtime_error("read error");
        }
        if (fails_ == Fails::Read) {
            count = std::min(count, failAt_ - pos_);
        }
        const std::int64_t n = MemorySource::read(dst, count);
        pos_ += std::max<std::int64_t>(n, 0);
        reached_ = reached_ || pos_ >= failAt_;
        return n;
    }
    std::int64_t length() override {
        if (fails_ == Fails::Length && pos_ >= failAt_) {
            throw std::runtime_error("size error");
        }
        return MemorySource::length();
    }
    bool seek(std::int64_t pos) override {
        if (fails_ == Fails::Seek && reached_) {
            throw std::runtime_error("seek error");
        }
        const bool ok = MemorySource::seek(pos);
        pos_ = ok ? pos : pos_;
        return ok;
    }

private:
    std::int64_t pos_ = 0;
    bool reached_ = false;
    std::int64_t failAt_;
    Fails fails_;
};

TEST(Decode, ASourceThatRaisesFailsLikeOneThatAnswersAnError) {
    TempDir dir;
    writeRamp(dir / "a.wav", Kind::Wav16, kRate, 2, 60000);
    const std::string bytes = readBytes(dir / "a.wav");
    using Fails = ThrowingSource::Fails;
    Rig rig;
    EXPECT_EQ(rig.engine.openUser(std::make_unique<ThrowingSource>(bytes, 0, Fails::Read), {}, "a").error(),
              Err::FileForm);
    // A length that raises is an unknown length: the bytes play through but cannot seek.
    auto unsized = rig.engine.openUser(std::make_unique<ThrowingSource>(bytes, 0, Fails::Length), {}, "c");
    ASSERT_TRUE(unsized) << unsized.text();
    EXPECT_EQ((*unsized)->setPosition(100), Err::NotAvail);

    // Raising on a decoder worker, half-way or at a new position: the stream ends there.
    struct Case {
        Fails fails;
        Frames seekTo;
    };
    for (const Case c : {Case{Fails::Read, -1}, Case{Fails::Seek, 30000}}) {
        Rig rig2;
        auto s =
            rig2.engine.openUser(std::make_unique<ThrowingSource>(bytes, 44 + 20000 * 4, c.fails), {}, "b");
        ASSERT_TRUE(s) << s.text();
        Frames endPos = -1;
        (*s)->setSync({SyncType::End}, [&](const SyncEvent& e) { endPos = e.pos; });
        rig2.mixer->add(*s);
        if (c.seekTo >= 0) {
            rig2.render(25000);
            EXPECT_EQ((*s)->setPosition(c.seekTo), Err::Ok);
        }
        rig2.render(60000);
        EXPECT_GT(endPos, 0) << static_cast<int>(c.fails);
        EXPECT_LE(endPos, c.seekTo >= 0 ? c.seekTo : 20000) << static_cast<int>(c.fails);
    }
}

TEST(Decode, AFailingJobNeitherEndsItsWorkerNorKeepsThePoolBusy) {
    DecoderPool pool(2);
    // More failures than workers: each worker meets one and must go on.
    for (int i = 0; i < 4; ++i) {
        pool.post([] { throw std::bad_alloc(); });
    }
    std::atomic<bool> ran{false};
    pool.post([&] { ran = true; });
    pool.waitFilled();
    EXPECT_TRUE(ran.load());
}

TEST(Decode, ResampledToTheMixerRate) {
    TempDir dir;
    writeAudio(dir / "a.wav", Kind::WavFloat, 22050, 1, 22050, [](Frames, int) { return 0.25f; });
    Rig rig(44100);
    auto s = rig.engine.openFile(dir / "a.wav");
    ASSERT_TRUE(s);
    EXPECT_EQ(rig.mixer->add(*s), Err::Freq);
    StreamFlags flags;
    flags.rate = 44100;
    auto r = rig.open(dir / "a.wav", flags);
    EXPECT_EQ(r->length(), 44100);
    Frames end = -1;
    r->setSync({SyncType::End}, [&](const SyncEvent& e) { end = e.deviceFrame; });
    rig.mixer->add(r);
    const auto out = rig.render(50000);
    EXPECT_NEAR(end, 44100, 64);
    EXPECT_NEAR(out[2 * 20000], 0.25f, 1e-4);
}

} // namespace
} // namespace oa::test
