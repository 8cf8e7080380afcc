#include "gui/layout/layout_rules.h"

#include "core/settings/configuration.h"
#include "core/text/format.h"

#include <algorithm>

namespace ondavera {

TLayoutRect ReadLayoutRect(IConfiguration& iConfig, const std::string& iName, const TLayoutRect& iCurrent) {
    TLayoutRect r;
    r.Left = iConfig.ReadInteger(ccLayout, iName, "Left", iCurrent.Left);
    r.Top = iConfig.ReadInteger(ccLayout, iName, "Top", iCurrent.Top);
    r.Width = iConfig.ReadInteger(ccLayout, iName, "Width", iCurrent.Width);
    r.Height = iConfig.ReadInteger(ccLayout, iName, "Height", iCurrent.Height);
    return r;
}

void WriteLayoutRect(IConfiguration& iConfig, const std::string& iName, const TLayoutRect& iRect) {
    iConfig.WriteInteger(ccLayout, iName, "Left", iRect.Left);
    iConfig.WriteInteger(ccLayout, iName, "Top", iRect.Top);
    iConfig.WriteInteger(ccLayout, iName, "Width", iRect.Width);
    iConfig.WriteInteger(ccLayout, iName, "Height", iRect.Height);
}

namespace {

bool Overlaps(int pos, int size, int low, int extent) {
    const long long end = static_cast<long long>(pos) + std::max(size, 1);
    return end > low && pos < static_cast<long long>(low) + extent;
}

int Inside(int pos, int size, int low, int extent) {
    return std::clamp(pos, low, low + std::max(0, extent - std::max(size, 0)));
}

} // namespace

TLayoutRect KeepInArea(const TLayoutRect& iRect, const TLayoutRect& iArea) {
    const bool across = Overlaps(iRect.Left, iRect.Width, iArea.Left, iArea.Width);
    const bool down = Overlaps(iRect.Top, iRect.Height, iArea.Top, iArea.Height);
    if (across && down) {
        return iRect;
    }
    // Only the direction in which it misses moves: the smallest change that brings it back.
    TLayoutRect r = iRect;
    if (!across) {
        r.Left = Inside(iRect.Left, iRect.Width, iArea.Left, iArea.Width);
    }
    if (!down) {
        r.Top = Inside(iRect.Top, iRect.Height, iArea.Top, iArea.Height);
    }
    return r;
}

std::string PlayerLayoutName(int iPlaylist, int iPlayer) {
    return Format("Player%d_%d", iPlaylist, iPlayer);
}

std::string PlaylistLayoutName(int iPlaylist) {
    return Format("Playlist%d", iPlaylist);
}

std::string ScreenObjectLayoutName(int iTag) {
    return Format("ScreenObject%d", iTag);
}

} // namespace ondavera
