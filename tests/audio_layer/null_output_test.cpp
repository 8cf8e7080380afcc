#include "audio/layer/null_output.h"
#include "audio_layer/fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include <csignal>
#include <ctime>
#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace oa::test {
namespace {

constexpr int kRate = 44100;
constexpr int kPeriod = 256;
// Only guards against a hang; no result depends on it.
constexpr auto kPatience = std::chrono::seconds(30);

// Polls until `done` holds or patience runs out.
template <class F> bool eventually(F done) {
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::unique_ptr<NullOutput> makeNull(Engine& engine, int channels = 2) {
    auto out = NullOutput::create(engine, {{kRate, channels}, kPeriod});
    if (!out) {
        throw std::runtime_error(out.text());
    }
    return std::move(out.value());
}

TEST(NullOutput, RefusesBadSettingsAndASecondStart) {
    Engine engine;
    const struct {
        NullConfig config;
        Err expected;
    } cases[] = {
        {{{0, 2}, 256}, Err::Freq},
        {{{kRate, 1}, 256}, Err::IllegalParam},
        {{{kRate, 2}, 0}, Err::IllegalParam},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NullOutput::create(engine, c.config).error(), c.expected);
    }
    auto out = makeNull(engine);
    EXPECT_EQ(out->latencySeconds(), static_cast<double>(kPeriod) / kRate);
    ASSERT_EQ(out->start(), Err::Ok);
    EXPECT_EQ(out->start(), Err::Already);
    out->stop();
    EXPECT_FALSE(out->running());
    // Stopped and started again, it goes on from where it was.
    const Frames at = out->framesRendered();
    ASSERT_EQ(out->start(), Err::Ok);
    EXPECT_TRUE(eventually([&] { return out->framesRendered() >= at + 4 * kPeriod; }));
    EXPECT_EQ(out->framesRendered() % kPeriod, 0);
}

TEST(NullOutput, StartOnALoadedChannelSoundsWithinOnePeriod) {
    TempDir dir;
    writeAudio(dir / "dc.wav", Kind::WavFloat, kRate, 2, 5 * kRate,
               [](Frames, int c) { return c == 0 ? 0.5f : -0.25f; });
    std::atomic<Frames> firstFrame{-1}; // outlives the engine, whose thread may write it
    Engine engine;
    auto out = makeNull(engine, 4);
    auto mixer = engine.createMixer({kRate, 2});
    ASSERT_TRUE(mixer);
    ASSERT_EQ(out->attach(*mixer, 2), Err::Ok);
    auto s = engine.openFile(dir / "dc.wav");
    ASSERT_TRUE(s);

    (*s)->setSync({SyncType::Pos, 0, true, true}, [&](const SyncEvent& e) { firstFrame = e.deviceFrame; });
    // Loaded as a player loads: in the mixer, paused, decoded ahead.
    ASSERT_EQ((*mixer)->add(*s, {}, true), Err::Ok);
    engine.waitIdle();
    ASSERT_EQ(out->start(), Err::Ok);
    ASSERT_TRUE(eventually([&] { return out->periodsRendered() >= 3; }));
    EXPECT_EQ(out->peak(), 0.0f);
    EXPECT_EQ((*s)->active(), Active::Paused);

    // A period under way may have read its commands before the resume; the one after must sound.
    // Counted once the resume has returned, so a test thread preempted in between cannot make a
    // slow machine look like a late start.
    ASSERT_EQ((*s)->resume(), Err::Ok);
    const Frames latest = static_cast<Frames>(out->periodsRendered() + 1) * kPeriod;
    ASSERT_TRUE(eventually([&] { return firstFrame.load() >= 0; }));
    EXPECT_LE(firstFrame.load(), latest);
    EXPECT_EQ(firstFrame.load() % kPeriod, 0);

    ASSERT_TRUE(eventually([&] { return out->peak() > 0.0f; }));
    EXPECT_EQ(out->channelPeak(0), 0.0f);
    EXPECT_EQ(out->channelPeak(1), 0.0f);
    EXPECT_EQ(out->channelPeak(2), 0.5f);
    EXPECT_EQ(out->channelPeak(3), 0.25f);
    EXPECT_EQ((*s)->active(), Active::Playing);
}

// Serves a file's bytes; once the gate is shut, reads wait until it opens again, so the decoder
// starves with the stream playing.
class GatedSource : public ByteSource {
public:
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool shut = false;
        void set(bool s) {
            std::lock_guard lock(m);
            shut = s;
            cv.notify_all();
        }
    };

    GatedSource(std::vector<char> bytes, std::shared_ptr<Gate> gate)
        : bytes_(std::move(bytes)), gate_(std::move(gate)) {}

    std::int64_t read(std::uint8_t* dst, std::int64_t count) override {
        {
            std::unique_lock lock(gate_->m);
            gate_->cv.wait(lock, [&] { return !gate_->shut; });
        }
        const std::int64_t n = std::min<std::int64_t>(count, static_cast<std::int64_t>(bytes_.size()) - pos_);
        std::memcpy(dst, bytes_.data() + pos_, static_cast<std::size_t>(n));
        pos_ += n;
        return n;
    }
    std::int64_t length() override { return static_cast<std::int64_t>(bytes_.size()); }
    bool seek(std::int64_t pos) override {
        if (pos < 0 || pos > length()) {
            return false;
        }
        pos_ = pos;
        return true;
    }

private:
    std::vector<char> bytes_;
    std::shared_ptr<Gate> gate_;
    std::int64_t pos_ = 0;
};

TEST(NullOutput, ChannelThatRunsDryPlaysSilenceCountsUnderrunsAndNeverHoldsTheOutput) {
    TempDir dir;
    writeRamp(dir / "a.wav", Kind::Wav16, kRate, 2, 5 * kRate);
    std::ifstream file(dir / "a.wav", std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};

    Engine engine;
    auto out = makeNull(engine);
    auto mixer = engine.createMixer({kRate, 2});
    ASSERT_EQ(out->attach(*mixer, 0), Err::Ok);
    auto gate = std::make_shared<GatedSource::Gate>();
    auto s = engine.openUser(std::make_unique<GatedSource>(std::move(bytes), gate));
    ASSERT_TRUE(s) << s.text();
    // Whatever happens below, the decoder must be let go before the engine joins it.
    struct Release {
        std::shared_ptr<GatedSource::Gate> g;
        ~Release() { g->set(false); }
    } release{gate};

    ASSERT_EQ((*mixer)->add(*s, {}, true), Err::Ok);
    engine.waitIdle();
    gate->set(true);
    ASSERT_EQ(out->start(), Err::Ok);
    ASSERT_EQ((*s)->resume(), Err::Ok);
    ASSERT_TRUE(eventually([&] { return (*s)->active() == Active::Stalled; }));
    const Frames heldAt = (*s)->position();
    // The channel says it stalls during the period; the output counts that period's underrun
    // after it.
    EXPECT_TRUE(eventually([&] { return out->underruns() > 0; }));
    // Underruns first: periods that pass between the two reads then cannot be counted twice.
    const std::uint64_t underruns = out->underruns();
    const std::uint64_t periods = out->periodsRendered();
    // The output keeps its pace while the channel waits for data, and every such period counts.
    ASSERT_TRUE(eventually([&] { return out->periodsRendered() >= periods + 20; }));
    EXPECT_GE(out->underruns(), underruns + 19);
    EXPECT_EQ((*s)->position(), heldAt);
    EXPECT_EQ((*s)->active(), Active::Stalled);

    gate->set(false);
    ASSERT_TRUE(eventually([&] { return (*s)->position() > heldAt + 4 * kPeriod; }));
    EXPECT_TRUE(eventually([&] { return (*s)->active() == Active::Playing; }));
    EXPECT_NEAR(out->peak(), 10000.0f / 32768.0f, 1e-4);
}

// Stalls whichever thread takes SIGUSR1, as a busy machine does, then says it is done.
constexpr long kStallNs = 300'000'000;
std::atomic<bool> stallDone{false};
void stallHandler(int) {
    timespec rest{0, kStallNs};
    while (nanosleep(&rest, &rest) != 0) {
    }
    stallDone.store(true);
}

// The thread of this process named `name`, or 0.
pid_t threadNamed(const std::string& name) {
    pid_t found = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string line;
            if (e->d_name[0] != '.' && std::getline(comm, line) && line == name) {
                found = static_cast<pid_t>(std::stol(e->d_name));
            }
        }
        closedir(d);
    }
    return found;
}

// Woken late, the output lets the missed periods go as a sound card does: it goes on at the next
// boundary instead of rendering them in a burst to catch up. Counted against the wall clock, a
// slower machine can only render fewer periods, never more.
TEST(NullOutput, ALatePeriodIsNotMadeUpInABurst) {
    Engine engine;
    auto out = makeNull(engine);
    ASSERT_EQ(out->start(), Err::Ok);
    ASSERT_TRUE(eventually([&] { return out->periodsRendered() >= 4; }));
    const pid_t clockThread = threadNamed("oa-null-out");
    ASSERT_NE(clockThread, 0);
    struct sigaction stall {};
    stall.sa_handler = stallHandler;
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGUSR1, &stall, &before), 0);
    stallDone = false;

    const auto t0 = std::chrono::steady_clock::now();
    const std::uint64_t p0 = out->periodsRendered();
    const std::uint64_t late0 = out->latePeriods();
    ASSERT_EQ(syscall(SYS_tgkill, getpid(), clockThread, SIGUSR1), 0);
    ASSERT_TRUE(eventually([&] { return stallDone.load(); }));
    const std::uint64_t resumedAt = out->periodsRendered();
    ASSERT_TRUE(eventually([&] { return out->periodsRendered() >= resumedAt + 20; }));
    const std::uint64_t p1 = out->periodsRendered();
    const auto t1 = std::chrono::steady_clock::now();
    sigaction(SIGUSR1, &before, nullptr);

    const long long periodNs = 1'000'000'000LL * kPeriod / kRate;
    const long long elapsedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count();
    // One period may be rendered ahead of the wall clock, one may be under way at each end.
    const long long allowed = (elapsedNs - kStallNs) / periodNs + 3;
    EXPECT_LE(static_cast<long long>(p1 - p0), allowed) << "of " << elapsedNs / periodNs << " periods of wall time";
    EXPECT_GE(out->latePeriods(), late0 + 1);
}

} // namespace
} // namespace oa::test
