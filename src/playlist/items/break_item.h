/*
 * A playlist item with no data of its own; its empty interface is a marker by which code holding
 * some item can recognise a break.
 */
#pragma once

#include "core/object/interface_id.h"
#include "playlist/items/playlist_item.h"

namespace ondavera {

// Where automation stops and waits.
class IBreakPlaylistItem : public virtual IPlaylistItem {};
ONDAVERA_INTERFACE(IBreakPlaylistItem, "{100FEBDC-5A8F-4BA6-9300-2A71CC878A2E}")

class TBreakPlaylistItem final : public TPlaylistItem, public virtual IBreakPlaylistItem {
public:
    // Titled "BREAK" in every language.
    explicit TBreakPlaylistItem(IInstanceData* instance);
    ONDAVERA_CLASS_ID("Break")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TBreakPlaylistItem)
    static std::string GetClassDescription();
    // Forwards to the static method, so class and object give the same text.
    std::string ObjectClassDescription() override { return GetClassDescription(); }
};

} // namespace ondavera
