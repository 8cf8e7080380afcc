#pragma once

#include "database/configurable_database.h"

#include <string>

namespace ondavera {

class IEldoDBDatabase : public virtual IConfigurableZeosDatabase {
public:
    virtual std::string GetBaseDir() = 0;
    virtual void SetBaseDir(const std::string& iValue) = 0;
};
ONDAVERA_INTERFACE(IEldoDBDatabase, "{0F3E9B52-7C41-4D2A-8E6B-5A1C9D7E2B84}")

// An eldoDB music library: songs by artist and rotation, searched by artist and title, the
// planned hour playlists, and titles, comments and cue points written back. Item ids are the
// song numbers; stored file names get BaseDir in front, joined as they stand. Times are kept
// in 100 ns units in the database, as in the items.
class TEldoDBDatabase final : public TBaseConfigurableZeosDatabase, public virtual IEldoDBDatabase {
public:
    explicit TEldoDBDatabase(IInstanceData* instance);
    ONDAVERA_CLASS_ID("eldoDB")
    static std::string GetClassDescription() { return "eldoDB"; }

    std::string GetBaseDir() override;
    void SetBaseDir(const std::string& iValue) override;
    TDatabaseCapabilities GetCapabilities() override;

    static constexpr TDatabaseTreeNodeType ntArtists = ntCustom + 1;
    static constexpr TDatabaseTreeNodeType ntArtist = ntCustom + 2;
    static constexpr TDatabaseTreeNodeType ntRotations = ntCustom + 3;
    static constexpr TDatabaseTreeNodeType ntRotation = ntCustom + 4;

protected:
    std::string ConnectorDescription() const override { return GetClassDescription(); }
    void DoLoadConfig(const std::string& section) override;
    void DoSaveConfig(const std::string& section) override;
    Ref<IPlaylistItem> DoCreatePlaylistItem(const std::string& id) override;
    void DoSavePlaylistItem(const Ref<IPlaylistItem>& item) override;
    Ref<IDatabaseSearchHandler> DoSearchItems(const std::string& text, const Ref<IPlaylist>& result) override;
    Ref<IPlaylist> DoGetPlaylist(TDateTime slot) override;
    void DoFillDatabaseTree(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                            const TDatabaseNodeData& parentData) override;

private:
    std::string baseDir_;
};

} // namespace ondavera
