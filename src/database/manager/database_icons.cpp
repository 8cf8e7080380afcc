/*
 * Maps database view icons to picture names and browse-tree node kinds to icons, through a fixed
 * table and a switch that share no state.
 */
#include "database/manager/database_icons.h"

namespace ondavera {

// The table is indexed by the enum value, so its order must follow TDatabaseIcon exactly:
// diFolderRoot is 7 and gives "dbicon_folderroot". A new value needs its name at the same
// position, since a missing last entry would leave a null pointer. The value is not range-checked.
std::string DatabaseIconPictureName(TDatabaseIcon icon) {
    static const char* const names[DatabaseIconCount] = {"folder",
                                                         "item",
                                                         "disabled",
                                                         "database",
                                                         "connecting",
                                                         "playlist",
                                                         "artists",
                                                         "folderroot",
                                                         "storages",
                                                         "scratchpadfolderroot",
                                                         "scratchpadunsorted",
                                                         "attributes",
                                                         "customized",
                                                         "fixedtime",
                                                         "types"};
    return std::string("dbicon_") + names[icon];
}

TDatabaseIcon BrowserNodeIcon(TDBBrowserNodeType type) {
    switch (type) {
    case bnDatabase:
        return diDatabase;
    case bnFolderRoot:
        return diFolderRoot;
    case bnAttributeRoot:
        return diAttributes;
    case bnStorageRoot:
        return diStorages;
    case bnArtistRoot:
        return diArtists;
    case bnTypeRoot:
        return diTypes;
    // Folders, Unsorted and the entries below the other roots, such as single artists or storages,
    // share the plain folder picture.
    default:
        return diFolder;
    }
}

} // namespace ondavera
