#pragma once

#include "audio/devices/bass_manager.h"

#include <string>

namespace ondavera {

class IAudioSource;
class IInstanceData;
class IOndaveraStream;
class IPlaylistItem;

// What a source plays: a local file, a file over HTTP, an endless stream, or a stream object.
struct TBassSourceInput {
    enum class TKind { File, NetworkFile, URL, Stream };
    TKind kind = TKind::File;
    std::string name;
    Ref<IOndaveraStream> stream;
    // The output's "StreamPrescan": exact seeking in files of variable bit rate.
    bool prescan = false;

    static TBassSourceInput File(std::string n) { return {TKind::File, std::move(n), nullptr, false}; }
    static TBassSourceInput NetworkFile(std::string n) { return {TKind::NetworkFile, std::move(n), nullptr, false}; }
    static TBassSourceInput URL(std::string n) { return {TKind::URL, std::move(n), nullptr, false}; }
    static TBassSourceInput Stream(Ref<IOndaveraStream> s) { return {TKind::Stream, {}, std::move(s), false}; }
    TBassSourceInput WithPrescan(bool on) const {
        TBassSourceInput copy = *this;
        copy.prescan = on;
        return copy;
    }
};

// The source an output builds for an item: played directly on the device, or, with software
// mixing, in the shared mixer of the device and pair. The device's options are read anew for
// every source.
Ref<IAudioSource> BuildBassSource(IInstanceData* instance, const Ref<IBassManager>& manager, int device, int pair,
                                  const Ref<IPlaylistItem>& item, const TBassSourceInput& input);

} // namespace ondavera
