/*
 * Stores, loads and runs the actions that send one command to a remote found by its ID. A class
 * that adds a field extends the same three steps, calling its base first: DoAssign copies the
 * field from a source that offers the matching interface, DoLoadFromXML reads it from the node's
 * children, and DoSaveAsXML appends it to the element the base made. The DoExecute methods read
 * the fields through the locking getters and pass them to the remote that Remote() looks up on
 * each run.
 */
#include "remote/sas_actions.h"

#include "core/lists/factory.h"
#include "core/lists/xml.h"
#include "core/services/remote_intf.h"
#include "core/text/range_errors.h"
#include "core/text/text.h"
#include "core/text/utils.h"
#include "remote/sas_remote.h"

namespace ondavera {

namespace {

// Every bit set. The setters here all pass this one value, so it does not tell which property
// changed.
constexpr std::uint32_t kAllChanged = 0xFFFFFFFFu;

// The last element of that name (compared exactly) in document order, read as a decimal with
// `fallback` for bad text; a number outside [low, high] fails the load.
std::int32_t ReadNumber(const Ref<IXMLNode>& node, const std::string& name, std::int32_t missing,
                        std::int32_t fallback, std::int32_t low, std::int32_t high) {
    // Stays as it is only when no child has the name; an element with bad text gives `fallback`
    // instead.
    std::int32_t value = missing;
    for (Ref<IXMLNode> child = node->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (child->GetNodeName() == name) {
            value = SafeStrToInt(child->GetText(), fallback);
        }
    }
    // Checked once, after the loop, so only the last element counts: with a range of 0 to 255, 300
    // followed by 5 loads as 5, while 5 followed by 300 raises.
    if (value < low || value > high) {
        throw ERangeError();
    }
    return value;
}

} // namespace

// ---- base

TBaseSASAction::TBaseSASAction(IInstanceData* instance) : TBaseAction(instance) {}

int TBaseSASAction::GetRemoteID() {
    return GetLockedInteger(remoteID_);
}

void TBaseSASAction::SetRemoteID(int iValue) {
    SetLockedInteger(remoteID_, iValue, kAllChanged);
}

void TBaseSASAction::DoAssign(const Ref<IPersistentListItem>& source) {
    TBaseAction::DoAssign(source);
    // A source without this interface leaves the ID as it was; only what the base class copies is
    // taken over.
    if (Ref<ISASAction> action = Query<ISASAction>(source)) {
        remoteID_ = action->GetRemoteID();
    }
}

void TBaseSASAction::DoLoadFromXML(const Ref<IXMLNode>& node) {
    TBaseAction::DoLoadFromXML(node);
    // The range is the whole of the type, so no ID that was read can fail the load.
    remoteID_ = ReadNumber(node, "RemoteID", 0, 0, INT32_MIN, INT32_MAX);
}

Ref<IXMLElement> TBaseSASAction::DoSaveAsXML(const Ref<IXMLDocument>& document) {
    Ref<IXMLElement> element = TBaseAction::DoSaveAsXML(document);
    // An ID of 0 needs no element, as a missing one loads as 0.
    if (remoteID_ > 0) {
        AppendTextElement(element, "RemoteID", IntToStr(remoteID_));
    }
    return element;
}

// Looks the remote up afresh at each call and keeps no reference between runs, so a changed ID
// takes effect at the next run. Without an instance or a controller it raises EListError.
Ref<ISASRemote> TBaseSASAction::Remote() {
    Ref<IRemoteController> controller = Instance() ? Instance()->GetRemoteController() : nullptr;
    if (!controller) {
        throw EListError("No such item");
    }
    return Query<ISASRemote>(controller->FindItemByGUID(InterfaceTraits<ISASRemote>::iid, GetRemoteID()));
}

// ---- source

TBaseSASSourceAction::TBaseSASSourceAction(IInstanceData* instance) : TBaseSASAction(instance) {}

std::string TBaseSASSourceAction::GetSourceName() {
    return GetLockedString(sourceName_);
}

void TBaseSASSourceAction::SetSourceName(const std::string& iValue) {
    SetLockedString(sourceName_, iValue, kAllChanged);
}

void TBaseSASSourceAction::DoAssign(const Ref<IPersistentListItem>& source) {
    TBaseSASAction::DoAssign(source);
    if (Ref<ISASSourceAction> action = Query<ISASSourceAction>(source)) {
        sourceName_ = action->GetSourceName();
    }
}

void TBaseSASSourceAction::DoLoadFromXML(const Ref<IXMLNode>& node) {
    TBaseSASAction::DoLoadFromXML(node);
    // Cleared first, so that a node without the element does not keep the name held before the
    // load. With several such elements the last one wins, as in ReadNumber.
    sourceName_.clear();
    for (Ref<IXMLNode> child = node->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (child->GetNodeName() == "SourceName") {
            sourceName_ = child->GetText();
        }
    }
}

Ref<IXMLElement> TBaseSASSourceAction::DoSaveAsXML(const Ref<IXMLDocument>& document) {
    Ref<IXMLElement> element = TBaseSASAction::DoSaveAsXML(document);
    AppendTextElement(element, "SourceName", sourceName_);
    return element;
}

// ---- level

TBaseSASSourceLevelAction::TBaseSASSourceLevelAction(IInstanceData* instance)
    : TBaseSASSourceAction(instance) {}

std::int8_t TBaseSASSourceLevelAction::GetLevel() {
    return GetLockedShortInt(level_);
}

void TBaseSASSourceLevelAction::SetLevel(std::int8_t iValue) {
    SetLockedShortInt(level_, iValue, kAllChanged);
}

void TBaseSASSourceLevelAction::DoAssign(const Ref<IPersistentListItem>& source) {
    TBaseSASSourceAction::DoAssign(source);
    if (Ref<ISASSourceLevelAction> action = Query<ISASSourceLevelAction>(source)) {
        level_ = action->GetLevel();
    }
}

void TBaseSASSourceLevelAction::DoLoadFromXML(const Ref<IXMLNode>& node) {
    TBaseSASSourceAction::DoLoadFromXML(node);
    // The range is checked on the full integer before the cast: 200 raises here, where the cast
    // alone would turn it into -56.
    level_ = static_cast<std::int8_t>(ReadNumber(node, "Level", 0, 0, -128, 127));
}

Ref<IXMLElement> TBaseSASSourceLevelAction::DoSaveAsXML(const Ref<IXMLDocument>& document) {
    Ref<IXMLElement> element = TBaseSASSourceAction::DoSaveAsXML(document);
    // Written even when 0, unlike the fade time and the remote ID.
    AppendTextElement(element, "Level", IntToStr(level_));
    return element;
}

// ---- fader level

TSASSetFaderLevelAction::TSASSetFaderLevelAction(IInstanceData* instance)
    : TBaseSASSourceLevelAction(instance) {}

std::uint16_t TSASSetFaderLevelAction::GetFadeTime() {
    return GetLockedWord(fadeTime_);
}

void TSASSetFaderLevelAction::SetFadeTime(std::uint16_t iValue) {
    SetLockedWord(fadeTime_, iValue, kAllChanged);
}

void TSASSetFaderLevelAction::DoAssign(const Ref<IPersistentListItem>& source) {
    TBaseSASSourceLevelAction::DoAssign(source);
    if (Ref<ISASSetFaderLevelAction> action = Query<ISASSetFaderLevelAction>(source)) {
        fadeTime_ = action->GetFadeTime();
    }
}

void TSASSetFaderLevelAction::DoLoadFromXML(const Ref<IXMLNode>& node) {
    TBaseSASSourceLevelAction::DoLoadFromXML(node);
    // A missing element and bad text both give 0, which is why DoSaveAsXML can leave a zero fade
    // time out.
    fadeTime_ = static_cast<std::uint16_t>(ReadNumber(node, "FadeTime", 0, 0, 0, 65535));
}

Ref<IXMLElement> TSASSetFaderLevelAction::DoSaveAsXML(const Ref<IXMLDocument>& document) {
    Ref<IXMLElement> element = TBaseSASSourceLevelAction::DoSaveAsXML(document);
    if (fadeTime_ != 0) {
        AppendTextElement(element, "FadeTime", IntToStr(fadeTime_));
    }
    return element;
}

void TSASSetFaderLevelAction::DoExecute(int, int) {
    // The remote takes the fade time in units of 40 of the stored value, and the division drops
    // the remainder: 1000 becomes 25, 79 becomes 1, and anything below 40 becomes 0. The largest
    // stored value, 65535, gives 1638, so the cast back to 16 bits loses nothing.
    Remote()->SetFaderLevel(GetSourceName(), GetLevel(), static_cast<std::uint16_t>(GetFadeTime() / 40));
}

void TSASSetFaderInputGainAction::DoExecute(int, int) {
    Remote()->SetFaderInputGain(GetSourceName(), GetLevel());
}

void TSASSetPFLOnAction::DoExecute(int, int) {
    Remote()->SetPrelisten1On(GetSourceName());
}

void TSASSetPFLOffAction::DoExecute(int, int) {
    Remote()->SetPrelisten1Off(GetSourceName());
}

void TSASSetFaderStartOnAction::DoExecute(int, int) {
    // Starting on and off share one call of the remote and differ in the last argument alone, 1
    // here and 0 in the off action; the prelisten actions use two separate calls instead.
    Remote()->SetFaderStart(GetSourceName(), 1);
}

void TSASSetFaderStartOffAction::DoExecute(int, int) {
    Remote()->SetFaderStart(GetSourceName(), 0);
}

// ---- GPI

TBaseSASSetGPIAction::TBaseSASSetGPIAction(IInstanceData* instance) : TBaseSASAction(instance) {}

std::uint8_t TBaseSASSetGPIAction::GetNumber() {
    return GetLockedByte(number_);
}

void TBaseSASSetGPIAction::SetNumber(std::uint8_t iValue) {
    SetLockedByte(number_, iValue, kAllChanged);
}

void TBaseSASSetGPIAction::DoAssign(const Ref<IPersistentListItem>& source) {
    TBaseSASAction::DoAssign(source);
    if (Ref<ISASSetGPIAction> action = Query<ISASSetGPIAction>(source)) {
        number_ = action->GetNumber();
    }
}

void TBaseSASSetGPIAction::DoLoadFromXML(const Ref<IXMLNode>& node) {
    TBaseSASAction::DoLoadFromXML(node);
    // Unlike the other numbers, this one defaults to 1, both for a missing element and for bad
    // text. A stored 0 is still accepted and kept.
    number_ = static_cast<std::uint8_t>(ReadNumber(node, "Number", 1, 1, 0, 255));
}

Ref<IXMLElement> TBaseSASSetGPIAction::DoSaveAsXML(const Ref<IXMLDocument>& document) {
    Ref<IXMLElement> element = TBaseSASAction::DoSaveAsXML(document);
    // Always written: if 0 were left out, it would come back as 1.
    AppendTextElement(element, "Number", IntToStr(number_));
    return element;
}

void TSASSetGPIOnAction::DoExecute(int, int) {
    Remote()->SetGPI(GetNumber(), 1);
}

void TSASSetGPIOffAction::DoExecute(int, int) {
    Remote()->SetGPI(GetNumber(), 0);
}

namespace {
// The factory gets a class made from the type alone, so one template serves all the actions.
template <class T> void RegisterAction(IFactory& factory) {
    factory.RegisterClass(FactoryCategory::IAction, TInstanceObject::GetFactoryClass<T>());
}
} // namespace

// Registers the classes that carry a DoExecute here, not the bases they share. A new action needs
// its own line, or the factory will not know it from this call.
void RegisterSASActions(IFactory& factory) {
    RegisterAction<TSASSetFaderLevelAction>(factory);
    RegisterAction<TSASSetFaderInputGainAction>(factory);
    RegisterAction<TSASSetPFLOnAction>(factory);
    RegisterAction<TSASSetPFLOffAction>(factory);
    RegisterAction<TSASSetFaderStartOnAction>(factory);
    RegisterAction<TSASSetFaderStartOffAction>(factory);
    RegisterAction<TSASSetGPIOnAction>(factory);
    RegisterAction<TSASSetGPIOffAction>(factory);
}

} // namespace ondavera
