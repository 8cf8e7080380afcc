#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ondavera {

class IConfiguration;

// A placed object's position and size, in pixels of the main window's client area.
struct TLayoutRect {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    bool operator==(const TLayoutRect&) const = default;
};

// The section's "Left", "Top", "Width" and "Height" of category "layout", each read with the
// current value as default.
TLayoutRect ReadLayoutRect(IConfiguration& iConfig, const std::string& iName, const TLayoutRect& iCurrent);
// The four keys, and nothing else of the section.
void WriteLayoutRect(IConfiguration& iConfig, const std::string& iName, const TLayoutRect& iRect);

// A rectangle that shows no part of `iArea` is moved to the nearest place inside it (a hand-edited
// section would otherwise lose the object); one that shows any part stays where it is.
TLayoutRect KeepInArea(const TLayoutRect& iRect, const TLayoutRect& iArea);

// What the automatic on-air window shows, in the sizes the designer's objects have.
struct TOnAirLayoutInput {
    int Width = 0; // the client area
    int Height = 0;
    int ToolbarHeight = 0;
    int BrowserWidth = 276;
    std::vector<int> PlayerCounts; // one entry per playlist
    int PlayerHeight = 0;
    int ProgressHeight = 0;        // 0: no progress panel
    int CartwallHeight = 0;        // 0: no cart wall in the window
    // Layout name and height, top down at the head of the right column.
    std::vector<std::pair<std::string, int>> ScreenObjects;
};

// The places of the automatic on-air window by layout name: the toolbar across the top, the
// screen objects and the browser in a right-hand column, and on the left the playlists one
// under the other over the cart wall, the progress panel and the row of players.
std::vector<std::pair<std::string, TLayoutRect>> OnAirLayout(const TOnAirLayoutInput& iInput);

// "Player%d_%d", "Playlist%d", "ScreenObject%d".
std::string PlayerLayoutName(int iPlaylist, int iPlayer);
std::string PlaylistLayoutName(int iPlaylist);
std::string ScreenObjectLayoutName(int iTag);

} // namespace ondavera
