/*
 * Works out rectangles for the objects of a window, reads and writes them in the configuration,
 * and brings strayed ones back into view. The functions share no state; the layout name ties a
 * computed place to its stored one. OnAirLayout cuts the client area piece by piece, so the order
 * of its steps decides who gets space when there is too little: the toolbar first, the playlists
 * last.
 */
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

// Tests half-open spans, with a size below 1 counted as one pixel. With low 0, pos -50 and size 50
// end at 0 and miss; size 51 shows one pixel. The sums are 64-bit, so a huge stored position can't
// overflow.
bool Overlaps(int pos, int size, int low, int extent) {
    const long long end = static_cast<long long>(pos) + std::max(size, 1);
    return end > low && pos < static_cast<long long>(low) + extent;
}

// With pos 2000, size 300, low 0 and extent 1000 the range is 0 to 700, giving 700. An object
// larger than the area goes to `low`; the inner max keeps the bounds in the order std::clamp
// needs.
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

std::vector<std::pair<std::string, TLayoutRect>> OnAirLayout(const TOnAirLayoutInput& iInput) {
    std::vector<std::pair<std::string, TLayoutRect>> places;
    const int w = std::max(0, iInput.Width);
    const int h = std::max(0, iInput.Height);
    const int top = std::clamp(iInput.ToolbarHeight, 0, h);
    places.emplace_back("Toolbar", TLayoutRect{0, 0, w, top});
    // At most a third of the width: 600 pixels with a wanted 276 give 200, leaving 400 on the
    // left.
    const int right = std::clamp(iInput.BrowserWidth, 0, w / 3);
    const int left = w - right;
    int y = top;
    for (const auto& [name, height] : iInput.ScreenObjects) {
        // Objects that no longer fit get height 0 but keep their entry, and `y` can't pass `h`.
        const int shown = std::clamp(height, 0, h - y);
        places.emplace_back(name, TLayoutRect{left, y, right, shown});
        y += shown;
    }
    places.emplace_back("Browser", TLayoutRect{left, y, right, h - y});

    int bottom = h;
    int players = 0;
    for (int count : iInput.PlayerCounts) {
        players += std::max(0, count);
    }
    if (players > 0) {
        // The left side fills from the bottom up; the clamp stops `bottom` from rising above
        // `top`.
        const int height = std::clamp(iInput.PlayerHeight, 0, bottom - top);
        bottom -= height;
        int column = 0;
        for (std::size_t p = 0; p < iInput.PlayerCounts.size(); ++p) {
            for (int i = 0; i < iInput.PlayerCounts[p]; ++i, ++column) {
                // Both edges come from the running column, so rounding leaves no gap: 1000 pixels
                // for 3 players give edges 0, 333, 666 and 1000.
                const int x0 = left * column / players;
                const int x1 = left * (column + 1) / players;
                places.emplace_back(PlayerLayoutName(static_cast<int>(p), i), TLayoutRect{x0, bottom, x1 - x0, height});
            }
        }
    }
    if (iInput.ProgressHeight > 0) {
        const int height = std::clamp(iInput.ProgressHeight, 0, bottom - top);
        bottom -= height;
        places.emplace_back("ProgressBar", TLayoutRect{0, bottom, left, height});
    }
    if (iInput.CartwallHeight > 0) {
        const int height = std::clamp(iInput.CartwallHeight, 0, bottom - top);
        bottom -= height;
        places.emplace_back("Cartwall", TLayoutRect{0, bottom, left, height});
    }
    const int count = static_cast<int>(iInput.PlayerCounts.size());
    for (int p = 0; p < count; ++p) {
        const int y0 = top + (bottom - top) * p / count;
        const int y1 = top + (bottom - top) * (p + 1) / count;
        places.emplace_back(PlaylistLayoutName(p), TLayoutRect{0, y0, left, y1 - y0});
    }
    return places;
}

} // namespace ondavera
