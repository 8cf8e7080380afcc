#pragma once

#include "audio/config/up_down.h"
#include "audio/streaming/streaming_encoder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ondavera {

class IInstanceData;

// An entry of a drop-down with the value it stands for.
struct TValueEntry {
    std::string text;
    std::uint32_t value = 0;

    bool operator==(const TValueEntry&) const = default;
};

// What the widgets of the encoder page hold: edits as their texts, drop-downs as their item
// index (-1 for none), up-downs as their positions, the option list as ticks.
struct TStreamingPageControls {
    std::string hostname;
    std::string port;
    std::string mount;
    std::string password;
    int format = 0;
    std::string bitrate; // the bit rate drop-down takes typed text too
    std::string sampleRate;
    int mode = 1;
    std::string title;
    std::string url;
    std::string genre;
    std::string description;
    std::string aim;
    std::string irc;
    std::string icq;
    std::string logFormat;
    int recordDevice = -1;
    int playbackDevice = 0;
    int connectDelay = 1;
    int reconnectDelay = 0;
    std::vector<bool> options;
};

// The page of the streaming encoder ("Modules\Encoder") without widgets. Values reach the
// encoder only when the dialog saves. Window thread.
class TBassStreamingConfigPageModel {
public:
    // Finds the encoder through the streaming module ("BassStreaming module not found." without
    // one) and fills the controls from it. `recordDevices`: the names of the record devices,
    // device 0 and up, as the record device list gives them.
    TBassStreamingConfigPageModel(IInstanceData& instance, std::vector<std::string> recordDevices);

    static std::string GetPagePath();
    static std::vector<std::string> GetFormatEntries();
    static std::vector<std::string> GetBitrateEntries();
    static std::vector<std::string> GetModeEntries();
    static TUpDownRange ConnectDelayRange() { return {1, 60, 1}; }
    static TUpDownRange ReconnectDelayRange() { return {0, 240, 1}; }
    // The option list's entries, in the options' order.
    static std::vector<std::string> GetOptionEntries();

    const std::vector<std::string>& GetRecordDeviceEntries() const { return recordDevices_; }
    // "No local output" (0), then every output as device shl 16 + speaker pair.
    const std::vector<TValueEntry>& GetPlaybackDeviceEntries() const { return playbackDevices_; }

    TStreamingPageControls& Controls() { return controls_; }
    const TStreamingPageControls& Controls() const { return controls_; }

    // Every value into the encoder at once. A port, bit rate or sample rate that is not an
    // integer raises the conversion error before anything is applied.
    void ApplySettings();
    // What the encoder holds, to category "encoder".
    void SaveSettings();

    Ref<IBassStreamingEncoder> Encoder() const { return encoder_; }

private:
    IInstanceData& instance_;
    Ref<IBassStreamingEncoder> encoder_;
    std::vector<std::string> recordDevices_;
    std::vector<TValueEntry> playbackDevices_;
    TStreamingPageControls controls_;
};

// The encoder of the first module that is the streaming module; "BassStreaming module not
// found." without one.
Ref<IBassStreamingEncoder> FindStreamingEncoder(IInstanceData& instance);

} // namespace ondavera
