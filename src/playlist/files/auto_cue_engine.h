#pragma once

#include "core/object/interface_id.h"
#include "core/object/shared_types.h"

namespace ondavera {

class IFilePlaylistItem;

// Automatic cue detection on a file item; the audio engine registers its classes under the
// factory category of this interface.
class IAutoCueEngine : public virtual IInterface {
public:
    // Cue in, fade out and cue out.
    virtual void PerformAutoCue(const Ref<IFilePlaylistItem>& iItem) = 0;
    virtual void PerformAutoCueSelective(const Ref<IFilePlaylistItem>& iItem, TCuePositionTypes iTypes) = 0;
};
ONDAVERA_INTERFACE(IAutoCueEngine, "{35BC17F8-6AD8-412C-A55C-6D65ECD67647}")

} // namespace ondavera
