/*
 * Passes the start and stop of an item to the play log, with its summary and XML taken into locals
 * beforehand.
 */
#include "playlist/items/item_log.h"

#include "core/object/exceptions.h"
#include "core/log/logger.h"
#include "playlist/items/playlist_item.h"

namespace ondavera {

namespace {

// Runs after the item has been read, so with a logger of another class the item's getters have
// already been called when EOndavera is raised.
TLogger& PlayLogger(ILogger& logger) {
    auto* playLog = dynamic_cast<TLogger*>(&logger);
    if (!playLog) {
        throw EOndavera("Interface not supported");
    }
    return *playLog;
}

} // namespace

void StartLog(ILogger& logger, const Ref<IPlaylistItem>& item) {
    const std::string summary = item->GetSummary();
    const std::string xml = item->GetXML();
    PlayLogger(logger).LogItemStart(item, summary, xml);
}

void StopLog(ILogger& logger, const Ref<IPlaylistItem>& item, TTimeValue duration) {
    const std::string summary = item->GetSummary();
    const std::string xml = item->GetXML();
    PlayLogger(logger).LogItemStop(item, duration, summary, xml);
}

} // namespace ondavera
