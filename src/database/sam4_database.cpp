#include "database/sam4_database.h"

#include "core/instance/instance_data.h"
#include "core/lists/factory.h"
#include "core/object/exceptions.h"
#include "core/platform/translate.h"
#include "core/text/format.h"
#include "playlist/items/cue_data.h"
#include "playlist/items/playlist_item.h"
#include "playlist/playlists/playlist.h"

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace ondavera {

namespace {

constexpr std::int64_t TimeValuesPerMs = 10000;

// Tokens of the cross-fade text, a letter, "=" and decimal digits; the first occurrence counts.
constexpr std::array<std::pair<char, TCuePositionType>, 3> CrossFadeTokens = {{
    {'c', ptCueIn},
    {'i', ptRamp1},
    {'f', ptFadeOut},
}};

bool Digit(char c) {
    return c >= '0' && c <= '9';
}

// The digits of the first `letter`, "=", digits in `text`. A byte scan finds what a pattern
// match would (ASCII only, so invalid UTF-8 around it changes nothing) without the pattern
// engine, which took a tenth of the time of building a song.
std::optional<std::string_view> CrossFadeToken(std::string_view text, char letter) {
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        if (text[i] == letter && text[i + 1] == '=' && Digit(text[i + 2])) {
            std::size_t end = i + 3;
            while (end < text.size() && Digit(text[end])) {
                ++end;
            }
            return text.substr(i + 2, end - i - 2);
        }
    }
    return std::nullopt;
}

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
    // All tokens read before any is set: a bad number changes nothing.
    std::array<std::optional<TTimeValue>, CrossFadeTokens.size()> positions;
    for (std::size_t i = 0; i < CrossFadeTokens.size(); ++i) {
        if (const auto digits = CrossFadeToken(crossFade, CrossFadeTokens[i].first)) {
            positions[i] = TTimeValue(ConnectorInt64(*digits) * TimeValuesPerMs);
        }
    }
    // Inside the item's one update; the cue markers are made when someone asks for them.
    for (std::size_t i = 0; i < CrossFadeTokens.size(); ++i) {
        if (positions[i]) {
            item->SetCuePosition(CrossFadeTokens[i].second, *positions[i]);
        }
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
