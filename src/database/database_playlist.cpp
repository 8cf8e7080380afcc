/*
 * A playlist bound to one database: it checks each item's database ID before insertion and hands
 * its own ID to the lists it creates.
 */
#include "database/database_playlist.h"

#include "core/text/format.h"

namespace ondavera {

TDatabasePlaylist::TDatabasePlaylist(IInstanceData* instance, std::string databaseUniqueID)
    : TPlaylist(instance), databaseUniqueID_(std::move(databaseUniqueID)) {}

Ref<IInterface> TDatabasePlaylist::CreateOfSameClass() {
    return Ref<IInterface>(MakeRef<TDatabasePlaylist>(Instance(), databaseUniqueID_));
}

void TDatabasePlaylist::BeforeInsert(const Ref<IInterface>& item, int index) {
    Ref<IPlaylistItem> playlistItem = Query<IPlaylistItem>(item);
    // Anything that is not a playlist item is refused too, with an empty title in the message.
    if (!playlistItem || playlistItem->GetDatabase() != databaseUniqueID_) {
        throw EOndavera(FormatTr("The item '%s' is not in this database.", playlistItem ? playlistItem->GetTitle() : ""));
    }
    TPlaylist::BeforeInsert(item, index);
}

} // namespace ondavera
