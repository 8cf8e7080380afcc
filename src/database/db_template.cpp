/*
 * Holds a playlist template as a persistent list of slots and reads and writes the slots as XML.
 * The public getters and setters go through the locked helpers, while the XML methods touch the
 * fields directly. When slots are added or cloned from another list, the base class brings in the
 * slots first, and then TakeTextsFrom copies the name and description if that list is a template
 * as well.
 */
#include "database/db_template.h"

#include "core/text/text.h"

namespace ondavera {

namespace {

// All bits are set, so a change to one field is flagged as a change to everything; no field has a
// flag of its own.
constexpr std::uint32_t AllChanges = 0xFFFFFFFFu;

} // namespace

TDBTemplateItem::TDBTemplateItem(IInstanceData* instance)
    : TPersistentListItem(instance, TLockRank::Playlist) {}

int TDBTemplateItem::GetFolder() {
    return GetLocked(folder_);
}

void TDBTemplateItem::SetFolder(int iValue) {
    SetLocked(folder_, iValue, AllChanges);
}

bool TDBTemplateItem::GetFixed() {
    return GetLocked(fixed_);
}

void TDBTemplateItem::SetFixed(bool iValue) {
    SetLocked(fixed_, iValue, AllChanges);
}

void TDBTemplateItem::DoAssign(const Ref<IPersistentListItem>& source) {
    TPersistentListItem::DoAssign(source);
    // A source of another class gives only what the base class copies, and folder and fixed keep
    // their values.
    if (Ref<IDBTemplateItem> other = Query<IDBTemplateItem>(source)) {
        SetFolder(other->GetFolder());
        SetFixed(other->GetFixed());
    }
}

void TDBTemplateItem::DoLoadFromXML(const Ref<IXMLNode>& node) {
    // Reset first, because a missing element means the default: DoSaveAsXML writes no "Fixed" for
    // a slot that is not fixed.
    folder_ = 0;
    fixed_ = false;
    for (Ref<IXMLNode> child = node->GetFirstChild(); child; child = child->GetNextSibling()) {
        const std::string name = child->GetNodeName();
        if (name == "Folder") {
            std::int32_t folder = 0;
            // Text that is not a number gives folder 0, the unsorted items.
            folder_ = TryStrToInt(child->GetText(), folder) ? folder : 0;
        } else if (name == "Fixed") {
            // Only the exact text "on" counts, the same text DoSaveAsXML writes.
            fixed_ = child->GetText() == "on";
        }
    }
    // The fields were set without their setters, so the change is flagged here, once for the whole
    // load.
    AddChangeFlags(AllChanges);
}

Ref<IXMLElement> TDBTemplateItem::DoSaveAsXML(const Ref<IXMLDocument>& document) {
    Ref<IXMLElement> element = document->CreateElement("DBTemplateItem");
    AppendTextElement(element, "Folder", std::to_string(folder_));
    if (fixed_) {
        AppendTextElement(element, "Fixed", "on");
    }
    return element;
}

TDBTemplate::TDBTemplate(IInstanceData* instance) : TPersistentList(instance, TLockRank::Playlist) {}

int TDBTemplate::GetID() {
    return GetLocked(id_);
}

void TDBTemplate::SetID(int iValue) {
    SetLocked(id_, iValue, AllChanges);
}

std::string TDBTemplate::GetName() {
    return GetLocked(name_);
}

void TDBTemplate::SetName(const std::string& iValue) {
    SetLocked(name_, iValue, AllChanges);
}

std::string TDBTemplate::GetDescription() {
    return GetLocked(description_);
}

void TDBTemplate::SetDescription(const std::string& iValue) {
    SetLocked(description_, iValue, AllChanges);
}

Ref<IDBTemplateItem> TDBTemplate::GetItem(int iIndex) {
    return Query<IDBTemplateItem>(GetListItem(iIndex));
}

Ref<IDBTemplateItem> TDBTemplate::AddSlot(int folder, bool fixed) {
    Ref<TDBTemplateItem> slot = MakeRef<TDBTemplateItem>(Instance());
    // The slot gets its values before it joins the list, so the list never holds it half filled.
    slot->SetFolder(folder);
    slot->SetFixed(fixed);
    Add(Ref<IInterface>(slot));
    return slot;
}

std::string TDBTemplate::GetItemClassID(const Ref<IXMLElement>&) {
    return TDBTemplateItem::GetClassID();
}

Ref<IPersistentListItem> TDBTemplate::CreateItem(const TFactoryClassList&, const std::string&) {
    return MakeRef<TDBTemplateItem>(Instance());
}

void TDBTemplate::TakeTextsFrom(const Ref<IInterface>& list) {
    // A plain list has no texts to give, and a template copied into itself would only write its
    // own back. Both cases leave name and description alone.
    if (Ref<IDBTemplate> other = Query<IDBTemplate>(list);
        other && other.get() != static_cast<IDBTemplate*>(this)) {
        SetName(other->GetName());
        SetDescription(other->GetDescription());
    }
}

void TDBTemplate::AddItemsFrom(const Ref<IBaseList>& list, const std::vector<Ref<IInterface>>& items) {
    TPersistentList::AddItemsFrom(list, items);
    TakeTextsFrom(list);
}

void TDBTemplate::AddClonesFrom(const Ref<IPersistentList>& list,
                                const std::vector<Ref<IInterface>>& clones) {
    TPersistentList::AddClonesFrom(list, clones);
    TakeTextsFrom(list);
}

} // namespace ondavera
