#include "database/sam4_database.h"

#include "core/instance/instance_data.h"
#include "core/lists/factory.h"
#include "core/object/exceptions.h"
#include "core/platform/translate.h"
#include "core/text/format.h"
#include "core/text/regexpr.h"
#include "playlist/items/cue_data.h"
#include "playlist/items/playlist_item.h"
#include "playlist/playlists/playlist.h"

#include <array>
#include <optional>
#include <utility>

namespace ondavera {

namespace {

constexpr std::int64_t TimeValuesPerMs = 10000;

// Tokens of the cross-fade text; the first occurrence counts.
constexpr std::array<std::pair<const char*, TCuePositionType>, 3> CrossFadeTokens = {{
    {"c=(\\d+)", ptCueIn},
    {"i=(\\d+)", ptRamp1},
    {"f=(\\d+)", ptFadeOut},
}};

} // namespace

// The current row of `rows`: artist, title, filename, duration, info, xfade.
Ref<IPlaylistItem> TSAM4Database::ItemFromRow(IZResultSet& rows) {
    Ref<IPlaylistItem> item =
        Instance()->GetFactory()->CreatePlaylistItemFromFile(rows.GetString(3), TFileImportTasks());
    // One update for every value: the item works out its cues and tells its observers once.
    UpdateScope fill(*item);
    Ref<IStrings> artists = item->GetArtists();
    artists->Clear();
    if (const std::string artist = rows.GetString(1); !artist.empty()) {
        artists->Add(artist);
    }
    item->SetTitle(rows.GetString(2));
    item->SetDuration(TTimeValue(rows.GetLong(4) * TimeValuesPerMs));
    item->SetComment(rows.GetString(5));
    const std::string crossFade = rows.GetString(6);
    std::array<std::optional<TTimeValue>, CrossFadeTokens.size()> positions;
    bool any = false;
    for (std::size_t i = 0; i < CrossFadeTokens.size(); ++i) {
        TOndaveraRegExpr& expression = crossFadeExpressions_[i];
        if (expression.MatchExpressionIn(CrossFadeTokens[i].first, crossFade)) {
            positions[i] = TTimeValue(ConnectorInt64(expression.GetMatch(1)) * TimeValuesPerMs);
            any = true;
        }
    }
    if (any) {
        // One update of the cue data for all markers: it tells the item once.
        Ref<ICueData> cueData = item->GetCueData();
        UpdateScope cueUpdate(*cueData);
        for (std::size_t i = 0; i < CrossFadeTokens.size(); ++i) {
            if (positions[i]) {
                item->SetCuePosition(CrossFadeTokens[i].second, *positions[i]);
            }
        }
        cueUpdate.End();
    }
    fill.End();
    return item;
}

Ref<IPlaylistItem> TSAM4Database::DoCreatePlaylistItem(const std::string& id) {
    Ref<IZPreparedStatement> read =
        CachedStatement("SELECT artist, title, filename, duration, info, xfade FROM songlist WHERE ID=?");
    read->SetInt(1, ConnectorInt(id));
    Ref<IZResultSet> rows = read->ExecuteQueryPrepared();
    if (!rows->First()) {
        throw EOndavera(Format("Invalid id: %s", id));
    }
    return ItemFromRow(*rows);
}

Ref<IDatabaseSearchHandler> TSAM4Database::DoSearchItems(const std::string& text, const Ref<IPlaylist>& result) {
    // The songs' values come with the search: one statement for all of them, not one per song.
    Ref<IZPreparedStatement> search = Connection->PrepareStatement(
        "SELECT artist, title, filename, duration, info, xfade FROM songlist WHERE artist LIKE ? OR title LIKE ? "
        "ORDER BY title, artist");
    const std::string pattern = "%" + text + "%";
    search->SetString(1, pattern);
    search->SetString(2, pattern);
    Ref<IZResultSet> rows = search->ExecuteQueryPrepared();
    // One update: the list works out its times once, not once per found song.
    UpdateScope update(*result);
    while (rows->Next()) {
        result->Add(Ref<IInterface>(ItemFromRow(*rows)));
    }
    update.End();
    return Ref<IDatabaseSearchHandler>(MakeRef<TSyncDatabaseSearchHandler>(Instance()));
}

void TSAM4Database::DoFillDatabaseTree(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                                       const TDatabaseNodeData& parentData) {
    switch (parentData.NodeType) {
    case ntRoot:
        tree->AddNode(parent, Ref<IDatabase>(this), ntArtists, Translate("Artists"), true, TTimeValue(0), "");
        break;
    case ntArtists:
        FillTreeFromSQL(tree, parent, "SELECT DISTINCT artist FROM songlist ORDER BY artist", {}, ntArtist, "%s", {0},
                        "", {}, 0, true);
        break;
    case ntArtist:
        // The artist is the node's caption; the node carries no data.
        FillTreeFromSQL(tree, parent, "SELECT ID, title, duration * 10000 FROM songlist WHERE artist=? ORDER BY title",
                        {TVariant(parentData.Caption)}, ntItem, "%s", {1}, "%s", {0}, 3, false);
        break;
    default:
        break;
    }
}

} // namespace ondavera
