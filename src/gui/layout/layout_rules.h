#pragma once

#include <string>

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

// "Player%d_%d", "Playlist%d", "ScreenObject%d".
std::string PlayerLayoutName(int iPlaylist, int iPlayer);
std::string PlaylistLayoutName(int iPlaylist);
std::string ScreenObjectLayoutName(int iTag);

} // namespace ondavera
