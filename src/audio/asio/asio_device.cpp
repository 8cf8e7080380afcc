/*
 * Builds the audio sources for one channel pair of a device and manages each source's share of
 * that pair's mixer. The four public builders only wrap their argument in a TBassSourceInput and
 * hand it to Build, which first makes a TBassASIOMixer and then picks the source class. Making the
 * mixer starts the device's channels through the module, so a device that cannot start throws
 * before a source exists. Destroying the mixer gives that use back.
 */
#include "audio/asio/asio_device.h"

#include "audio/network/url_source.h"
#include "audio/sources/bass_source.h"
#include "core/text/format.h"

namespace ondavera {

TBassASIOAudioDevice::TBassASIOAudioDevice(IInstanceData* instance, std::string name, int pair, int device,
                                           Ref<IBassASIOModule> module, Ref<IBassManager> manager)
    : TBaseBassAudioDevice(instance, std::move(name), pair, device), module_(std::move(module)),
      manager_(std::move(manager)) {}

// The device comes before the pair here, although the constructor takes them the other way round:
// pair 1 of device 0 is "BASSASIO:0:1".
std::string TBassASIOAudioDevice::GetID() {
    return Format("BASSASIO:%d:%d", device_, pair_);
}

std::string TBassASIOAudioDevice::GetDisplayName() {
    return Format("ASIO: %s", name_);
}

// Every source here is mixed: its pair's mixer is what the server pulls. The options are read
// anew for each source.
Ref<IAudioSource> TBassASIOAudioDevice::Build(const Ref<IPlaylistItem>& iItem,
                                              const TBassSourceInput& given) {
    const TBassSourceInput input = given.WithPrescan(HasASIOOption(module_->GetDeviceOptions(device_), badoStreamPrescan));
    // Tempo and pitch come only to local files and stream objects, never to network files.
    const bool pitching = input.kind != TBassSourceInput::TKind::NetworkFile &&
                          HasASIOOption(module_->GetDeviceOptions(device_), badoPitching);
    Ref<IBassMixer> mixer(MakeRef<TBassASIOMixer>(module_, device_, pair_).get());
    // This test comes before the pitching one, because `pitching` excludes network files only:
    // with badoPitching set it is true for a URL as well, which must still get the plain URL
    // source.
    if (input.kind == TBassSourceInput::TKind::URL) {
        return Ref<IAudioSource>(MakeRef<TBassMixURLSource>(Instance(), manager_, 0, mixer, input.name, iItem).get());
    }
    if (pitching) {
        return Ref<IAudioSource>(
            MakeRef<TBassFxMixCueableSource>(Instance(), manager_, 0, mixer, input, iItem).get());
    }
    return Ref<IAudioSource>(
        MakeRef<TBassMixCueableSource>(Instance(), manager_, 0, mixer, input, iItem).get());
}

Ref<IAudioSource> TBassASIOAudioDevice::BuildFileSource(const Ref<IPlaylistItem>& iItem,
                                                        const std::string& iFilename) {
    return Build(iItem, TBassSourceInput::File(iFilename));
}

Ref<IAudioSource> TBassASIOAudioDevice::BuildNetworkFileSource(const Ref<IPlaylistItem>& iItem,
                                                               const std::string& iURL) {
    return Build(iItem, TBassSourceInput::NetworkFile(iURL));
}

Ref<IAudioSource> TBassASIOAudioDevice::BuildURLSource(const Ref<IPlaylistItem>& iItem,
                                                       const std::string& iURL) {
    return Build(iItem, TBassSourceInput::URL(iURL));
}

Ref<IAudioSource> TBassASIOAudioDevice::BuildStreamSource(const Ref<IPlaylistItem>& iItem,
                                                          const Ref<IOndaveraStream>& iStream) {
    return Build(iItem, TBassSourceInput::Stream(iStream));
}

TBassASIOMixer::TBassASIOMixer(Ref<IBassASIOModule> module, int device, int pair)
    : module_(std::move(module)), device_(device), pair_(pair) {
    // If this throws, the destructor does not run, so StartChannels must undo its own partial
    // work.
    handle_ = module_->StartChannels(device, pair);
    if (!handle_) {
        throw EOndavera(Format("Cannot create the mixer of JACK device %d, speakers %d", device, pair));
    }
}

TBassASIOMixer::~TBassASIOMixer() {
    if (handle_) {
        // The handle goes first, so that this object no longer keeps the mixer alive when the last
        // StopChannels clears the device's list.
        handle_.reset();
        // StopChannels can throw, for instance on a bad index, and an exception leaving a
        // destructor would end the program.
        try {
            module_->StopChannels(device_, pair_);
        } catch (...) {
        }
    }
}

} // namespace ondavera
