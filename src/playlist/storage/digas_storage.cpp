/*
 * Turns an XML show into a playlist and makes the importer known to the program. Loading runs in
 * two stages: the ITEM elements are first reduced to plain entries, then playlist items are built
 * from these entries, so an XML error surfaces before any item exists. The module's Initialize
 * registers the importer class with the instance's factory, and RegisterDigASModule supplies the
 * function that creates the module.
 */
#include "playlist/storage/digas_storage.h"

#include "core/instance/module_registry.h"
#include "core/lists/factory.h"
#include "core/lists/strings.h"
#include "core/lists/xml.h"
#include "core/object/exceptions.h"
#include "core/platform/translate.h"
#include "core/text/format.h"
#include "playlist/containers/container_item.h"
#include "playlist/files/file_import.h"
#include "playlist/items/playlist_item.h"
#include "playlist/playlists/playlist.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ondavera {

namespace {

Ref<IXMLNode> FirstChild(const Ref<IXMLNode>& parent, const std::string& name) {
    // Looks at direct children only and compares names exactly, case included; text and comment
    // nodes are passed over.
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
            // A `first` child without a `second` does not end the search: with an empty AUDIO
            // followed by one holding a FILENAME, the second one's FILENAME is found.
            if (Ref<IXMLNode> found = FirstChild(child, second)) {
                return found;
            }
        }
    }
    return nullptr;
}

} // namespace

bool TDigASPlaylistImporter::SupportsExtension(const std::string& iExtension) {
    // Many kinds of file end in .xml, so the extension only admits a file; the root check in
    // LoadPlaylist decides whether it is a show.
    return ExtensionIs(iExtension, {"XML"});
}

Ref<IStrings> TDigASPlaylistImporter::GetFileFilter() {
    Ref<IStrings> filter = TStringsAdapter::Create();
    filter->Add(Translate("DigAS Show") + " (*.xml)=*.xml");
    return filter;
}

Ref<IPlaylist> TDigASPlaylistImporter::LoadPlaylist(const std::string& iFilename) {
    const auto checkRoot = [](const Ref<IXMLElement>& root) {
        // A missing root counts as an empty tag and so fails like a wrong one.
        const std::string tag = root ? root->GetTagName() : std::string();
        if (tag != "SHOW") {
            throw EOndavera(FormatTr("Not a valid DigAS Show file. Ivalid start tag \"%s\"", tag));
        }
    };
    std::error_code ec;
    // With an error code given, absolute does not throw; on failure the folder is empty and
    // relative names stay relative.
    const std::filesystem::path folder = std::filesystem::absolute(iFilename, ec).parent_path();
    // The show is read element by element, so a long show never stands as a whole tree in
    // memory; what each entry names is kept, its files are analysed on all cores, and the
    // items are then made in the show's order and join the list in one update: the timing
    // pass runs once, not once per item.
    struct TEntry {
        std::string file;
        bool hasFile = false;
        // Unset means the element is missing, which leaves the item's own value alone; an element
        // that is present but empty overwrites it with an empty text.
        std::optional<std::string> title;
        std::optional<std::string> author;
        bool linked = false;
    };
    std::vector<TEntry> entries;
    bool rootChecked = false;
    ReadXMLDocumentChildren(iFilename, [&](const Ref<IXMLElement>& root, const Ref<IXMLNode>& entry) {
        // The root comes along with each child, so one check at the first child is enough, and a
        // wrong file is refused before any entry is kept.
        if (!rootChecked) {
            checkRoot(root);
            rootChecked = true;
        }
        if (entry->GetNodeType() != ELEMENT_NODE || entry->GetNodeName() != "ITEM") {
            return;
        }
        TEntry read;
        if (Ref<IXMLNode> file = FirstBelow(entry, "AUDIO", "FILENAME")) {
            std::filesystem::path name(file->GetText());
            if (name.is_relative()) {
                name = folder / name;
            }
            // Normalised by text alone, without touching the disk: in folder /shows,
            // "audio/../jingle.wav" becomes "/shows/jingle.wav".
            read.file = name.lexically_normal().string();
            read.hasFile = true;
        }
        if (Ref<IXMLNode> title = FirstChild(entry, "TITLE")) {
            read.title = title->GetText();
        }
        if (Ref<IXMLNode> author = FirstChild(entry, "AUTHOR")) {
            read.author = author->GetText();
        }
        // Only the exact text "0" links the item; a missing STARTTYPE or any other value leaves
        // its options as they are.
        if (Ref<IXMLNode> start = FirstBelow(entry, "FLAGS", "STARTTYPE"); start && start->GetText() == "0") {
            read.linked = true;
        }
        entries.push_back(std::move(read));
    });
    // The callback never ran, so the root is still unchecked. A SHOW without children passes here
    // and gives an empty playlist.
    if (!rootChecked) {
        // Nothing below the document element: small enough to read whole for its name.
        checkRoot(LoadXMLDocument(iFilename)->GetDocumentElement());
    }
    std::vector<std::string> files;
    // Entries without a file add no name, so positions here do not match those in `entries`: three
    // entries with the second lacking a file give two names.
    for (const TEntry& entry : entries) {
        if (entry.hasFile) {
            files.push_back(entry.file);
        }
    }
    AnalyseFilesAhead(Instance(), files);
    std::vector<Ref<IInterface>> items;
    items.reserve(entries.size());
    for (const TEntry& entry : entries) {
        // An entry without a file still gets its place in the list, as a container with nothing
        // put in it.
        Ref<IPlaylistItem> item = entry.hasFile
                                      ? Factory().CreatePlaylistItemFromFile(entry.file, AllFileImportTasks)
                                      : Query<IPlaylistItem>(Factory().CreateContainerPlaylistItem());
        // Set after the item is made, so the show's title and author win over what the file import
        // supplied.
        if (entry.title) {
            item->SetTitle(*entry.title);
        }
        if (entry.author) {
            item->GetArtists()->SetText(*entry.author);
        }
        if (entry.linked) {
            // Read, extended and written back, so the options the item already has are kept.
            TPlaylistItemOptions options = item->GetOptions();
            options.Include(pioLinked);
            item->SetOptions(options);
        }
        items.push_back(Ref<IInterface>(item));
    }
    // Created only once every item exists: a failure above leaves no half-filled playlist behind.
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
    // Without an instance or a factory there is nowhere to register, and the module stays without
    // effect rather than failing.
    if (!factory) {
        return;
    }
    // Registered under the importer interface's id, the key that groups it with the other playlist
    // importers.
    factory->RegisterClass(InterfaceTraits<IPlaylistImporter>::iid,
                           TBasePlaylistStorage::GetFactoryClass<TDigASPlaylistImporter>());
}

void RegisterDigASModule(TModuleRegistry& registry) {
    // The lambda makes a module for the instance it is handed; the importer class itself is
    // registered only when that module's Initialize runs.
    registry.Register("DigAS", [](IInstanceData* instance) { return Ref<IModule>(MakeRef<TDigASModule>(instance)); });
}

} // namespace ondavera
