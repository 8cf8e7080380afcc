/*
 * Implements the sound outputs that playlists play on, and the two holders that keep a device or a
 * mixer in use. An output is only a name, a device number and a speaker pair; its Build methods
 * pass these with the input to BuildBassSource. TBassDeviceLocker and TBassMixer take a reference
 * from the manager in the constructor and give it back in the destructor, so their lifetime is the
 * time of use.
 */
#include "audio/devices/bass_device.h"

#include "audio/sources/bass_source_builder.h"
#include "core/lists/xml.h"
#include "core/text/format.h"

#include <chrono>
#include <thread>

namespace ondavera {

// Outputs are leaves: nothing else is locked while their lock is held.
TBaseAudioDevice::TBaseAudioDevice(IInstanceData* instance) : TUpdateObject(instance, TLockRank::Logger) {}

// The read lock is given back on both ways out, since DoSaveAsXML is virtual and may throw.
// Derived classes change what is saved there and need no locking of their own for it.
Ref<IXMLNode> TBaseAudioDevice::SaveAsXML(const Ref<IXMLDocument>& iDocument) {
    BeginRead();
    try {
        Ref<IXMLNode> node = DoSaveAsXML(iDocument);
        EndRead();
        return node;
    } catch (...) {
        EndRead();
        throw;
    }
}

// DoLoadFromXML runs inside the update, so an override can set its fields without opening another
// one.
void TBaseAudioDevice::LoadFromXML(const Ref<IXMLNode>& iXML) {
    UpdateScope update(*this);
    DoLoadFromXML(iXML);
    update.End();
}

void TBaseAudioDevice::DoLoadFromXML(const Ref<IXMLNode>&) {}

Ref<IXMLNode> TBaseAudioDevice::DoSaveAsXML(const Ref<IXMLDocument>& iDocument) {
    return Ref<IXMLNode>(iDocument->CreateElement("Device"));
}

// The parameters are pair first, then device, the reverse of the order in the ID and in
// BuildBassSource. Both are int, so swapped arguments would compile without a word.
TBaseBassAudioDevice::TBaseBassAudioDevice(IInstanceData* instance, std::string name, int pair, int device)
    : TBaseAudioDevice(instance), name_(std::move(name)), device_(device), pair_(pair) {}

TBassAudioDevice::TBassAudioDevice(IInstanceData* instance, std::string name, int pair, int device,
                                   Ref<IBassManager> manager)
    : TBaseBassAudioDevice(instance, std::move(name), pair, device), manager_(std::move(manager)) {}

// Device 2 with pair 1 gives "BASS:2:1". The ID follows the current numbers, so SetBassDevice and
// SetSpeakerPair change it.
std::string TBassAudioDevice::GetID() {
    return Format("BASS:%d:%d", GetBassDevice(), GetSpeakerPair());
}

std::string TBassAudioDevice::GetDisplayName() {
    return GetLocked(name_);
}

int TBassAudioDevice::GetBassDevice() {
    return GetLocked(device_);
}

// Changes only the number; no device is opened or closed. Sources built from now on get the new
// one.
void TBassAudioDevice::SetBassDevice(int iValue) {
    UpdateScope update(*this);
    device_ = iValue;
    update.End();
}

int TBassAudioDevice::GetSpeakerPair() {
    return GetLocked(pair_);
}

void TBassAudioDevice::SetSpeakerPair(int iValue) {
    UpdateScope update(*this);
    pair_ = iValue;
    update.End();
}

// Device and pair are read at the time of the call. The other three Build methods differ from this
// one only in the kind of input they wrap.
Ref<IAudioSource> TBassAudioDevice::BuildFileSource(const Ref<IPlaylistItem>& iItem, const std::string& iFilename) {
    return BuildBassSource(Instance(), manager_, GetBassDevice(), GetSpeakerPair(), iItem,
                           TBassSourceInput::File(iFilename));
}

Ref<IAudioSource> TBassAudioDevice::BuildNetworkFileSource(const Ref<IPlaylistItem>& iItem, const std::string& iURL) {
    return BuildBassSource(Instance(), manager_, GetBassDevice(), GetSpeakerPair(), iItem,
                           TBassSourceInput::NetworkFile(iURL));
}

Ref<IAudioSource> TBassAudioDevice::BuildURLSource(const Ref<IPlaylistItem>& iItem, const std::string& iURL) {
    return BuildBassSource(Instance(), manager_, GetBassDevice(), GetSpeakerPair(), iItem,
                           TBassSourceInput::URL(iURL));
}

Ref<IAudioSource> TBassAudioDevice::BuildStreamSource(const Ref<IPlaylistItem>& iItem,
                                                      const Ref<IOndaveraStream>& iStream) {
    return BuildBassSource(Instance(), manager_, GetBassDevice(), GetSpeakerPair(), iItem,
                           TBassSourceInput::Stream(iStream));
}

TBassDeviceLocker::TBassDeviceLocker(Ref<IBassManager> manager, int device, std::uint32_t flags)
    : manager_(std::move(manager)), device_(device) {
    // If this throws, the object was never constructed and its destructor does not run, so no
    // reference is given back that was not taken.
    manager_->InitDevice(device_, flags);
}

TBassDeviceLocker::~TBassDeviceLocker() {
    // An exception that leaves a destructor ends the program, so a failed release is dropped here.
    try {
        manager_->ReleaseDevice(device_);
    } catch (...) {
    }
}

TBassMixer::TBassMixer(Ref<IBassManager> manager, int device, int pair)
    : manager_(std::move(manager)), device_(device), pair_(pair) {
    mixer_ = manager_->CreateMixer(device, pair);
    // Throwing here also skips the destructor, so ReleaseMixer is not called for a mixer that was
    // not handed out.
    if (!mixer_) {
        throw EOndavera(Format("Cannot create the mixer of sound device %d, speakers %d", device, pair));
    }
}

TBassMixer::~TBassMixer() {
    if (mixer_) {
        // This object's own share goes first, so it no longer holds the mixer when the manager
        // drops its reference.
        mixer_.reset();
        try {
            manager_->ReleaseMixer(device_, pair_);
        } catch (...) {
        }
    }
}

} // namespace ondavera
