#pragma once

#include "core/instance/database.h"

#include <string>

namespace ondavera::test {

// A connected database that answers every operation with nothing or "not implemented";
// test databases override what their test needs.
class TFakeDatabase : public TUpdateObject, public virtual IDatabase {
public:
    explicit TFakeDatabase(IInstanceData* instance);

    void LoadConfig(const std::string&) override {}
    void SaveConfig(const std::string&) override {}
    void Connect() override {}
    void ConnectAsync() override {}
    void Disconnect() override {}
    TDatabaseState GetState() override { return dsConnected; }
    std::string GetErrorMessage() override { return {}; }
    std::string GetID() override { return ObjectClassID(); }
    std::string GetUniqueID() override { return {}; }
    std::string GetCaption() override { return GetUniqueID(); }
    Ref<IDatabaseSearchHandler> SearchItems(const std::string&, const Ref<IPlaylist>&) override;
    Ref<IPlaylistItem> CreatePlaylistItem(const std::string&) override;
    void SavePlaylistItem(const Ref<IPlaylistItem>&) override;
    Ref<IPlaylist> GetPlaylist(TDateTime) override;
    Ref<IPlaylist> GetCurrentPlaylist() override;
    Ref<IPlaylist> GetNextPlaylist() override;
    Ref<IPlaylist> GetPlaylistByID(const std::string&) override;
    void ExecuteSQL(const std::string&) override;
    TDatabaseCapabilities GetCapabilities() override { return {}; }
    void FillDatabaseTree(const Ref<IDatabaseTree>&, std::uint32_t, const TDatabaseNodeData&) override {}
    std::string GetCustomCaption() override { return {}; }
    Ref<IPlaylistItem> ReverseLookup(const std::string&) override;
    void SetCustomCaption(const std::string&) override {}
};

} // namespace ondavera::test
