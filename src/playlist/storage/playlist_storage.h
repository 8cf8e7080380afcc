#pragma once

#include "core/lists/factory.h"
#include "core/lists/strings.h"
#include "core/object/instance_object.h"
#include "core/object/interface_id.h"
#include "core/services/playlist_storage_class.h"
#include "playlist/playlists/playlist.h"

#include <string>

namespace ondavera {

// A reader or writer of one kind of playlist file.
class IPlaylistStorage : public virtual IInterface {};
ONDAVERA_INTERFACE(IPlaylistStorage, "{CAB7CB72-4909-4B60-8AA0-175606FE0E0D}")

class IPlaylistImporter : public virtual IPlaylistStorage {
public:
    // A new playlist filled from the file.
    virtual Ref<IPlaylist> LoadPlaylist(const std::string& iFilename) = 0;
};
ONDAVERA_INTERFACE(IPlaylistImporter, "{1136BC59-4818-45FC-8081-BB6BBC121E17}")

class IPlaylistExporter : public virtual IPlaylistStorage {
public:
    // Creates or replaces the file.
    virtual void SavePlaylist(const Ref<IPlaylist>& iPlaylist, const std::string& iFilename) = 0;
};
ONDAVERA_INTERFACE(IPlaylistExporter, "{D843028E-068C-4B91-8064-EB89D5413EFA}")

template <class T> class TBasePlaylistStorageAdapter;

// Base of the storages. A storage object serves one call and keeps nothing between calls.
// Class operations each storage class hides with its own: SupportsExtension (the extension
// without its dot, in any case) and GetFileFilter (description=mask lines).
class TBasePlaylistStorage : public TInstanceObject {
public:
    explicit TBasePlaylistStorage(IInstanceData* instance) : TInstanceObject(instance) {}

    static bool SupportsExtension(const std::string&) { return false; }
    static Ref<IStrings> GetFileFilter() { return TStringsAdapter::Create(); }
    template <class Self> static Ref<IFactoryClass> GetFactoryClass() {
        return Ref<IFactoryClass>(MakeRef<TBasePlaylistStorageAdapter<Self>>());
    }

protected:
    // The instance's factory; EOndavera when it has none.
    IFactory& Factory();
};

class TBasePlaylistImporter : public TBasePlaylistStorage, public virtual IPlaylistImporter {
public:
    using TBasePlaylistStorage::TBasePlaylistStorage;
};

class TBasePlaylistExporter : public TBasePlaylistStorage, public virtual IPlaylistExporter {
public:
    using TBasePlaylistStorage::TBasePlaylistStorage;
};

// The factory's view of a storage class: also answers which extensions the class takes.
template <class T>
class TBasePlaylistStorageAdapter final : public TFactoryClassAdapter<T>,
                                          public virtual IPlaylistStorageClass {
public:
    bool SupportsExtension(const std::string& iExtension) override {
        return T::SupportsExtension(iExtension);
    }
    Ref<IStrings> GetFileFilter() override { return T::GetFileFilter(); }
};

// The extension of a file name as written, without its dot; empty when it has none.
std::string PlaylistFileExtension(const std::string& fileName);
// True when the extension, upper-cased (ASCII), is one of `words`.
bool ExtensionIs(const std::string& extension, std::initializer_list<const char*> words);
// The first class of the category (IPlaylistImporter or IPlaylistExporter), in registration
// order, that takes the file's extension; empty when none does.
Ref<IPlaylistStorageClass> FindPlaylistStorageClass(IInstanceData* instance, const TGUID& category,
                                                    const std::string& fileName);

} // namespace ondavera
