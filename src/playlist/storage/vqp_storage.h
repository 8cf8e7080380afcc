#pragma once

#include "playlist/storage/playlist_storage.h"

namespace ondavera {

// The program's own playlist file: the playlist's XML as the whole document.
class TVQPPlaylistImporter final : public TBasePlaylistImporter {
public:
    using TBasePlaylistImporter::TBasePlaylistImporter;
    ONDAVERA_CLASS_ID("VQPImport")
    static std::string GetClassDescription() { return "VQP Import"; }
    static bool SupportsExtension(const std::string& iExtension);
    static Ref<IStrings> GetFileFilter();

    // The name of the document element is not checked.
    Ref<IPlaylist> LoadPlaylist(const std::string& iFilename) override;
};

class TVQPPlaylistExporter final : public TBasePlaylistExporter {
public:
    using TBasePlaylistExporter::TBasePlaylistExporter;
    ONDAVERA_CLASS_ID("VQPExport")
    static std::string GetClassDescription() { return "VQP Export"; }
    static bool SupportsExtension(const std::string& iExtension);
    static Ref<IStrings> GetFileFilter();

    // Indented XML, written through a temporary file that replaces the old one.
    void SavePlaylist(const Ref<IPlaylist>& iPlaylist, const std::string& iFilename) override;
    // The document SavePlaylist writes.
    Ref<IXMLDocument> BuildDocument(const Ref<IPlaylist>& iPlaylist);
};

// The playlist of the first playback control of a desktop file or desktop template.
class TVQDPlaylistImporter final : public TBasePlaylistImporter {
public:
    using TBasePlaylistImporter::TBasePlaylistImporter;
    ONDAVERA_CLASS_ID("VQDImport")
    static std::string GetClassDescription() { return "VQD Import"; }
    static bool SupportsExtension(const std::string& iExtension);
    static Ref<IStrings> GetFileFilter();

    // "Cannot find playlist in desktop file." when no /Ondavera/PlaybackControl/Playlist.
    Ref<IPlaylist> LoadPlaylist(const std::string& iFilename) override;
};

// Registers the importers "VQPImport" and "VQDImport" and the exporter "VQPExport".
void RegisterPlaylistStorageClasses(IFactory& factory);

} // namespace ondavera
