/*
 * Keeps lists of items that load from and save to XML, where an element's "Class" attribute
 * chooses the class to create. Loading takes each child element through the factory's class list
 * to a new item, lets the item read the element and then adds it. Saving runs the other way: the
 * list's element collects the element each item makes of itself. Changes happen inside an update
 * scope and saving inside a read scope. Copying from another list and loading through a fresh one
 * do their cloning or parsing before the target list is cleared.
 */
#include "core/lists/persistent_list.h"

#include "core/object/exceptions.h"
#include "core/text/format.h"
#include "core/platform/translate.h"

namespace ondavera {

namespace {

// A null instance and an instance without a factory raise the same error, so callers can use the
// returned reference without a check.
IFactory& FactoryOf(IInstanceData* instance) {
    Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr;
    if (!factory) {
        throw EOndavera("No factory");
    }
    // The factory is owned by the instance, not by references.
    return *factory;
}

Ref<IPersistentListItem> CreateItemOfClass(IInstanceData* instance, const TFactoryClassList& classes,
                                           const std::string& classID) {
    Ref<IPersistentListItem> item =
        Query<IPersistentListItem>(CreateObjectByClassID(instance, classes, classID));
    // An object that was created but does not offer the item interface is reported in the same way
    // as an unknown class.
    if (!item) {
        throw EOndavera(Format("Unknown class: %s", classID));
    }
    return item;
}

} // namespace

// ----- items ---------------------------------------------------------------------------

TPersistentListItem::TPersistentListItem(IInstanceData* instance, TLockRank rank)
    : TUpdateObject(instance, rank) {}

void TPersistentListItem::Assign(const Ref<IPersistentListItem>& iItem) {
    UpdateScope update(*this);
    // The source is held for writing while it is read.
    UpdateScope source(*iItem);
    DoAssign(iItem);
    // DoAssign does not report which fields it changed, so every flag is set. NotifyChanges then
    // sees a nonzero value even when the copied values equal the old ones.
    AddChangeFlags(0xFFFFFFFFu);
    // The source is let go first, so that it is not held while this item's own update ends.
    source.End();
    update.End();
}

// CreateOfSameClass supplies the concrete class and Assign fills it through DoAssign. A class that
// adds fields must therefore copy them in DoAssign, or its clones lack them.
Ref<IPersistentListItem> TPersistentListItem::Clone() {
    Ref<IPersistentListItem> copy = Query<IPersistentListItem>(CreateOfSameClass());
    copy->Assign(Ref<IPersistentListItem>(this));
    return copy;
}

void TPersistentListItem::LoadFromXML(const Ref<IXMLNode>& iXML) {
    UpdateScope update(*this);
    DoLoadFromXML(iXML);
    // Reached only when DoLoadFromXML returns; an exception skips both the flags and the explicit
    // end of the update.
    AddChangeFlags(0xFFFFFFFFu);
    update.End();
}

Ref<IXMLNode> TPersistentListItem::SaveAsXML(const Ref<IXMLDocument>& iDocument) {
    ReadScope scope(*this);
    return DoSaveAsXML(iDocument);
}

// An item without an instance or a factory can still give its text: it falls back to a standalone
// document where FactoryOf would raise.
std::string TPersistentListItem::GetXML() {
    Ref<IFactory> factory = Instance() ? Instance()->GetFactory() : nullptr;
    Ref<IXMLDocument> document = factory ? factory->CreateXMLDocument() : CreateXMLDoc();
    return SaveAsXML(document)->GetXML();
}

void TPersistentListItem::DoAssign(const Ref<IPersistentListItem>&) {}

Ref<IXMLElement> TPersistentListItem::CreateItemElement(const Ref<IXMLDocument>& document,
                                                        const std::string& nodeName) {
    Ref<IXMLElement> element = document->CreateElement(nodeName);
    element->SetAttribute("Class", ObjectClassID());
    return element;
}

void TPersistentListItem::NotifyChanges() {
    // An update that set no flags publishes nothing.
    if (ChangeFlags() != 0) {
        Notify("LISTITEM_CHANGE");
    }
}

// ----- lists ---------------------------------------------------------------------------

TPersistentList::TPersistentList(IInstanceData* instance, TLockRank rank) : TBaseList(instance, rank) {}

TPersistentList::~TPersistentList() {
    SetDestroying();
}

IFactory& TPersistentList::Factory() {
    return FactoryOf(Instance());
}

Ref<IPersistentListItem> TPersistentList::GetPersistentListItem(int iIndex) {
    return Query<IPersistentListItem>(GetListItem(iIndex));
}

void TPersistentList::Copy(const Ref<IPersistentList>& iValue) {
    // A copy of itself is itself; clearing first would lose the items.
    if (SameObject(iValue, static_cast<IPersistentList*>(this))) {
        return;
    }
    // Cloned before this list is locked, and outside the source's lock too: an item held by
    // two lists has the lock of one of them, so cloning under either list's lock could take
    // the two in opposite orders.
    std::vector<Ref<IInterface>> clones;
    // Items that are not persistent are left out, and the clones keep the source's order. If a
    // Clone throws here, this list has not been touched yet.
    for (const Ref<IInterface>& item : ItemsOf(iValue)) {
        if (Ref<IPersistentListItem> p = Query<IPersistentListItem>(item)) {
            clones.push_back(Ref<IInterface>(p->Clone()));
        }
    }
    UpdateScope update(*this);
    Clear();
    AddClonesFrom(iValue, clones);
    update.End();
}

// The items arrive through the virtual Copy, so an override of Copy or AddClonesFrom shapes clones
// as well.
Ref<IPersistentList> TPersistentList::Clone() {
    Ref<IPersistentList> copy = Query<IPersistentList>(CreateEmpty());
    copy->Copy(Ref<IPersistentList>(this));
    return copy;
}

// Runs inside Copy's update, after Clear. This version ignores the source list; an override that
// reads it does so while this list is locked.
void TPersistentList::AddClonesFrom(const Ref<IPersistentList>&, const std::vector<Ref<IInterface>>& clones) {
    for (const Ref<IInterface>& clone : clones) {
        Add(clone);
    }
}

// LoadItem passes the result on to CreateItem, so an override can let a list accept elements that
// name their class in another way.
std::string TPersistentList::GetItemClassID(const Ref<IXMLElement>& element) {
    return element->GetAttribute("Class");
}

Ref<IPersistentListItem> TPersistentList::CreateItem(const TFactoryClassList& classes,
                                                     const std::string& classID) {
    return CreateItemOfClass(Instance(), classes, classID);
}

void TPersistentList::LoadItem(const TFactoryClassList& classes, const Ref<IXMLNode>& parent,
                               const Ref<IXMLNode>& child) {
    Ref<IXMLElement> element = Query<IXMLElement>(child);
    // A child that is not an element is an error and is not skipped. The location comes from the
    // parent here.
    if (!element) {
        EXMLError error(Format("Unexpected XML node: %s", child->GetNodeName()));
        AddXMLLocation(error, parent);
        throw error;
    }
    try {
        Ref<IPersistentListItem> item = CreateItem(classes, GetItemClassID(element));
        // Loaded before it is added, so an item that fails to load never enters the list.
        item->LoadFromXML(element);
        Add(item);
    } catch (EOndavera& error) {
        AddXMLLocation(error, element);
        // Rethrows the same object, so it keeps its derived type and the location just added
        // through the reference.
        throw;
    }
}

void TPersistentList::LoadFromXML(const Ref<IXMLNode>& iXML) {
    UpdateScope update(*this);
    // Fetched once for all children, and before Clear, so that a missing factory raises while the
    // old items are still there.
    const TFactoryClassList classes = Factory().GetClasses(GetItemGUID());
    Clear();
    // A failure ends the load; the items read so far stay.
    for (Ref<IXMLNode> child = iXML->GetFirstChild(); child; child = child->GetNextSibling()) {
        LoadItem(classes, iXML, child);
    }
    update.End();
}

void TPersistentList::LoadItemsFromFile(const std::string& iFilename) {
    UpdateScope update(*this);
    const TFactoryClassList classes = Factory().GetClasses(GetItemGUID());
    Clear();
    // The children go straight into this list, without the fresh list LoadFromFile uses. After a
    // failure partway, the list holds the items read before it and not the old ones.
    ReadXMLDocumentChildren(iFilename, [&](const Ref<IXMLElement>& root, const Ref<IXMLNode>& child) {
        LoadItem(classes, Ref<IXMLNode>(root), child);
    });
    update.End();
}

Ref<IXMLNode> TPersistentList::SaveAsXML(const Ref<IXMLDocument>& iDocument) {
    return SaveAsXMLRenamed(iDocument, GetListNodeName());
}

Ref<IXMLNode> TPersistentList::SaveAsXMLRenamed(const Ref<IXMLDocument>& iDocument,
                                                const std::string& iNodeName) {
    ReadScope scope(*this);
    Ref<IXMLElement> element = iDocument->CreateElement(iNodeName);
    for (const Ref<IInterface>& item : Items()) {
        // Items that are not persistent leave no element. The item's SaveAsXML opens its own read
        // scope while the list's is still held.
        if (Ref<IPersistentListItem> p = Query<IPersistentListItem>(item)) {
            element->AppendChild(p->SaveAsXML(iDocument));
        }
    }
    return element;
}

// A linear search in list order: when two items share an identifier, the one with the lower index
// is returned.
Ref<IPersistentListItem> TPersistentList::FindByID(TObjectID iID) {
    ReadScope scope(*this);
    for (const Ref<IInterface>& item : Items()) {
        Ref<IPersistentListItem> p = Query<IPersistentListItem>(item);
        if (p && p->GetObjectID() == iID) {
            return p;
        }
    }
    return nullptr;
}

void TPersistentList::LoadFromFile(const std::string& iFilename) {
    // A file that fails to parse or to load leaves the list as it was: a half-read list
    // would replace the whole one at the next save.
    Ref<IXMLDocument> document = LoadXMLDocument(iFilename);
    // An empty list of this list's kind does the loading. TakeItemsFrom then moves the items
    // alone, not other state the fresh list may have read.
    Ref<IPersistentList> fresh = Query<IPersistentList>(CreateEmpty());
    fresh->LoadFromXML(document->GetDocumentElement());
    TakeItemsFrom(fresh);
}

void TPersistentList::TakeItemsFrom(const Ref<IPersistentList>& list) {
    // The items leave `list` before this list is locked: no two list locks are held together,
    // and the lock an item shares is that of the list it ends up in.
    const std::vector<Ref<IInterface>> items = ItemsOf(list);
    UpdateScope source(*list);
    // From the back, where each removal moves nothing.
    for (int i = list->GetCount() - 1; i >= 0; --i) {
        // With three items the calls are Delete(2), Delete(1) and Delete(0). The references in
        // `items` keep the objects alive between the two lists.
        list->Delete(i);
    }
    source.End();
    UpdateScope update(*this);
    Clear();
    for (const Ref<IInterface>& item : items) {
        Add(item);
    }
    update.End();
}

void TPersistentList::SaveToFile(const std::string& iFilename) {
    // Needs a factory and raises without one, whereas GetXML below builds its document directly.
    Ref<IXMLDocument> document = Factory().CreateXMLDocument();
    document->SetDocumentElement(Query<IXMLElement>(SaveAsXML(document)));
    // Written after the read lock is given back.
    document->Save(iFilename, TOutputFormat::ofIndent);
}

std::string TPersistentList::GetXML() {
    Ref<IXMLDocument> document = CreateXMLDoc();
    return SaveAsXML(document)->GetXML();
}

Ref<IPersistentListItem> CreatePersistentListItemFromXML(IInstanceData* instance, const TGUID& category,
                                                         const std::string& xmlText) {
    Ref<IXMLDocument> document = ParseXMLDocument(xmlText);
    Ref<IXMLElement> root = document->GetDocumentElement();
    // Checked before the root's attribute is read and before the factory is asked for its classes.
    if (!root) {
        throw EXMLError(Translate("Not a valid XML file."));
    }
    const TFactoryClassList classes = FactoryOf(instance).GetClasses(category);
    // The attribute is read directly here; a list's GetItemClassID override has no part in it.
    Ref<IPersistentListItem> item = CreateItemOfClass(instance, classes, root->GetAttribute("Class"));
    item->LoadFromXML(root);
    return item;
}

} // namespace ondavera
