#include "playlist/storage/digas_storage.h"

#include "core/instance/module_registry.h"
#include "core/lists/factory.h"
#include "core/lists/strings.h"
#include "core/lists/xml.h"
#include "core/object/exceptions.h"
#include "core/platform/translate.h"
#include "core/text/format.h"
#include "playlist/containers/container_item.h"
#include "playlist/items/playlist_item.h"
#include "playlist/playlists/playlist.h"

#include <filesystem>

namespace ondavera {

namespace {

Ref<IXMLNode> FirstChild(const Ref<IXMLNode>& parent, const std::string& name) {
    for (Ref<IXMLNode> child = parent->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (child->GetNodeType() == ELEMENT_NODE && child->GetNodeName() == name) {
            return child;
        }
    }
    return nullptr;
}

// The first `second` below any `first` child, in document order.
Ref<IXMLNode> FirstBelow(const Ref<IXMLNode>& parent, const std::string& first, const std::string& second) {
    for (Ref<IXMLNode> child = parent->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (child->GetNodeType() == ELEMENT_NODE && child->GetNodeName() == first) {
            if (Ref<IXMLNode> found = FirstChild(child, second)) {
                return found;
            }
        }
    }
    return nullptr;
}

} // namespace

bool TDigASPlaylistImporter::SupportsExtension(const std::string& iExtension) {
    return ExtensionIs(iExtension, {"XML"});
}

Ref<IStrings> TDigASPlaylistImporter::GetFileFilter() {
    Ref<IStrings> filter = TStringsAdapter::Create();
    filter->Add(Translate("DigAS Show") + " (*.xml)=*.xml");
    return filter;
}

Ref<IPlaylist> TDigASPlaylistImporter::LoadPlaylist(const std::string& iFilename) {
    const auto checkRoot = [](const Ref<IXMLElement>& root) {
        const std::string tag = root ? root->GetTagName() : std::string();
        if (tag != "SHOW") {
            throw EOndavera(FormatTr("Not a valid DigAS Show file. Ivalid start tag \"%s\"", tag));
        }
    };
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::absolute(iFilename, ec).parent_path();
    // The show is read element by element, so a long show never stands as a whole tree in
    // memory. The items are made outside the list and join it in one update: the timing pass
    // runs once, not once per item.
    std::vector<Ref<IInterface>> items;
    bool rootChecked = false;
    ReadXMLDocumentChildren(iFilename, [&](const Ref<IXMLElement>& root, const Ref<IXMLNode>& entry) {
        if (!rootChecked) {
            checkRoot(root);
            rootChecked = true;
        }
        if (entry->GetNodeType() != ELEMENT_NODE || entry->GetNodeName() != "ITEM") {
            return;
        }
        Ref<IPlaylistItem> item;
        if (Ref<IXMLNode> file = FirstBelow(entry, "AUDIO", "FILENAME")) {
            std::filesystem::path name(file->GetText());
            if (name.is_relative()) {
                name = folder / name;
            }
            item = Factory().CreatePlaylistItemFromFile(name.lexically_normal().string(), AllFileImportTasks);
        } else {
            item = Query<IPlaylistItem>(Factory().CreateContainerPlaylistItem());
        }
        if (Ref<IXMLNode> title = FirstChild(entry, "TITLE")) {
            item->SetTitle(title->GetText());
        }
        if (Ref<IXMLNode> author = FirstChild(entry, "AUTHOR")) {
            item->GetArtists()->SetText(author->GetText());
        }
        if (Ref<IXMLNode> start = FirstBelow(entry, "FLAGS", "STARTTYPE"); start && start->GetText() == "0") {
            TPlaylistItemOptions options = item->GetOptions();
            options.Include(pioLinked);
            item->SetOptions(options);
        }
        items.push_back(Ref<IInterface>(item));
    });
    if (!rootChecked) {
        // Nothing below the document element: small enough to read whole for its name.
        checkRoot(LoadXMLDocument(iFilename)->GetDocumentElement());
    }
    Ref<IPlaylist> playlist = Factory().CreatePlaylist();
    AddInOneUpdate(*playlist, items);
    return playlist;
}

std::string TDigASModule::GetClassDescription() {
    return Translate("DigAS Import");
}

void TDigASModule::Initialize() {
    TBaseModule::Initialize();
    IInstanceData* instance = ModuleInstance();
    Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr;
    if (!factory) {
        return;
    }
    factory->RegisterClass(InterfaceTraits<IPlaylistImporter>::iid,
                           TBasePlaylistStorage::GetFactoryClass<TDigASPlaylistImporter>());
}

void RegisterDigASModule(TModuleRegistry& registry) {
    registry.Register("DigAS", [](IInstanceData* instance) { return Ref<IModule>(MakeRef<TDigASModule>(instance)); });
}

} // namespace ondavera
