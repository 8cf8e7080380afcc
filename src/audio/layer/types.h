#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace oa {

using Frames = std::int64_t;
using SyncId = std::uint64_t;

// Samples are float32, interleaved.
struct Format {
    int rate = 44100;
    int channels = 2;
};

// Where a channel lands in its mixer: pair p >= 1 starts at 2p - 2, pair 0 at 0.
struct Placement {
    int firstChannel = 0;
};

enum class CodecGroup { Ogg, Flac, FlacOgg, Aac, Mp4, Mp2, Mp3, Wav, Other };

struct StreamFlags {
    int rate = 0;         // output rate; 0 keeps the file's own
    bool prescan = false; // build a seek index on a worker
};

struct StreamInfo {
    Format format;
    CodecGroup codec = CodecGroup::Other;
    std::string name;
};

enum class Active { Stopped, Playing, Paused, Stalled };
enum class SyncType { Pos, End, SlideEnd, Meta, Download };

struct SyncSpec {
    SyncType type = SyncType::Pos;
    Frames pos = 0;
    bool oneTime = false;
    bool mixTime = false;
};

struct SyncEvent {
    SyncId id = 0;
    SyncType type = SyncType::Pos;
    Frames pos = 0;         // source frame of the event
    Frames deviceFrame = 0; // output frame the event was rendered at
    // The stream's play generation when the event was rendered; a seek or a fade-out starts a new
    // one, and events of an older one are never delivered.
    std::uint32_t generation = 0;
};
using SyncFn = std::function<void(const SyncEvent&)>;

// What one render pass met, filled in by the render thread: an offline wait that timed out, or
// playing channels that ran short of decoded data (real-time renders give silence instead).
struct RenderReport {
    bool timedOut = false;
    int starved = 0;
    int events = 0; // sync events raised
};

// One node of a volume envelope, by source position.
struct EnvNode {
    Frames pos = 0;
    float volume = 1.0f;
};

class Stream;
class Mixer;
using StreamPtr = std::shared_ptr<Stream>;
using MixerPtr = std::shared_ptr<Mixer>;

} // namespace oa
