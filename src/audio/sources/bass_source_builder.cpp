#include "audio/sources/bass_source_builder.h"

#include "audio/network/url_source.h"
#include "audio/sources/bass_source.h"

namespace ondavera {

Ref<IAudioSource> BuildBassSource(IInstanceData* instance, const Ref<IBassManager>& manager, int device, int pair,
                                  const Ref<IPlaylistItem>& item, const TBassSourceInput& input) {
    const TBassDeviceOptions options = manager->GetDeviceOptions(device);
    const bool url = input.kind == TBassSourceInput::TKind::URL;
    if (!HasBassOption(options, bdoSoftwareMixing)) {
        if (url) {
            return Ref<IAudioSource>(MakeRef<TBassURLSource>(instance, manager, pair, device, input.name, item).get());
        }
        return Ref<IAudioSource>(MakeRef<TBassCueableSource>(instance, manager, pair, device, input, item).get());
    }
    const bool multichannel = HasBassOption(options, bdoMultichannelSoftwareMixing);
    Ref<IBassMixer> mixer(MakeRef<TBassMixer>(manager, device, multichannel ? 0 : pair).get());
    if (url) {
        return Ref<IAudioSource>(
            MakeRef<TBassMixURLSource>(instance, manager, multichannel ? pair : 0, mixer, input.name, item).get());
    }
    return Ref<IAudioSource>(
        MakeRef<TBassMixCueableSource>(instance, manager, multichannel ? pair : 0, mixer, input, item).get());
}

} // namespace ondavera
