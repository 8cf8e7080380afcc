/*
 * Drives the encoder's status window without widgets. The encoder's messages reach HandleMessage
 * through queue_, and UpdateDisplay then reads the encoder's state afresh and calls the callback
 * for the widgets. The level bars do not depend on messages: LevelTimer polls the encoder at each
 * tick.
 */
#include "audio/config/streaming_status.h"

#include "audio/config/streaming_page.h"
#include "core/object/message_queue.h"
#include "core/platform/translate.h"

#include <algorithm>

namespace ondavera {

TEncoderStateDisplay EncoderStateDisplay(TEncoderState iState) {
    switch (iState) {
    case esConnected:
        return {Translate("Online"), Translate("Disconnect"), "encoder_state_connected"};
    case esConnecting:
        return {Translate("Connecting"), Translate("Cancel"), "encoder_state_connecting"};
    case esDisconnected:
        break;
    }
    // Reached by esDisconnected and by a value outside the enumeration, so the window has a text
    // and a button in either case.
    return {Translate("Offline"), Translate("Connect"), "encoder_state_disconnected"};
}

void TLevelBars::Step(std::uint32_t iLevel, int iFall) {
    const int newLeft = static_cast<int>(iLevel & 0xFFFF);
    const int newRight = static_cast<int>(iLevel >> 16);
    // With the bar at 9000, a fall of 500 and a new level of 8192, the bar goes to 8500; a new
    // level of 12000 lifts it to 12000 at once. A 16-bit half can reach 65535, hence the clamp to
    // Max.
    left = std::clamp(std::max(left - iFall, newLeft), 0, Max);
    right = std::clamp(std::max(right - iFall, newRight), 0, Max);
}

TBassStreamingToolWindowModel::TBassStreamingToolWindowModel(IInstanceData& instance)
    : encoder_(FindStreamingEncoder(instance)) {
    queue_ = std::make_unique<TVCLMessageQueue>(&instance, nullptr, "TBassStreamingToolWindowForm");
    queue_->SetHandler([this](const Ref<IBaseMessage>& message) { HandleMessage(message); });
    // Subscribed before the first UpdateDisplay, so a change after that reading still arrives as a
    // message. No callback can be set yet, so the owner reads the first display itself.
    queue_->Subscribe(encoder_.get());
    UpdateDisplay();
}

TBassStreamingToolWindowModel::~TBassStreamingToolWindowModel() {
    // The handler holds a bare pointer to this object, so the subscription and the queue go before
    // the other members.
    queue_->Unsubscribe(encoder_.get());
    queue_.reset();
}

std::string TBassStreamingToolWindowModel::GetClassDescription() {
    return Translate("Streaming encoder status");
}

void TBassStreamingToolWindowModel::UpdateDisplay() {
    display_ = EncoderStateDisplay(encoder_->GetState());
    liveDown_ = encoder_->GetLiveFeed();
    if (onDisplayChanged_) {
        onDisplayChanged_();
    }
}

void TBassStreamingToolWindowModel::LevelTimer() {
    // Without a connection the level is 0, so the bars sink step by step instead of dropping at
    // once.
    levels_.Step(encoder_->GetState() == esConnected ? encoder_->GetLevel() : 0, levelFall_);
}

void TBassStreamingToolWindowModel::ConnectClick() {
    UpdateScope update(*encoder_);
    if (encoder_->GetState() == esDisconnected) {
        encoder_->Connect();
    } else {
        encoder_->Disconnect();
    }
    update.End();
    UpdateDisplay();
}

void TBassStreamingToolWindowModel::LiveClick() {
    // liveDown_ is not touched here; it follows at the next UpdateDisplay, such as the one an
    // "ENCODER_CHANGE" message causes.
    encoder_->SetLiveFeed(!encoder_->GetLiveFeed());
}

void TBassStreamingToolWindowModel::HandleMessage(const Ref<IBaseMessage>& iMessage) {
    if (iMessage->GetMessageType() == "ENCODER_CHANGE") {
        UpdateDisplay();
    }
}

} // namespace ondavera
