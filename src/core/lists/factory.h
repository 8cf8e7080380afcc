#pragma once

#include "core/object/instance_object.h"
#include "core/object/interface_id.h"
#include "core/object/mutex.h"
#include "core/text/utils.h"

#include <functional>
#include <string>
#include <vector>

namespace ondavera {

class IActionList;
class IContainerPlaylistItem;
class IPlaylist;
class IRegionContainerPlaylistItem;
class IBreakPlaylistItem;
class ICommandPlaylistItem;
class IDummyPlaylistItem;
class IEventList;
class IEventListItem;
class IFilePlaylistItem;
class IPlaylistItem;
class ISilencePlaylistItem;
class IStreamPlaylistItem;
class IXMLDocument;
class IXMLNode;

// The steps of importing an audio file as a file item.
enum TFileImportTask { fitVQM, fitTags, fitNativeTags, fitDuration, fitTilde, fitAutoCue, fitDatabaseLookup };
using TFileImportTasks = TEnumSet<TFileImportTask>;
inline constexpr TFileImportTasks AllFileImportTasks{0x7F};

using TFactoryClassList = std::vector<Ref<IFactoryClass>>;

// Category identifiers: by convention the identifier of the interface every class of the
// category implements.
namespace FactoryCategory {
inline constexpr TGUID IPlaylistItem = MakeGUID("{3F7CD9B8-D90C-46AC-9373-720A1423AB4C}");
inline constexpr TGUID IAddablePlaylistItem = MakeGUID("{D74131BA-3E15-4E0E-98DA-53792C55F130}");
inline constexpr TGUID IDBAddablePlaylistItem = MakeGUID("{4FAC831D-72F9-490A-9E6E-EF66CF734198}");
inline constexpr TGUID ICueDataItem = MakeGUID("{68780D0C-D7C8-45BA-9C6B-02EE35C7332B}");
inline constexpr TGUID IAddableCueDataItem = MakeGUID("{D297E19B-096C-43EC-86E7-F8011FFA131E}");
inline constexpr TGUID IPlaylistImporter = MakeGUID("{1136BC59-4818-45FC-8081-BB6BBC121E17}");
inline constexpr TGUID IPlaylistExporter = MakeGUID("{D843028E-068C-4B91-8064-EB89D5413EFA}");
inline constexpr TGUID IAction = MakeGUID("{9B7C20A6-80BC-43AB-8508-B1F6ED98E38B}");
inline constexpr TGUID IFileTypeHandler = MakeGUID("{CF882EA3-2608-46F9-9B0C-BA0FF86F97D2}");
inline constexpr TGUID IAutoCueEngine = MakeGUID("{35BC17F8-6AD8-412C-A55C-6D65ECD67647}");
inline constexpr TGUID IMixdownEngine = MakeGUID("{18D0FF75-142E-4D96-AB97-644313C5E103}");
inline constexpr TGUID IRemote = MakeGUID("{DB9EEC57-0991-49FF-9D7B-2B2E49379E60}");
inline constexpr TGUID ILogInterface = MakeGUID("{423A6BDA-D7FD-44D7-9995-07F7277E5892}");
inline constexpr TGUID IDatabase = MakeGUID("{66386898-74FF-40C7-AC37-95C3034B9214}");
inline constexpr TGUID IDBExporter = MakeGUID("{C961AA37-0D69-4FE4-813F-C9265FDE6AED}");
inline constexpr TGUID IScript = MakeGUID("{62E14A86-ACFD-47B6-A4A7-203C2867E603}");
inline constexpr TGUID INotificationScript = MakeGUID("{BFF608B9-7FA0-480B-8150-6EE274851F6D}");
inline constexpr TGUID IScriptPlugin = MakeGUID("{3E7D1010-5A3B-420D-87B4-AE41B911ECCF}");
inline constexpr TGUID INotificationScriptPlugin = MakeGUID("{ACB9E607-206A-4DF7-8D22-FD8E625A7FE0}");
inline constexpr TGUID IConfigFormAdapter = MakeGUID("{13D2D4D6-1681-4179-BFF6-A5AE1C0BAEF7}");
inline constexpr TGUID IConfigPageAdapter = MakeGUID("{71FD2D00-FE00-4AAD-BE2D-C061AB61F5F8}");
inline constexpr TGUID IToolWindow = MakeGUID("{044C6005-9F54-4E4A-9B4C-9D1E35CD09AB}");
inline constexpr TGUID IBrowser = MakeGUID("{2E157EF2-D98D-4C5A-8C10-FD463B21C249}");
inline constexpr TGUID IRecycleBinBrowser = MakeGUID("{1D4C9130-6BC7-44AE-88FB-612B06817EF1}");
inline constexpr TGUID IDirectoryBrowser = MakeGUID("{C48BF3EC-7D3E-49E0-87E9-C0B58435AC9D}");
inline constexpr TGUID IDirectoryTreeBrowser = MakeGUID("{C349A942-09D4-4EC1-A030-9593EEF94BB3}");
inline constexpr TGUID MainWindowClassCategory = MakeGUID("{7E8D7CDD-8488-4B1F-834F-8A956E65CF16}");
} // namespace FactoryCategory

// The registry of every class the program creates by name. The model-object creators
// join this interface with the model objects they create.
class IFactory : public virtual IInterface {
public:
    // The classes registered under the category, in registration order; empty for a
    // category nobody registered.
    virtual TFactoryClassList GetClasses(const TGUID& iGUID) = 0;
    // A new object of the category's class number `iIndex` (from 0); EListError
    // "Factory: List index out of bounds." when there is no such class.
    virtual Ref<IInterface> CreateObject(const TGUID& iGUID, int iIndex) = 0;
    virtual Ref<IXMLDocument> CreateXMLDocument() = 0;
    // Initialises the class with the instance and appends it to the category; a class
    // registered twice is listed twice.
    virtual void RegisterClass(const TGUID& iGUID, const Ref<IFactoryClass>& iClass) = 0;

    // Model objects of fixed classes, and items from files and XML; each created with the
    // instance.
    virtual Ref<IPlaylist> CreatePlaylist() = 0;
    // A playlist that plays nothing and keeps no history of its own.
    virtual Ref<IPlaylist> CreateTemporaryPlaylist() = 0;
    // A new playlist loaded from the file by the importer its extension names.
    virtual Ref<IPlaylist> CreatePlaylistFromFile(const std::string& iFilename) = 0;
    virtual Ref<IContainerPlaylistItem> CreateContainerPlaylistItem() = 0;
    virtual Ref<IRegionContainerPlaylistItem> CreateRegionContainerPlaylistItem() = 0;
    virtual Ref<IActionList> CreateActionList() = 0;
    virtual Ref<IEventList> CreateEventList() = 0;
    virtual Ref<IEventListItem> CreateEventListItem() = 0;
    // A file item for the file, with the import steps `iTasks` run on it.
    virtual Ref<IFilePlaylistItem> CreateFilePlaylistItem(const std::string& iFilename,
                                                          TFileImportTasks iTasks) = 0;
    // A file item, or for a ".txt" file a dummy item described by the file.
    virtual Ref<IPlaylistItem> CreatePlaylistItemFromFile(const std::string& iFilename,
                                                          TFileImportTasks iTasks) = 0;
    // An item of the class the element names, loaded from it.
    virtual Ref<IPlaylistItem> CreatePlaylistItemFromXML(const Ref<IXMLNode>& iNode) = 0;
    virtual Ref<IPlaylistItem> CreatePlaylistItemFromXMLString(const std::string& iXML) = 0;
    virtual Ref<IBreakPlaylistItem> CreateBreakPlaylistItem() = 0;
    virtual Ref<ICommandPlaylistItem> CreateCommandPlaylistItem() = 0;
    virtual Ref<IDummyPlaylistItem> CreateDummyPlaylistItem() = 0;
    virtual Ref<ISilencePlaylistItem> CreateSilencePlaylistItem() = 0;
    virtual Ref<IStreamPlaylistItem> CreateStreamPlaylistItem() = 0;
};
ONDAVERA_INTERFACE(IFactory, "{A541E681-9795-469C-8303-E40C637A923E}")

// What builds the model objects of the factory. Their classes live in the playlist model,
// which links above core: it installs its builder once, when its classes are registered
// (InstallModelObjectBuilder), and until then the model-object creators raise.
class IModelObjectBuilder {
public:
    virtual ~IModelObjectBuilder() = default;
    virtual Ref<IPlaylist> CreatePlaylist(IInstanceData* instance) = 0;
    virtual Ref<IPlaylist> CreateTemporaryPlaylist(IInstanceData* instance) = 0;
    virtual Ref<IPlaylist> CreatePlaylistFromFile(IInstanceData* instance, const std::string& filename) = 0;
    virtual Ref<IContainerPlaylistItem> CreateContainerPlaylistItem(IInstanceData* instance) = 0;
    virtual Ref<IRegionContainerPlaylistItem> CreateRegionContainerPlaylistItem(IInstanceData* instance) = 0;
    virtual Ref<IActionList> CreateActionList(IInstanceData* instance) = 0;
    virtual Ref<IEventList> CreateEventList(IInstanceData* instance) = 0;
    virtual Ref<IEventListItem> CreateEventListItem(IInstanceData* instance) = 0;
    virtual Ref<IFilePlaylistItem> CreateFilePlaylistItem(IInstanceData* instance,
                                                          const std::string& filename,
                                                          TFileImportTasks tasks) = 0;
    virtual Ref<IPlaylistItem> CreatePlaylistItemFromFile(IInstanceData* instance,
                                                          const std::string& filename,
                                                          TFileImportTasks tasks) = 0;
    virtual Ref<IPlaylistItem> CreatePlaylistItemFromXML(IInstanceData* instance,
                                                         const Ref<IXMLNode>& node) = 0;
    virtual Ref<IBreakPlaylistItem> CreateBreakPlaylistItem(IInstanceData* instance) = 0;
    virtual Ref<ICommandPlaylistItem> CreateCommandPlaylistItem(IInstanceData* instance) = 0;
    virtual Ref<IDummyPlaylistItem> CreateDummyPlaylistItem(IInstanceData* instance) = 0;
    virtual Ref<ISilencePlaylistItem> CreateSilencePlaylistItem(IInstanceData* instance) = 0;
    virtual Ref<IStreamPlaylistItem> CreateStreamPlaylistItem(IInstanceData* instance) = 0;
};

// The builder lives as long as the program; installing one again replaces it.
void InstallModelObjectBuilder(IModelObjectBuilder* builder);

// Owned by the instance, which frees it in its Finalize.
class TFactory : public TSemiInterfacedObject, public virtual IFactory {
public:
    explicit TFactory(IInstanceData* instance);

    TFactoryClassList GetClasses(const TGUID& iGUID) override;
    Ref<IInterface> CreateObject(const TGUID& iGUID, int iIndex) override;
    Ref<IXMLDocument> CreateXMLDocument() override;
    void RegisterClass(const TGUID& iGUID, const Ref<IFactoryClass>& iClass) override;

    Ref<IPlaylist> CreatePlaylist() override;
    Ref<IPlaylist> CreateTemporaryPlaylist() override;
    Ref<IPlaylist> CreatePlaylistFromFile(const std::string& iFilename) override;
    Ref<IContainerPlaylistItem> CreateContainerPlaylistItem() override;
    Ref<IRegionContainerPlaylistItem> CreateRegionContainerPlaylistItem() override;
    Ref<IActionList> CreateActionList() override;
    Ref<IEventList> CreateEventList() override;
    Ref<IEventListItem> CreateEventListItem() override;
    Ref<IFilePlaylistItem> CreateFilePlaylistItem(const std::string& iFilename,
                                                  TFileImportTasks iTasks) override;
    Ref<IPlaylistItem> CreatePlaylistItemFromFile(const std::string& iFilename,
                                                  TFileImportTasks iTasks) override;
    Ref<IPlaylistItem> CreatePlaylistItemFromXML(const Ref<IXMLNode>& iNode) override;
    Ref<IPlaylistItem> CreatePlaylistItemFromXMLString(const std::string& iXML) override;
    Ref<IBreakPlaylistItem> CreateBreakPlaylistItem() override;
    Ref<ICommandPlaylistItem> CreateCommandPlaylistItem() override;
    Ref<IDummyPlaylistItem> CreateDummyPlaylistItem() override;
    Ref<ISilencePlaylistItem> CreateSilencePlaylistItem() override;
    Ref<IStreamPlaylistItem> CreateStreamPlaylistItem() override;

private:
    IInstanceData* instance_;
    // Readers share: lookups from several threads run together.
    Ref<IMutex> lock_;
    TFactoryClassList classes_;
    // The category of each class at the same index; compared as numbers, not as text.
    std::vector<TGUID> categories_;
};

// The first class of `classes` whose identifier equals `classID` exactly creates the
// object; EOndavera "Unknown class: %s" when there is none.
Ref<IInterface> CreateObjectByClassID(IInstanceData* instance, const TFactoryClassList& classes,
                                      const std::string& classID);

// Creates the plug-in objects configured in numbered sections (`sectionPrefix` followed by
// 0, 1, ...) of the settings category `configCategory`, each naming its class of
// `factoryCategory` in "Type"; loading stops at the first section without one. `add` takes
// each created object with its section name and may raise to refuse it; each failure goes to
// `report` with the section's number and the message, and loading goes on.
void LoadConfiguredObjects(IInstanceData* instance, const TGUID& factoryCategory,
                           const std::string& configCategory, const std::string& sectionPrefix,
                           const std::function<void(const Ref<IInterface>&, const std::string&)>& add,
                           const std::function<void(int, const std::string&)>& report);

} // namespace ondavera
