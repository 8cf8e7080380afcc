/*
 * Carries out the encoder actions: each run looks the encoder up through the instance's modules
 * and makes one call on it, so an action keeps no encoder between runs. Registration hands the
 * action classes to the factory.
 */
#include "audio/streaming/encoder_actions.h"

#include "audio/streaming/streaming_module.h"
#include "core/instance/instance_data.h"
#include "core/instance/module.h"
#include "core/lists/factory.h"

namespace ondavera {

// Walks the modules in list order and stops at the first that answers to IBassStreamingModule. A
// missing instance, a missing module list and a list without that module all end in the same
// exception.
Ref<IBassStreamingEncoder> TBaseEncoderAction::GetEncoder() {
    if (Ref<IModuleList> modules = Instance() ? Instance()->GetModules() : nullptr) {
        for (int i = 0; i < modules->GetCount(); ++i) {
            if (Ref<IBassStreamingModule> module = Query<IBassStreamingModule>(modules->GetItem(i))) {
                return module->GetEncoder();
            }
        }
    }
    throw EOndavera("BassStreaming module not found.");
}

void TEncoderConnectAction::DoExecute(int, int) {
    GetEncoder()->Connect();
}

void TEncoderDisconnectAction::DoExecute(int, int) {
    GetEncoder()->Disconnect();
}

void TEncoderLiveFeedEnableAction::DoExecute(int, int) {
    GetEncoder()->SetLiveFeed(true);
}

void TEncoderLiveFeedDisableAction::DoExecute(int, int) {
    GetEncoder()->SetLiveFeed(false);
}

void TEncoderLocalOutputEnableAction::DoExecute(int, int) {
    GetEncoder()->SetLocalOutput(true);
}

void TEncoderLocalOutputDisableAction::DoExecute(int, int) {
    GetEncoder()->SetLocalOutput(false);
}

namespace {
// T must be a complete action class, since its factory class object is registered here, not an
// instance.
template <class T> void RegisterAction(IFactory& factory) {
    factory.RegisterClass(FactoryCategory::IAction, TInstanceObject::GetFactoryClass<T>());
}
} // namespace

void RegisterEncoderActions(IFactory& factory) {
    RegisterAction<TEncoderConnectAction>(factory);
    RegisterAction<TEncoderDisconnectAction>(factory);
    RegisterAction<TEncoderLiveFeedEnableAction>(factory);
    RegisterAction<TEncoderLiveFeedDisableAction>(factory);
    RegisterAction<TEncoderLocalOutputEnableAction>(factory);
    RegisterAction<TEncoderLocalOutputDisableAction>(factory);
}

} // namespace ondavera
