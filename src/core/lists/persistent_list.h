#pragma once

#include "core/lists/base_list.h"
#include "core/lists/factory.h"
#include "core/lists/xml.h"

#include <string>

namespace ondavera {

// An item that saves itself as one XML element carrying its class identifier.
class IPersistentListItem : public virtual IUpdateObject {
public:
    // Copies every property of another item of the same kind.
    virtual void Assign(const Ref<IPersistentListItem>& iItem) = 0;
    // An independent copy of the same class.
    virtual Ref<IPersistentListItem> Clone() = 0;
    virtual void LoadFromXML(const Ref<IXMLNode>& iXML) = 0;
    // The item's element, created in `iDocument` and not attached.
    virtual Ref<IXMLNode> SaveAsXML(const Ref<IXMLDocument>& iDocument) = 0;
    virtual std::string GetXML() = 0;
};
ONDAVERA_INTERFACE(IPersistentListItem, "{6175847B-B04D-4EC4-B6EC-D4E33179141D}")

// Publishes "LISTITEM_CHANGE" when it changed, which every list holding it turns into
// "LIST_CHANGE".
class TPersistentListItem : public TUpdateObject, public virtual IPersistentListItem {
public:
    TPersistentListItem(IInstanceData* instance, TLockRank rank);

    void Assign(const Ref<IPersistentListItem>& iItem) override;
    Ref<IPersistentListItem> Clone() override;
    void LoadFromXML(const Ref<IXMLNode>& iXML) override;
    Ref<IXMLNode> SaveAsXML(const Ref<IXMLDocument>& iDocument) override;
    std::string GetXML() override;

protected:
    // Declared by every class with ONDAVERA_VIRTUAL_CONSTRUCTOR.
    virtual Ref<IInterface> CreateOfSameClass() = 0;
    // Each class copies its own fields (calling its parent's first).
    virtual void DoAssign(const Ref<IPersistentListItem>& source);
    virtual void DoLoadFromXML(const Ref<IXMLNode>& node) = 0;
    // Creates the item's element in `document` without attaching it; classes start from
    // CreateItemElement.
    virtual Ref<IXMLElement> DoSaveAsXML(const Ref<IXMLDocument>& document) = 0;
    // The element `nodeName` with the attribute "Class" set to the class identifier.
    Ref<IXMLElement> CreateItemElement(const Ref<IXMLDocument>& document, const std::string& nodeName);

    void NotifyChanges() override;
};

class IPersistentList : public virtual IBaseList {
public:
    virtual Ref<IPersistentListItem> GetPersistentListItem(int iIndex) = 0;
    // Empties the list and adds clones of the items of `iValue`, in one update.
    virtual void Copy(const Ref<IPersistentList>& iValue) = 0;
    virtual Ref<IPersistentList> Clone() = 0;
    // Replaces the items by those of the element's children, created by their "Class".
    virtual void LoadFromXML(const Ref<IXMLNode>& iXML) = 0;
    virtual Ref<IXMLNode> SaveAsXML(const Ref<IXMLDocument>& iDocument) = 0;
    virtual Ref<IXMLNode> SaveAsXMLRenamed(const Ref<IXMLDocument>& iDocument,
                                           const std::string& iNodeName) = 0;
    // The first item with that object identifier; empty when there is none.
    virtual Ref<IPersistentListItem> FindByID(TObjectID iID) = 0;
    virtual void LoadFromFile(const std::string& iFilename) = 0;
    virtual void SaveToFile(const std::string& iFilename) = 0;
    virtual std::string GetXML() = 0;
    virtual std::string GetXMLNodeName() = 0;
    virtual TGUID GetGUID() = 0;
};
ONDAVERA_INTERFACE(IPersistentList, "{A84FE685-6D72-4429-948C-CDB6691CFC15}")

class TPersistentList : public TBaseList, public virtual IPersistentList {
public:
    TPersistentList(IInstanceData* instance, TLockRank rank);
    ~TPersistentList() override;

    Ref<IPersistentListItem> GetPersistentListItem(int iIndex) override;
    void Copy(const Ref<IPersistentList>& iValue) override;
    Ref<IPersistentList> Clone() override;
    void LoadFromXML(const Ref<IXMLNode>& iXML) override;
    Ref<IXMLNode> SaveAsXML(const Ref<IXMLDocument>& iDocument) override;
    Ref<IXMLNode> SaveAsXMLRenamed(const Ref<IXMLDocument>& iDocument, const std::string& iNodeName) override;
    Ref<IPersistentListItem> FindByID(TObjectID iID) override;
    void LoadFromFile(const std::string& iFilename) override;
    void SaveToFile(const std::string& iFilename) override;
    std::string GetXML() override;
    std::string GetXMLNodeName() override { return GetListNodeName(); }
    TGUID GetGUID() override { return GetListGUID(); }
    // LoadFromXML of the file's document element, item by item while the file is parsed, so
    // that the file's whole tree is never in memory: for lists whose LoadFromXML reads
    // nothing but the items.
    void LoadItemsFromFile(const std::string& iFilename);

protected:
    // Every list class declares its virtual constructor.
    Ref<IInterface> CreateOfSameClass() override = 0;
    // The element name of the list.
    virtual std::string GetListNodeName() = 0;
    // The identifier of the list's own interface.
    virtual TGUID GetListGUID() = 0;
    // The factory category of the item classes.
    virtual TGUID GetItemGUID() = 0;
    // The element's "Class" attribute.
    virtual std::string GetItemClassID(const Ref<IXMLElement>& element);
    // CreateObjectByClassID on the list's instance.
    virtual Ref<IPersistentListItem> CreateItem(const TFactoryClassList& classes, const std::string& classID);
    // Adds `clones`, in order: clones of the items of `list`, made before this list was
    // locked, so that two lists copied into each other from two threads cannot deadlock.
    virtual void AddClonesFrom(const Ref<IPersistentList>& list, const std::vector<Ref<IInterface>>& clones);
    // Replaces the items by those of `list`, in one update; `list` is left empty. Files load
    // into a fresh list that is taken over this way only once the whole file has loaded.
    void TakeItemsFrom(const Ref<IPersistentList>& list);

    // The instance's factory; EOndavera when the instance has none.
    IFactory& Factory();

private:
    // Creates and loads the item of `child`, an element of `parent`, and adds it.
    void LoadItem(const TFactoryClassList& classes, const Ref<IXMLNode>& parent, const Ref<IXMLNode>& child);
};

// Parses `xmlText`, creates the class its document element names among the factory's
// classes of `category` and lets it load from that element.
Ref<IPersistentListItem> CreatePersistentListItemFromXML(IInstanceData* instance, const TGUID& category,
                                                         const std::string& xmlText);

} // namespace ondavera
