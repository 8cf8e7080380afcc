#pragma once

#include "audio/devices/bass_manager.h"
#include "core/lists/xml_storage.h"
#include "core/object/update_object.h"
#include "core/services/audio_device_intf.h"

#include <string>

namespace ondavera {

// The base of every sound output: saved as an empty "Device" element.
class TBaseAudioDevice : public TUpdateObject, public virtual IXMLStorage {
public:
    explicit TBaseAudioDevice(IInstanceData* instance);

    Ref<IXMLNode> SaveAsXML(const Ref<IXMLDocument>& iDocument) override;
    void LoadFromXML(const Ref<IXMLNode>& iXML) override;

protected:
    virtual void DoLoadFromXML(const Ref<IXMLNode>& iXML);
    virtual Ref<IXMLNode> DoSaveAsXML(const Ref<IXMLDocument>& iDocument);
};

// What a device's outputs know of it: the device number and speaker pair.
class IBassOutput : public virtual IUpdateObject {
public:
    virtual int GetBassDevice() = 0;
    virtual void SetBassDevice(int iValue) = 0;
    virtual int GetSpeakerPair() = 0;
    virtual void SetSpeakerPair(int iValue) = 0;
};
ONDAVERA_INTERFACE(IBassOutput, "{D81C5522-43A3-4C30-82FE-C1059ACD4D87}")

class TBaseBassAudioDevice : public TBaseAudioDevice {
public:
    TBaseBassAudioDevice(IInstanceData* instance, std::string name, int pair, int device);

protected:
    std::string name_;
    int device_;
    int pair_;
};

// One speaker pair of one device: "BASS:<device>:<pair>". It holds nothing of the device itself;
// the sources built on it do.
class TBassAudioDevice final : public TBaseBassAudioDevice,
                               public virtual IAudioDevice,
                               public virtual IBassOutput {
public:
    TBassAudioDevice(IInstanceData* instance, std::string name, int pair, int device, Ref<IBassManager> manager);

    std::string GetID() override;
    std::string GetDisplayName() override;
    Ref<IAudioSource> BuildFileSource(const Ref<IPlaylistItem>& iItem, const std::string& iFilename) override;
    Ref<IAudioSource> BuildNetworkFileSource(const Ref<IPlaylistItem>& iItem, const std::string& iURL) override;
    Ref<IAudioSource> BuildURLSource(const Ref<IPlaylistItem>& iItem, const std::string& iURL) override;
    Ref<IAudioSource> BuildStreamSource(const Ref<IPlaylistItem>& iItem, const Ref<IOndaveraStream>& iStream) override;

    int GetBassDevice() override;
    void SetBassDevice(int iValue) override;
    int GetSpeakerPair() override;
    void SetSpeakerPair(int iValue) override;

private:
    Ref<IBassManager> manager_;
};

// Keeps a device open while it exists.
class IDeviceLocker : public virtual IInterface {};
ONDAVERA_INTERFACE(IDeviceLocker, "{F37BC7F5-797B-48C7-AC42-C75FB4323186}")

class TBassDeviceLocker final : public TInterfacedObject, public virtual IDeviceLocker {
public:
    // Opens the device; a failure leaves nothing to release.
    TBassDeviceLocker(Ref<IBassManager> manager, int device, std::uint32_t flags);
    ~TBassDeviceLocker() override;

private:
    Ref<IBassManager> manager_;
    int device_;
};

// The handle a source holds on the shared mixer of a device and pair.
class IBassMixer : public virtual IInterface {
public:
    virtual oa::MixerPtr GetHandle() = 0;
    // The key under which the manager reports the loss of the mixer's device; 0: never lost.
    virtual int GetDeviceKey() { return 0; }
};
ONDAVERA_INTERFACE(IBassMixer, "{E72E375A-C483-4E93-9A1C-CB55F97C0C47}")

class TBassMixer final : public TInterfacedObject, public virtual IBassMixer {
public:
    TBassMixer(Ref<IBassManager> manager, int device, int pair);
    ~TBassMixer() override;
    oa::MixerPtr GetHandle() override { return mixer_; }
    int GetDeviceKey() override { return device_; }
    int Device() const { return device_; }

private:
    Ref<IBassManager> manager_;
    oa::MixerPtr mixer_;
    int device_;
    int pair_;
};

} // namespace ondavera
