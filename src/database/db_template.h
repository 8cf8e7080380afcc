#pragma once

#include "core/lists/persistent_list.h"
#include "core/object/interface_id.h"

#include <string>

namespace ondavera {

// One slot of a playlist template: the folder an item is drawn from (0 = the station's
// unsorted items) and whether the drawn item keeps this slot's position.
class IDBTemplateItem : public virtual IInterface {
public:
    virtual int GetFolder() = 0;
    virtual void SetFolder(int iValue) = 0;
    virtual bool GetFixed() = 0;
    virtual void SetFixed(bool iValue) = 0;
};
ONDAVERA_INTERFACE(IDBTemplateItem, "{187C21EF-0364-4DBC-BED7-12AB6F52940E}")

// An hour's plan: the slots in order, with the template's row, name and description.
class IDBTemplate : public virtual IBaseList {
public:
    // 0 for a template never saved.
    virtual int GetID() = 0;
    virtual void SetID(int iValue) = 0;
    virtual std::string GetName() = 0;
    virtual void SetName(const std::string& iValue) = 0;
    virtual std::string GetDescription() = 0;
    virtual void SetDescription(const std::string& iValue) = 0;
    virtual Ref<IDBTemplateItem> GetItem(int iIndex) = 0;
};
ONDAVERA_INTERFACE(IDBTemplate, "{B97B4DA1-FC7E-4408-B02E-88FACDBC4B23}")

class TDBTemplateItem final : public TPersistentListItem, public virtual IDBTemplateItem {
public:
    explicit TDBTemplateItem(IInstanceData* instance);
    ONDAVERA_CLASS_ID("DBTemplateItem")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TDBTemplateItem)

    int GetFolder() override;
    void SetFolder(int iValue) override;
    bool GetFixed() override;
    void SetFixed(bool iValue) override;

protected:
    void DoAssign(const Ref<IPersistentListItem>& source) override;
    void DoLoadFromXML(const Ref<IXMLNode>& node) override;
    Ref<IXMLElement> DoSaveAsXML(const Ref<IXMLDocument>& document) override;

private:
    int folder_ = 0;
    bool fixed_ = false;
};

class TDBTemplate final : public TPersistentList, public virtual IDBTemplate {
public:
    explicit TDBTemplate(IInstanceData* instance);
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TDBTemplate)

    int GetID() override;
    void SetID(int iValue) override;
    std::string GetName() override;
    void SetName(const std::string& iValue) override;
    std::string GetDescription() override;
    void SetDescription(const std::string& iValue) override;
    Ref<IDBTemplateItem> GetItem(int iIndex) override;

    // Adds a slot at the end.
    Ref<IDBTemplateItem> AddSlot(int folder, bool fixed);

protected:
    std::string GetListNodeName() override { return "DBTemplate"; }
    TGUID GetListGUID() override { return InterfaceTraits<IDBTemplate>::iid; }
    TGUID GetItemGUID() override { return InterfaceTraits<IDBTemplateItem>::iid; }
    // Every element is a slot, whatever class it names.
    std::string GetItemClassID(const Ref<IXMLElement>& element) override;
    Ref<IPersistentListItem> CreateItem(const TFactoryClassList& classes,
                                        const std::string& classID) override;
    // Copies take the other template's name and description with its slots, not its ID.
    void AddItemsFrom(const Ref<IBaseList>& list, const std::vector<Ref<IInterface>>& items) override;
    void AddClonesFrom(const Ref<IPersistentList>& list, const std::vector<Ref<IInterface>>& clones) override;

private:
    void TakeTextsFrom(const Ref<IInterface>& list);

    int id_ = 0;
    std::string name_;
    std::string description_;
};

} // namespace ondavera
