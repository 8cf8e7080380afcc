/*
 * Registers the playlist item classes listed at the end with the factory the caller passes in.
 * Each goes through one template, which fetches the class's factory object and enters it under
 * three categories.
 */
#include "playlist/item_classes.h"

#include "core/lists/factory.h"
#include "playlist/break_item.h"
#include "playlist/command_item.h"
#include "playlist/dummy_item.h"
#include "playlist/network_file_item.h"
#include "playlist/silence_item.h"
#include "playlist/stream_item.h"

namespace ondavera {

namespace {

template <class T> void RegisterItemClass(IFactory& factory) {
    const Ref<IFactoryClass> itemClass = TInstanceObject::GetFactoryClass<T>();
    for (const TGUID& category : {FactoryCategory::IPlaylistItem, FactoryCategory::IAddablePlaylistItem,
                                  FactoryCategory::IDBAddablePlaylistItem}) {
        // The same class object goes under each category, so a class that must stay out of one of
        // them cannot be registered through this template.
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
