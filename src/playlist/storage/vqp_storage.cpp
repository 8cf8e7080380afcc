/*
 * Loads playlists from the program's own XML files and saves them back. Both importers start from
 * a new playlist of their instance and differ in where its XML lies: it is the whole document in
 * one case and nested in a desktop file in the other. The exporter lets the playlist build its own
 * node and makes that the document's root. The static methods answer for file types without an
 * object, and the registration at the end makes the classes known to the factory.
 */
#include "playlist/storage/vqp_storage.h"

#include "core/lists/xml.h"
#include "core/platform/translate.h"
#include "playlist/playlists/playlist.h"

namespace ondavera {

namespace {

// Each entry has the form name=mask, for example "Ondavera desktop (*.vqd)=*.vqd". Only the
// description is translated, and this happens on each call, so the list follows the language then
// in force.
Ref<IStrings> Filter(std::initializer_list<std::pair<const char*, const char*>> types) {
    Ref<IStrings> filter = TStringsAdapter::Create();
    for (const auto& [description, mask] : types) {
        filter->Add(Translate(description) + " (" + mask + ")=" + mask);
    }
    return filter;
}

} // namespace

bool TVQPPlaylistImporter::SupportsExtension(const std::string& iExtension) {
    return ExtensionIs(iExtension, {"VQP"});
}

Ref<IStrings> TVQPPlaylistImporter::GetFileFilter() {
    return Filter({{"Ondavera single playlist", "*.vqp"}});
}

Ref<IPlaylist> TVQPPlaylistImporter::LoadPlaylist(const std::string& iFilename) {
    Ref<IPlaylist> playlist = NewPlaylist(Instance());
    // Playlists read nothing but their items: read while parsing, without the file's tree.
    if (auto* list = dynamic_cast<TPlaylist*>(playlist.get())) {
        list->LoadItemsFromFile(iFilename);
        return playlist;
    }
    // Reached only when the new playlist is not a TPlaylist: another implementation gets the whole
    // tree through the interface.
    Ref<IXMLDocument> document = LoadXMLDocument(iFilename);
    playlist->LoadFromXML(Ref<IXMLNode>(document->GetDocumentElement()));
    return playlist;
}

// Asks the importer, here and for the filter below, so that what can be saved can also be opened.
bool TVQPPlaylistExporter::SupportsExtension(const std::string& iExtension) {
    return TVQPPlaylistImporter::SupportsExtension(iExtension);
}

Ref<IStrings> TVQPPlaylistExporter::GetFileFilter() {
    return TVQPPlaylistImporter::GetFileFilter();
}

Ref<IXMLDocument> TVQPPlaylistExporter::BuildDocument(const Ref<IPlaylist>& iPlaylist) {
    Ref<IXMLDocument> document = Factory().CreateXMLDocument();
    // The document has to exist first, since the playlist is handed it when it builds its node.
    document->SetDocumentElement(Query<IXMLElement>(iPlaylist->SaveAsXML(document)));
    return document;
}

void TVQPPlaylistExporter::SavePlaylist(const Ref<IPlaylist>& iPlaylist, const std::string& iFilename) {
    BuildDocument(iPlaylist)->Save(iFilename, TOutputFormat::ofIndent);
}

bool TVQDPlaylistImporter::SupportsExtension(const std::string& iExtension) {
    return ExtensionIs(iExtension, {"VQD", "VQT"});
}

Ref<IStrings> TVQDPlaylistImporter::GetFileFilter() {
    return Filter({{"Ondavera desktop", "*.vqd"}, {"Ondavera desktop template", "*.vqt"}});
}

Ref<IPlaylist> TVQDPlaylistImporter::LoadPlaylist(const std::string& iFilename) {
    Ref<IPlaylist> playlist = NewPlaylist(Instance());
    Ref<IXMLDocument> document = LoadXMLDocument(iFilename);
    Ref<IXMLElement> root = document->GetDocumentElement();
    // "/Ondavera/PlaybackControl/Playlist": the first playback control that holds one.
    Ref<IXMLElement> found;
    // Another root name leaves found empty and ends in the same error as a desktop without a
    // playlist.
    if (root->GetTagName() == "Ondavera") {
        for (Ref<IXMLNode> control = root->GetFirstChild(); control && !found;
             control = control->GetNextSibling()) {
            // Whitespace between elements can appear as text nodes, so the node type is tested as
            // well as the name. A control without a playlist does not end the search.
            if (control->GetNodeType() != ELEMENT_NODE || control->GetNodeName() != "PlaybackControl") {
                continue;
            }
            found = FindChildElement(control, "Playlist");
        }
    }
    if (!found) {
        throw EOndavera(Translate("Cannot find playlist in desktop file."));
    }
    // Read from the tree, because the playlist is only one branch of the desktop file.
    playlist->LoadFromXML(Ref<IXMLNode>(found));
    return playlist;
}

// Two importers share one interface id and are told apart by their classes. Desktop files get no
// exporter here, so this registration makes them readable only.
void RegisterPlaylistStorageClasses(IFactory& factory) {
    factory.RegisterClass(InterfaceTraits<IPlaylistImporter>::iid,
                          TBasePlaylistStorage::GetFactoryClass<TVQPPlaylistImporter>());
    factory.RegisterClass(InterfaceTraits<IPlaylistExporter>::iid,
                          TBasePlaylistStorage::GetFactoryClass<TVQPPlaylistExporter>());
    factory.RegisterClass(InterfaceTraits<IPlaylistImporter>::iid,
                          TBasePlaylistStorage::GetFactoryClass<TVQDPlaylistImporter>());
}

} // namespace ondavera
