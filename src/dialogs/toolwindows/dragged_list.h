#pragma once

#include "core/object/interface.h"

class QMimeData;
class QObject;

namespace ondavera {

class IPlaylist;

// The playlist a drag inside the program offers, or none: the drag must come from a source
// other than `target` that delivers playlists.
Ref<IPlaylist> DraggedPlaylist(const QMimeData* data, const QObject* target);

} // namespace ondavera
