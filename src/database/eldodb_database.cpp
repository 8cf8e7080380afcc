/*
 * Translates between the rows of an SQL music library and playlist items. DoCreatePlaylistItem
 * builds an item from a song's row and its "songData" rows, and DoGetPlaylist calls it for every
 * planned song. DoSavePlaylistItem goes the other way and writes a fixed part of the item back in
 * one transaction. The tree is filled one node at a time, with the node's type choosing the query
 * and its data carrying the row's idx to the next level.
 */
#include "database/eldodb_database.h"

#include "core/instance/instance_data.h"
#include "core/lists/factory.h"
#include "core/object/exceptions.h"
#include "core/platform/translate.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"
#include "database/search_handler.h"
#include "playlist/items/file_item.h"
#include "playlist/playlists/playlist.h"

#include <array>
#include <utility>

namespace ondavera {

namespace {

constexpr std::uint32_t SettingsChanged = 0xFFFFFFFFu;

// The cue points a song keeps in "songData", in the order they are written back.
constexpr std::array<std::pair<const char*, TCuePositionType>, 5> CueAttributes = {{
    {"CUE", ptCueIn},
    {"RAMP", ptRamp1},
    {"OUTRO", ptOutro},
    {"FADEOUT", ptFadeOut},
    {"CUEOUT", ptCueOut},
}};

// The whole artist list becomes the one line.
void SetArtistsText(IPlaylistItem& item, const std::string& text) {
    Ref<IStrings> artists = item.GetArtists();
    artists->Clear();
    // An empty text leaves the list empty instead of holding one blank artist.
    if (!text.empty()) {
        artists->Add(text);
    }
}

} // namespace

TEldoDBDatabase::TEldoDBDatabase(IInstanceData* instance) : TBaseConfigurableZeosDatabase(instance) {
    // The connect loop notices a server that went away.
    PingCheck = true;
}

std::string TEldoDBDatabase::GetBaseDir() {
    return GetLocked(baseDir_);
}

void TEldoDBDatabase::SetBaseDir(const std::string& iValue) {
    SetLocked(baseDir_, iValue, SettingsChanged);
}

TDatabaseCapabilities TEldoDBDatabase::GetCapabilities() {
    TDatabaseCapabilities capabilities;
    // Updating existing items is the one capability added here; DoSavePlaylistItem carries it out.
    capabilities.Include(dcUpdateItem);
    return capabilities;
}

void TEldoDBDatabase::DoLoadConfig(const std::string& section) {
    TBaseConfigurableZeosDatabase::DoLoadConfig(section);
    baseDir_ = Instance()->GetConfig()->ReadString(ccDatabase, section, "BaseDir", "");
}

void TEldoDBDatabase::DoSaveConfig(const std::string& section) {
    TBaseConfigurableZeosDatabase::DoSaveConfig(section);
    Instance()->GetConfig()->WriteString(ccDatabase, section, "BaseDir", baseDir_);
}

Ref<IPlaylistItem> TEldoDBDatabase::DoCreatePlaylistItem(const std::string& id) {
    const std::int32_t song = ConnectorInt(id);
    // The left join keeps a song whose artist row is missing. DoGetPlaylist comes through here
    // once per song, so both reads use CachedStatement.
    Ref<IZPreparedStatement> read = CachedStatement(
        "SELECT artists.name, songs.title, songs.filename, songs.duration, songs.comment FROM songs LEFT JOIN "
        "artists ON songs.artist=artists.idx WHERE songs.idx=?");
    read->SetInt(1, song);
    Ref<IZResultSet> rows = read->ExecuteQueryPrepared();
    if (!rows->Next()) {
        throw EOndavera(Format("Invalid song id: %s", id));
    }
    // No separator is added: "/music/" and "a.mp3" give "/music/a.mp3", but "/music" would give
    // "/musica.mp3".
    const std::string file = baseDir_ + rows->GetString(3);
    Ref<IFilePlaylistItem> item = Instance()->GetFactory()->CreateFilePlaylistItem(file, TFileImportTasks());
    SetArtistsText(*item, rows->GetString(1));
    item->SetTitle(rows->GetString(2));
    item->SetFilename(file);
    const std::string duration = rows->GetString(4);
    // Without a stored duration the item keeps the one it was created with. The value needs 64
    // bits: 215 seconds are 2,150,000,000 units of 100 ns, more than a signed 32-bit number holds.
    if (!duration.empty()) {
        item->SetDuration(TTimeValue(ConnectorInt64(duration)));
    }
    item->SetComment(rows->GetString(5));
    // These IDs tie the item to its row: DoSavePlaylistItem finds the song by the database ID, and
    // TDatabasePlaylist compares the database's unique ID.
    item->SetDatabase(GetUniqueID());
    item->SetDatabaseID(id);
    item->SetPersistentDatabaseID(id);
    rows->Close();

    Ref<IZPreparedStatement> data = CachedStatement("SELECT attribute,value FROM songData WHERE songId=?");
    data->SetInt(1, song);
    rows = data->ExecuteQueryPrepared();
    while (rows->Next()) {
        const std::string attribute = rows->GetString(1);
        if (attribute == "ENDTYPE") {
            item->SetEndType(rows->GetString(2));
            continue;
        }
        for (const auto& [name, type] : CueAttributes) {
            // The attribute is a std::string, so this compares text and not pointers. Attributes
            // that are not in the table are passed over.
            if (attribute == name) {
                item->SetCuePosition(type, TTimeValue(ConnectorInt64(rows->GetString(2))));
            }
        }
    }
    return item;
}

void TEldoDBDatabase::DoSavePlaylistItem(const Ref<IPlaylistItem>& item) {
    // Converted before the transaction begins, so an ID that fails here leaves nothing to roll
    // back.
    const std::int32_t song = ConnectorInt(item->GetDatabaseID());
    // One transaction: a failure leaves the song as it was, never a new title without its cue
    // points. Single-quoted literals mean texts on every server.
    Connection->CreateStatement()->Execute("BEGIN");
    try {
        // Title and comment are the only columns of the song written back; artist, file name and
        // duration stay as stored.
        Ref<IZPreparedStatement> update = Connection->PrepareStatement("UPDATE songs SET title=?, comment=? WHERE idx=?");
        update->SetString(1, item->GetTitle());
        update->SetString(2, item->GetComment());
        update->SetInt(3, song);
        update->ExecuteUpdatePrepared();

        // Old rows go first, so a cue point removed from the item disappears and none is stored
        // twice. Only the attributes written below are deleted; others of the song survive.
        Ref<IZPreparedStatement> clear = Connection->PrepareStatement(
            "DELETE FROM songData WHERE songId=? AND (attribute='CUE' OR attribute='RAMP' OR attribute='OUTRO' OR "
            "attribute='FADEOUT' OR attribute='CUEOUT' OR attribute='ENDTYPE')");
        clear->SetInt(1, song);
        clear->ExecuteUpdatePrepared();

        // No columns are named, so the table must have exactly song, attribute and value in this
        // order.
        Ref<IZPreparedStatement> insert = Connection->PrepareStatement("INSERT INTO songData VALUES (?, ?, ?)");
        auto add = [&](const char* attribute, const std::string& value) {
            insert->SetInt(1, song);
            insert->SetString(2, attribute);
            insert->SetString(3, value);
            insert->ExecuteUpdatePrepared();
        };
        for (const auto& [name, type] : CueAttributes) {
            const TTimeValue position = item->GetCuePosition(type);
            // A position of 0 is not stored. With cue-in 0 and a ramp at 5 seconds, only "RAMP"
            // with "50000000" is inserted.
            if (position.count() > 0) {
                add(name, std::to_string(position.count()));
            }
        }
        const std::string endType = item->GetEndType();
        if (!endType.empty()) {
            add("ENDTYPE", endType);
        }
        Connection->Commit();
    } catch (...) {
        // A failing rollback is swallowed so that the caller gets the error that stopped the save.
        try {
            Connection->Rollback();
        } catch (...) {
        }
        throw;
    }
}

Ref<IDatabaseSearchHandler> TEldoDBDatabase::DoSearchItems(const std::string& text, const Ref<IPlaylist>& result) {
    Ref<IZPreparedStatement> search = Connection->PrepareStatement(
        "SELECT songs.idx FROM songs LEFT JOIN artists ON songs.artist=artists.idx WHERE artists.name LIKE ? OR "
        "songs.title LIKE ? ORDER BY songs.title, artists.name");
    // "sun" becomes "%sun%" and matches anywhere in the artist or title; an empty text matches
    // every name or title that is not null.
    const std::string pattern = "%" + text + "%";
    search->SetString(1, pattern);
    search->SetString(2, pattern);
    return Ref<IDatabaseSearchHandler>(MakeRef<TSQLDatabaseSearchHandler>(Instance(), result, Ref<IDatabase>(this),
                                                                          search->ExecuteQueryPrepared()));
}

Ref<IPlaylist> TEldoDBDatabase::DoGetPlaylist(TDateTime slot) {
    Ref<IPlaylist> playlist = Instance()->GetFactory()->CreatePlaylist();
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
    DecodeDate(slot, year, month, day);
    DecodeTime(slot, hour, minute, second, ms);
    Ref<IZPreparedStatement> read =
        Connection->PrepareStatement("SELECT songID FROM playlistItems WHERE airDate=? ORDER BY pos");
    // Minutes and below are cut off, so 14:37:20 looks up 14:00:00. The comparison is exact, so
    // rows are found only if their airDate is on the full hour.
    read->SetTimestamp(1, EncodeDateTime(year, month, day, hour, 0, 0, 0));
    Ref<IZResultSet> rows = read->ExecuteQueryPrepared();
    UpdateScope update(*playlist);
    while (rows->Next()) {
        // A song that no longer exists raises here, and then no playlist is returned at all.
        playlist->Add(Ref<IInterface>(DoCreatePlaylistItem(rows->GetString(1))));
    }
    update.End();
    return playlist;
}

void TEldoDBDatabase::DoFillDatabaseTree(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                                         const TDatabaseNodeData& parentData) {
    const Ref<IDatabase> self(this);
    switch (parentData.NodeType) {
    case ntRoot:
        tree->AddNode(parent, self, ntArtists, Translate("Artists"), true, TTimeValue(0), "");
        tree->AddNode(parent, self, ntRotations, Translate("Rotations"), true, TTimeValue(0), "");
        break;
    case ntArtists:
        FillTreeFromSQL(tree, parent, "SELECT idx, name FROM artists ORDER BY name", {}, ntArtist, "%s", {1}, "%s",
                        {0}, 0, true);
        break;
    // The column lists count from 0, so {1} is the title and {0} the idx, while the duration
    // column counts from 1, with 0 where the query has none.
    case ntArtist:
        FillTreeFromSQL(tree, parent, "SELECT idx, title, duration FROM songs WHERE artist=? ORDER BY title",
                        {TVariant(parentData.Data)}, ntItem, "%s", {1}, "%s", {0}, 3, false);
        break;
    // Rotations nest: those without a parent appear here, the others under their parent's node.
    case ntRotations:
        FillTreeFromSQL(tree, parent, "SELECT idx, name FROM rotations WHERE parent IS NULL ORDER BY name", {},
                        ntRotation, "%s", {1}, "%s", {0}, 0, true);
        break;
    // Child rotations come first, then the rotation's own songs.
    case ntRotation: {
        FillTreeFromSQL(tree, parent, "SELECT idx, name FROM rotations WHERE parent=? ORDER BY name",
                        {TVariant(parentData.Data)}, ntRotation, "%s", {1}, "%s", {0}, 0, true);
        Ref<IZPreparedStatement> songs = Connection->PrepareStatement(
            "SELECT songs.idx, songs.title, artists.name, songs.duration FROM songs LEFT JOIN artists ON "
            "songs.artist=artists.idx WHERE songs.rotation=? ORDER BY artists.name, songs.title");
        songs->SetInt(1, ConnectorInt(parentData.Data));
        Ref<IZResultSet> rows = songs->ExecuteQueryPrepared();
        while (rows->Next()) {
            const std::string title = rows->GetString(2);
            const std::string artist = rows->GetString(3);
            // Artist "A" and title "B" give "A - B"; without an artist the title stands alone,
            // with no dash.
            tree->AddNode(parent, self, ntItem, artist.empty() ? title : artist + " - " + title, false,
                          TTimeValue(rows->GetLong(4)), rows->GetString(1));
        }
        break;
    }
    // Items and unknown node types have no children.
    default:
        break;
    }
}

} // namespace ondavera
