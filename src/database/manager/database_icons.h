#pragma once

#include "database/manager/browser_tree.h"

#include <string>

namespace ondavera {

// The shared 16-pixel pictures of the database views, in image-list order.
enum TDatabaseIcon {
    diFolder,
    diItem,
    diDisabled,
    diDatabase,
    diConnecting,
    diPlaylist,
    diArtists,
    diFolderRoot,
    diStorages,
    diScratchpadFolderRoot,
    diScratchpadUnsorted,
    diAttributes,
    diCustomized,
    diFixedTime,
    diTypes,
};
inline constexpr int DatabaseIconCount = diTypes + 1;

// The icon-store picture of a value: "dbicon_" and the value's name without "di", in lower case.
std::string DatabaseIconPictureName(TDatabaseIcon icon);
// The picture of a browse-tree node kind.
TDatabaseIcon BrowserNodeIcon(TDBBrowserNodeType type);

} // namespace ondavera
