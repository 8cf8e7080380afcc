#include "audio/sources/bass_source_builder.h"

#include "audio/sources/bass_source.h"

namespace ondavera {

Ref<IAudioSource> BuildBassSource(IInstanceData* instance, const Ref<IBassManager>& manager, int device, int pair,
                                  const Ref<IPlaylistItem>& item, const TBassSourceInput& input) {
    const TBassDeviceOptions options = manager->GetDeviceOptions(device);
    const bool pitching = HasBassOption(options, bdoPitching);
    if (!HasBassOption(options, bdoSoftwareMixing)) {
        if (pitching) {
            return Ref<IAudioSource>(MakeRef<TBassFXCueableSource>(instance, manager, pair, device, input, item).get());
        }
        return Ref<IAudioSource>(MakeRef<TBassCueableSource>(instance, manager, pair, device, input, item).get());
    }
    const bool multichannel = HasBassOption(options, bdoMultichannelSoftwareMixing);
    Ref<IBassMixer> mixer(MakeRef<TBassMixer>(manager, device, multichannel ? 0 : pair).get());
    const int sourcePair = multichannel ? pair : 0;
    if (pitching) {
        return Ref<IAudioSource>(
            MakeRef<TBassFxMixCueableSource>(instance, manager, sourcePair, mixer, input, item).get());
    }
    return Ref<IAudioSource>(MakeRef<TBassMixCueableSource>(instance, manager, sourcePair, mixer, input, item).get());
}

} // namespace ondavera
