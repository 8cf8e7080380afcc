#pragma once

#include "database/configurable_database.h"

#include <string>

namespace ondavera {

// The song list of a SAM Broadcaster v4 database, read only: songs by artist, searched by
// artist and title, built as plain items of their files with cue-in, ramp and fade-out from
// the cross-fade text. Item ids are the song numbers; times are milliseconds.
class TSAM4Database final : public TBaseConfigurableZeosDatabase {
public:
    using TBaseConfigurableZeosDatabase::TBaseConfigurableZeosDatabase;
    ONDAVERA_CLASS_ID("SAM4")
    static std::string GetClassDescription() { return "SAM Broadcaster v4"; }

    static constexpr TDatabaseTreeNodeType ntArtists = ntCustom + 1;
    static constexpr TDatabaseTreeNodeType ntArtist = ntCustom + 2;

protected:
    std::string ConnectorDescription() const override { return GetClassDescription(); }
    Ref<IPlaylistItem> DoCreatePlaylistItem(const std::string& id) override;
    Ref<IDatabaseSearchHandler> DoSearchItems(const std::string& text, const Ref<IPlaylist>& result) override;
    void DoFillDatabaseTree(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                            const TDatabaseNodeData& parentData) override;

private:
    Ref<IPlaylistItem> ItemFromRow(IZResultSet& rows);
};

} // namespace ondavera
