/*
 * Adds the streaming encoder to the instance's audio devices and its actions to the factory when
 * the module starts, and takes the device out again when it ends.
 */
#include "audio/streaming/streaming_module.h"

#include "audio/streaming/encoder_actions.h"
#include "core/instance/module_registry.h"
#include "core/lists/factory.h"
#include "core/platform/translate.h"
#include "core/services/audio_device_intf.h"

namespace ondavera {

std::string TBassStreamingModule::GetClassDescription() {
    return Translate("Encoder");
}

void TBassStreamingModule::Initialize() {
    TBaseModule::Initialize();
    IInstanceData* instance = ModuleInstance();
    // The local reference keeps the concrete class, from which both the encoder interface held
    // here and the device interface for the list are reached. Without an instance the encoder
    // still exists but is listed nowhere.
    Ref<TBassStreamingEncoder> encoder = MakeRef<TBassStreamingEncoder>(instance);
    encoder_ = Ref<IBassStreamingEncoder>(encoder.get());
    if (Ref<IAudioDeviceList> devices = instance ? instance->GetAudioDevices() : nullptr) {
        devices->Add(Ref<IInterface>(static_cast<IAudioDevice*>(encoder.get())));
    }
    if (Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr) {
        RegisterEncoderActions(*factory);
    }
}

void TBassStreamingModule::Finalize() {
    IInstanceData* instance = ModuleInstance();
    if (encoder_) {
        if (Ref<IAudioDeviceList> devices = instance ? instance->GetAudioDevices() : nullptr) {
            // The device interface is queried from the encoder, so this has to happen before the
            // reference is cleared.
            devices->Remove(Ref<IInterface>(Query<IAudioDevice>(encoder_)));
        }
        encoder_ = nullptr;
    }
    TBaseModule::Finalize();
}

Ref<IBassStreamingEncoder> TBassStreamingModule::GetEncoder() {
    return encoder_;
}

void RegisterBassStreamingModule(TModuleRegistry& registry) {
    registry.Register("BassStreaming", [](IInstanceData* instance) {
        return Ref<IModule>(MakeRef<TBassStreamingModule>(instance));
    });
}

} // namespace ondavera
