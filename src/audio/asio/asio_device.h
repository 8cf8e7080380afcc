#pragma once

#include "audio/asio/asio_module.h"
#include "audio/devices/bass_device.h"
#include "audio/sources/bass_source_builder.h"

namespace ondavera {

// One channel pair of one ASIO device: "BASSASIO:<device>:<pair>". It holds nothing of the device;
// each source built on it holds a TBassASIOMixer for its whole life.
class TBassASIOAudioDevice final : public TBaseBassAudioDevice, public virtual IAudioDevice {
public:
    TBassASIOAudioDevice(IInstanceData* instance, std::string name, int pair, int device,
                         Ref<IBassASIOModule> module, Ref<IBassManager> manager);

    std::string GetID() override;
    std::string GetDisplayName() override;
    Ref<IAudioSource> BuildFileSource(const Ref<IPlaylistItem>& iItem, const std::string& iFilename) override;
    Ref<IAudioSource> BuildNetworkFileSource(const Ref<IPlaylistItem>& iItem,
                                             const std::string& iURL) override;
    Ref<IAudioSource> BuildURLSource(const Ref<IPlaylistItem>& iItem, const std::string& iURL) override;
    Ref<IAudioSource> BuildStreamSource(const Ref<IPlaylistItem>& iItem,
                                        const Ref<IOndaveraStream>& iStream) override;

private:
    Ref<IAudioSource> Build(const Ref<IPlaylistItem>& iItem, const TBassSourceInput& input);

    Ref<IBassASIOModule> module_;
    Ref<IBassManager> manager_;
};

// A source's use of the mixer of its pair: started with the source, given back when it goes.
class TBassASIOMixer final : public TInterfacedObject, public virtual IBassMixer {
public:
    TBassASIOMixer(Ref<IBassASIOModule> module, int device, int pair);
    ~TBassASIOMixer() override;
    oa::MixerPtr GetHandle() override { return handle_; }
    int GetDeviceKey() override { return AsioDeviceKey(device_); }

private:
    Ref<IBassASIOModule> module_;
    oa::MixerPtr handle_;
    int device_;
    int pair_;
};

} // namespace ondavera
