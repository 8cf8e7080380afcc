#pragma once

#include "core/instance/module.h"
#include "core/object/exceptions.h"
#include "database/audimark_api.h"
#include "database/base_database.h"
#include "database/inline_item.h"
#include "playlist/sources/audio_source.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ondavera {

class ISharedMemory;
class TModuleRegistry;

// The entry points of one loaded audimark client library.
struct TAudimarkLibrary {
    void* Handle = nullptr;
    TAmGetLibVersion GetLibVersion = nullptr;
    TAmNotifyMessage NotifyMessage = nullptr;
    TAmNew New = nullptr;
    TAmRequestLibVersion RequestLibVersion = nullptr;
    TAmDelete Delete = nullptr;
    TAmSetCredentials SetCredentials = nullptr;
    TAmGetCredentials GetCredentials = nullptr;
    TAmGetStatus GetStatus = nullptr;
    TAmGetRadioParams GetRadioParams = nullptr;
    TAmGetRadios GetRadios = nullptr;
    TAmSetCallback SetCallback = nullptr;
    TAmNewBlock NewBlock = nullptr;
    TAmDeleteBlock DeleteBlock = nullptr;
    TAmGetBlockStatus GetBlockStatus = nullptr;
    TAmReadBlock ReadBlock = nullptr;
    TAmRegisterBlock RegisterBlock = nullptr;
    TAmGetBlockBytes GetBlockBytes = nullptr;
    TAmGetBlockMillisecs GetBlockMillisecs = nullptr;
};

// The library of that file, loaded on first use and kept until the program ends; every
// account shares it. "Error loading %s" when it does not load, "GetProcAddress failed: %s"
// when an entry point is missing (the library is then released, so the next try loads again).
const TAudimarkLibrary& LoadAudimarkLibrary(const std::string& fileName);

// Settings of the client library: category "Ondavera", this section.
inline constexpr const char* AudimarkSection = "audimark";
inline constexpr const char* AudimarkDefaultLibrary = "audimarkLib.so";
inline constexpr std::int32_t AudimarkLibVersion = 0x01020802;

class EAudimarkInvalidRadioID : public EOndavera {
public:
    EAudimarkInvalidRadioID() : EOndavera("audimark: Invalid radio ID.") {}
};

class IaudimarkDatabase : public virtual IDatabase {
public:
    virtual std::string GetUser() = 0;
    virtual void SetUser(const std::string& iValue) = 0;
    virtual std::string GetPassword() = 0;
    virtual void SetPassword(const std::string& iValue) = 0;
    virtual std::string GetRadioName(std::int32_t iRadio) = 0;
    virtual TTimeValue GetBlockDuration(std::int32_t iRadio) = 0;
    virtual Ref<ISharedMemory> GetBlockData(std::int32_t iRadio) = 0;
    // Tells the service that the radio's block went on air.
    virtual void RegisterBlock(std::int32_t iRadio) = 0;
};
ONDAVERA_INTERFACE(IaudimarkDatabase, "{6F4D2A8B-1C3E-4B59-8E7A-2D9C5F1B3A64}")

// One radio of the account with its current block.
struct TRadioInfo {
    std::int32_t RadioID = 0;
    std::string Name;
    Ref<ISharedMemory> Data;
    std::int32_t Block = 0;
    TTimeValue Duration{0};
    std::int32_t LastStatus = 0;
};

// An audimark account: its radios as items whose audio is the radio's current block, kept in
// memory and replaced when the service announces a new one. Messages: "DATABASE_RESET" when
// the radio list was read anew, "AUDIMARK_BLOCKCHANGE" (radio number) when a radio's block
// was (re)loaded or could not be, or the radio left the list.
class TaudimarkDatabase final : public TBaseDatabase, public virtual IaudimarkDatabase {
public:
    explicit TaudimarkDatabase(IInstanceData* instance);
    ~TaudimarkDatabase() override;
    ONDAVERA_CLASS_ID("audimark")
    static std::string GetClassDescription() { return "audimark"; }

    std::string GetUser() override;
    void SetUser(const std::string& iValue) override;
    std::string GetPassword() override;
    void SetPassword(const std::string& iValue) override;
    std::string GetRadioName(std::int32_t iRadio) override;
    TTimeValue GetBlockDuration(std::int32_t iRadio) override;
    Ref<ISharedMemory> GetBlockData(std::int32_t iRadio) override;
    void RegisterBlock(std::int32_t iRadio) override;

    std::string GetUniqueID() override;
    std::string GetCaption() override;
    // Items are made with the database's lock free: an item asks the database under its own
    // lock, so the database never takes an item's lock under its own.
    Ref<IDatabaseSearchHandler> SearchItems(const std::string& iSearchString,
                                            const Ref<IPlaylist>& iResultPlaylist) override;
    Ref<IPlaylistItem> CreatePlaylistItem(const std::string& iID) override;

    void BeforeDestruction() override;

protected:
    void DoLoadConfig(const std::string& section) override;
    void DoSaveConfig(const std::string& section) override;
    void DoConnect() override;
    void DoDisconnect() override;
    void DoFillDatabaseTree(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                            const TDatabaseNodeData& parentData) override;

private:
    // What an item of a radio is made from, taken under the lock.
    struct TRadioSpec {
        std::string ID;
        std::string Name;
        TTimeValue Duration{0};
    };
    Ref<IPlaylistItem> CreateItem(const TRadioSpec& spec, const std::string& uniqueID);

    static void Callback(std::int32_t value, std::int32_t event, void* userData);
    void HandleEvent(std::int32_t event);
    TRadioInfo& FindRadio(std::int32_t radio);
    void LoadBlock(TRadioInfo& radio);
    void ReleaseBlock(TRadioInfo& radio);
    // Calls `poll` with a pause between calls while `pending` holds for its result, at most
    // for the time-out; the last result.
    template <class Poll, class Pending> std::int32_t PollStatus(Poll poll, Pending pending);
    void PostBlockChange(std::int32_t radio);

    std::string user_;
    std::string password_;
    std::int32_t session_ = 0;
    const TAudimarkLibrary* library_ = nullptr;
    std::vector<std::unique_ptr<TRadioInfo>> radios_;
    std::chrono::milliseconds statusTimeout_{30000};
    // Set while the session ends: a callback that gets the lock afterwards does nothing.
    std::atomic<bool> ending_{false};
};

// An advertising block of one radio of an audimark account: plays the radio's current block
// from memory (70 ms of silence when there is none) and reports it to the service when it
// starts. Database names the account, DatabaseID the radio number.
class IAudimarkPlaylistItem : public virtual IPlaylistItem {};
ONDAVERA_INTERFACE(IAudimarkPlaylistItem, "{2E8B7C41-5A9D-4F63-B0C2-7D1E4A6F8B95}")

class TAudimarkPlaylistItem final : public TInlinePlaylistItem,
                                    public virtual IAudimarkPlaylistItem,
                                    public virtual INotifyItemStarted {
public:
    explicit TAudimarkPlaylistItem(IInstanceData* instance);
    ONDAVERA_CLASS_ID("AudimarkBlock")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TAudimarkPlaylistItem)
    static std::string GetClassDescription();
    std::string ObjectClassDescription() override { return GetClassDescription(); }
    void AfterConstruction() override;
    void BeforeDestruction() override;

    Ref<IAudioSource> BuildSource(const Ref<IAudioDevice>& iDevice,
                                  const Ref<IAudioDeviceList>& iRegionDevices) override;
    void ItemStarted(const Ref<IAudioSource>& iSource) override;

    // Binds the database that creates the item, without asking the database list.
    void Bind(const Ref<IDatabase>& database);

protected:
    void LoadData() override;
    void DoUpdate() override;
    // Plain items have no queue; this one hears its database's changes through one.
    std::unique_ptr<TMessageQueue> CreateMessageQueue() override;
    void ProcessMessage(const Ref<IBaseMessage>& message) override;

private:
    std::int32_t Radio();
    Ref<IaudimarkDatabase> Bound();
    void Unbind();

    Ref<IDatabase> database_;
};

// "audimark": registers the block item and the database class; loaded last of all modules.
class TaudimarkModule final : public TBaseModule {
public:
    using TBaseModule::TBaseModule;
    static std::string GetClassDescription();
    std::string GetID() override { return "audimark"; }
    std::string GetDescription() override { return GetClassDescription(); }
    void Initialize() override;
};

// Registers the module with `registry`; called from main.
void RegisterAudimarkModule(TModuleRegistry& registry);

} // namespace ondavera
