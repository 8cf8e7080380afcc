#pragma once

#include "audio/streaming/streaming_encoder.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ondavera {

class IInstanceData;
class TMessageQueue;

// What the tool window shows for a connection state.
struct TEncoderStateDisplay {
    std::string stateText;     // lblState
    std::string connectButton; // btnConnect2
    std::string picture;       // the state picture's name in the picture store
};
TEncoderStateDisplay EncoderStateDisplay(TEncoderState iState);

// The two level bars: each falls by a fixed step per timer tick and jumps up at once to a
// higher level.
struct TLevelBars {
    static constexpr int Max = 32768;
    int left = 0;
    int right = 0;

    // `iLevel`: left in the low 16 bits, right in the high ones.
    void Step(std::uint32_t iLevel, int iFall);
};

// The encoder's tool window ("BassStreamingStatus") without widgets: connection state, level
// bars, the connect button and the live button. Window thread; it receives the encoder's
// changes on a window-thread queue, so a window executor must be installed.
class TBassStreamingToolWindowModel {
public:
    static constexpr int DefaultHeight = 126;
    static constexpr int LevelTimerInterval = 10; // ms
    static constexpr int DefaultLevelFall = 500;

    // Finds the encoder through the streaming module ("BassStreaming module not found." without
    // one), subscribes to it and shows its state.
    explicit TBassStreamingToolWindowModel(IInstanceData& instance);
    ~TBassStreamingToolWindowModel();
    TBassStreamingToolWindowModel(const TBassStreamingToolWindowModel&) = delete;
    TBassStreamingToolWindowModel& operator=(const TBassStreamingToolWindowModel&) = delete;

    static std::string GetClassID() { return "BassStreamingStatus"; }
    static std::string GetClassDescription();

    // Called after the display has been brought up to date, for the widgets to follow.
    void SetOnDisplayChanged(std::function<void()> iCallback) { onDisplayChanged_ = std::move(iCallback); }

    const TEncoderStateDisplay& GetDisplay() const { return display_; }
    // btnLive stays down while the live feed runs.
    bool GetLiveDown() const { return liveDown_; }
    const TLevelBars& GetLevels() const { return levels_; }

    // timLevelTimer: the level counts only while connected.
    void LevelTimer();
    // btnConnect2Click: connects when disconnected, else disconnects (which also cancels the
    // attempts while connecting).
    void ConnectClick();
    // btnLiveClick.
    void LiveClick();
    // On "ENCODER_CHANGE" the display follows the encoder.
    void HandleMessage(const Ref<IBaseMessage>& iMessage);

    Ref<IBassStreamingEncoder> Encoder() const { return encoder_; }

private:
    void UpdateDisplay();

    Ref<IBassStreamingEncoder> encoder_;
    std::unique_ptr<TMessageQueue> queue_;
    std::function<void()> onDisplayChanged_;
    TEncoderStateDisplay display_;
    bool liveDown_ = false;
    int levelFall_ = DefaultLevelFall;
    TLevelBars levels_;
};

} // namespace ondavera
