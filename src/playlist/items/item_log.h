#pragma once

#include "core/object/interface.h"
#include "core/text/time_value.h"

namespace ondavera {

class ILogger;
class IPlaylistItem;

// The play log of an item that started or stopped sounding. The item's summary and XML
// are read first, without the logger's lock (it ranks below the playlist's), so callers
// call these after their own update has ended. EOndavera when the logger keeps no play log.
void StartLog(ILogger& logger, const Ref<IPlaylistItem>& item);
void StopLog(ILogger& logger, const Ref<IPlaylistItem>& item, TTimeValue duration);

} // namespace ondavera
