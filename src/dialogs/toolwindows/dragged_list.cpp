/*
 * Narrows drag data step by step to a playlist and answers null as soon as a step fails.
 */
#include "dialogs/toolwindows/dragged_list.h"

#include "gui/lists/list_tree_view.h"
#include "playlist/playlists/playlist.h"

namespace ondavera {

Ref<IPlaylist> DraggedPlaylist(const QMimeData* data, const QObject* target) {
    // Other kinds of mime data fail this cast; TListDragData alone carries the source object
    // needed below.
    const auto* own = dynamic_cast<const TListDragData*>(data);
    if (!own || !own->Source() || own->Source() == target) {
        return nullptr;
    }
    auto* source = dynamic_cast<IDragDataSource*>(own->Source());
    if (!source || !source->SupportsData(InterfaceTraits<IPlaylist>::iid)) {
        return nullptr;
    }
    return Query<IPlaylist>(source->GetData(InterfaceTraits<IPlaylist>::iid));
}

} // namespace ondavera
