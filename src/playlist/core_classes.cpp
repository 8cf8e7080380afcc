/*
 * Connects the playlist model to the core, which knows it only through installed callbacks.
 * InstallPlaylistModel hands over the class registrar and the creator of items from files;
 * RegisterCoreClasses then fills whichever factory it is given. A new item kind has to be added
 * here to be created by class or offered for adding.
 */
#include "playlist/core_classes.h"

#include "core/instance/core_module.h"
#include "core/lists/factory.h"
#include "playlist/actions/core_actions.h"
#include "playlist/containers/container_item.h"
#include "playlist/files/file_import.h"
#include "playlist/items/break_item.h"
#include "playlist/items/command_item.h"
#include "playlist/items/cue_data.h"
#include "playlist/items/dummy_item.h"
#include "playlist/items/file_item.h"
#include "playlist/items/network_file_item.h"
#include "playlist/items/silence_item.h"
#include "playlist/items/stream_item.h"
#include "playlist/playlists/playlist.h"
#include "playlist/storage/m3u_storage.h"
#include "playlist/storage/vqp_storage.h"

namespace ondavera {

namespace {

// Fits the importer to the two-argument callback that InstallPlaylistModel sets, by fixing the
// tasks to AllFileImportTasks.
Ref<IPlaylistItem> ItemFromAnyFile(IInstanceData* instance, const std::string& fileName) {
    return CreatePlaylistItemFromFile(instance, fileName, AllFileImportTasks);
}

} // namespace

void RegisterCoreClasses(IFactory& factory) {
    const Ref<IFactoryClass> breakItem = TInstanceObject::GetFactoryClass<TBreakPlaylistItem>();
    const Ref<IFactoryClass> command = TInstanceObject::GetFactoryClass<TCommandPlaylistItem>();
    const Ref<IFactoryClass> container = TInstanceObject::GetFactoryClass<TContainerPlaylistItem>();
    const Ref<IFactoryClass> dummy = TInstanceObject::GetFactoryClass<TDummyPlaylistItem>();
    const Ref<IFactoryClass> silence = TInstanceObject::GetFactoryClass<TSilencePlaylistItem>();
    const Ref<IFactoryClass> stream = TInstanceObject::GetFactoryClass<TStreamPlaylistItem>();
    const Ref<IFactoryClass> infinite = TInstanceObject::GetFactoryClass<TInfiniteStreamPlaylistItem>();
    const Ref<IFactoryClass> network = TInstanceObject::GetFactoryClass<TNetworkFilePlaylistItem>();
    const Ref<IFactoryClass> file = TFilePlaylistItem::GetFactoryClass<TFilePlaylistItem>();

    // All nine kinds go here, whether or not users can add them. A kind that is only in the lists
    // below would be missing from the general category.
    for (const Ref<IFactoryClass>& cls : {breakItem, command, container, dummy, silence, stream, infinite, network, file}) {
        factory.RegisterClass(FactoryCategory::IPlaylistItem, cls);
    }
    // File items are left out of this list. The sequence differs from the one above on purpose of
    // display: registration order is the order offered, so moving an entry moves it for the user.
    for (const Ref<IFactoryClass>& cls : {stream, infinite, network, breakItem, dummy, command, silence, container}) {
        factory.RegisterClass(FactoryCategory::IAddablePlaylistItem, cls);
    }
    // The same sequence without the container, which the database window therefore doesn't offer.
    for (const Ref<IFactoryClass>& cls : {stream, infinite, network, breakItem, dummy, command, silence}) {
        factory.RegisterClass(FactoryCategory::IDBAddablePlaylistItem, cls);
    }
    RegisterPlaylistStorageClasses(factory);
    RegisterM3UStorageClasses(factory);
    RegisterCoreActionClasses(factory);
    RegisterCueDataClasses(factory);
}

void InstallPlaylistModel() {
    // Only the function's address is stored here; registration happens when the registrar is
    // called with a factory.
    SetCoreClassRegistrar(&RegisterCoreClasses);
    InstallModelObjects();
    SetItemFromFileCreator(&ItemFromAnyFile);
    RegisterRecycleBinCreator();
}

} // namespace ondavera
