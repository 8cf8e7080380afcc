/*
 * Declares a placeholder item on top of the plain playlist item, so it takes in none of the gain,
 * tempo or marker code of the playable ones.
 */
#pragma once

#include "core/object/interface_id.h"
#include "playlist/items/playlist_item.h"

namespace ondavera {

// A placeholder with a title and a duration, and no audio.
class IDummyPlaylistItem : public virtual IPlaylistItem {};
ONDAVERA_INTERFACE(IDummyPlaylistItem, "{9EEAA260-FBB4-46C4-9078-89CE1C5A119C}")

class TDummyPlaylistItem final : public TPlaylistItem, public virtual IDummyPlaylistItem {
public:
    explicit TDummyPlaylistItem(IInstanceData* instance);
    ONDAVERA_CLASS_ID("Dummy")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TDummyPlaylistItem)
    static std::string GetClassDescription();
    // Gives the static text to callers that hold just an object.
    std::string ObjectClassDescription() override { return GetClassDescription(); }

    TPlaylistItemCapabilities GetCapabilities() override;
};

} // namespace ondavera
