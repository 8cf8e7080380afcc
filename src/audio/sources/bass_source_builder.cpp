/*
 * Picks the class of source for a playlist item from the device's options, the kind of input and
 * the pair. The first choice is between direct play and software mixing; within each, a URL goes
 * ahead of tempo and pitch, and the plain cueable source takes what remains.
 */
#include "audio/sources/bass_source_builder.h"

#include "audio/network/url_source.h"
#include "audio/sources/bass_source.h"

namespace ondavera {

Ref<IAudioSource> BuildBassSource(IInstanceData* instance, const Ref<IBassManager>& manager, int device, int pair,
                                  const Ref<IPlaylistItem>& item, const TBassSourceInput& given) {
    const TBassDeviceOptions options = manager->GetDeviceOptions(device);
    const TBassSourceInput input = given.WithPrescan(HasBassOption(options, bdoStreamPrescan));
    const bool pitching = HasBassOption(options, bdoPitching);
    const bool url = input.kind == TBassSourceInput::TKind::URL;
    // Tempo and pitch come only to local files and stream objects, never to network files.
    const bool fx = pitching && !url && input.kind != TBassSourceInput::TKind::NetworkFile;
    if (!HasBassOption(options, bdoSoftwareMixing)) {
        if (url) {
            return Ref<IAudioSource>(MakeRef<TBassURLSource>(instance, manager, pair, device, input.name, item).get());
        }
        if (fx) {
            return Ref<IAudioSource>(MakeRef<TBassFXCueableSource>(instance, manager, pair, device, input, item).get());
        }
        return Ref<IAudioSource>(MakeRef<TBassCueableSource>(instance, manager, pair, device, input, item).get());
    }
    const bool multichannel = HasBassOption(options, bdoMultichannelSoftwareMixing);
    // The pair is applied once, either by the mixer or by the source. With pair 2, multichannel
    // mixing asks for the mixer of pair 0 and places the source at 2; otherwise the mixer is that
    // of pair 2 and the source sits at 0 within it.
    Ref<IBassMixer> mixer(MakeRef<TBassMixer>(manager, device, multichannel ? 0 : pair).get());
    const int sourcePair = multichannel ? pair : 0;
    if (url) {
        return Ref<IAudioSource>(MakeRef<TBassMixURLSource>(instance, manager, sourcePair, mixer, input.name, item).get());
    }
    if (fx) {
        return Ref<IAudioSource>(
            MakeRef<TBassFxMixCueableSource>(instance, manager, sourcePair, mixer, input, item).get());
    }
    return Ref<IAudioSource>(MakeRef<TBassMixCueableSource>(instance, manager, sourcePair, mixer, input, item).get());
}

} // namespace ondavera
