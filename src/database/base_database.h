#pragma once

#include "core/instance/database.h"
#include "core/object/simple_thread.h"
#include "core/object/shared_types.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ondavera {

// Base of every database object: the public operations as locked wrappers around the
// virtual operations each connector overrides, the connection state with its messages, and
// a connect thread that connects in the background and tries again every 5000 ms.
//
// Messages (sender the database's object identifier, no parameters): "DATABASE_CHANGE" at
// the end of an update that changed anything, "DATABASE_CONNECTED", "DATABASE_DISCONNECTED".
class TBaseDatabase : public TUpdateObject, public virtual IDatabase {
public:
    explicit TBaseDatabase(IInstanceData* instance);
    ~TBaseDatabase() override;

    static constexpr int ReconnectIntervalMs = 5000;

    void LoadConfig(const std::string& iSection) override;
    void SaveConfig(const std::string& iSection) override;
    void Connect() override;
    void ConnectAsync() override;
    void Disconnect() override;
    TDatabaseState GetState() override;
    std::string GetErrorMessage() override;
    std::string GetID() override;
    std::string GetCaption() override;
    Ref<IDatabaseSearchHandler> SearchItems(const std::string& iSearchString,
                                            const Ref<IPlaylist>& iResultPlaylist) override;
    Ref<IPlaylistItem> CreatePlaylistItem(const std::string& iID) override;
    void SavePlaylistItem(const Ref<IPlaylistItem>& iItem) override;
    Ref<IPlaylist> GetPlaylist(TDateTime iSlot) override;
    Ref<IPlaylist> GetCurrentPlaylist() override;
    Ref<IPlaylist> GetNextPlaylist() override;
    Ref<IPlaylist> GetPlaylistByID(const std::string& iID) override;
    void ExecuteSQL(const std::string& iSQL) override;
    TDatabaseCapabilities GetCapabilities() override { return {}; }
    void FillDatabaseTree(const Ref<IDatabaseTree>& iTree, std::uint32_t iParent,
                          const TDatabaseNodeData& iParentData) override;
    std::string GetCustomCaption() override;
    Ref<IPlaylistItem> ReverseLookup(const std::string& iFilename) override;
    void SetCustomCaption(const std::string& iValue) override;

    void AfterConstruction() override;
    void BeforeDestruction() override;

protected:
    void NotifyChanges() override;

    virtual void DoLoadConfig(const std::string& section);
    virtual void DoSaveConfig(const std::string& section);
    // True while the connection is alive. Called by the connect loop without this object's
    // lock (a silent server may hold it up to its deadline): it reads only what
    // ConnectionStateChanged left for it.
    virtual bool CheckConnection() { return true; }
    // Inside an update, after every change of the state.
    virtual void ConnectionStateChanged(TDatabaseState) {}
    virtual void DoConnect() = 0;
    virtual void DoDisconnect() = 0;
    virtual Ref<IPlaylistItem> DoCreatePlaylistItem(const std::string& id);
    virtual Ref<IPlaylist> DoGetPlaylist(TDateTime slot);
    virtual Ref<IPlaylist> DoGetPlaylistByID(const std::string& id);
    virtual Ref<IDatabaseSearchHandler> DoSearchItems(const std::string& text, const Ref<IPlaylist>& result);
    virtual void DoSavePlaylistItem(const Ref<IPlaylistItem>& item);
    virtual void DoFillDatabaseTree(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                                    const TDatabaseNodeData& parentData);
    virtual void DoExecuteSQL(const std::string& sql);
    // Raises "Not connected." unless connected.
    virtual void CheckConnected();
    virtual Ref<IPlaylistItem> DoReverseLookup(const std::string& filename);

    // Connect with another way of connecting than DoConnect: the same states, messages and
    // error message.
    void RunConnect(const std::function<void()>& connect);
    // Asks the server as the connect loop does, and connects again once it is lost, until the
    // bound: True once connected to a server that answers, False when the bound passed first
    // or the database was disconnected. Without this object's lock.
    bool AwaitConnection(std::chrono::milliseconds bound);

    // Writes to the system log (the debug log when there is no logger).
    void Log(TLogCategory category, const std::string& text);

private:
    // One pass of the connect loop.
    void ConnectThreadPass();
    // Inside an update: stores the state and sets every change flag.
    void SetState(TDatabaseState state);

    std::string customCaption_;
    std::string errorMessage_;
    // Read without the lock: the state answers at once, also while a call waits for a server.
    std::atomic<TDatabaseState> state_{dsDisconnected};
    // Counts the connects, so that a ping's answer is applied only to the connection it asked.
    std::atomic<std::uint64_t> connects_{0};
    std::unique_ptr<TSimpleThread> connectThread_;
};

// The handler of a search that was finished before it was returned: never active, posts
// nothing.
class TSyncDatabaseSearchHandler final : public TUpdateObject, public virtual IDatabaseSearchHandler {
public:
    explicit TSyncDatabaseSearchHandler(IInstanceData* instance);
    bool IsActive() override { return false; }
};

// The raised texts of every database; not translated.
inline constexpr const char* NotConnectedText = "Not connected.";
inline constexpr const char* NotImplementedText = "not implemented";

} // namespace ondavera
