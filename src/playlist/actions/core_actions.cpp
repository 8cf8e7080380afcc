/*
 * Carries out the built-in playlist actions: sending serial data, running commands, playing or
 * inserting files and streams, loading playlists from files or databases, switching automation and
 * running nested action lists. Settings arrive through setters, assignment or XML, and each level
 * of a class chain handles its own fields after calling its base. At execution an action reads its
 * settings through the locked getters, adds its own time offset to the caller's where time
 * matters, builds an item or playlist, and hands it to the playback control of the given playlist.
 * Failures leave as exceptions. Where playback has to follow, the playing state is read before the
 * list changes.
 */
#include "playlist/actions/core_actions.h"

#include "core/instance/database_list.h"
#include "core/instance/instance_routines.h"
#include "core/lists/factory.h"
#include "core/lists/strings.h"
#include "core/lists/xml.h"
#include "core/object/exceptions.h"
#include "core/object/message.h"
#include "core/platform/translate.h"
#include "core/services/remote_intf.h"
#include "core/services/serial_port_intf.h"
#include "core/text/format.h"
#include "core/text/text.h"
#include "playlist/actions/action_list.h"
#include "playlist/items/dummy_item.h"
#include "playlist/items/network_file_item.h"
#include "playlist/items/playlist_item.h"
#include "playlist/items/stream_item.h"
#include "playlist/playlists/playback_control_intf.h"

#include <functional>

namespace ondavera {

namespace {

// Puts the items of a list built for this action into a playback control. The control takes
// clones: items shared with the temporary list would take the control's lock while that list,
// still settling its own changes on the dispatcher, reads them under its lock.
void LoadInto(const Ref<IPlaybackControl>& control, const Ref<IPlaylist>& list) {
    control->Copy(Query<IPersistentList>(list));
}


// Has all 32 bits set. The setters in this code pass it with their new value, so none of them
// singles out which field changed.
constexpr std::uint32_t kAllChanged = 0xFFFFFFFFu;

// Takes both cases, so 'b' and 'B' both give 11. The result -1 lies outside 0 to 15, which lets
// the caller test for a bad character with a plain comparison to zero.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Runs `deed` inside one update of the playback control, so its changes publish as one.
template <class F> void InUpdate(const Ref<IPlaybackControl>& control, F deed) {
    // Stands outside the try block: if the update never began, there is none to end.
    control->BeginUpdate();
    try {
        deed();
    } catch (...) {
        // The update must be closed on failure too, or the control would stay in its update. The
        // exception then goes on to the caller, so the action still counts as failed.
        control->EndUpdate();
        throw;
    }
    control->EndUpdate();
}

// The caller passes the state it read before changing the list. Asking the control here instead
// would judge by whatever the change had led to, not by the situation the action found.
void NextOrPlay(const Ref<IPlaybackControl>& control, bool wasPlaying) {
    if (wasPlaying) {
        control->AutomationNext();
    } else {
        control->AutomationPlay();
    }
}

} // namespace

// Knows three forms. Text without a leading '$' is sent as it stands. A doubled '$' escapes one,
// so "$$5" gives the two characters "$5". Otherwise the characters after '$' are read as pairs of
// hex digits, so "$0D0A" gives the bytes 13 and 10. Empty data, and a '$' on its own, give an
// empty string.
std::string ComPortBytes(const std::string& data) {
    if (data.empty() || data[0] != '$') {
        return data;
    }
    const std::string rest = data.substr(1);
    if (!rest.empty() && rest[0] == '$') {
        return rest;
    }
    std::string bytes;
    for (std::size_t i = 0; i + 1 < rest.size(); i += 2) {
        const int high = HexDigit(rest[i]);
        const int low = HexDigit(rest[i + 1]);
        // One bad digit rejects the whole string, so no partly converted data is returned. The
        // message quotes the pair at fault: "$41G0" reports '$G0'.
        if (high < 0 || low < 0) {
            throw EConvertError(Format("'$%s' is not a valid integer value", rest.substr(i, 2)));
        }
        // The first digit of a pair is the high one: "41" gives 4 * 16 + 1 = 65, the letter A.
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

// Cuts a time down to the start of its hour: 14:37:20 becomes 14:00:00 on the same day.
// FetchPlaylist uses the result both as the key for the database and as the fixed start time.
TDateTime HourSlot(TDateTime time) {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    DecodeDate(time, year, month, day);
    DecodeTime(time, hour, minute, second, millisecond);
    // A TDateTime counts days, with the time of day as the fraction, so the day and the hour can
    // simply be added. 14:00 contributes 14 / 24, about 0.5833.
    return TDateTime(EncodeDate(year, month, day).Value + EncodeTime(hour, 0, 0, 0).Value);
}

// The enum value is the index, so the order of the names must follow the enum, and a new option
// needs an entry here and in the texts below. These names are also what is written to and matched
// in XML; changing one would make options saved under the old name be ignored on loading.
std::string PlaylistActionOptionToStr(TPlaylistActionOption value) {
    static const char* const names[] = {"NextPlaylist", "FixedTime", "SoftFixedTime", "FixedTimeDummy",
                                        "ErrorIfEmpty"};
    return names[value];
}

// Gives the translated wording for display, with the same index rule as the names above. It must
// not be used for storage, since its result depends on the language.
std::string PlaylistActionOptionToText(TPlaylistActionOption value) {
    static const char* const texts[] = {"Load the playlist for the next hour (instead of the current hour)",
                                        "Set fixed time on first element", "Use soft fixed time",
                                        "Use an extra Dummy element for fixed time",
                                        "Report an error if the playlist is empty"};
    return Translate(texts[value]);
}

// ---- string actions

TBaseStringAction::TBaseStringAction(IInstanceData* instance) : TBaseAction(instance) {}

std::string TBaseStringAction::GetData() {
    return GetLockedString(data_);
}

void TBaseStringAction::SetData(const std::string& iValue) {
    SetLockedString(data_, iValue, kAllChanged);
}

std::string TBaseStringAction::GetDataCaption() {
    return Translate("Data");
}

std::string TBaseStringAction::DataElementName() {
    return "Data";
}

// The source is read through its interface, so an action of another class can be the source as
// long as it offers IStringAction. One that does not leaves the data as it was.
void TBaseStringAction::DoAssign(const Ref<IPersistentListItem>& source) {
    TBaseAction::DoAssign(source);
    if (Ref<IStringAction> action = Query<IStringAction>(source)) {
        data_ = action->GetData();
    }
}

// Clears the data first, so a node without the element ends up with empty data and not with a
// leftover. The element name comes from a virtual method, which lets one loader serve "Data",
// "Command" and "Filename". If the element occurs more than once, the last one wins.
void TBaseStringAction::DoLoadFromXML(const Ref<IXMLNode>& node) {
    TBaseAction::DoLoadFromXML(node);
    data_.clear();
    const std::string name = DataElementName();
    for (Ref<IXMLNode> child = node->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (child->GetNodeName() == name) {
            data_ = child->GetText();
        }
    }
}

Ref<IXMLElement> TBaseStringAction::DoSaveAsXML(const Ref<IXMLDocument>& document) {
    Ref<IXMLElement> element = TBaseAction::DoSaveAsXML(document);
    AppendTextElement(element, DataElementName(), data_);
    return element;
}

// Reads the field without the locked getter, for subclass code such as TComPortAction::DoSaveAsXML
// that needs the raw value while saving.
std::string TBaseStringAction::DataUnlocked() const {
    return data_;
}

// ---- serial port

TComPortAction::TComPortAction(IInstanceData* instance) : TBaseStringAction(instance) {}

std::string TComPortAction::GetPort() {
    return GetLockedString(port_);
}

void TComPortAction::SetPort(const std::string& iValue) {
    SetLockedString(port_, iValue, kAllChanged);
}

std::string TComPortAction::GetCaption() {
    return Format(Translate("%s (%s, %s)"), GetClassDescription(), GetPort(), GetData());
}

void TComPortAction::DoAssign(const Ref<IPersistentListItem>& source) {
    TBaseStringAction::DoAssign(source);
    if (Ref<IComPortAction> action = Query<IComPortAction>(source)) {
        port_ = action->GetPort();
    }
}

void TComPortAction::DoLoadFromXML(const Ref<IXMLNode>& node) {
    TBaseStringAction::DoLoadFromXML(node);
    for (Ref<IXMLNode> child = node->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (child->GetNodeName() == "Port") {
            port_ = child->GetText();
        }
    }
    // A port stored as a bare number is turned into a name: "3" becomes "COM3". A text such as
    // "COM3" does not parse as a number and stays unchanged. DoExecute compares the port with the
    // names the manager lists, so the form matters.
    std::int32_t number = 0;
    if (TryStrToInt(port_, number)) {
        port_ = Format("COM%d", number);
    }
}

Ref<IXMLElement> TComPortAction::DoSaveAsXML(const Ref<IXMLDocument>& document) {
    Ref<IXMLElement> element = TBaseStringAction::DoSaveAsXML(document);
    AppendTextElement(element, "Port", port_);
    AppendTextElement(element, "Data", DataUnlocked());
    return element;
}

// Neither the playlist nor the time offset plays a part. Empty data ends the action quietly, even
// when no serial port manager is attached.
void TComPortAction::DoExecute(int, int) {
    const std::string data = GetData();
    if (data.empty()) {
        return;
    }
    // Converted before the manager and the port are looked up, so malformed hex data fails without
    // a port being touched.
    const std::string bytes = ComPortBytes(data);
    const std::string port = GetPort();
    // A missing instance and an instance without a manager both end up as null here and share the
    // error below.
    Ref<ISerialPortManager> manager = Instance() ? Instance()->GetSerialPortManager() : nullptr;
    if (!manager) {
        throw EOndavera(Translate("No serial port manager attached to instance."));
    }
    // The port name comes from a file: only a port the manager offers is opened, never an
    // arbitrary device path.
    Ref<IStrings> ports = manager->GetPortList();
    if (!ports || ports->IndexOf(port) < 0) {
        throw EOndavera(FormatTr("Unknown serial port: %s", port));
    }
    manager->GetPort(port)->SendStr(bytes);
}

// ---- command

TExecuteCommandAction::TExecuteCommandAction(IInstanceData* instance) : TBaseStringAction(instance) {}

std::string TExecuteCommandAction::GetDataCaption() {
    return Translate("Command:");
}

// Names the XML element for the inherited load and save code, so the command is stored under
// "Command" and not "Data".
std::string TExecuteCommandAction::DataElementName() {
    return "Command";
}

std::string TExecuteCommandAction::GetCaption() {
    return Format(Translate("%s (%s)"), GetClassDescription(), GetData());
}

// The command is handed over as stored; unlike file names and URLs in the other actions, it does
// not pass through ExpandVariables, and the time offset is not used.
void TExecuteCommandAction::DoExecute(int, int) {
    Ref<IRemoteController> controller = Instance() ? Instance()->GetRemoteController() : nullptr;
    if (!controller) {
        throw EOndavera(Translate("No remote controller attached to instance."));
    }
    controller->ExecuteCommand(GetData());
}

// ---- file actions

TBaseFileAction::TBaseFileAction(IInstanceData* instance) : TBaseStringAction(instance) {}

std::string TBaseFileAction::GetDataCaption() {
    return Translate("Filename");
}

std::string TBaseFileAction::DataElementName() {
    return "Filename";
}

// Only the caption is translated; the pattern is added afterwards so that no translation can alter
// it. The subclasses below fall back on this filter when they have no instance to ask.
std::string TBaseFileAction::GetFileFilter() {
    return Translate("All files") + "|*.*";
}

std::string TBaseFileAction::GetCaption() {
    return Format(Translate("%s (%s)"), TBaseAction::GetCaption(), GetData());
}

TFileAction::TFileAction(IInstanceData* instance) : TBaseFileAction(instance) {}

// Variables in the file name are expanded at each run, on a copy, so the stored name keeps its
// variables and can yield another file the next time. An instance must be attached, since its
// factory does the import.
Ref<IPlaylistItem> TFileAction::BuildItem(int offset) {
    return Instance()->GetFactory()->CreatePlaylistItemFromFile(ExpandVariables(GetData(), offset),
                                                                AllFileImportTasks);
}

std::string TFileAction::GetFileFilter() {
    return Instance() ? GetAudioFileFilter(*Instance()) : TBaseFileAction::GetFileFilter();
}

TBasePlaylistAction::TBasePlaylistAction(IInstanceData* instance) : TBaseFileAction(instance) {}

std::string TBasePlaylistAction::GetFileFilter() {
    return Instance() ? GetImportFilter(*Instance()) : TBaseFileAction::GetFileFilter();
}

// Returns a playlist built for this one run, which the callers then copy, insert or append. As in
// BuildItem above, the stored name stays unexpanded and an instance is required.
Ref<IPlaylist> TBasePlaylistAction::ReadPlaylist(int offset) {
    return Instance()->GetFactory()->CreatePlaylistFromFile(ExpandVariables(GetData(), offset));
}

// ---- URL actions

TBaseURLAction::TBaseURLAction(IInstanceData* instance) : TBaseAction(instance) {}

std::string TBaseURLAction::GetURL() {
    return GetLockedString(url_);
}

void TBaseURLAction::SetURL(const std::string& iValue) {
    SetLockedString(url_, iValue, kAllChanged);
}

std::string TBaseURLAction::GetItemTitle() {
    return GetLockedString(itemTitle_);
}

void TBaseURLAction::SetItemTitle(const std::string& iValue) {
    SetLockedString(itemTitle_, iValue, kAllChanged);
}

// Each level of the chain queries its own interface. A stream action assigned from a source that
// offers only IURLAction therefore takes over the URL and title and keeps its own duration.
void TBaseURLAction::DoAssign(const Ref<IPersistentListItem>& source) {
    TBaseAction::DoAssign(source);
    if (Ref<IURLAction> action = Query<IURLAction>(source)) {
        url_ = action->GetURL();
        itemTitle_ = action->GetItemTitle();
    }
}

void TBaseURLAction::DoLoadFromXML(const Ref<IXMLNode>& node) {
    TBaseAction::DoLoadFromXML(node);
    for (Ref<IXMLNode> child = node->GetFirstChild(); child; child = child->GetNextSibling()) {
        const std::string name = child->GetNodeName();
        if (name == "URL") {
            url_ = child->GetText();
        } else if (name == "ItemTitle") {
            itemTitle_ = child->GetText();
        }
    }
}

Ref<IXMLElement> TBaseURLAction::DoSaveAsXML(const Ref<IXMLDocument>& document) {
    Ref<IXMLElement> element = TBaseAction::DoSaveAsXML(document);
    AppendTextElement(element, "URL", url_);
    // An empty title is left out of the XML, whereas the URL element is written even when empty.
    if (!itemTitle_.empty()) {
        AppendTextElement(element, "ItemTitle", itemTitle_);
    }
    return element;
}

TBaseStreamAction::TBaseStreamAction(IInstanceData* instance) : TBaseURLAction(instance) {}

TTimeValue TBaseStreamAction::GetDuration() {
    return GetLocked(duration_);
}

void TBaseStreamAction::SetDuration(TTimeValue iValue) {
    SetLocked(duration_, iValue, kAllChanged);
}

// The title is read once into a local, so the test for empty and the text shown refer to the same
// value even if another thread sets it meanwhile.
std::string TBaseStreamAction::GetCaption() {
    const std::string title = GetItemTitle();
    return Format(Translate("%s (%s)"), TBaseAction::GetCaption(), title.empty() ? GetURL() : title);
}

void TBaseStreamAction::DoAssign(const Ref<IPersistentListItem>& source) {
    TBaseURLAction::DoAssign(source);
    if (Ref<IStreamAction> action = Query<IStreamAction>(source)) {
        duration_ = action->GetDuration();
    }
}

void TBaseStreamAction::DoLoadFromXML(const Ref<IXMLNode>& node) {
    TBaseURLAction::DoLoadFromXML(node);
    for (Ref<IXMLNode> child = node->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (child->GetNodeName() == "Duration") {
            std::int64_t value = 0;
            // Text that is no number counts as 0, which BuildItem takes as a stream without end,
            // so a damaged duration does not stop the rest of the action from loading.
            if (!TryStrToInt64(child->GetText(), value)) {
                value = 0;
            }
            duration_ = TTimeValue(value);
        }
    }
}

Ref<IXMLElement> TBaseStreamAction::DoSaveAsXML(const Ref<IXMLDocument>& document) {
    Ref<IXMLElement> element = TBaseURLAction::DoSaveAsXML(document);
    // Zero is expressed by leaving the element out, so a file without "Duration" describes an
    // endless stream.
    if (duration_.count() > 0) {
        AppendTextElement(element, "Duration", IntToStr(duration_.count()));
    }
    return element;
}

// Reads the duration once, so the class chosen for the item and the length set on it cannot
// disagree. The new item belongs to no list yet; PlayItem or InsertItem puts it into one.
Ref<IPlaylistItem> TBaseStreamAction::BuildItem(int offset) {
    // A duration of 0 is the stream without end; a duration above 0 a stream of that length.
    const TTimeValue duration = GetDuration();
    Ref<IPlaylistItem> item;
    if (duration.count() == 0) {
        item = Ref<IPlaylistItem>(MakeRef<TInfiniteStreamPlaylistItem>(Instance()));
    } else {
        item = Ref<IPlaylistItem>(Instance()->GetFactory()->CreateStreamPlaylistItem());
    }
    // Both branches leave an item known only as IPlaylistItem, so the URL has to be set through
    // the queried interface.
    Query<IURLPlaylistItem>(item)->SetURL(ExpandVariables(GetURL(), offset));
    // The endless item gets no duration at all. A negative value is not set either: it takes the
    // factory's stream item and leaves that item's own duration in place.
    if (duration.count() > 0) {
        item->SetDuration(duration);
    }
    item->SetTitle(GetItemTitle());
    return item;
}

TBaseNetworkFileAction::TBaseNetworkFileAction(IInstanceData* instance) : TBaseURLAction(instance) {}

Ref<IPlaylistItem> TBaseNetworkFileAction::BuildItem(int offset) {
    Ref<TNetworkFilePlaylistItem> item = MakeRef<TNetworkFilePlaylistItem>(Instance());
    item->SetURL(ExpandVariables(GetURL(), offset));
    item->SetTitle(GetItemTitle());
    return Ref<IPlaylistItem>(item);
}

// ---- deeds on playback controls

namespace {

// Insert as the next item and fade to it, or start playback when nothing plays. The item is
// built before: importing a file reads tags and runs detection, which the list must not wait for.
void PlayItem(const Ref<IPlaybackControl>& control, const Ref<IPlaylistItem>& item) {
    // The playing state is read before the insertion, and the insertion comes before the step to
    // the next item, so that the new item is already in the next position when playback moves on.
    // Keeping all three inside one update means listeners see a single change.
    InUpdate(control, [&] {
        const bool playing = control->IsPlaying();
        control->Insert(control->GetNextIndex(), Ref<IInterface>(item));
        NextOrPlay(control, playing);
    });
}

// Makes just one change and leaves playback alone, so it needs no update bracket. The item waits
// in the next position until playback reaches it.
void InsertItem(const Ref<IPlaybackControl>& control, const Ref<IPlaylistItem>& item) {
    control->Insert(control->GetNextIndex(), Ref<IInterface>(item));
}

} // namespace

// The caller's offset and the action's own are added, in seconds: 3600 from the list and -60 here
// give 3540 for expanding the file name. The control is fetched first, so if that throws, no file
// is imported. The other file and stream actions below follow the same pattern.
void TPlayFileAction::DoExecute(int iPlaylist, int iTimeOffset) {
    Ref<IPlaybackControl> control = GetPlaybackControl(iPlaylist);
    PlayItem(control, BuildItem(iTimeOffset + GetTimeOffset()));
}

void TInsertFileAction::DoExecute(int iPlaylist, int iTimeOffset) {
    Ref<IPlaybackControl> control = GetPlaybackControl(iPlaylist);
    InsertItem(control, BuildItem(iTimeOffset + GetTimeOffset()));
}

void TPlayNetworkFileAction::DoExecute(int iPlaylist, int iTimeOffset) {
    Ref<IPlaybackControl> control = GetPlaybackControl(iPlaylist);
    PlayItem(control, BuildItem(iTimeOffset + GetTimeOffset()));
}

void TInsertNetworkFileAction::DoExecute(int iPlaylist, int iTimeOffset) {
    Ref<IPlaybackControl> control = GetPlaybackControl(iPlaylist);
    InsertItem(control, BuildItem(iTimeOffset + GetTimeOffset()));
}

void TPlayStreamAction::DoExecute(int iPlaylist, int iTimeOffset) {
    Ref<IPlaybackControl> control = GetPlaybackControl(iPlaylist);
    PlayItem(control, BuildItem(iTimeOffset + GetTimeOffset()));
}

void TInsertStreamAction::DoExecute(int iPlaylist, int iTimeOffset) {
    Ref<IPlaybackControl> control = GetPlaybackControl(iPlaylist);
    InsertItem(control, BuildItem(iTimeOffset + GetTimeOffset()));
}

// Starts nothing: the content is copied in, and no AutomationPlay or AutomationNext follows as it
// does in the next action.
void TLoadPlaylistAction::DoExecute(int iPlaylist, int iTimeOffset) {
    LoadInto(GetPlaybackControl(iPlaylist), ReadPlaylist(iTimeOffset + GetTimeOffset()));
}

void TLoadAndPlayPlaylistAction::DoExecute(int iPlaylist, int iTimeOffset) {
    Ref<IPlaybackControl> control = GetPlaybackControl(iPlaylist);
    // Must come before LoadInto, because copying a new list into the control could change the
    // answer.
    const bool playing = control->IsPlaying();
    LoadInto(control, ReadPlaylist(iTimeOffset + GetTimeOffset()));
    NextOrPlay(control, playing);
}

// The file is read before the next index is asked for. Reading may take a while, and an index
// fetched earlier could be out of date by the time of the insertion.
void TInsertPlaylistAction::DoExecute(int iPlaylist, int iTimeOffset) {
    Ref<IPlaylist> list = ReadPlaylist(iTimeOffset + GetTimeOffset());
    Ref<IPlaybackControl> control = GetPlaybackControl(iPlaylist);
    control->InsertList(control->GetNextIndex(), Ref<IBaseList>(list));
}

// The playing state is taken at the start, but the next index only after the file has been read.
// If playback moves on during the reading, the list still goes in behind the item that is current
// by then.
void TInsertAndPlayPlaylistAction::DoExecute(int iPlaylist, int iTimeOffset) {
    Ref<IPlaybackControl> control = GetPlaybackControl(iPlaylist);
    const bool playing = control->IsPlaying();
    Ref<IPlaylist> list = ReadPlaylist(iTimeOffset + GetTimeOffset());
    control->InsertList(control->GetNextIndex(), Ref<IBaseList>(list));
    NextOrPlay(control, playing);
}

void TAppendPlaylistAction::DoExecute(int iPlaylist, int iTimeOffset) {
    Ref<IPlaylist> list = ReadPlaylist(iTimeOffset + GetTimeOffset());
    GetPlaybackControl(iPlaylist)->Append(Ref<IBaseList>(list));
}

// ---- action lists

TActionListAction::TActionListAction(IInstanceData* instance)
    : TBaseAction(instance), actions_(instance->GetFactory()->CreateActionList()) {}

// Hands out the action's own list, not a copy, so what a caller changes there changes this action.
// The methods below replace the contents of the list, never the list itself, so a reference taken
// earlier stays valid for the same action.
Ref<IActionList> TActionListAction::GetActions() {
    return actions_;
}

void TActionListAction::DoAssign(const Ref<IPersistentListItem>& source) {
    TBaseAction::DoAssign(source);
    if (Ref<IActionListAction> action = Query<IActionListAction>(source)) {
        actions_->Copy(Ref<IPersistentList>(action->GetActions()));
    }
}

void TActionListAction::DoLoadFromXML(const Ref<IXMLNode>& node) {
    TBaseAction::DoLoadFromXML(node);
    // Emptied before the search, so a node without an "Actions" element gives an empty list and
    // not the former one.
    actions_->Clear();
    for (Ref<IXMLNode> child = node->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (child->GetNodeName() == "Actions") {
            actions_->LoadFromXML(child);
        }
    }
}

Ref<IXMLElement> TActionListAction::DoSaveAsXML(const Ref<IXMLDocument>& document) {
    Ref<IXMLElement> element = TBaseAction::DoSaveAsXML(document);
    // The list's own node name is "ActionList"; it is renamed here because DoLoadFromXML looks for
    // "Actions". The two names must be changed together.
    element->AppendChild(actions_->SaveAsXMLRenamed(document, "Actions"));
    return element;
}

// Offsets add up through nested lists: 3600 from outside and 600 here make 4200, and an inner file
// action with -60 works with 4140. Execute logs the failures of inner actions without reporting
// them, so the outer list sees this action succeed and carries on.
void TActionListAction::DoExecute(int iPlaylist, int iTimeOffset) {
    actions_->Execute(iPlaylist, iTimeOffset + GetTimeOffset());
}

// ---- automation

void TAutomationOnAction::DoExecute(int iPlaylist, int) {
    GetPlaybackControl(iPlaylist)->SetAutomation(true);
}

void TAutomationOffAction::DoExecute(int iPlaylist, int) {
    GetPlaybackControl(iPlaylist)->SetAutomation(false);
}

void TAutomationPlayAction::DoExecute(int iPlaylist, int) {
    GetPlaybackControl(iPlaylist)->AutomationPlay();
}

void TAutomationNextAction::DoExecute(int iPlaylist, int) {
    GetPlaybackControl(iPlaylist)->AutomationNext();
}

void TAutomationStopAction::DoExecute(int iPlaylist, int) {
    GetPlaybackControl(iPlaylist)->AutomationStop();
}

// ---- databases

TBaseDatabaseAction::TBaseDatabaseAction(IInstanceData* instance) : TBaseAction(instance) {}

std::string TBaseDatabaseAction::GetDatabaseID() {
    return GetLockedString(databaseID_);
}

void TBaseDatabaseAction::SetDatabaseID(const std::string& iValue) {
    SetLockedString(databaseID_, iValue, kAllChanged);
}

// A source that is no database action leaves the ID as it was. The playlist options are copied
// separately one level further down.
void TBaseDatabaseAction::DoAssign(const Ref<IPersistentListItem>& source) {
    TBaseAction::DoAssign(source);
    if (Ref<IDatabaseAction> action = Query<IDatabaseAction>(source)) {
        databaseID_ = action->GetDatabaseID();
    }
}

void TBaseDatabaseAction::DoLoadFromXML(const Ref<IXMLNode>& node) {
    TBaseAction::DoLoadFromXML(node);
    databaseID_.clear();
    for (Ref<IXMLNode> child = node->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (child->GetNodeName() == "DatabaseID") {
            databaseID_ = child->GetText();
        }
    }
}

Ref<IXMLElement> TBaseDatabaseAction::DoSaveAsXML(const Ref<IXMLDocument>& document) {
    Ref<IXMLElement> element = TBaseAction::DoSaveAsXML(document);
    AppendTextElement(element, "DatabaseID", databaseID_);
    return element;
}

// Never returns null: a missing instance, a missing database list and an ID that is not found all
// raise the same error, so callers can use the result directly. The ID is read once, so the
// message names the very ID that was looked up.
Ref<IDatabase> TBaseDatabaseAction::GetDatabase() {
    const std::string id = GetDatabaseID();
    Ref<IDatabaseList> databases = Instance() ? Instance()->GetDatabases() : nullptr;
    Ref<IDatabase> database = databases ? databases->FindByUniqueID(id) : nullptr;
    if (!database) {
        throw EOndavera(FormatTr("Unknown database: %s", id));
    }
    return database;
}

TBaseDatabasePlaylistAction::TBaseDatabasePlaylistAction(IInstanceData* instance)
    : TBaseDatabaseAction(instance) {}

TPlaylistActionOptions TBaseDatabasePlaylistAction::GetPlaylistOptions() {
    return GetLocked(options_);
}

void TBaseDatabasePlaylistAction::SetPlaylistOptions(TPlaylistActionOptions iValue) {
    SetLocked(options_, iValue, kAllChanged);
}

void TBaseDatabasePlaylistAction::DoAssign(const Ref<IPersistentListItem>& source) {
    TBaseDatabaseAction::DoAssign(source);
    if (Ref<IDatabasePlaylistAction> action = Query<IDatabasePlaylistAction>(source)) {
        options_ = action->GetPlaylistOptions();
    }
}

void TBaseDatabasePlaylistAction::DoLoadFromXML(const Ref<IXMLNode>& node) {
    TBaseDatabaseAction::DoLoadFromXML(node);
    // Starts from no options, since saving leaves the whole element out when none is set.
    options_ = {};
    for (Ref<IXMLNode> child = node->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (child->GetNodeName() != "PlaylistOptions") {
            continue;
        }
        for (Ref<IXMLNode> entry = child->GetFirstChild(); entry; entry = entry->GetNextSibling()) {
            Ref<IXMLElement> option = Query<IXMLElement>(entry);
            // Child nodes that are not elements, such as whitespace text, give a null query
            // result, so that test has to come first. Only the value "on" sets an option; an entry
            // with any other value counts as not set.
            if (!option || option->GetNodeName() != "PlaylistOption" || option->GetAttribute("Value") != "on") {
                continue;
            }
            // Finds the option by comparing names, so the numeric enum values never appear in the
            // XML. A name that matches none is skipped without an error.
            for (int i = paoNextPlaylist; i <= paoErrorIfEmpty; ++i) {
                const auto value = static_cast<TPlaylistActionOption>(i);
                if (PlaylistActionOptionToStr(value) == option->GetAttribute("Name")) {
                    options_.Include(value);
                }
            }
        }
    }
}

Ref<IXMLElement> TBaseDatabasePlaylistAction::DoSaveAsXML(const Ref<IXMLDocument>& document) {
    Ref<IXMLElement> element = TBaseDatabaseAction::DoSaveAsXML(document);
    // Only options that are set get an entry. With fixed time and soft fixed time chosen, the list
    // holds two "PlaylistOption" elements, both with the value "on".
    if (options_.Bits() != 0) {
        Ref<IXMLElement> list = AppendTextElement(element, "PlaylistOptions", "");
        for (int i = paoNextPlaylist; i <= paoErrorIfEmpty; ++i) {
            const auto value = static_cast<TPlaylistActionOption>(i);
            if (options_.Contains(value)) {
                Ref<IXMLElement> option = document->CreateElement("PlaylistOption");
                option->SetAttribute("Name", PlaylistActionOptionToStr(value));
                option->SetAttribute("Value", "on");
                list->AppendChild(option);
            }
        }
    }
    return element;
}

// Picks the hour, fetches its playlist and, if asked, ties the first item to the top of that hour.
// With 14:37:20 on the clock and an offset of 1500 seconds the time is 15:02:20, so the slot is
// 15:00, or 16:00 with paoNextPlaylist.
Ref<IPlaylist> TBaseDatabasePlaylistAction::FetchPlaylist(int offset) {
    const TPlaylistActionOptions options = GetPlaylistOptions();
    // The time comes from the instance and not from the system clock. The 0.0 is never used for a
    // lookup: without an instance GetDatabase throws below, which also guarantees an instance for
    // the dummy item.
    const double now = Instance() ? Instance()->FakeNow().Value : 0.0;
    TDateTime slot = HourSlot(TDateTime(now + offset / 86400.0));
    if (options.Contains(paoNextPlaylist)) {
        // One hour as a fraction of a day has no exact binary form, so the sum could fall just
        // short of the full hour and be cut back to the old slot. The extra second pushes it
        // safely past: 15:00 becomes about 16:00:01, which HourSlot cuts to 16:00.
        slot = HourSlot(TDateTime(slot.Value + 1.0 / 24.0 + 1.0 / 86400.0));
    }
    Ref<IPlaylist> playlist = GetDatabase()->GetPlaylist(slot);
    // Must be tested before the dummy is inserted below, as the list would no longer be empty
    // afterwards.
    if (options.Contains(paoErrorIfEmpty) && playlist->GetCount() == 0) {
        throw EMessage(Translate("The retrieved database playlist is empty."));
    }
    if (options.Contains(paoFixedTime)) {
        // An empty playlist gets the dummy even without the option, because otherwise there would
        // be no item 0 to carry the fixed time.
        if (options.Contains(paoFixedTimeDummy) || playlist->GetCount() == 0) {
            Ref<IPlaylistItem> dummy = Query<IPlaylistItem>(Instance()->GetFactory()->CreateDummyPlaylistItem());
            dummy->SetTitle(Translate("Top of the hour"));
            playlist->Insert(0, Ref<IInterface>(dummy));
        }
        // Fetched after the insertion, so with a dummy in place the dummy takes the fixed time and
        // the first real item keeps its own start settings.
        Ref<IPlaylistItem> first = playlist->GetItem(0);
        first->SetStartTime(sttFixed, slot);
        // Has an effect only together with paoFixedTime, since it merely softens the start time
        // just set. The options are read, extended and written back so that the item's other
        // options survive.
        if (options.Contains(paoSoftFixedTime)) {
            TPlaylistItemOptions itemOptions = first->GetOptions();
            itemOptions.Include(pioSoftFixedTime);
            first->SetOptions(itemOptions);
        }
    }
    return playlist;
}

void TDatabaseLoadPlaylistAction::DoExecute(int iPlaylist, int iTimeOffset) {
    LoadInto(GetPlaybackControl(iPlaylist), FetchPlaylist(iTimeOffset + GetTimeOffset()));
}

void TDatabaseLoadAndPlayPlaylistAction::DoExecute(int iPlaylist, int iTimeOffset) {
    Ref<IPlaybackControl> control = GetPlaybackControl(iPlaylist);
    // Read before the database is queried and the list replaced, so the choice between next and
    // play reflects the state at the start of the action.
    const bool playing = control->IsPlaying();
    LoadInto(control, FetchPlaylist(iTimeOffset + GetTimeOffset()));
    NextOrPlay(control, playing);
}

// Fetches first and asks for the next index last, for the same reason as the file version: the
// database may answer slowly while playback moves on.
void TDatabaseInsertPlaylistAction::DoExecute(int iPlaylist, int iTimeOffset) {
    Ref<IPlaylist> list = FetchPlaylist(iTimeOffset + GetTimeOffset());
    Ref<IPlaybackControl> control = GetPlaybackControl(iPlaylist);
    control->InsertList(control->GetNextIndex(), Ref<IBaseList>(list));
}

// If fetching throws, for an unknown database or an empty playlist with paoErrorIfEmpty, neither
// the list nor playback has been touched yet.
void TDatabaseInsertAndPlayPlaylistAction::DoExecute(int iPlaylist, int iTimeOffset) {
    Ref<IPlaybackControl> control = GetPlaybackControl(iPlaylist);
    const bool playing = control->IsPlaying();
    Ref<IPlaylist> list = FetchPlaylist(iTimeOffset + GetTimeOffset());
    control->InsertList(control->GetNextIndex(), Ref<IBaseList>(list));
    NextOrPlay(control, playing);
}

// Needs no index, so playback moving on during the fetch makes no difference to where the items
// go.
void TDatabaseAppendPlaylistAction::DoExecute(int iPlaylist, int iTimeOffset) {
    Ref<IPlaylist> list = FetchPlaylist(iTimeOffset + GetTimeOffset());
    GetPlaybackControl(iPlaylist)->Append(Ref<IBaseList>(list));
}

// ---- registration

namespace {
// Puts the class into the factory's category for actions; the type is given only as a template
// argument, so no action object is made here.
template <class T> void RegisterAction(IFactory& factory) {
    factory.RegisterClass(FactoryCategory::IAction, TInstanceObject::GetFactoryClass<T>());
}
} // namespace

// A new concrete action class needs a line here to become known to the factory through this
// function. Shared bases such as TBaseStringAction and TBaseStreamAction are left out, because
// they only serve the classes derived from them.
void RegisterCoreActionClasses(IFactory& factory) {
    RegisterAction<TComPortAction>(factory);
    RegisterAction<TExecuteCommandAction>(factory);
    RegisterAction<TActionListAction>(factory);
    RegisterAction<TEmergencyActionListAction>(factory);
    RegisterAction<TDummyAction>(factory);
    RegisterAction<TPlayFileAction>(factory);
    RegisterAction<TInsertFileAction>(factory);
    RegisterAction<TPlayNetworkFileAction>(factory);
    RegisterAction<TInsertNetworkFileAction>(factory);
    RegisterAction<TPlayStreamAction>(factory);
    RegisterAction<TInsertStreamAction>(factory);
    RegisterAction<TLoadPlaylistAction>(factory);
    RegisterAction<TLoadAndPlayPlaylistAction>(factory);
    RegisterAction<TInsertPlaylistAction>(factory);
    RegisterAction<TInsertAndPlayPlaylistAction>(factory);
    RegisterAction<TAppendPlaylistAction>(factory);
    RegisterAction<TAutomationOnAction>(factory);
    RegisterAction<TAutomationOffAction>(factory);
    RegisterAction<TAutomationPlayAction>(factory);
    RegisterAction<TAutomationNextAction>(factory);
    RegisterAction<TAutomationStopAction>(factory);
    RegisterAction<TDatabaseLoadPlaylistAction>(factory);
    RegisterAction<TDatabaseLoadAndPlayPlaylistAction>(factory);
    RegisterAction<TDatabaseInsertPlaylistAction>(factory);
    RegisterAction<TDatabaseInsertAndPlayPlaylistAction>(factory);
    RegisterAction<TDatabaseAppendPlaylistAction>(factory);
}

} // namespace ondavera
