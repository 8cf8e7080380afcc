/*
 * Builds a placeholder item that starts with a translated title and has an editable duration.
 */
#include "playlist/items/dummy_item.h"

#include "core/platform/translate.h"

namespace ondavera {

TDummyPlaylistItem::TDummyPlaylistItem(IInstanceData* instance) : TPlaylistItem(instance) {
    InitTitle(Translate("Dummy"));
}

std::string TDummyPlaylistItem::GetClassDescription() {
    return Translate("Dummy");
}

TPlaylistItemCapabilities TDummyPlaylistItem::GetCapabilities() {
    // Extends the base set, so whatever the base item offers stays available.
    TPlaylistItemCapabilities result = TPlaylistItem::GetCapabilities();
    result.Include(picEditDuration);
    return result;
}

} // namespace ondavera
