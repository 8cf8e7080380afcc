/*
 * Supplies the audio tests with input and ways to check output: it writes sound files from a
 * formula, runs ffmpeg for encoded ones, compares sample buffers and can hold a reader still on
 * demand. Rig joins an engine, a capture output and a mixer, so a test opens a stream, adds it to
 * the mixer and takes frames with render. TempDir and Rig throw when their set-up fails.
 */
#include "audio_layer/fixtures.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sndfile.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace oa::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "oa-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so the pattern must be a writable
    // string and holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form doesn't throw on a file system error, which matters in a destructor.
    std::filesystem::remove_all(path_, ec);
}

// gen gives the sample for a frame and channel. The ASSERT macros leave this function only, so
// after a failure the calling test goes on, with the failure recorded.
void writeAudio(const std::filesystem::path& path, Kind kind, int rate, int channels, Frames frames,
                const std::function<float(Frames, int)>& gen) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = kind == Kind::Flac    ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16
                  : kind == Kind::Wav16 ? SF_FORMAT_WAV | SF_FORMAT_PCM_16
                                        : SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<float> buf;
    // Works in blocks of 4096 frames to keep the buffer small: 10000 frames go out as 4096, 4096
    // and 1808.
    for (Frames start = 0; start < frames; start += 4096) {
        const Frames n = std::min<Frames>(4096, frames - start);
        buf.resize(static_cast<std::size_t>(n * channels));
        for (Frames i = 0; i < n; ++i) {
            for (int c = 0; c < channels; ++c) {
                buf[i * channels + c] = gen(start + i, c);
            }
        }
        ASSERT_EQ(sf_writef_float(f, buf.data(), n), n);
    }
    sf_close(f);
}

// Rises by 1/32768 a frame from -10000/32768 and starts again every 20000 frames, so within one
// period a value identifies its frame. Frame 5000 gives -5000/32768, about -0.153; frames 0 and
// 20000 give the same value.
float rampValue(Frames frame) {
    return static_cast<float>(frame % 20000 - 10000) / 32768.0f;
}

void writeRamp(const std::filesystem::path& path, Kind kind, int rate, int channels, Frames frames) {
    writeAudio(path, kind, rate, channels, frames,
               [](Frames f, int c) { return c == 0 ? rampValue(f) : -rampValue(f); });
}

std::filesystem::path failedAudioDir() {
    return OA_TEST_OUTPUT_DIR;
}

// On a mismatch, saves both buffers as WAV files for listening and records a failure that doesn't
// stop the test. If one buffer is merely shorter, the first difference is at its end: 90 samples
// against 100 differ at index 90, where the shorter one shows (none).
bool expectSameAudio(const std::vector<float>& actual, const std::vector<float>& expected, int channels,
                     int rate, const std::string& name, float tolerance) {
    std::size_t firstDiff = std::min(actual.size(), expected.size());
    for (std::size_t i = 0; i < firstDiff; ++i) {
        // Written as a negated <= so that a NaN, for which every such comparison is false, counts
        // as a difference.
        if (!(std::fabs(actual[i] - expected[i]) <= tolerance)) {
            firstDiff = i;
            break;
        }
    }
    if (firstDiff == actual.size() && actual.size() == expected.size()) {
        return true;
    }
    std::string file = name;
    // The test name becomes a file name, so a slash or space turns into an underscore. The cast is
    // needed because isalnum is undefined for negative char values.
    for (char& c : file) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') {
            c = '_';
        }
    }
    std::error_code ec;
    std::filesystem::create_directories(failedAudioDir(), ec);
    const auto save = [&](const std::vector<float>& samples, const char* suffix) {
        const auto path = failedAudioDir() / (file + suffix);
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        if (SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info)) {
            sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size()) / channels);
            sf_close(f);
        }
        return path.string();
    };
    const std::string a = save(actual, ".actual.wav");
    const std::string e = save(expected, ".expected.wav");
    const auto value = [](const std::vector<float>& v, std::size_t i) {
        return i < v.size() ? std::to_string(v[i]) : std::string("(none)");
    };
    ADD_FAILURE() << name << ": " << actual.size() << " samples against " << expected.size()
                  << " expected; first difference at frame " << firstDiff / channels << " channel "
                  << firstDiff % channels << ": " << value(actual, firstDiff) << " instead of "
                  << value(expected, firstDiff) << "\n  actual:   " << a << "\n  expected: " << e;
    return false;
}

// Runs a program found on PATH and waits for it. The result is its exit code, or -1 if a signal
// ended it.
static int run(const std::vector<std::string>& argv) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only if execvp fails. _exit skips the exit handlers and stream buffers that the
        // child copied from the test process.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool haveMp3Encoder() {
    // Static, so the probe runs once and later calls reuse its answer.
    static const bool have =
        run({"sh", "-c", "ffmpeg -hide_banner -encoders 2>/dev/null | grep -q libmp3lame"}) == 0;
    return have;
}

bool encodeMp3(const std::filesystem::path& wav, const std::filesystem::path& mp3, bool vbr) {
    std::vector<std::string> argv{"ffmpeg", "-nostdin",   "-y",   "-loglevel", "error",
                                  "-i",     wav.string(), "-c:a", "libmp3lame"};
    if (vbr) {
        argv.insert(argv.end(), {"-q:a", "2"});
    } else {
        argv.insert(argv.end(), {"-b:a", "128k"});
    }
    argv.push_back(mp3.string());
    return run(argv) == 0;
}

bool runFfmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-y", "-loglevel", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv) == 0;
}

bool haveEncoder(const std::string& name) {
    return run({"sh", "-c", "ffmpeg -hide_banner -encoders 2>/dev/null | grep -qw -- '" + name + "'"}) == 0;
}

// A file that can't be opened gives an empty string, the same as an empty file.
std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::filesystem::path dataDir() {
    return OA_TEST_DATA_DIR;
}

namespace {
// Only guards against a hang; no result depends on it.
constexpr auto kPatience = std::chrono::seconds(30);
} // namespace

void BlockingSource::Gate::set(bool shutNow) {
    std::lock_guard lock(m);
    shut = shutNow;
    cv.notify_all();
}

// Counts the reader, then sleeps while the gate is shut. If it is open, the lock is held
// throughout, so waitForReaders doesn't see a reader that goes straight through. Both kinds of
// waiter share one condition variable, hence notify_all.
void BlockingSource::Gate::pass() {
    std::unique_lock lock(m);
    ++waiting;
    cv.notify_all();
    cv.wait(lock, [&] { return !shut; });
    --waiting;
}

bool BlockingSource::Gate::waitForReaders(int n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, kPatience, [&] { return waiting >= n; });
}

BlockingSource::BlockingSource(std::string bytes, std::shared_ptr<Gate> gate)
    : bytes_(std::move(bytes)), gate_(std::move(gate)) {}

std::int64_t BlockingSource::read(std::uint8_t* dst, std::int64_t count) {
    gate_->pass();
    // At the end of the data this is 0. seek keeps the position between 0 and the length, so the
    // remainder doesn't go negative.
    const std::int64_t n = std::min<std::int64_t>(count, static_cast<std::int64_t>(bytes_.size()) - pos_);
    std::memcpy(dst, bytes_.data() + pos_, static_cast<std::size_t>(n));
    pos_ += n;
    return n;
}

std::int64_t BlockingSource::length() {
    return static_cast<std::int64_t>(bytes_.size());
}

bool BlockingSource::seek(std::int64_t pos) {
    if (pos < 0 || pos > length()) {
        return false;
    }
    pos_ = pos;
    return true;
}

// Runs f on its own thread and returns false if it isn't done within kPatience. unblock must then
// let f finish, because the join waits for it without a limit; the join also keeps the locals
// alive while the thread uses them.
bool returnsWithoutWaiting(const std::function<void()>& f, const std::function<void()>& unblock) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread t([&] {
        f();
        std::lock_guard lock(m);
        done = true;
        cv.notify_all();
    });
    bool returned = false;
    {
        std::unique_lock lock(m);
        returned = cv.wait_for(lock, kPatience, [&] { return done; });
    }
    if (!returned) {
        unblock();
    }
    t.join();
    return returned;
}

Rig::Rig(int r, int blockFrames) : rate(r) {
    CaptureConfig cfg;
    cfg.format = Format{rate, 2};
    cfg.blockFrames = blockFrames;
    auto o = CaptureOutput::create(engine, cfg);
    if (!o) {
        throw std::runtime_error(o.text());
    }
    out = std::move(o.value());
    auto m = engine.createMixer(Format{rate, 2});
    if (!m) {
        throw std::runtime_error(m.text());
    }
    mixer = m.value();
    out->attach(mixer, 0);
}

StreamPtr Rig::open(const std::filesystem::path& path, StreamFlags flags) {
    auto s = engine.openFile(path, flags);
    if (!s) {
        throw std::runtime_error(s.text());
    }
    return s.value();
}

std::vector<float> Rig::render(Frames n) {
    // The capture keeps the samples of earlier renders, so the old size marks where this call's
    // part begins.
    const std::size_t before = out->samples().size();
    const Err e = out->render(n);
    EXPECT_EQ(e, Err::Ok);
    return std::vector<float>(out->samples().begin() + static_cast<std::ptrdiff_t>(before),
                              out->samples().end());
}

// frames is the amount to render and isn't taken from the file. A fresh Rig means the result holds
// nothing from earlier renders.
std::vector<float> Rig::decodeAll(const std::filesystem::path& path, Frames frames, int rate) {
    Rig rig(rate);
    auto s = rig.open(path);
    rig.mixer->add(s);
    return rig.render(frames);
}

} // namespace oa::test
