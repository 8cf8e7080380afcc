#pragma once

#include "playlist/storage/playlist_storage.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ondavera {

// The largest M3U file read; larger ones, FIFOs and devices are refused.
inline constexpr std::int64_t MaxM3UBytes = 256 * 1024 * 1024;
// How deep containers nest in an M3U file, and includes chain, before they are refused.
inline constexpr std::size_t MaxM3UNesting = 64;

// Plain and extended M3U lists, with the program's own "#Ondavera" directives for the
// items that are no files.
class TM3UPlaylistImporter final : public TBasePlaylistImporter {
public:
    using TBasePlaylistImporter::TBasePlaylistImporter;
    ONDAVERA_CLASS_ID("M3UImport")
    static std::string GetClassDescription() { return "M3U Import"; }
    static bool SupportsExtension(const std::string& iExtension);
    static Ref<IStrings> GetFileFilter();

    // Relative names resolve against the file's own folder; a list that includes itself,
    // directly or through others, gets an error item for the include line.
    Ref<IPlaylist> LoadPlaylist(const std::string& iFilename) override;
};

class TM3UPlaylistExporter final : public TBasePlaylistExporter {
public:
    using TBasePlaylistExporter::TBasePlaylistExporter;
    ONDAVERA_CLASS_ID("M3UExport")
    static std::string GetClassDescription() { return "M3U Export"; }
    static bool SupportsExtension(const std::string& iExtension);
    static Ref<IStrings> GetFileFilter();

    // UTF-8, CR LF after every line.
    void SavePlaylist(const Ref<IPlaylist>& iPlaylist, const std::string& iFilename) override;
};

// An M3U file's bytes as UTF-8: a UTF-8 or UTF-16 byte-order mark is honoured (UTF-16 is
// turned into UTF-8), other text that is not UTF-8 is the Windows code page.
std::string M3UText(std::string bytes);
// The lines of that text, as views into it: CR LF, LF or CR end a line.
std::vector<std::string_view> M3ULines(std::string_view text);

// Registers the importer "M3UImport" and the exporter "M3UExport".
void RegisterM3UStorageClasses(IFactory& factory);

} // namespace ondavera
