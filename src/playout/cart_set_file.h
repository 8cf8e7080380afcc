#pragma once

#include <string>

namespace ondavera {

class ICartWallControl;

// Cart set files (.vqc): the root "OndaveraCartwall" (version 2) holding the cart wall's
// element.

// Written indented, through a temporary file that replaces the old one.
void SaveCartSetToFile(ICartWallControl& wall, const std::string& fileName);
// Gives the root's first child named "CartWall" or "Cartwall" to the wall; a file without one
// changes nothing. A file that does not parse, or whose carts cannot be read, raises and
// leaves every cart as it was.
void LoadCartSetFromFile(ICartWallControl& wall, const std::string& fileName);

} // namespace ondavera
