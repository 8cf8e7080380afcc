/*
 * Offers the radios of an audimark account as playlist items, with audio fetched through a client
 * library that is loaded at run time. DoConnect opens a session and hands the library a callback;
 * after that the library drives the data, since its events make HandleEvent read the radio list
 * and load blocks into radios_. Items subscribe to their database, react to AUDIMARK_BLOCKCHANGE
 * for their own radio and fetch the block again at the next load. Locks are taken item first,
 * database second, which is why items are created only once the database's lock is free.
 */
#include "database/audimark_database.h"

#include "core/instance/database_list.h"
#include "core/instance/instance_data.h"
#include "core/instance/module_registry.h"
#include "core/lists/factory.h"
#include "core/log/file_manager.h"
#include "core/object/message_queue.h"
#include "core/platform/translate.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"
#include "core/text/text.h"
#include "core/text/time_value.h"
#include "database/configurable_database.h"
#include "playlist/playlists/playlist.h"
#include "playlist/sources/silence_source.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <thread>

namespace ondavera {

namespace {

constexpr std::uint32_t AllChanges = 0xFFFFFFFFu;
constexpr const char* PlayerName = "Ondavera native";
// A block is one spot break of audio; anything larger is a fault of the library.
constexpr std::int32_t MaxBlockBytes = 256 * 1024 * 1024;
// Both limits are checked in HandleEvent before the buffers are made, because the numbers come
// from the library and decide how much memory is requested.
constexpr std::int32_t MaxRadios = 10000;
constexpr std::int32_t MaxNameLength = 64 * 1024;
// With the default time-out of 30000 ms this allows at most about 6000 polls for one status.
constexpr std::chrono::milliseconds PollPause{5};
// A radio without block passes at once.
constexpr TTimeValue NoBlockSilence{700000};

// A function-local static is created on first use and its initialisation is thread-safe, so the
// mutex exists however early a library is asked for.
std::mutex& LibraryMutex() {
    static std::mutex mutex;
    return mutex;
}

// T is deduced from the field that is filled, so the field's declared type alone decides the
// signature used for the call. dlsym cannot check it: field and exported name have to be paired
// correctly by hand.
template <class T> void Bind(void* handle, T& entry, const char* name) {
    entry = reinterpret_cast<T>(dlsym(handle, name));
    if (!entry) {
        throw EOndavera(Format("GetProcAddress failed: %s", name));
    }
}

} // namespace

const TAudimarkLibrary& LoadAudimarkLibrary(const std::string& fileName) {
    // Held for the whole load, so two accounts that connect at the same moment load the file once
    // and the second finds it in the map.
    std::lock_guard lock(LibraryMutex());
    // Kept for the program's life: sessions of every account use it.
    static std::map<std::string, std::unique_ptr<TAudimarkLibrary>> loaded;
    // The key is the file name as configured, so two spellings of one path make two entries.
    if (auto found = loaded.find(fileName); found != loaded.end()) {
        return *found->second;
    }
    auto library = std::make_unique<TAudimarkLibrary>();
    // RTLD_NOW resolves the library's own undefined functions here, so an unmet dependency shows
    // up as a load error instead of at a later call. RTLD_LOCAL keeps its symbols from serving
    // libraries loaded afterwards.
    library->Handle = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library->Handle) {
        throw EOndavera(Format("Error loading %s", fileName));
    }
    try {
        void* h = library->Handle;
        Bind(h, library->GetLibVersion, "amGetLibVersion");
        Bind(h, library->NotifyMessage, "amNotifyMessage");
        Bind(h, library->New, "amNew");
        Bind(h, library->RequestLibVersion, "amRequestLibVersion");
        Bind(h, library->Delete, "amDelete");
        Bind(h, library->SetCredentials, "amSetCredentials");
        Bind(h, library->GetCredentials, "amGetCredentials");
        Bind(h, library->GetStatus, "amGetStatus");
        Bind(h, library->GetRadioParams, "amGetRadioParams");
        Bind(h, library->GetRadios, "amGetRadios");
        Bind(h, library->SetCallback, "amSetCallback");
        Bind(h, library->NewBlock, "amNewBlock");
        Bind(h, library->DeleteBlock, "amDeleteBlock");
        Bind(h, library->GetBlockStatus, "amGetBlockStatus");
        Bind(h, library->ReadBlock, "amReadBlock");
        Bind(h, library->RegisterBlock, "amRegisterBlock");
        Bind(h, library->GetBlockBytes, "amGetBlockBytes");
        Bind(h, library->GetBlockMillisecs, "amGetBlockMillisecs");
    } catch (...) {
        // TAudimarkLibrary has no destructor that closes the handle, so it is closed by hand
        // before the error travels on. Nothing has entered the map yet.
        dlclose(library->Handle);
        throw;
    }
    // The entry is owned through a pointer and is not erased, so the address that DoConnect keeps
    // in library_ stays valid.
    return *loaded.emplace(fileName, std::move(library)).first->second;
}

TaudimarkDatabase::TaudimarkDatabase(IInstanceData* instance) : TBaseDatabase(instance) {}

TaudimarkDatabase::~TaudimarkDatabase() = default;

void TaudimarkDatabase::BeforeDestruction() {
    // The base goes first because it stops the connect thread; otherwise a pass could open a new
    // session while this one is being ended.
    TBaseDatabase::BeforeDestruction();
    // A database dropped while connected ends its session first: no callback may reach it
    // afterwards.
    if (session_ != 0 && library_) {
        ending_ = true;
        library_->Delete(session_);
        session_ = 0;
    }
    for (const auto& radio : radios_) {
        ReleaseBlock(*radio);
    }
    radios_.clear();
}

std::string TaudimarkDatabase::GetUser() {
    return GetLocked(user_);
}

// The new name reaches the service only at the next DoConnect, which is where the credentials are
// handed over. It also changes GetUniqueID, by which items find their account.
void TaudimarkDatabase::SetUser(const std::string& iValue) {
    SetLocked(user_, iValue, AllChanges);
}

std::string TaudimarkDatabase::GetPassword() {
    return GetLocked(password_);
}

void TaudimarkDatabase::SetPassword(const std::string& iValue) {
    SetLocked(password_, iValue, AllChanges);
}

// User "demo" gives "audimark:demo". CreateItem stores this text in the item, and the item's
// DoUpdate compares it with the bound database and searches the database list for it.
std::string TaudimarkDatabase::GetUniqueID() {
    return "audimark:" + GetUser();
}

std::string TaudimarkDatabase::GetCaption() {
    return FormatTr("audimark (%s)", GetUser());
}

void TaudimarkDatabase::DoLoadConfig(const std::string& section) {
    TBaseDatabase::DoLoadConfig(section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    // The fields are written directly because LoadConfig already holds the update; the change
    // flags are added by hand for the same reason.
    user_ = config->ReadString(ccDatabase, section, "User", "");
    password_ = config->ReadPassword(ccDatabase, section, "Password", "");
    AddChangeFlags(AllChanges);
}

void TaudimarkDatabase::DoSaveConfig(const std::string& section) {
    // Has to come before the writes below: the base erases the whole section and would take the
    // user and password with it.
    TBaseDatabase::DoSaveConfig(section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    config->WriteString(ccDatabase, section, "User", user_);
    config->WritePassword(ccDatabase, section, "Password", password_);
}

// Polls at least once, even with a time-out of zero. When time runs out the result is still a
// pending status, so callers must test for the status they want and not merely for the end of
// waiting.
template <class Poll, class Pending> std::int32_t TaudimarkDatabase::PollStatus(Poll poll, Pending pending) {
    // The library answers "not yet" until its own thread is done; polling with a pause
    // leaves it the processor, and the time-out ends a library that never gets there.
    const auto deadline = std::chrono::steady_clock::now() + statusTimeout_;
    std::int32_t status = poll();
    while (pending(status) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(PollPause);
        status = poll();
    }
    return status;
}

void TaudimarkDatabase::DoConnect() {
    Ref<IConfiguration> config = Instance()->GetConfig();
    const std::string fileName =
        config ? config->ReadString(ccMain, AudimarkSection, "Library", AudimarkDefaultLibrary) : AudimarkDefaultLibrary;
    // Without a configuration the defaults apply. A negative time-out is raised to 0, which means
    // a single poll without waiting.
    statusTimeout_ = std::chrono::milliseconds(
        config ? std::max(0, config->ReadInteger(ccMain, AudimarkSection, "StatusTimeout", 30000)) : 30000);
    const TAudimarkLibrary& library = LoadAudimarkLibrary(fileName);
    library_ = &library;
    // Cleared before the session exists, since a flag left over from an earlier disconnect would
    // make HandleEvent ignore the new session's events.
    ending_ = false;
    session_ = library.New();
    // Only the low byte of the answer decides: 0x0100 would count as a refusal, 0x0101 as
    // acceptance.
    if ((library.RequestLibVersion(session_, AudimarkLibVersion) & 0xFF) == 0) {
        library.Delete(session_);
        session_ = 0;
        throw EOndavera(Format("amRequestLibVersion failed: the audimark library %s does not support version %.08x",
                               fileName, AudimarkLibVersion));
    }
    // The callback is in place before the credentials are sent, so an event that follows from them
    // finds its receiver. session_ is already set by then, as HandleEvent drops events while it is
    // 0.
    library.SetCallback(session_, &TaudimarkDatabase::Callback, this, 1);
    library.SetCredentials(session_, user_.c_str(), password_.c_str());
    // Status 1 and 5 keep the poll going and only 2 counts as connected. After a time-out the
    // error therefore reports 1 or 5.
    const std::int32_t status =
        PollStatus([&] { return library.GetStatus(session_); }, [](std::int32_t s) { return s == 1 || s == 5; });
    if (status != 2) {
        ending_ = true;
        library.Delete(session_);
        session_ = 0;
        throw EOndavera(Format("Error connecting to audimark: error code %d", status));
    }
}

// Relies on being called inside exactly one open update, as Disconnect does: EndUpdate gives that
// level up and BeginUpdate takes it back for the caller to close.
void TaudimarkDatabase::DoDisconnect() {
    if (session_ == 0) {
        return;
    }
    // The lock is free while the library ends the session, so that a callback waiting for it
    // can finish; one that gets it afterwards finds the session ending and does nothing.
    ending_ = true;
    const std::int32_t session = session_;
    // Zeroed before the lock opens, so a second disconnect arriving in the gap returns at the
    // first check and the session is deleted once.
    session_ = 0;
    EndUpdate();
    try {
        library_->Delete(session);
    } catch (...) {
    }
    BeginUpdate();
    while (!radios_.empty()) {
        // The number is read before the entry is erased. Items of the radio are told so that they
        // stop using the block they have cached.
        PostBlockChange(radios_.front()->RadioID);
        ReleaseBlock(*radios_.front());
        radios_.erase(radios_.begin());
    }
}

// userData is the plain pointer passed in DoConnect and holds no reference, so the session must
// have ended before the database goes away.
void TaudimarkDatabase::Callback(std::int32_t, std::int32_t event, void* userData) {
    auto* self = static_cast<TaudimarkDatabase*>(userData);
    try {
        self->HandleEvent(event);
    } catch (const std::exception& e) {
        // Nothing may unwind into the library.
        self->Log(lcError, Format("audimark: %s", std::string(e.what())));
    } catch (...) {
        self->Log(lcError, "audimark: callback failed");
    }
}

// Event 1 reads the radio list anew; an event of 5 or more names a radio by its position in that
// list. Whatever the event, radios without a block are then loaded, so a block that failed earlier
// gets another try with the next event.
void TaudimarkDatabase::HandleEvent(std::int32_t event) {
    UpdateScope update(*this);
    if (session_ == 0 || ending_) {
        return;
    }
    std::vector<std::int32_t> left;
    if (event == 1) {
        for (const auto& radio : radios_) {
            // Collects the old numbers; those that turn up in the new list are struck out again.
            // With 3 and 7 before and 7 and 9 now, only 3 remains and is announced at the end as
            // gone.
            left.push_back(radio->RadioID);
            ReleaseBlock(*radio);
        }
        radios_.clear();
        std::int32_t length = 0;
        std::int32_t count = 0;
        library_->GetRadioParams(session_, &length, &count);
        if (count > MaxRadios || length > MaxNameLength || length < 0) {
            throw EOndavera(Format("audimark: implausible radio list (%d names of %d bytes)", count, length));
        }
        // A count of zero or less leaves the list empty, and the former radios stay in left to be
        // announced.
        if (count > 0) {
            // One spare byte per name: a name that fills its buffer still ends.
            std::vector<std::vector<char>> buffers(static_cast<std::size_t>(count),
                                                   std::vector<char>(static_cast<std::size_t>(length) + 1, '\0'));
            std::vector<char*> names;
            for (auto& buffer : buffers) {
                names.push_back(buffer.data());
            }
            // names and ids run in parallel: entry i of both describes the same radio. The
            // pointers in names stay valid because the buffers are not resized after this point.
            std::vector<std::int32_t> ids(static_cast<std::size_t>(count), 0);
            library_->GetRadios(session_, names.data(), length, ids.data(), count);
            for (std::size_t i = 0; i < buffers.size(); ++i) {
                buffers[i].back() = '\0';
                auto radio = std::make_unique<TRadioInfo>();
                radio->RadioID = ids[i];
                radio->Name = buffers[i].data();
                radio->Data = Ref<ISharedMemory>(MakeRef<TSharedMemory>(0));
                if (auto found = std::find(left.begin(), left.end(), radio->RadioID); found != left.end()) {
                    left.erase(found);
                }
                radios_.push_back(std::move(radio));
            }
        }
        // Tells listeners that tree nodes built from the old list are out of date.
        Notify("DATABASE_RESET");
    } else if (event >= 5 && event - 5 < static_cast<std::int32_t>(radios_.size())) {
        ReleaseBlock(*radios_[static_cast<std::size_t>(event - 5)]);
    }
    for (const auto& radio : radios_) {
        if (radio->Block == 0) {
            LoadBlock(*radio);
            // Sent whether or not the load succeeded, because items must also learn that their
            // radio now has no block.
            PostBlockChange(radio->RadioID);
        }
    }
    for (std::int32_t radio : left) {
        PostBlockChange(radio);
    }
    update.End();
}

void TaudimarkDatabase::PostBlockChange(std::int32_t radio) {
    NotifyWithData("AUDIMARK_BLOCKCHANGE", {TVariant(radio)});
}

// Leaves the radio either with a complete block or as ReleaseBlock left it: the fields that make
// up a block are written only after the status and size have been accepted.
void TaudimarkDatabase::LoadBlock(TRadioInfo& radio) {
    if (radio.Block != 0) {
        return;
    }
    const std::int32_t block = library_->NewBlock(session_, radio.RadioID, 0);
    const std::int32_t status = PollStatus(
        [&] {
            radio.LastStatus = library_->GetBlockStatus(block);
            return radio.LastStatus;
        },
        [](std::int32_t s) { return s == 0; });
    // The size is asked for only when the status is 1. The limit is checked before memory is
    // requested, and 0 bytes is accepted.
    const std::int32_t bytes = status == 1 ? library_->GetBlockBytes(block) : 0;
    if (status != 1 || bytes < 0 || bytes > MaxBlockBytes) {
        // The handle is given back here because radio.Block stays 0 and nothing else would
        // remember it.
        library_->DeleteBlock(block);
        return;
    }
    radio.Block = block;
    // The library counts in milliseconds: 12500 becomes 12.5 seconds and then a time value.
    radio.Duration = SecondsToTimeValue(static_cast<float>(library_->GetBlockMillisecs(block)) / 1000.0f);
    // A new buffer for each load, never a refill of the old one: items may still hold the earlier
    // buffer from GetBlockData, and it lives on until they let it go.
    Ref<ISharedMemory> data(MakeRef<TSharedMemory>(bytes));
    library_->ReadBlock(block, data->GetPointer(), bytes);
    radio.Data = data;
}

void TaudimarkDatabase::ReleaseBlock(TRadioInfo& radio) {
    radio.Duration = TTimeValue(0);
    // Data is set to an empty memory and not to null, so readers get a usable object even without
    // a block.
    radio.Data = Ref<ISharedMemory>(MakeRef<TSharedMemory>(0));
    if (radio.Block != 0) {
        if (library_) {
            library_->DeleteBlock(radio.Block);
        }
        radio.Block = 0;
    }
}

// The reference points into radios_, which events and disconnects rebuild, so it may be used only
// while the caller holds the lock. The public getters copy what they need before their scope ends.
TRadioInfo& TaudimarkDatabase::FindRadio(std::int32_t radio) {
    for (const auto& info : radios_) {
        if (info->RadioID == radio) {
            return *info;
        }
    }
    throw EAudimarkInvalidRadioID();
}

std::string TaudimarkDatabase::GetRadioName(std::int32_t iRadio) {
    ReadScope scope(*this);
    return FindRadio(iRadio).Name;
}

TTimeValue TaudimarkDatabase::GetBlockDuration(std::int32_t iRadio) {
    ReadScope scope(*this);
    return FindRadio(iRadio).Duration;
}

Ref<ISharedMemory> TaudimarkDatabase::GetBlockData(std::int32_t iRadio) {
    ReadScope scope(*this);
    return FindRadio(iRadio).Data;
}

// LastStatus holds the answer of the latest block poll, so the warning shows why there is nothing
// to register: 0 means that it was still pending or was never asked.
void TaudimarkDatabase::RegisterBlock(std::int32_t iRadio) {
    ReadScope scope(*this);
    TRadioInfo& radio = FindRadio(iRadio);
    if (radio.Block != 0 && library_) {
        library_->RegisterBlock(radio.Block, PlayerName);
    } else {
        Log(lcWarning, Format("audimark: cannot register block, status %d", radio.LastStatus));
    }
}

void TaudimarkDatabase::DoFillDatabaseTree(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                                           const TDatabaseNodeData& parentData) {
    // The tree has one level: radios appear under the root and have no children.
    if (parentData.NodeType != ntRoot) {
        return;
    }
    Ref<IDatabase> self(this);
    ReadScope scope(*this);
    for (const auto& radio : radios_) {
        // The radio number as decimal text becomes the node's ID, the same form that SearchItems
        // puts into its items.
        tree->AddNode(parent, self, ntItem, radio->Name, false, TTimeValue(0), IntToStr(radio->RadioID));
    }
    if (radios_.empty()) {
        tree->AddNode(parent, self, ntText, Translate("No radios"), false, TTimeValue(0), "");
    }
}

Ref<IDatabaseSearchHandler> TaudimarkDatabase::SearchItems(const std::string& iSearchString,
                                                           const Ref<IPlaylist>& iResultPlaylist) {
    std::vector<TRadioSpec> specs;
    UpdateScope update(*this);
    CheckConnected();
    // The search does not look at radio names: a text containing "audimark" in whichever case
    // finds the whole list, and "news" finds nothing.
    if (LowerCase(iSearchString).find("audimark") != std::string::npos) {
        for (const auto& radio : radios_) {
            specs.push_back({IntToStr(radio->RadioID), radio->Name, radio->Duration});
        }
    }
    // Built from user_ directly, as the lock is already held and the value must belong to the same
    // moment as the specs.
    const std::string uniqueID = "audimark:" + user_;
    update.End();
    std::vector<Ref<IInterface>> items;
    for (const TRadioSpec& spec : specs) {
        items.emplace_back(CreateItem(spec, uniqueID));
    }
    UpdateScope result(*iResultPlaylist);
    for (const Ref<IInterface>& item : items) {
        iResultPlaylist->Add(item);
    }
    result.End();
    return Ref<IDatabaseSearchHandler>(MakeRef<TSyncDatabaseSearchHandler>(Instance()));
}

Ref<IPlaylistItem> TaudimarkDatabase::CreatePlaylistItem(const std::string& iID) {
    UpdateScope update(*this);
    CheckConnected();
    // An unknown number ends in EAudimarkInvalidRadioID from FindRadio.
    const TRadioInfo& radio = FindRadio(ConnectorInt(iID));
    const TRadioSpec spec{iID, radio.Name, radio.Duration};
    const std::string uniqueID = "audimark:" + user_;
    update.End();
    return CreateItem(spec, uniqueID);
}

Ref<IPlaylistItem> TaudimarkDatabase::CreateItem(const TRadioSpec& spec, const std::string& uniqueID) {
    Ref<TAudimarkPlaylistItem> item = MakeRef<TAudimarkPlaylistItem>(Instance());
    // One update spans Bind and SetDatabase, because DoUpdate drops a bound database whose unique
    // ID differs from the stored name.
    UpdateScope update(*item);
    item->Bind(Ref<IDatabase>(this));
    item->SetDatabaseID(spec.ID);
    item->SetPersistentDatabaseID(spec.ID);
    item->SetDatabase(uniqueID);
    item->SetTitle(spec.Name);
    item->GetArtists()->SetText("audimark");
    item->SetDuration(spec.Duration);
    update.End();
    return Ref<IPlaylistItem>(item);
}

TAudimarkPlaylistItem::TAudimarkPlaylistItem(IInstanceData* instance) : TInlinePlaylistItem(instance) {
    InitTitle(Translate("audimark"));
}

std::string TAudimarkPlaylistItem::GetClassDescription() {
    return Translate("audimark block");
}

void TAudimarkPlaylistItem::AfterConstruction() {
    TInlinePlaylistItem::AfterConstruction();
    SetItemType(pitAdvertising);
}

void TAudimarkPlaylistItem::BeforeDestruction() {
    Unbind();
    TInlinePlaylistItem::BeforeDestruction();
}

std::int32_t TAudimarkPlaylistItem::Radio() {
    return ConnectorInt(GetDatabaseID());
}

// Returns a counted reference taken under the item's lock, so the caller can go on using the
// database even if the item is unbound meanwhile.
Ref<IaudimarkDatabase> TAudimarkPlaylistItem::Bound() {
    ReadScope scope(*this);
    return Query<IaudimarkDatabase>(database_);
}

void TAudimarkPlaylistItem::Bind(const Ref<IDatabase>& database) {
    UpdateScope update(*this);
    // Binding the same database again does nothing, which keeps the item at one subscription.
    if (database_ != database) {
        Unbind();
        database_ = database;
        if (database_ && MessageQueue()) {
            MessageQueue()->Subscribe(database_.get());
        }
    }
    update.End();
}

// Takes no lock itself. The subscription ends before the reference is dropped, since Unsubscribe
// needs the pointer.
void TAudimarkPlaylistItem::Unbind() {
    if (database_ && MessageQueue()) {
        MessageQueue()->Unsubscribe(database_.get());
    }
    database_ = nullptr;
}

// Brings the binding in line with the stored name. Going from "audimark:a" to "audimark:b" first
// unbinds a, then looks for b in the list; if b is not there, the item stays unbound until a later
// update finds it. An empty name only unbinds.
void TAudimarkPlaylistItem::DoUpdate() {
    TInlinePlaylistItem::DoUpdate();
    const std::string database = GetDatabase();
    if (database_ && database_->GetUniqueID() != database) {
        Unbind();
    }
    if (!database.empty() && !database_) {
        if (Ref<IDatabaseList> list = Instance() ? Instance()->GetDatabases() : nullptr) {
            if (Ref<IDatabase> found = list->FindByUniqueID(database)) {
                database_ = found;
                if (MessageQueue()) {
                    MessageQueue()->Subscribe(database_.get());
                }
            }
        }
    }
}

std::unique_ptr<TMessageQueue> TAudimarkPlaylistItem::CreateMessageQueue() {
    return std::make_unique<TSyncMessageQueue>(Instance(), this);
}

void TAudimarkPlaylistItem::ProcessMessage(const Ref<IBaseMessage>& message) {
    TInlinePlaylistItem::ProcessMessage(message);
    if (message->GetMessageType() != "AUDIMARK_BLOCKCHANGE" || message->GetDataCount() < 1) {
        return;
    }
    // The item's lock is taken first and the database's inside the getters below, the order that
    // CreateItem's callers respect from the other side.
    UpdateScope update(*this);
    Ref<IaudimarkDatabase> database = Query<IaudimarkDatabase>(database_);
    std::int32_t radio = 0;
    // The database announces changes of its other radios too, so the number is compared. An ID
    // that is not a number makes the item ignore the message.
    if (!database || !TryStrToInt(GetDatabaseID(), radio) || message->GetData(0).AsInt64() != radio) {
        return;
    }
    try {
        SetTitle(database->GetRadioName(radio));
        SetDuration(database->GetBlockDuration(radio));
    } catch (const EAudimarkInvalidRadioID&) {
        SetTitle(Translate("(invalid id)"));
        SetDuration(TTimeValue(0));
    }
    // The next load fetches the new block.
    Data = nullptr;
    AddChangeFlags(cdPIContent);
    update.End();
}

void TAudimarkPlaylistItem::LoadData() {
    // The block is kept until ProcessMessage clears it, so repeated loads share one buffer.
    if (Data) {
        return;
    }
    Ref<IaudimarkDatabase> database = Query<IaudimarkDatabase>(database_);
    if (!database) {
        throw EOndavera("audimark: Database not set.");
    }
    Data = database->GetBlockData(Radio());
}

Ref<IAudioSource> TAudimarkPlaylistItem::BuildSource(const Ref<IAudioDevice>& iDevice,
                                                     const Ref<IAudioDeviceList>& iRegionDevices) {
    Ref<IaudimarkDatabase> database = Bound();
    if (!database) {
        throw EOndavera("audimark: Database not set.");
    }
    // ReleaseBlock sets the duration to 0, which here stands for "no block". The silence lasts
    // 700000 units, the 70 ms named in the class comment, and lets the playlist move on.
    if (database->GetBlockDuration(Radio()) == TTimeValue(0)) {
        return Ref<IAudioSource>(
            MakeRef<TSilenceAudioSource>(Instance(), Ref<IPlaylistItem>(static_cast<IPlaylistItem*>(this)), NoBlockSilence));
    }
    return TInlinePlaylistItem::BuildSource(iDevice, iRegionDevices);
}

void TAudimarkPlaylistItem::ItemStarted(const Ref<IAudioSource>&) {
    // An item without a database still plays its start normally; there is just nobody to report
    // to.
    if (Ref<IaudimarkDatabase> database = Bound()) {
        database->RegisterBlock(Radio());
    }
}

std::string TaudimarkModule::GetClassDescription() {
    return Translate("audimark Interface");
}

void TaudimarkModule::Initialize() {
    TBaseModule::Initialize();
    // Both classes are registered so that the factory can create them by class ID, and so that
    // their descriptions can be found there. Without an instance or factory this step is skipped.
    if (Ref<IFactory> factory = ModuleInstance() ? ModuleInstance()->GetFactory() : nullptr) {
        factory->RegisterClass(FactoryCategory::IPlaylistItem, TInstanceObject::GetFactoryClass<TAudimarkPlaylistItem>());
        factory->RegisterClass(FactoryCategory::IDatabase, TInstanceObject::GetFactoryClass<TaudimarkDatabase>());
    }
}

void RegisterAudimarkModule(TModuleRegistry& registry) {
    // Stores only the maker; a module comes into being when the registry calls it with an
    // instance.
    registry.Register("audimark", [](IInstanceData* instance) { return Ref<IModule>(MakeRef<TaudimarkModule>(instance)); });
}

} // namespace ondavera
