#include "core/lists/factory.h"

#include "core/settings/configuration.h"
#include "core/object/exceptions.h"
#include "core/text/format.h"
#include "core/lists/xml.h"

namespace ondavera {

TFactory::TFactory(IInstanceData* instance)
    : instance_(instance), lock_(MakeRef<TRWMutex>(TLockRank::Dispatcher)) {}

TFactoryClassList TFactory::GetClasses(const TGUID& iGUID) {
    const std::string category = GUIDToString(iGUID);
    TFactoryClassList result;
    ReadScope scope(*lock_);
    for (std::size_t i = 0; i < classes_.size(); ++i) {
        if (categories_[i] == category) {
            result.push_back(classes_[i]);
        }
    }
    return result;
}

Ref<IInterface> TFactory::CreateObject(const TGUID& iGUID, int iIndex) {
    const std::string category = GUIDToString(iGUID);
    Ref<IFactoryClass> found;
    {
        ReadScope scope(*lock_);
        int count = 0;
        for (std::size_t i = 0; i < classes_.size() && iIndex >= 0; ++i) {
            if (categories_[i] == category && count++ == iIndex) {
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

void TFactory::RegisterClass(const TGUID& iGUID, const Ref<IFactoryClass>& iClass) {
    // Before the writer lock: the lock is not re-entrant and a class may read the factory
    // while it initialises.
    iClass->InitializeClass(instance_);
    WriteScope scope(*lock_);
    classes_.push_back(iClass);
    categories_.push_back(GUIDToString(iGUID));
}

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
    Ref<IConfiguration> config = instance ? instance->GetConfig() : nullptr;
    if (!config) {
        return;
    }
    Ref<IFactory> factory = instance->GetFactory();
    const TFactoryClassList classes = factory ? factory->GetClasses(factoryCategory) : TFactoryClassList{};
    for (int n = 0;; ++n) {
        const std::string section = sectionPrefix + std::to_string(n);
        const std::string type = config->ReadString(configCategory, section, "Type", "");
        if (type.empty()) {
            break;
        }
        std::string failure;
        try {
            add(CreateObjectByClassID(instance, classes, type), section);
            continue;
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "Unknown error";
        }
        report(n, failure);
    }
}

} // namespace ondavera
