#pragma once

#include "core/instance/module.h"
#include "playlist/storage/playlist_storage.h"

#include <string>

namespace ondavera {

class TModuleRegistry;

// Show files of a DigAS broadcast system: a SHOW element whose ITEM children become items.
class TDigASPlaylistImporter final : public TBasePlaylistImporter {
public:
    using TBasePlaylistImporter::TBasePlaylistImporter;
    ONDAVERA_CLASS_ID("DigASImport")
    static std::string GetClassDescription() { return "DigAS Import"; }
    static bool SupportsExtension(const std::string& iExtension);
    static Ref<IStrings> GetFileFilter();

    // A relative FILENAME resolves against the show file's folder. An item that cannot be
    // made fails the whole import.
    Ref<IPlaylist> LoadPlaylist(const std::string& iFilename) override;
};

// Registers the DigAS importer after the core importers.
class TDigASModule final : public TBaseModule {
public:
    using TBaseModule::TBaseModule;
    static std::string GetClassDescription();
    std::string GetID() override { return "DigAS"; }
    std::string GetDescription() override { return GetClassDescription(); }
    void Initialize() override;
};

// Registers the DigAS module with `registry`; called from main.
void RegisterDigASModule(TModuleRegistry& registry);

} // namespace ondavera
