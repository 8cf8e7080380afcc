/*
 * Keeps a registry of classes by category and creates objects from it, while fixed model objects
 * come from a separately installed builder. Registration appends to two parallel vectors, and
 * lookups scan them under a shared lock, copying out what they need before any object is created.
 * The model-object creators bypass that registry: each fetches the process-wide builder and passes
 * it the factory's instance. The free functions at the end work on a copied class list, matching
 * classes by identifier to turn numbered settings sections into objects.
 */
#include "core/lists/factory.h"

#include "core/settings/configuration.h"
#include "core/object/exceptions.h"
#include "core/text/format.h"
#include "core/lists/xml.h"

#include <atomic>

namespace ondavera {

namespace {

// Shared by every factory in the process and not owned here. The release store pairs with the
// acquire load, so a thread that sees the pointer also sees the builder's finished construction.
std::atomic<IModelObjectBuilder*> modelObjectBuilder{nullptr};

// Looked up anew on each call, so a replaced builder takes effect from the next creation.
IModelObjectBuilder& ModelObjects() {
    IModelObjectBuilder* builder = modelObjectBuilder.load(std::memory_order_acquire);
    if (!builder) {
        throw EOndavera("The playlist model is not available");
    }
    return *builder;
}

} // namespace

void InstallModelObjectBuilder(IModelObjectBuilder* builder) {
    modelObjectBuilder.store(builder, std::memory_order_release);
}

TFactory::TFactory(IInstanceData* instance)
    : instance_(instance), lock_(MakeRef<TRWMutex>(TLockRank::Dispatcher)) {}

// The result is a copy, so callers can walk it without the lock; classes registered later do not
// appear in it.
TFactoryClassList TFactory::GetClasses(const TGUID& iGUID) {
    TFactoryClassList result;
    ReadScope scope(*lock_);
    for (std::size_t i = 0; i < classes_.size(); ++i) {
        if (categories_[i] == iGUID) {
            result.push_back(classes_[i]);
        }
    }
    return result;
}

Ref<IInterface> TFactory::CreateObject(const TGUID& iGUID, int iIndex) {
    Ref<IFactoryClass> found;
    {
        ReadScope scope(*lock_);
        int count = 0;
        // The count advances only on a category match, because && stops before count++ otherwise.
        // With categories A, B, A and index 1 for A, the first entry raises the count to 1, B is
        // passed over and the third entry is taken. A negative index skips the loop and ends in
        // the exception below.
        for (std::size_t i = 0; i < classes_.size() && iIndex >= 0; ++i) {
            if (categories_[i] == iGUID && count++ == iIndex) {
                found = classes_[i];
                break;
            }
        }
    }
    if (!found) {
        throw EListError("Factory: List index out of bounds.");
    }
    // Outside the lock: a constructor may ask the factory for other classes.
    return found->CreateInstance(instance_);
}

Ref<IXMLDocument> TFactory::CreateXMLDocument() {
    return CreateXMLDoc();
}

// If initialisation throws, nothing has been added yet.
void TFactory::RegisterClass(const TGUID& iGUID, const Ref<IFactoryClass>& iClass) {
    // Before the writer lock: the lock is not re-entrant and a class may read the factory
    // while it initialises.
    iClass->InitializeClass(instance_);
    // Both vectors grow under one writer lock, so readers find a class and its category at the
    // same index.
    WriteScope scope(*lock_);
    classes_.push_back(iClass);
    categories_.push_back(iGUID);
}

Ref<IActionList> TFactory::CreateActionList() {
    return ModelObjects().CreateActionList(instance_);
}

Ref<IEventList> TFactory::CreateEventList() {
    return ModelObjects().CreateEventList(instance_);
}

Ref<IEventListItem> TFactory::CreateEventListItem() {
    return ModelObjects().CreateEventListItem(instance_);
}

Ref<IFilePlaylistItem> TFactory::CreateFilePlaylistItem(const std::string& iFilename,
                                                        TFileImportTasks iTasks) {
    return ModelObjects().CreateFilePlaylistItem(instance_, iFilename, iTasks);
}

Ref<IPlaylistItem> TFactory::CreatePlaylistItemFromFile(const std::string& iFilename,
                                                        TFileImportTasks iTasks) {
    return ModelObjects().CreatePlaylistItemFromFile(instance_, iFilename, iTasks);
}

Ref<IPlaylistItem> TFactory::CreatePlaylistItemFromXML(const Ref<IXMLNode>& iNode) {
    return ModelObjects().CreatePlaylistItemFromXML(instance_, iNode);
}

Ref<IPlaylistItem> TFactory::CreatePlaylistItemFromXMLString(const std::string& iXML) {
    // Fetched first, so a missing builder is reported before the XML is parsed.
    IModelObjectBuilder& builder = ModelObjects();
    // The temporary document reference lasts until the full expression ends, so the document
    // outlives the builder's use of its root element.
    return builder.CreatePlaylistItemFromXML(instance_, ParseXMLDocument(iXML)->GetDocumentElement());
}

Ref<IBreakPlaylistItem> TFactory::CreateBreakPlaylistItem() {
    return ModelObjects().CreateBreakPlaylistItem(instance_);
}

Ref<ICommandPlaylistItem> TFactory::CreateCommandPlaylistItem() {
    return ModelObjects().CreateCommandPlaylistItem(instance_);
}

Ref<IDummyPlaylistItem> TFactory::CreateDummyPlaylistItem() {
    return ModelObjects().CreateDummyPlaylistItem(instance_);
}

Ref<ISilencePlaylistItem> TFactory::CreateSilencePlaylistItem() {
    return ModelObjects().CreateSilencePlaylistItem(instance_);
}

Ref<IPlaylist> TFactory::CreatePlaylist() {
    return ModelObjects().CreatePlaylist(instance_);
}

Ref<IPlaylist> TFactory::CreateTemporaryPlaylist() {
    return ModelObjects().CreateTemporaryPlaylist(instance_);
}

Ref<IPlaylist> TFactory::CreatePlaylistFromFile(const std::string& iFilename) {
    return ModelObjects().CreatePlaylistFromFile(instance_, iFilename);
}

Ref<IContainerPlaylistItem> TFactory::CreateContainerPlaylistItem() {
    return ModelObjects().CreateContainerPlaylistItem(instance_);
}

Ref<IRegionContainerPlaylistItem> TFactory::CreateRegionContainerPlaylistItem() {
    return ModelObjects().CreateRegionContainerPlaylistItem(instance_);
}

Ref<IStreamPlaylistItem> TFactory::CreateStreamPlaylistItem() {
    return ModelObjects().CreateStreamPlaylistItem(instance_);
}

// When an identifier occurs twice, the earlier entry wins.
Ref<IInterface> CreateObjectByClassID(IInstanceData* instance, const TFactoryClassList& classes,
                                      const std::string& classID) {
    for (const Ref<IFactoryClass>& c : classes) {
        if (c->GetClassID() == classID) {
            return c->CreateInstance(instance);
        }
    }
    throw EOndavera(Format("Unknown class: %s", classID));
}

void LoadConfiguredObjects(IInstanceData* instance, const TGUID& factoryCategory,
                           const std::string& configCategory, const std::string& sectionPrefix,
                           const std::function<void(const Ref<IInterface>&, const std::string&)>& add,
                           const std::function<void(int, const std::string&)>& report) {
    // Without an instance or a configuration there is nothing to load, and nothing is reported.
    Ref<IConfiguration> config = instance ? instance->GetConfig() : nullptr;
    if (!config) {
        return;
    }
    Ref<IFactory> factory = instance->GetFactory();
    // Read once for all sections. Without a factory the list is empty, so every configured section
    // is reported as an unknown class.
    const TFactoryClassList classes = factory ? factory->GetClasses(factoryCategory) : TFactoryClassList{};
    // Numbering must have no gaps: with types in sections 0, 1 and 3, the empty type at 2 ends the
    // loop and 3 is not read.
    for (int n = 0;; ++n) {
        const std::string section = sectionPrefix + std::to_string(n);
        const std::string type = config->ReadString(configCategory, section, "Type", "");
        if (type.empty()) {
            break;
        }
        std::string failure;
        try {
            // Creation and acceptance share the try block, so a refusal by the callback is
            // reported just like a failed creation.
            add(CreateObjectByClassID(instance, classes, type), section);
            continue;
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "Unknown error";
        }
        // Runs outside the try block, so an exception thrown by the report callback leaves this
        // function and ends the loading.
        report(n, failure);
    }
}

} // namespace ondavera
