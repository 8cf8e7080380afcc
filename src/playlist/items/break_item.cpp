/*
 * Gives the break item its fixed title and its translated class description; the rest comes from
 * TPlaylistItem.
 */
#include "playlist/items/break_item.h"

#include "core/platform/translate.h"

namespace ondavera {

TBreakPlaylistItem::TBreakPlaylistItem(IInstanceData* instance) : TPlaylistItem(instance) {
    InitTitle("BREAK");
}

std::string TBreakPlaylistItem::GetClassDescription() {
    return Translate("Automation Break Point");
}

} // namespace ondavera
