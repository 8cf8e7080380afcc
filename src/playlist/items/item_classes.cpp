/*
 * Makes the item kinds below available to the factory: each class gets one factory class object,
 * which is entered under three categories, for all items, for those a user can add and for those
 * the database can add.
 */
#include "playlist/items/item_classes.h"

#include "core/lists/factory.h"
#include "playlist/items/break_item.h"
#include "playlist/items/command_item.h"
#include "playlist/items/dummy_item.h"
#include "playlist/items/network_file_item.h"
#include "playlist/items/silence_item.h"
#include "playlist/items/stream_item.h"

namespace ondavera {

namespace {

template <class T> void RegisterItemClass(IFactory& factory) {
    // Named through the base class, so a GetFactoryClass that T declares itself is not used here.
    // The one object is shared by the three categories.
    const Ref<IFactoryClass> itemClass = TInstanceObject::GetFactoryClass<T>();
    for (const TGUID& category : {FactoryCategory::IPlaylistItem, FactoryCategory::IAddablePlaylistItem,
                                  FactoryCategory::IDBAddablePlaylistItem}) {
        factory.RegisterClass(category, itemClass);
    }
}

} // namespace

void RegisterNonFileItemClasses(IFactory& factory) {
    RegisterItemClass<TStreamPlaylistItem>(factory);
    RegisterItemClass<TInfiniteStreamPlaylistItem>(factory);
    RegisterItemClass<TNetworkFilePlaylistItem>(factory);
    RegisterItemClass<TBreakPlaylistItem>(factory);
    RegisterItemClass<TCommandPlaylistItem>(factory);
    RegisterItemClass<TDummyPlaylistItem>(factory);
    RegisterItemClass<TSilencePlaylistItem>(factory);
}

} // namespace ondavera
