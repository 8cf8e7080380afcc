#pragma once

#include "playlist/playlists/playlist.h"

#include <string>

namespace ondavera {

// A playlist that takes only items of one database, so that everything in it can be
// written back to that database.
class TDatabasePlaylist : public TPlaylist {
public:
    TDatabasePlaylist(IInstanceData* instance, std::string databaseUniqueID);

    const std::string& DatabaseUniqueID() const { return databaseUniqueID_; }

protected:
    // Copies, clones and cuts stay playlists of the same database.
    Ref<IInterface> CreateOfSameClass() override;
    // Raises "The item '%s' is not in this database." for an item of anything else.
    void BeforeInsert(const Ref<IInterface>& item, int index) override;

private:
    const std::string databaseUniqueID_;
};

} // namespace ondavera
