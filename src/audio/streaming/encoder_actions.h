/*
 * Declares the playlist actions that operate the streaming encoder. One macro stamps out a class
 * per action over a shared base, which supplies the category and the way to the encoder, so the
 * classes differ only in name, id, description and the body of DoExecute().
 */
#pragma once

#include "audio/streaming/streaming_encoder.h"
#include "core/platform/translate.h"
#include "playlist/actions/action.h"

namespace ondavera {

class IFactory;

// The actions that drive the streaming encoder, found through its module.
class TBaseEncoderAction : public TBaseAction {
public:
    using TBaseAction::TBaseAction;
    static std::string GetClassCategory() { return Translate("Encoder"); }

protected:
    // The encoder of the first module that is the streaming module; "BassStreaming module not
    // found." without one.
    Ref<IBassStreamingEncoder> GetEncoder();
};

// DoExecute() is only declared by the macro; its body is written by hand in encoder_actions.cpp. A
// further action therefore needs three things: a line below, a body, and a line in
// RegisterEncoderActions(). The macro already ends in the class's semicolon, so its uses carry
// none.
#define ONDAVERA_ENCODER_ACTION(Name, ID, Description)                                                              \
    class Name final : public TBaseEncoderAction {                                                                  \
    public:                                                                                                         \
        using TBaseEncoderAction::TBaseEncoderAction;                                                               \
        ONDAVERA_CLASS_ID(ID)                                                                                       \
        ONDAVERA_VIRTUAL_CONSTRUCTOR(Name)                                                                          \
        static std::string GetClassDescription() { return Translate(Description); }                                 \
                                                                                                                    \
    protected:                                                                                                      \
        void DoExecute(int iPlaylist, int iTimeOffset) override;                                                    \
    };

// The second argument is the class id and differs for each action. The third passes through
// Translate() whenever the description is asked for, so the text here is the key of the
// translation.
ONDAVERA_ENCODER_ACTION(TEncoderConnectAction, "EncoderConnect", "Connect encoder")
ONDAVERA_ENCODER_ACTION(TEncoderDisconnectAction, "EncoderDisconnect", "Disconnect encoder")
ONDAVERA_ENCODER_ACTION(TEncoderLiveFeedEnableAction, "EncoderLiveFeedEnable", "Enable live feed")
ONDAVERA_ENCODER_ACTION(TEncoderLiveFeedDisableAction, "EncoderLiveFeedDisable", "Disable live feed")
ONDAVERA_ENCODER_ACTION(TEncoderLocalOutputEnableAction, "EncoderLocalOutputEnable", "Enable local output")
ONDAVERA_ENCODER_ACTION(TEncoderLocalOutputDisableAction, "EncoderLocalOutputDisable", "Disable local output")
#undef ONDAVERA_ENCODER_ACTION

// The six actions, in this order, under the action category.
void RegisterEncoderActions(IFactory& factory);

} // namespace ondavera
