#pragma once

#include "audio/layer/capture_output.h"
#include "audio/layer/engine.h"
#include "audio/layer/mixer.h"
#include "audio/layer/stream.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace oa::test {

// A fresh folder, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

enum class Kind { WavFloat, Wav16, Flac };

// Writes frames (interleaved, `channels` wide) made by gen(frame, channel).
void writeAudio(const std::filesystem::path& path, Kind kind, int rate, int channels, Frames frames,
                const std::function<float(Frames, int)>& gen);
// A 16-bit ramp whose sample value tells its frame, so positions can be read back from audio.
float rampValue(Frames frame);
void writeRamp(const std::filesystem::path& path, Kind kind, int rate, int channels, Frames frames);
// Encodes a WAV file to MP3 with the ffmpeg command; false when it cannot.
bool encodeMp3(const std::filesystem::path& wav, const std::filesystem::path& mp3, bool vbr);
bool haveMp3Encoder();
// Runs ffmpeg, quiet and overwriting, with these arguments; false when it fails.
bool runFfmpeg(const std::vector<std::string>& args);
// ffmpeg can encode with the named encoder ("libvorbis", "mp2", ...).
bool haveEncoder(const std::string& name);

// Compares two sample buffers (interleaved, `channels` wide). On a difference beyond `tolerance`
// it fails the test (and returns false) and writes both as WAV files, <name>.actual.wav beside
// <name>.expected.wav, into the build folder, so a person can listen to or plot them.
bool expectSameAudio(const std::vector<float>& actual, const std::vector<float>& expected, int channels,
                     int rate, const std::string& name, float tolerance = 0.0f);
// Where expectSameAudio writes the buffers of a failed comparison.
std::filesystem::path failedAudioDir();

// The bytes of a file.
std::string fileBytes(const std::filesystem::path& path);
// Where checked-in fixtures live.
std::filesystem::path dataDir();

// Bytes in memory as a byte source; reads fail from `failAt` on when it is given.
class MemorySource : public ByteSource {
public:
    MemorySource(std::string bytes, std::int64_t failAt = -1) : bytes_(std::move(bytes)), failAt_(failAt) {}
    std::int64_t read(std::uint8_t* dst, std::int64_t count) override {
        if (failAt_ >= 0 && pos_ >= failAt_) {
            return -1;
        }
        std::int64_t n = std::min<std::int64_t>(count, static_cast<std::int64_t>(bytes_.size()) - pos_);
        if (failAt_ >= 0) {
            n = std::min(n, failAt_ - pos_);
        }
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
    std::string bytes_;
    std::int64_t pos_ = 0;
    std::int64_t failAt_;
};

// A file's bytes; while the gate is shut, every read waits for it to open, as a read from a hung
// network share does.
class BlockingSource : public ByteSource {
public:
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool shut = false;
        int waiting = 0; // reads waiting now
        void set(bool shutNow);
        // Any thread: waits until a read that passes the gate returns.
        void pass();
        // True once `n` reads wait at the gate; false when patience runs out (a hang guard only).
        bool waitForReaders(int n);
    };
    BlockingSource(std::string bytes, std::shared_ptr<Gate> gate);
    std::int64_t read(std::uint8_t* dst, std::int64_t count) override;
    std::int64_t length() override;
    bool seek(std::int64_t pos) override;

private:
    std::string bytes_;
    std::shared_ptr<Gate> gate_;
    std::int64_t pos_ = 0;
};

// Opens a gate when it goes out of scope, so no worker is left waiting when the engine joins it.
struct OpenAtExit {
    std::shared_ptr<BlockingSource::Gate> gate;
    ~OpenAtExit() { gate->set(false); }
};

// Runs `f` on a thread of its own and waits for it to return; false when it does not return in
// a generous time (a hang guard, no timing). `unblock` is then called so the thread can finish.
bool returnsWithoutWaiting(const std::function<void()>& f, const std::function<void()>& unblock);

// An engine, a stereo mixer on a stepped capture output in memory.
struct Rig {
    explicit Rig(int rate = 44100, int blockFrames = 1024);
    StreamPtr open(const std::filesystem::path& path, StreamFlags flags = {});
    // Renders n frames and returns them (interleaved stereo).
    std::vector<float> render(Frames n);
    // Decodes a whole file on a fresh rig.
    static std::vector<float> decodeAll(const std::filesystem::path& path, Frames frames, int rate = 44100);

    int rate;
    Engine engine;
    std::unique_ptr<CaptureOutput> out;
    MixerPtr mixer;
};

} // namespace oa::test
