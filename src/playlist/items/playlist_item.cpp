/*
 * Holds the state that playlist items share and carries it through locked access, copying and XML.
 * Setters hand a change flag to the item's update, and NotifyChanges turns the collected flags
 * into one notification and one step of a global counter. Artists and attributes are handed out as
 * views that go through the same item lock, while the picture and the volume envelope are made on
 * first use under a mutex of their own. Saving and loading work on the fields directly, so they
 * need the lock to be held around them. The playback and most cue methods only throw here.
 */
#include "playlist/items/playlist_item.h"

#include "core/object/mutex.h"
#include "core/text/enum_texts.h"
#include "core/object/exceptions.h"
#include "core/lists/factory.h"
#include "core/text/format.h"
#include "core/text/text.h"
#include "core/lists/xml.h"
#include "playlist/storage/regional_format.h"
#include "playlist/storage/regional_numbers.h"

#include <atomic>
#include <mutex>
#include <cmath>
#include <utility>
#include <vector>

namespace ondavera {

namespace {

[[noreturn]] void NotPlayable() {
    throw EOndavera("Item is not playable");
}

[[noreturn]] void NotCueable() {
    throw EOndavera("Item is not cueable");
}

// Copies the lines under the source's own read lock and releases it before the caller starts its
// edit. The copy also makes it possible to assign a list to itself: without it, the Clear in
// Assign would empty the source before it is read. EndRead has to run on the exception path too,
// or the source would stay locked.
std::vector<std::pair<std::string, std::uint32_t>> Snapshot(const Ref<IStrings>& strings) {
    std::vector<std::pair<std::string, std::uint32_t>> lines;
    strings->BeginRead();
    try {
        const int count = strings->GetCount();
        for (int i = 0; i < count; ++i) {
            lines.emplace_back(strings->GetItem(i), strings->GetData(i));
        }
    } catch (...) {
        strings->EndRead();
        throw;
    }
    strings->EndRead();
    return lines;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

// A string list of an item seen through the item's lock. Edits of the artists are one
// update of the item that sets cdPIItemData; edits of the attributes set nothing.
class TItemStringsView final : public TInterfacedObject, public virtual IStrings {
public:
    // `artists` decides whether edits raise cdPIItemData. The item is held through its interface,
    // so a view kept by a caller stays usable after the list that owned the item lets it go.
    TItemStringsView(TPlaylistItem& item, TStringList& strings, bool artists)
        : holder_(static_cast<IPlaylistItem*>(&item)), item_(item), strings_(strings), artists_(artists) {}

    int GetCount() override {
        return Read([&] { return strings_.GetCount(); });
    }
    std::string GetItem(int iIndex) override {
        return Read([&] { return strings_.GetItem(iIndex); });
    }
    void Delete(int iIndex) override {
        Write([&] { strings_.Delete(iIndex); });
    }
    void Clear() override {
        Write([&] { strings_.Clear(); });
    }
    // Clearing and refilling happen in one update, so readers never see the half-filled list. The
    // number stored with each line is copied along with its text.
    void Assign(const Ref<IStrings>& iValue) override {
        auto lines = Snapshot(iValue);
        Write([&] {
            strings_.Clear();
            for (auto& [text, data] : lines) {
                strings_.AddObject(text, data);
            }
        });
    }
    void Add(const std::string& iValue) override {
        Write([&] { strings_.Add(iValue); });
    }
    void AddObject(const std::string& iValue, std::uint32_t iData) override {
        Write([&] { strings_.AddObject(iValue, iData); });
    }
    void AddStrings(const Ref<IStrings>& iValues) override {
        auto lines = Snapshot(iValues);
        Write([&] {
            for (auto& [text, data] : lines) {
                strings_.AddObject(text, data);
            }
        });
    }
    void Insert(int iIndex, const std::string& iValue) override {
        Write([&] { strings_.Insert(iIndex, iValue); });
    }
    std::string GetValue(const std::string& iKey) override {
        return Read([&] { return strings_.GetValue(iKey); });
    }
    void SetValue(const std::string& iKey, const std::string& iValue) override {
        Write([&] { strings_.SetValue(iKey, iValue); });
    }
    std::string GetValueFromIndex(int iIndex) override {
        return Read([&] { return strings_.GetValueFromIndex(iIndex); });
    }
    std::string GetName(int iIndex) override {
        return Read([&] { return strings_.GetName(iIndex); });
    }
    int IndexOf(const std::string& iValue) override {
        return Read([&] { return strings_.IndexOf(iValue); });
    }
    int IndexOfName(const std::string& iValue) override {
        return Read([&] { return strings_.IndexOfName(iValue); });
    }
    bool GetSorted() override {
        return Read([&] { return strings_.GetSorted(); });
    }
    void SetSorted(bool iValue) override {
        Write([&] { strings_.SetSorted(iValue); });
    }
    Ref<IStrings> Clone() override {
        return Read([&] { return TStringsAdapter::CreateCopy(strings_); });
    }
    std::string GetText() override {
        return Read([&] { return strings_.GetText(); });
    }
    void SetText(const std::string& iValue) override {
        Write([&] { strings_.SetText(iValue); });
    }
    std::uint32_t GetData(int iIndex) override {
        return Read([&] { return strings_.GetData(iIndex); });
    }
    // A caller that loops over GetCount and GetItem should hold this lock around the whole loop,
    // as Snapshot does. Each call locks only for itself, so between two calls another thread could
    // shorten the list and make the index stale.
    void BeginRead() override { item_.BeginRead(); }
    void EndRead() override { item_.EndRead(); }
    // Groups several edits into one item update and has to be paired with EndWrite. It raises no
    // change flag itself; the flags come from the edits made inside it.
    bool BeginWrite() override {
        item_.BeginUpdate();
        return true;
    }
    void EndWrite() override { item_.EndUpdate(); }

private:
    // The lambdas return by value, so a string is copied while the lock is still held and no
    // reference into the list leaves the scope.
    template <class F> auto Read(F&& f) -> decltype(f()) {
        ReadScope scope(item_);
        return f();
    }
    // The flag is raised after the edit has succeeded, and also when the edit left the list as it
    // was. If `f` throws, neither the flag nor End() is reached.
    template <class F> void Write(F&& f) {
        UpdateScope update(item_);
        f();
        if (artists_) {
            item_.AddChangeFlags(cdPIItemData);
        }
        update.End();
    }

    // Keeps the item, and with it the list, alive as long as the view.
    Ref<IPlaylistItem> holder_;
    TPlaylistItem& item_;
    TStringList& strings_;
    bool artists_;
};

// Two spellings are accepted: an element named "PlaylistItem" with a Class attribute, or an
// element named after the class. The list of format names applies to both, so Class="MP3File" and
// an element "OggFile" both give "File".
std::string PlaylistItemClassID(const Ref<IXMLElement>& element) {
    const std::string name = element->GetTagName();
    const std::string id = name == "PlaylistItem" ? element->GetAttribute("Class") : name;
    for (const char* legacy : {"MP3File", "MP2File", "OggFile", "WAVFile", "FLACFile"}) {
        if (id == legacy) {
            return "File";
        }
    }
    return id;
}

// A null instance is treated like one without a factory. The first class whose ID matches exactly
// is used, and an object that is not a playlist item ends in the same error as an unknown ID. The
// item is loaded before it is returned, so an exception from loading means the caller gets no
// item.
Ref<IPlaylistItem> CreatePlaylistItemFromXML(IInstanceData* instance, const Ref<IXMLElement>& element) {
    Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr;
    if (!factory) {
        throw EOndavera("No factory");
    }
    const std::string classID = PlaylistItemClassID(element);
    Ref<IPlaylistItem> item;
    for (const Ref<IFactoryClass>& c : factory->GetClasses(FactoryCategory::IPlaylistItem)) {
        if (c->GetClassID() == classID) {
            item = Query<IPlaylistItem>(c->CreateInstance(instance));
            break;
        }
    }
    if (!item) {
        throw EOndavera(FormatTr("Invalid PlaylistItem Class: %s", classID));
    }
    item->LoadFromXML(Ref<IXMLNode>(element));
    return item;
}

// Red sits in the lowest byte of a TColor and blue in the third, the reverse of the text order:
// 0x336699 becomes "#996633".
std::string ItemColorToStr(TColor color) {
    const auto c = static_cast<std::uint32_t>(color);
    return "#" + IntToHex(c & 0xFF, 2) + IntToHex((c >> 8) & 0xFF, 2) + IntToHex((c >> 16) & 0xFF, 2);
}

// The inverse of ItemColorToStr: "#996633" is put together as "336699" and read as 0x336699. The
// first character is not checked, and text after the seventh is ignored.
TColor StrToItemColor(std::string_view text) {
    // Characters 6-7, 4-5 and 2-3 (from 1): blue, green, red of "#RRGGBB".
    bool ok = text.size() >= 7;
    for (std::size_t i = 1; ok && i < 7; ++i) {
        ok = IsHexDigit(text[i]);
    }
    // Has to come before the substr and stoul calls, which would throw exceptions of other types
    // on short text and would accept a number that is only partly hexadecimal.
    if (!ok) {
        throw EConvertError(Format("'%s' is not a valid integer value", text));
    }
    std::string hex;
    hex += text.substr(5, 2);
    hex += text.substr(3, 2);
    hex += text.substr(1, 2);
    return static_cast<TColor>(std::stoul(hex, nullptr, 16));
}

TPlaylistItem::TPlaylistItem(IInstanceData* instance)
    : TPersistentListItem(instance, TLockRank::Playlist) {}

namespace {

// Guards the first making of an item's picture and envelope; held for nothing else, so it
// may be taken under any other lock.
std::mutex lazyPartsMutex;

} // namespace

// With `create` false the result may be null, which lets saving look for a picture without making
// one for every item. Two threads that both hold the item's read lock can arrive here together, so
// the item's lock alone would not stop them from making two pictures.
Ref<TPlaylistItemPicture> TPlaylistItem::Picture(bool create) {
    std::lock_guard lock(lazyPartsMutex);
    if (!picture_ && create) {
        picture_ = MakeRef<TPlaylistItemPicture>();
    }
    return picture_;
}

// Follows the same rule as Picture: null when there is no envelope yet and `create` is false.
// Loading relies on this to clear an existing envelope without making one just for that.
Ref<TEnvelope> TPlaylistItem::VolumeEnvelope(bool create) {
    std::lock_guard lock(lazyPartsMutex);
    if (!volumeEnvelope_ && create) {
        volumeEnvelope_ = MakeRef<TEnvelope>(0.0f, 0.0f, Instance());
    }
    return volumeEnvelope_;
}

Ref<IStrings> TPlaylistItem::GetArtists() {
    return Ref<IStrings>(MakeRef<TItemStringsView>(*this, artists_, true));
}

// Empty entries are skipped and the separator is added only after some text, so "A", "" and "B"
// give "A/B" without a doubled or leading slash.
std::string TPlaylistItem::GetArtistsString() {
    ReadScope scope(*this);
    std::string text;
    for (int i = 0; i < artists_.GetCount(); ++i) {
        const std::string& artist = artists_.GetItem(i);
        if (artist.empty()) {
            continue;
        }
        if (!text.empty()) {
            text += "/";
        }
        text += artist;
    }
    return text;
}

std::string TPlaylistItem::GetTitle() {
    return GetLocked(title_);
}

void TPlaylistItem::SetTitle(const std::string& iValue) {
    SetLocked(title_, iValue, cdPIItemData);
}

std::string TPlaylistItem::GetComment() {
    return GetLocked(comment_);
}

void TPlaylistItem::SetComment(const std::string& iValue) {
    SetLocked(comment_, iValue, cdPIComment);
}

TPlaylistItemType TPlaylistItem::GetItemType() {
    return GetLocked(itemType_);
}

void TPlaylistItem::SetItemType(TPlaylistItemType iValue) {
    SetLocked(itemType_, iValue, cdPIItemData);
}

TTimeValue TPlaylistItem::GetDuration() {
    return GetLocked(duration_);
}

void TPlaylistItem::SetDuration(TTimeValue iValue) {
    SetLocked(duration_, iValue, cdPIDuration);
}

std::string TPlaylistItem::GetEndType() {
    return GetLocked(endType_);
}

void TPlaylistItem::SetEndType(const std::string& iValue) {
    SetLocked(endType_, iValue, cdPIItemData);
}

TColor TPlaylistItem::GetColor() {
    return GetLocked(color_);
}

// Shares cdPIColor with SetColored, so the flag does not tell a listener which of the two values
// changed.
void TPlaylistItem::SetColor(TColor iValue) {
    SetLocked(color_, iValue, cdPIColor);
}

bool TPlaylistItem::GetColored() {
    return GetLocked(colored_);
}

void TPlaylistItem::SetColored(bool iValue) {
    SetLocked(colored_, iValue, cdPIColor);
}

bool TPlaylistItem::GetDisabled() {
    return GetLocked(disabled_);
}

void TPlaylistItem::SetDisabled(bool iValue) {
    SetLocked(disabled_, iValue, cdPIItemData);
}

std::string TPlaylistItem::GetDatabase() {
    return GetLocked(database_);
}

void TPlaylistItem::SetDatabase(const std::string& iValue) {
    SetLocked(database_, iValue, cdPIItemData);
}

std::string TPlaylistItem::GetDatabaseID() {
    return GetLocked(databaseID_);
}

// Changes only the ID in use. Saved XML carries persistentDatabaseID_, so an ID that should
// survive a save has to be set with SetPersistentDatabaseID as well.
void TPlaylistItem::SetDatabaseID(const std::string& iValue) {
    SetLocked(databaseID_, iValue, cdPIItemData);
}

std::string TPlaylistItem::GetPersistentDatabaseID() {
    return GetLocked(persistentDatabaseID_);
}

void TPlaylistItem::SetPersistentDatabaseID(const std::string& iValue) {
    SetLocked(persistentDatabaseID_, iValue, cdPIItemData);
}

// `heldLock` is a lock the caller already holds, or null. When it is this item's current lock, the
// fields are read directly instead of locking a second time; with null or another lock the item is
// read-locked here.
void TPlaylistItem::GetTiming(TPlaylistItemTiming& timing, const IMutex* heldLock) {
    // The caller's lock cannot be swapped for another while the caller holds it.
    if (heldLock && LockObject().get() == heldLock) {
        FillTiming(timing);
        return;
    }
    ReadScope<IUpdateObject> scope(*this);
    FillTiming(timing);
}

// Needs the item's lock to be held. Without cue data the whole item counts: a duration of 180 s
// gives a playback duration and a playback end of 180 s, with the anchor at 0.
void TPlaylistItem::FillTiming(TPlaylistItemTiming& timing) {
    timing.playbackDuration = duration_;
    timing.playbackEnd = duration_;
    timing.anchor = TTimeValue{0};
    timing.fixedTime = startTimes_[sttFixed];
    timing.options = options_;
    timing.history = historyFlag_;
    timing.disabled = disabled_;
}

// at() makes a type outside the array throw instead of reading past its end; SetStartTime relies
// on the same check.
TDateTime TPlaylistItem::GetStartTime(TStartTimeType iType) {
    return GetLocked(startTimes_.at(static_cast<std::size_t>(iType)));
}

void TPlaylistItem::SetStartTime(TStartTimeType iType, TDateTime iValue) {
    SetLocked(startTimes_.at(static_cast<std::size_t>(iType)), iValue, cdPIStartTimes);
}

// Edits through this view run inside an item update but raise no flag, so on their own they send
// no PLAYLISTITEM_CHANGE and leave PlaylistItemChangeCount as it was.
Ref<IStrings> TPlaylistItem::GetAttributes() {
    return Ref<IStrings>(MakeRef<TItemStringsView>(*this, attributes_, false));
}

TPlaylistItemOptions TPlaylistItem::GetOptions() {
    return GetLocked(options_);
}

// Written out instead of using SetLocked because one change can need two flags. cdPILinked is
// added only when the linked option flips, and that comparison has to come before options_ is
// overwritten. Equal options raise nothing.
void TPlaylistItem::SetOptions(TPlaylistItemOptions iValue) {
    UpdateScope update(*this);
    if (!(options_ == iValue)) {
        if (options_.Contains(pioLinked) != iValue.Contains(pioLinked)) {
            AddChangeFlags(cdPILinked);
        }
        options_ = iValue;
        AddChangeFlags(cdPIItemData);
    }
    update.End();
}

TPlaylistItemStatus TPlaylistItem::GetStatus() {
    return GetLocked(status_);
}

void TPlaylistItem::SetStatus(TPlaylistItemStatus iValue) {
    SetLocked(status_, iValue, cdPIStatus);
}

// The read lock is taken again inside SaveAsFilteredXML, so it has to be one that the same thread
// can enter twice. An item without an instance or factory still gets a document, from
// CreateXMLDoc.
std::string TPlaylistItem::GetFilteredXML(TPlaylistItemDataFilter iFilter) {
    ReadScope scope(*this);
    Ref<IFactory> factory = Instance() ? Instance()->GetFactory() : nullptr;
    Ref<IXMLDocument> document = factory ? factory->CreateXMLDocument() : CreateXMLDoc();
    return SaveAsFilteredXML(document, iFilter)->GetXML();
}

// Makes the picture when there is none, so the result is never null; an item without an image
// gives a picture whose IsEmpty is true. The item's lock is not taken here.
Ref<IPlaylistItemPicture> TPlaylistItem::GetPicture() {
    return Ref<IPlaylistItemPicture>(Picture(true));
}

Ref<IXMLNode> TPlaylistItem::SaveAsFilteredXML(const Ref<IXMLDocument>& iDocument,
                                               TPlaylistItemDataFilter iFilter) {
    ReadScope scope(*this);
    return Ref<IXMLNode>(DoSaveAsFilteredXML(iDocument, iFilter));
}

bool TPlaylistItem::GetHistoryFlag() {
    return GetLocked(historyFlag_);
}

void TPlaylistItem::SetHistoryFlag(bool iValue) {
    SetLocked(historyFlag_, iValue, cdPIHistoryFlag);
}

Ref<IEnvelope> TPlaylistItem::GetVolumeEnvelope() {
    return Ref<IEnvelope>(VolumeEnvelope(true));
}

std::string TPlaylistItem::GetSummary() {
    return Format("%s (%s)", ObjectClassDescription(), GetTitle());
}

// The playback methods of the base throw, so a class that can play has to override each of them. A
// caller holding an item of unknown class has to find out what it supports before calling them.
Ref<IActionList> TPlaylistItem::GetStartActions() {
    NotPlayable();
}

Ref<IActionList> TPlaylistItem::GetStopActions() {
    NotPlayable();
}

TTimeValue TPlaylistItem::GetFadeDuration() {
    NotPlayable();
}

void TPlaylistItem::SetFadeDuration(TTimeValue) {
    NotPlayable();
}

float TPlaylistItem::GetAmplification() {
    NotPlayable();
}

void TPlaylistItem::SetAmplification(float) {
    NotPlayable();
}

Ref<IAudioSource> TPlaylistItem::BuildSource(const Ref<IAudioDevice>&, const Ref<IAudioDeviceList>&) {
    NotPlayable();
}

TTimeValue TPlaylistItem::GetCuePosition(TCuePositionType) {
    NotCueable();
}

void TPlaylistItem::SetCuePosition(TCuePositionType, TTimeValue) {
    NotCueable();
}

Ref<ICueData> TPlaylistItem::GetCueData() {
    NotCueable();
}

float TPlaylistItem::GetPitch() {
    NotCueable();
}

void TPlaylistItem::SetPitch(float) {
    NotCueable();
}

float TPlaylistItem::GetTempo() {
    NotCueable();
}

void TPlaylistItem::SetTempo(float) {
    NotCueable();
}

// Throws like the other cue setters, although GetVolumeEnvelope works on the base too and the
// envelope is copied, saved and loaded for every item.
void TPlaylistItem::SetVolumeEnvelope(const Ref<IEnvelope>&) {
    NotCueable();
}

void TPlaylistItem::AutoSearchPosition(TCuePositionType) {
    throw EOndavera("Item does not support auto cue");
}

// The type is checked before the update opens, so a wrong source leaves the item untouched.
// Whether the linked option differs has to be worked out before DoAssign overwrites options_. All
// other details are flagged as changed without comparing them.
void TPlaylistItem::Assign(const Ref<IPersistentListItem>& iItem) {
    Ref<IPlaylistItem> source = Query<IPlaylistItem>(iItem);
    if (!source) {
        throw EOndavera("Interface not supported");
    }
    UpdateScope update(*this);
    const bool linkedDiffers = source->GetOptions().Contains(pioLinked) != options_.Contains(pioLinked);
    DoAssign(iItem);
    AddChangeFlags(linkedDiffers ? AllPlaylistItemChangedDetails
                                 : AllPlaylistItemChangedDetails & ~cdPILinked);
    update.End();
}

std::string TPlaylistItem::GetUserAttribute(const std::string& iName) {
    ReadScope scope(*this);
    return attributes_.GetValue(iName);
}

// Asks IsCueable first because the one-argument GetCuePosition throws on an item that cannot be
// cued. When the result is false, oPosition keeps the value it had.
bool TPlaylistItem::GetCuePosition(TCuePositionType iType, TTimeValue& oPosition) {
    if (!IsCueable()) {
        return false;
    }
    oPosition = GetCuePosition(iType);
    return true;
}

// Runs inside the update that Assign opens: the fields are written directly, and Assign raises the
// flags for them. The source is read getter by getter, so its values form one consistent state
// only if nobody edits it meanwhile. disabled_, status_ and historyFlag_ are not copied and keep
// the target's values.
void TPlaylistItem::DoAssign(const Ref<IPersistentListItem>& source) {
    Ref<IPlaylistItem> item = Query<IPlaylistItem>(source);
    if (!item) {
        throw EOndavera("Interface not supported");
    }
    title_ = item->GetTitle();
    GetArtists()->Assign(item->GetArtists());
    comment_ = item->GetComment();
    itemType_ = item->GetItemType();
    duration_ = item->GetDuration();
    color_ = item->GetColor();
    colored_ = item->GetColored();
    endType_ = item->GetEndType();
    for (auto type : {sttFixed, sttPlanned, sttReal}) {
        startTimes_[type] = item->GetStartTime(type);
    }
    database_ = item->GetDatabase();
    databaseID_ = item->GetDatabaseID();
    persistentDatabaseID_ = item->GetDatabaseID();
    GetAttributes()->Assign(item->GetAttributes());
    Picture(true)->Assign(item->GetPicture());
    options_ = item->GetOptions();
    VolumeEnvelope(true)->Assign(item->GetVolumeEnvelope());
}

// An empty filter leaves nothing out, so the full save and the filtered one share a single writer.
Ref<IXMLElement> TPlaylistItem::DoSaveAsXML(const Ref<IXMLDocument>& document) {
    return DoSaveAsFilteredXML(document, {});
}

// Reads the fields without locking, so the caller has to hold the item's lock, as
// SaveAsFilteredXML does. Each filter entry drops its own element; values that are empty or not
// set are left out in any case. EndType, LastPlayed, FixTime, Color, the picture, the options and
// the envelope have no filter entry here.
Ref<IXMLElement> TPlaylistItem::DoSaveAsFilteredXML(const Ref<IXMLDocument>& document,
                                                    TPlaylistItemDataFilter filter) {
    Ref<IXMLElement> element = CreateItemElement(document, "PlaylistItem");
    if (!filter.Contains(pidArtist)) {
        // Empty artists are written as well, so the list comes back with the same number of
        // entries in the same order.
        for (int i = 0; i < artists_.GetCount(); ++i) {
            AppendTextElement(element, "Artist", artists_.GetItem(i));
        }
    }
    if (!filter.Contains(pidTitle) && !title_.empty()) {
        AppendTextElement(element, "Title", title_);
    }
    if (!filter.Contains(pidComment) && !comment_.empty()) {
        AppendTextElement(element, "Comment", comment_);
    }
    if (!filter.Contains(pidItemType) && itemType_ != pitUnknown) {
        AppendTextElement(element, "Type", PlaylistItemTypeToStr(itemType_));
    }
    if (!filter.Contains(pidDuration) && duration_.count() > 0) {
        AppendTextElement(element, "Duration", TimeValueToStr(duration_));
    }
    if (!endType_.empty()) {
        AppendTextElement(element, "EndType", endType_);
    }
    if (startTimes_[sttReal].Value > 0) {
        AppendTextElement(element, "LastPlayed",
                          DateTimeToRegionalStr(startTimes_[sttReal], GetRegionalFormat(Instance())));
    }
    // Written as a pair or not at all, because an ID says nothing without its database. The ID
    // saved is the persistent one, not the one in use.
    if (!filter.Contains(pidDatabaseLink) && !database_.empty() && !persistentDatabaseID_.empty()) {
        AppendTextElement(element, "Database", database_);
        AppendTextElement(element, "DatabaseID", persistentDatabaseID_);
    }
    // Zero is a valid fixed time, midnight, hence >= here where LastPlayed needs a value above
    // zero. Only the fraction of the day is kept: 45000.75 becomes 0.75, which is 18:00.
    if (startTimes_[sttFixed].Value >= 0) {
        const double time = startTimes_[sttFixed].Value - std::floor(startTimes_[sttFixed].Value);
        AppendTextElement(element, "FixTime",
                          TimeToRegionalStr(TDateTime(time), GetRegionalFormat(Instance())));
    }
    // A colour that is set while colored_ is false is not saved.
    if (colored_) {
        AppendTextElement(element, "Color", ItemColorToStr(color_));
    }
    if (!filter.Contains(pidAttributes) && attributes_.GetCount() > 0) {
        element->AppendChild(attributes_.SaveAsXML(document));
    }
    // Written back as stored also when nothing shows now (a format the model does not
    // decode, a link to a share that is offline): a save must not lose the picture.
    if (Ref<TPlaylistItemPicture> stored = Picture(false)) {
        Ref<IXMLNode> picture = stored->SaveAsXML(document);
        // A picture object that has nothing to store adds no empty element.
        if (picture->HasChildNodes()) {
            element->AppendChild(picture);
        }
    }
    if (options_.Bits() != 0) {
        Ref<IXMLElement> options = document->CreateElement("Options");
        // Loading runs over the same range of options. An option added outside these two bounds
        // would be neither saved nor read back.
        for (int i = pioSpecialItem; i <= pioDontMoveToHistory; ++i) {
            const auto option = static_cast<TPlaylistItemOption>(i);
            if (options_.Contains(option)) {
                options->AppendChild(document->CreateElement(PlaylistItemOptionToStr(option)));
            }
        }
        element->AppendChild(options);
    }
    if (Ref<TEnvelope> envelope = VolumeEnvelope(false); envelope && envelope->GetCount() > 0) {
        element->AppendChild(envelope->SaveAsXML(document));
    }
    return element;
}

// The resets have to come before the loop: Artist children are added to the list and option
// elements only switch options on, so a second load would otherwise double the artists and keep
// old options. Children may come in any order, and elements with other names are passed over. When
// a simple field appears twice, the last one wins.
void TPlaylistItem::DoLoadFromXML(const Ref<IXMLNode>& node) {
    colored_ = false;
    // No element carries the planned time, so it is unset after every load.
    startTimes_ = {NoStartTime, NoStartTime, NoStartTime};
    attributes_.Clear();
    artists_.Clear();
    database_.clear();
    databaseID_.clear();
    persistentDatabaseID_.clear();
    options_ = {};
    itemType_ = pitUnknown;
    if (Ref<TEnvelope> envelope = VolumeEnvelope(false)) {
        envelope->Clear();
    }

    for (Ref<IXMLNode> child = node->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (child->GetNodeType() != ELEMENT_NODE) {
            continue;
        }
        const std::string name = child->GetNodeName();
        if (name == "Title") {
            title_ = child->GetText();
        } else if (name == "Comment") {
            comment_ = child->GetText();
        } else if (name == "EndType") {
            endType_ = child->GetText();
        } else if (name == "Database") {
            database_ = child->GetText();
        } else if (name == "Artist") {
            artists_.Add(child->GetText());
        } else if (name == "Type") {
            itemType_ = StrToPlaylistItemType(child->GetText());
        } else if (name == "Duration") {
            duration_ = StrToTimeValue(child->GetText());
        } else if (name == "LastPlayed") {
            TDateTime value;
            // A date that cannot be read counts as never played instead of making the whole item
            // fail to load.
            startTimes_[sttReal] =
                TryRegionalStrToDateTime(child->GetText(), value, GetRegionalFormat(Instance()))
                    ? value
                    : NoStartTime;
        } else if (name == "DatabaseID") {
            databaseID_ = child->GetText();
            // Both IDs start out equal after a load; SetDatabaseID can then change the one in use
            // while the saved one stays.
            persistentDatabaseID_ = databaseID_;
        } else if (name == "FixTime") {
            startTimes_[sttFixed] = RegionalStrToTime(child->GetText());
        } else if (name == "Color") {
            const std::string text = child->GetText();
            // "0" stands for no colour and has to be caught here, because StrToItemColor throws on
            // text shorter than seven characters. colored_ is set only after the text has been
            // read successfully.
            if (text != "0") {
                color_ = StrToItemColor(text);
                colored_ = true;
            }
        } else if (name == "Picture") {
            Picture(true)->LoadFromXML(child);
        } else if (name == "Attributes" || name == "UserData") {
            // Both element names fill the same attribute list.
            attributes_.LoadFromXML(child);
        } else if (name == "Options") {
            for (Ref<IXMLNode> o = child->GetFirstChild(); o; o = o->GetNextSibling()) {
                const std::string optionName = o->GetNodeName();
                // Option elements are matched by name, so an unknown one matches nothing and is
                // ignored.
                for (int i = pioSpecialItem; i <= pioDontMoveToHistory; ++i) {
                    const auto option = static_cast<TPlaylistItemOption>(i);
                    if (PlaylistItemOptionToStr(option) == optionName) {
                        options_.Include(option);
                    }
                }
            }
        } else if (name == "VolumeEnvelope") {
            VolumeEnvelope(true)->LoadFromXML(child);
        }
    }
}

namespace {

// Shared by all items of the process. Relaxed order is enough because the number only counts and
// does not publish other data.
std::atomic<std::uint64_t> itemChangeCount{0};

} // namespace

// Two equal readings mean that no flagged item change was counted in between; a difference does
// not tell which item changed. Seeing a new count does not guarantee seeing the new field values,
// which still have to be read under the item's lock.
std::uint64_t PlaylistItemChangeCount() {
    return itemChangeCount.load(std::memory_order_relaxed);
}

// The flags are read after the base class has sent its own notifications, so that call has to
// leave them in place. An update that raised no flag is neither counted nor announced. The counter
// goes up before the message is sent, so a receiver called from here already reads the new count.
void TPlaylistItem::NotifyChanges() {
    TPersistentListItem::NotifyChanges();
    if (ChangeFlags() != 0) {
        itemChangeCount.fetch_add(1, std::memory_order_relaxed);
        NotifyWithData("PLAYLISTITEM_CHANGE", {TVariant(ChangeFlags())});
    }
}

} // namespace ondavera
