#include "audio/sources/bass_source_builder.h"

#include "playlist/sources/audio_source.h"

namespace ondavera {

Ref<IAudioSource> BuildBassSource(IInstanceData*, const Ref<IBassManager>&, int, int, const Ref<IPlaylistItem>&,
                                  const TBassSourceInput&) {
    throw EBassAudio("Source not open.");
}

} // namespace ondavera
