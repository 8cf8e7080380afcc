#pragma once

#include "audio/layer/capture_output.h"
#include "audio/layer/engine.h"
#include "audio/layer/mixer.h"
#include "audio/layer/stream.h"

#include <filesystem>
#include <functional>
#include <memory>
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
