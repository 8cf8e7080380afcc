/*
 * Matches a playlist file to the factory class that can read or write it: the extension is cut
 * from the name and offered to the category's classes in turn until one accepts.
 */
#include "playlist/storage/playlist_storage.h"

#include "core/object/exceptions.h"

namespace ondavera {

IFactory& TBasePlaylistStorage::Factory() {
    Ref<IFactory> factory = Instance() ? Instance()->GetFactory() : nullptr;
    if (!factory) {
        throw EOndavera("No factory");
    }
    // The factory belongs to the instance, which outlives every storage call.
    return *factory;
}

std::string PlaylistFileExtension(const std::string& fileName) {
    const std::size_t dot = fileName.find_last_of('.');
    const std::size_t slash = fileName.find_last_of("/\\");
    // A dot before the last slash belongs to a folder: "lists.old/mix" has no extension, while
    // "lists.old/mix.M3U" gives "M3U".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return {};
    }
    return fileName.substr(dot + 1);
}

bool ExtensionIs(const std::string& extension, std::initializer_list<const char*> words) {
    std::string upper = extension;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    // The words must be given in upper case, since only the extension is converted before this
    // exact comparison.
    for (const char* word : words) {
        if (upper == word) {
            return true;
        }
    }
    return false;
}

Ref<IPlaylistStorageClass> FindPlaylistStorageClass(IInstanceData* instance, const TGUID& category,
                                                    const std::string& fileName) {
    Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr;
    if (!factory) {
        return nullptr;
    }
    const std::string extension = PlaylistFileExtension(fileName);
    for (const Ref<IFactoryClass>& factoryClass : factory->GetClasses(category)) {
        Ref<IPlaylistStorageClass> storage = Query<IPlaylistStorageClass>(factoryClass);
        // A class without the storage interface gives a null query result and is passed over.
        if (storage && storage->SupportsExtension(extension)) {
            return storage;
        }
    }
    return nullptr;
}

} // namespace ondavera
