/*
 * Presents a radioDB2 database on PostgreSQL as a library for searching, browsing, hourly
 * playlists and saving titles. The text identifier "type-number", with an optional "-color", ties
 * these together: search, tree and playlist compose it, SplitID takes it apart, and
 * DoCreatePlaylistItem picks the table by its type and loads the row. DoConnect has to run first,
 * since the queries need the connection and its encoding. On loading, file paths go through
 * MapPath and the cue and length columns through ColumnTime; saving turns cue times back into
 * column units and writes title rows alone.
 */
#include "database/radiodb2_database.h"

#include "core/instance/instance_data.h"
#include "core/lists/factory.h"
#include "core/object/exceptions.h"
#include "core/platform/translate.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"
#include "core/text/text.h"
#include "core/text/utils.h"
#include "playlist/items/dummy_item.h"
#include "playlist/items/file_item.h"
#include "playlist/playlists/playlist.h"

#include <array>
#include <limits>
#include <utility>

namespace ondavera {

namespace {

constexpr std::uint32_t SettingsChanged = 0xFFFFFFFFu;
// radioDB2 keeps microseconds; items count 100 ns.
constexpr std::int64_t TimeValuesPerColumnUnit = 10;

// These numbers are the first part of an identifier and are also compared with
// playlist.elementtyp, so they must match what the database holds. Types 1 and 2 both lead to the
// titel table, 4 and 6 both to the text of a playlist row.
constexpr int etTitle = 1;
constexpr int etTitle2 = 2;
constexpr int etMultilist = 3;
constexpr int etTextRow = 4;
constexpr int etEditorial = 5;
constexpr int etTextRow2 = 6;
constexpr int etPackaging = 4097;

// A column value of 2500000 microseconds becomes 25000000 units of 100 ns, that is 2.5 seconds.
// DoSavePlaylistItem divides by the same constant on the way back.
TTimeValue ColumnTime(const Ref<IZResultSet>& rows, int column) {
    return TTimeValue(rows->GetLong(column) * TimeValuesPerColumnUnit);
}

// A whole decimal number of at most `digits` characters.
bool ReadNumber(const std::string& text, std::size_t& pos, std::int64_t& value) {
    const std::size_t start = pos;
    value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        // Tested before the next digit is added, so value never grows past ten times the 32-bit
        // maximum plus 9 and cannot overflow 64 bits, however long the digit run is.
        if (value > std::numeric_limits<std::int32_t>::max()) {
            return false;
        }
        value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    // Refuses an empty digit run, and a number whose last digit took it over the limit: 2147483647
    // passes, 2147483648 does not. The caller can therefore cast the value to a 32-bit int.
    return pos > start && value <= std::numeric_limits<std::int32_t>::max();
}

// The name of the client encoding of a Windows ANSI code page; this system has none, so an
// empty Encoding sends nothing.
std::string CodePageEncoding() {
    return {};
}

} // namespace

// Splits "1-523" into type 1, number 523 and color 0, and "3-17-255" into type 3, number 17 and
// color 255. Signs, blanks, missing numbers and trailing text are refused with EOndavera. Whether
// the type is a known one is left to the callers.
TRadioDB2Database::TElementID TRadioDB2Database::SplitID(const std::string& id) {
    TElementID element;
    std::size_t pos = 0;
    std::int64_t type = 0;
    std::int64_t number = 0;
    std::int64_t color = 0;
    bool valid = ReadNumber(id, pos, type) && pos < id.size() && id[pos++] == '-' && ReadNumber(id, pos, number);
    // The color part is optional, but once anything follows the number it must be a dash and
    // digits up to the very end: "1-523-" and "1-523x" are both invalid.
    if (valid && pos < id.size()) {
        valid = id[pos++] == '-' && ReadNumber(id, pos, color) && pos == id.size();
    }
    if (!valid) {
        throw EOndavera(Format("RadioDB2: Invalid ID: %s", id));
    }
    element.Type = static_cast<int>(type);
    element.Number = static_cast<int>(number);
    element.Color = static_cast<TColor>(color);
    return element;
}

std::string TRadioDB2Database::GetBaseDir() {
    return GetLocked(baseDir_);
}

void TRadioDB2Database::SetBaseDir(const std::string& iValue) {
    SetLocked(baseDir_, iValue, SettingsChanged);
}

std::string TRadioDB2Database::GetPathDelimiter() {
    return GetLocked(pathDelimiter_);
}

void TRadioDB2Database::SetPathDelimiter(const std::string& iValue) {
    SetLocked(pathDelimiter_, iValue, SettingsChanged);
}

std::string TRadioDB2Database::GetStripPath() {
    return GetLocked(stripPath_);
}

void TRadioDB2Database::SetStripPath(const std::string& iValue) {
    SetLocked(stripPath_, iValue, SettingsChanged);
}

std::string TRadioDB2Database::GetEncoding() {
    return GetLocked(encoding_);
}

void TRadioDB2Database::SetEncoding(const std::string& iValue) {
    SetLocked(encoding_, iValue, SettingsChanged);
}

// Updating is the one capability included here; DoSavePlaylistItem carries it out and accepts
// title identifiers only.
TDatabaseCapabilities TRadioDB2Database::GetCapabilities() {
    TDatabaseCapabilities capabilities;
    capabilities.Include(dcUpdateItem);
    return capabilities;
}

// The keys default to empty text, which switches the matching step off: MapPath then strips
// nothing, replaces no delimiter or puts nothing in front, and DoConnect takes the name from
// CodePageEncoding. The key names must stay the same as in DoSaveConfig, or saved settings are not
// found again.
void TRadioDB2Database::DoLoadConfig(const std::string& section) {
    TBaseConfigurableZeosDatabase::DoLoadConfig(section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    baseDir_ = config->ReadString(ccDatabase, section, "BaseDir", "");
    stripPath_ = config->ReadString(ccDatabase, section, "StripPath", "");
    pathDelimiter_ = config->ReadString(ccDatabase, section, "PathDelimiter", "");
    encoding_ = config->ReadString(ccDatabase, section, "Encoding", "");
}

void TRadioDB2Database::DoSaveConfig(const std::string& section) {
    TBaseConfigurableZeosDatabase::DoSaveConfig(section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    config->WriteString(ccDatabase, section, "BaseDir", baseDir_);
    config->WriteString(ccDatabase, section, "StripPath", stripPath_);
    config->WriteString(ccDatabase, section, "PathDelimiter", pathDelimiter_);
    config->WriteString(ccDatabase, section, "Encoding", encoding_);
}

// Opens the connection through the base class, then sets the client encoding on it. The base call
// must come first, because both statements below run on Connection.
void TRadioDB2Database::DoConnect() {
    TBaseConfigurableZeosDatabase::DoConnect();
    const std::string name = encoding_.empty() ? CodePageEncoding() : encoding_;
    if (name.empty()) {
        return;
    }
    try {
        // Only a name the server knows, in its own spelling; the value is bound, never put into
        // the text (a prepared SET takes no parameter on PostgreSQL).
        Ref<IZPreparedStatement> check =
            Connection->PrepareStatement("SELECT pg_encoding_to_char(pg_char_to_encoding(?))");
        // PostgreSQL gives -1 for an encoding name it does not know, and the outer function turns
        // that into empty text. A known name comes back in the server's spelling, for example
        // "utf8" as "UTF8".
        check->SetString(1, name);
        Ref<IZResultSet> rows = check->ExecuteQueryPrepared();
        const std::string known = rows->Next() ? rows->GetString(1) : std::string();
        if (known.empty()) {
            throw EOndavera(Format("RadioDB2: Unknown encoding: %s", name));
        }
        // The last argument, false, makes the setting hold for the session and not just for the
        // current transaction, so later queries use it too.
        Ref<IZPreparedStatement> set = Connection->PrepareStatement("SELECT set_config('client_encoding', ?, false)");
        set->SetString(1, known);
        set->ExecuteQueryPrepared();
    } catch (...) {
        // Lets go of the connection when the encoding could not be set, so that a failed connect
        // does not leave one behind with the wrong encoding.
        Connection = nullptr;
        throw;
    }
}

// Turns a stored path into a local one in three steps: strip the prefix, replace the delimiters,
// put the base directory in front. With StripPath "D:\Audio", PathDelimiter "\" and BaseDir
// "/mnt/radio", the stored "D:\Audio\Rock\a.wav" becomes "/mnt/radio/Rock/a.wav".
std::string TRadioDB2Database::MapPath(const std::string& stored) {
    std::string path = stored;
    // Runs before the delimiters are replaced, so StripPath is written the way the database spells
    // it. The comparison is exact, including upper and lower case; a path with another beginning
    // stays whole.
    if (!stripPath_.empty() && path.compare(0, stripPath_.size(), stripPath_) == 0) {
        path.erase(0, stripPath_.size());
    }
    if (!pathDelimiter_.empty() && pathDelimiter_ != "/") {
        std::string mapped;
        mapped.reserve(path.size());
        for (std::size_t i = 0; i < path.size();) {
            // The delimiter may be longer than one character; a match is skipped as a whole and
            // gives a single slash.
            if (path.compare(i, pathDelimiter_.size(), pathDelimiter_) == 0) {
                mapped += '/';
                i += pathDelimiter_.size();
            } else {
                mapped += path[i++];
            }
        }
        path = std::move(mapped);
    }
    // No slash is added between the two parts, so BaseDir must end in one when the remaining path
    // does not begin with one.
    return baseDir_ + path;
}

// Loads the element an identifier names: SplitID gives the type, the type selects the query and
// the kind of item, and the number is the key. Search and DoGetPlaylist build their items through
// here as well. A malformed identifier, a number without a row and an unknown type all raise
// EOndavera.
Ref<IPlaylistItem> TRadioDB2Database::DoCreatePlaylistItem(const std::string& id) {
    const TElementID element = SplitID(id);
    Ref<IFactory> factory = Instance()->GetFactory();
    Ref<IPlaylistItem> item;
    // Runs a query whose single parameter is the element's number and returns it standing on its
    // first row. A missing row is reported with the same message as a malformed identifier.
    auto firstRow = [&](const std::string& sql) {
        Ref<IZPreparedStatement> read = CachedStatement(sql);
        read->SetInt(1, element.Number);
        Ref<IZResultSet> rows = read->ExecuteQueryPrepared();
        if (!rows->First()) {
            throw EOndavera(Format("RadioDB2: Invalid ID: %s", id));
        }
        return rows;
    };
    switch (element.Type) {
    case etTitle:
    case etTitle2: {
        Ref<IZResultSet> rows = firstRow(
            "SELECT i.\"Interpret\", t.\"Titel\", t.datei, t.\"Laenge\", t.\"Cue\", t.\"Ramp\", t.\"Outro\", "
            "t.\"Fadeout\", t.\"Cueout\", t.\"Bemerkung\", e.\"End\", t.\"Ramp2\", t.\"Ramp3\", t.\"HookIn\", "
            "t.\"HookFade\", t.\"HookOut\", t.\"StartNext\" FROM interpret i JOIN titel t ON "
            "i.\"InterpretID\"=t.\"InterpretID\" LEFT JOIN \"end\" e ON e.\"EndID\"=t.\"EndID\" WHERE t.\"TitelID\"=?");
        item = factory->CreateFilePlaylistItem(MapPath(rows->GetString(3)), TFileImportTasks());
        // One update for every value: the item works out its cues and tells its observers once.
        UpdateScope fill(*item);
        // The whole identifier is kept, including a color part if it has one; DoSavePlaylistItem
        // splits it again and uses the type and number.
        item->SetDatabaseID(id);
        item->SetPersistentDatabaseID(id);
        Ref<IStrings> artists = item->GetArtists();
        // Removes whatever artists the new item already has, so the database's entry replaces
        // them. An empty name is not added, which leaves the list empty instead of holding a blank
        // artist.
        artists->Clear();
        if (const std::string artist = rows->GetString(1); !artist.empty()) {
            artists->Add(artist);
        }
        item->SetTitle(rows->GetString(2));
        item->SetDuration(ColumnTime(rows, 4));
        // The numbers are column places in the SELECT above, counted from 1. Ramp2 and Ramp3 come
        // after the comment and end type there, so a column inserted into the query shifts all
        // later reads.
        item->SetCuePosition(ptCueIn, ColumnTime(rows, 5));
        item->SetCuePosition(ptRamp1, ColumnTime(rows, 6));
        item->SetCuePosition(ptOutro, ColumnTime(rows, 7));
        item->SetCuePosition(ptFadeOut, ColumnTime(rows, 8));
        item->SetCuePosition(ptCueOut, ColumnTime(rows, 9));
        item->SetComment(rows->GetString(10));
        item->SetEndType(rows->GetString(11));
        item->SetCuePosition(ptRamp2, ColumnTime(rows, 12));
        item->SetCuePosition(ptRamp3, ColumnTime(rows, 13));
        item->SetCuePosition(ptHookIn, ColumnTime(rows, 14));
        item->SetCuePosition(ptHookFade, ColumnTime(rows, 15));
        item->SetCuePosition(ptHookOut, ColumnTime(rows, 16));
        item->SetCuePosition(ptStartNext, ColumnTime(rows, 17));
        item->SetDatabase(GetUniqueID());
        fill.End();
        break;
    }
    case etMultilist:
    case etEditorial:
    case etPackaging: {
        // Table and key names cannot be bound as parameters, so they are picked from fixed
        // literals here and the number alone is bound. The three tables share the remaining column
        // names, which lets one query text and one block of reads serve them all.
        const char* table = element.Type == etMultilist ? "multilistelement"
                            : element.Type == etEditorial ? "redaktion"
                                                          : "verpackung";
        const char* key = element.Type == etMultilist ? "\"MultilistelementID\"" : "\"ElementID\"";
        Ref<IZResultSet> rows = firstRow(std::string("SELECT \"Name\", datei, laenge, startposition, fade, "
                                                     "fadeduration FROM ") +
                                         table + " WHERE " + key + "=?");
        item = factory->CreateFilePlaylistItem(MapPath(rows->GetString(2)), TFileImportTasks());
        UpdateScope fill(*item);
        item->SetDatabaseID(id);
        item->SetPersistentDatabaseID(id);
        item->GetArtists()->Clear();
        item->SetTitle(rows->GetString(1));
        item->SetDuration(ColumnTime(rows, 3));
        item->SetCuePosition(ptCueIn, ColumnTime(rows, 4));
        item->SetCuePosition(ptFadeOut, ColumnTime(rows, 5));
        item->SetFadeDuration(TTimeValue(rows->GetLong(6) / 1000));
        item->SetDatabase(GetUniqueID());
        fill.End();
        break;
    }
    case etTextRow:
    case etTextRow2: {
        Ref<IZResultSet> rows = firstRow("SELECT playlist.text, playlist.laenge FROM playlist WHERE \"PlaylistID\"=?");
        // A text row has no audio file, so it becomes a dummy item with the row's text as title
        // and its length as duration. The number is the PlaylistID of the row itself.
        item = factory->CreateDummyPlaylistItem();
        item->SetTitle(rows->GetString(1));
        item->SetDuration(ColumnTime(rows, 2));
        break;
    }
    default:
        throw EOndavera(Format("RadioDB2: Invalid element type: %d", element.Type));
    }
    // Zero means no color, which is also what SplitID gives for an identifier without a third
    // part. Such an item keeps the color state it was created with.
    if (element.Color != 0) {
        item->SetColor(element.Color);
        item->SetColored(true);
    }
    return item;
}

// Searches titles with their artists, multilist elements, editorial items and packaging in one
// UNION. The list is filled before the method returns, so the handler it hands back is the
// synchronous one.
Ref<IDatabaseSearchHandler> TRadioDB2Database::DoSearchItems(const std::string& text, const Ref<IPlaylist>& result) {
    Ref<IZPreparedStatement> search = Connection->PrepareStatement(
        "SELECT titel.\"TitelID\", ? FROM titel LEFT JOIN interpret ON interpret.\"InterpretID\"=titel.\"InterpretID\" "
        "WHERE titel.\"Titel\" ILIKE ? OR interpret.\"Interpret\" ILIKE ? UNION SELECT \"MultilistelementID\", ? FROM "
        "multilistelement WHERE \"Name\" ILIKE ? UNION SELECT \"ElementID\", ? FROM redaktion WHERE \"Name\" ILIKE ? "
        "UNION SELECT \"ElementID\", ? FROM verpackung WHERE \"Name\" ILIKE ?");
    // Matches the text anywhere in a name, and ILIKE ignores case. Empty text gives "%%", which
    // matches any name that is not NULL.
    const std::string pattern = "%" + text + "%";
    // The parameters follow the order of the question marks in the text. Each SELECT carries its
    // type as a constant second column, so a row of the united result still tells which table its
    // number belongs to.
    search->SetInt(1, etTitle);
    search->SetString(2, pattern);
    search->SetString(3, pattern);
    search->SetInt(4, etMultilist);
    search->SetString(5, pattern);
    search->SetInt(6, etEditorial);
    search->SetString(7, pattern);
    search->SetInt(8, etPackaging);
    search->SetString(9, pattern);
    Ref<IZResultSet> rows = search->ExecuteQueryPrepared();
    // One update: the list works out its times once, not once per found element.
    UpdateScope update(*result);
    while (rows->Next()) {
        // Column 2 is the type and column 1 the number, so they change places: the row (523, 1)
        // gives "1-523".
        const std::string id = Format("%d-%d", rows->GetInt(2), rows->GetInt(1));
        result->Add(Ref<IInterface>(DoCreatePlaylistItem(id)));
    }
    update.End();
    return Ref<IDatabaseSearchHandler>(MakeRef<TSyncDatabaseSearchHandler>(Instance()));
}

// Writes title, cue points and comment of a title back to its row. The identifier decides which
// row is meant; other element types are refused before any statement is made.
void TRadioDB2Database::DoSavePlaylistItem(const Ref<IPlaylistItem>& item) {
    const TElementID element = SplitID(item->GetDatabaseID());
    if (element.Type != etTitle && element.Type != etTitle2) {
        throw EOndavera(Translate("Database update not possible for this item type."));
    }
    // Every value is checked before anything is sent.
    static constexpr std::array<TCuePositionType, 7> Positions = {ptCueIn,   ptRamp1,   ptRamp2, ptRamp3,
                                                                  ptOutro, ptFadeOut, ptCueOut};
    // Positions stands in the order of the cue columns in the UPDATE below, and values keeps that
    // order. Changing one list means changing the other, or cue points land in the wrong columns.
    std::array<std::int32_t, Positions.size()> values{};
    for (std::size_t i = 0; i < Positions.size(); ++i) {
        // Integer division cuts off what is finer than a microsecond: 25000007 units become
        // 2500000. The 32-bit limit of 2147483647 microseconds is about 35 minutes 47 seconds, so
        // a cue point beyond that is refused.
        const std::int64_t value = item->GetCuePosition(Positions[i]).count() / TimeValuesPerColumnUnit;
        if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
            throw EOndavera("Range check error");
        }
        values[i] = static_cast<std::int32_t>(value);
    }
    // Artist, duration, end type, hook points and the start of the next item are read on loading
    // but not written here, so changes to them do not reach the database.
    Ref<IZPreparedStatement> update = Connection->PrepareStatement(
        "UPDATE titel SET \"Titel\"=?, \"Cue\"=?, \"Ramp\"=?, \"Ramp2\"=?, \"Ramp3\"=?, \"Outro\"=?, \"Fadeout\"=?, "
        "\"Cueout\"=?, \"Bemerkung\"=? WHERE \"TitelID\"=?");
    update->SetString(1, item->GetTitle());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Parameter 1 is the title, so values[0] goes to parameter 2 and values[6] to parameter 8;
        // comment and key follow as 9 and 10.
        update->SetInt(static_cast<int>(i + 2), values[i]);
    }
    update->SetString(9, item->GetComment());
    update->SetInt(10, element.Number);
    update->ExecuteUpdatePrepared();
    // Comes last, so an exception from the update leaves the method without a commit.
    Connection->Commit();
}

// Builds the playlist of the hour that slot falls in. Minutes and seconds are ignored: 14:37 looks
// for that day with zeit 14. An hour without a programmplatz row gives an empty playlist and no
// error.
Ref<IPlaylist> TRadioDB2Database::DoGetPlaylist(TDateTime slot) {
    Ref<IPlaylist> playlist = Instance()->GetFactory()->CreatePlaylist();
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
    DecodeDate(slot, year, month, day);
    DecodeTime(slot, hour, minute, second, ms);
    Ref<IZPreparedStatement> findSlot =
        Connection->PrepareStatement("SELECT \"ProgrammplatzID\" FROM programmplatz WHERE tag=? AND zeit=?");
    findSlot->SetTimestamp(1, EncodeDate(year, month, day));
    findSlot->SetInt(2, hour);
    Ref<IZResultSet> slots = findSlot->ExecuteQueryPrepared();
    if (!slots->First()) {
        return playlist;
    }
    const std::int32_t slotNumber = slots->GetInt(1);
    Ref<IZPreparedStatement> read = Connection->PrepareStatement(
        "SELECT playlist.elementtyp, playlist.dbid, playlist.\"PlaylistID\", playlist.color FROM playlist WHERE "
        "playlist.\"ProgrammplatzID\"=? ORDER BY playlist.playlisttyp, playlist.\"PlaylistID\"");
    read->SetInt(1, slotNumber);
    Ref<IZResultSet> rows = read->ExecuteQueryPrepared();
    UpdateScope update(*playlist);
    while (rows->Next()) {
        try {
            int type = rows->GetInt(1);
            int number = rows->GetInt(2);
            TColor color = 0;
            if (const std::string text = rows->GetString(4); !text.empty()) {
                // An unreadable color costs the row its color and nothing more. Without this inner
                // handler the outer one would catch the error and drop the whole element.
                try {
                    color = StrToColorDef("#" + text, 0);
                } catch (const EConvertError&) {
                    color = 0;
                }
            }
            if (type == etTextRow || type == etTextRow2) {
                // The text of such a row is kept in the playlist table itself, so its key is
                // PlaylistID and not dbid; the query for text rows in DoCreatePlaylistItem looks
                // it up by that key.
                number = rows->GetInt(3);
            } else if (type == etEditorial && number == 0) {
                // An editorial row without element becomes a text row.
                number = rows->GetInt(3);
                // A row with elementtyp 5, dbid 0, PlaylistID 812 and no color is thus asked for
                // as "6-812-0".
                type = etTextRow2;
            }
            playlist->Add(Ref<IInterface>(DoCreatePlaylistItem(Format("%d-%d-%d", type, number, color))));
        } catch (const std::exception&) {
            // A row that cannot be built is left out; the others still come.
        }
    }
    update.End();
    return playlist;
}

// Adds the children of one node per call. The parent's node type selects the query, and its data,
// written when that node was added, is the key the query filters by. Node types without a case,
// such as items, get no children.
void TRadioDB2Database::DoFillDatabaseTree(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                                           const TDatabaseNodeData& parentData) {
    const Ref<IDatabase> self(this);
    const TVariant data(parentData.Data);
    switch (parentData.NodeType) {
    case ntRoot:
        tree->AddNode(parent, self, ntArtists, Translate("Artists"), true, TTimeValue(0), "");
        tree->AddNode(parent, self, ntCategories, Translate("Categories"), true, TTimeValue(0), "");
        tree->AddNode(parent, self, ntRotations, Translate("Rotations"), true, TTimeValue(0), "");
        tree->AddNode(parent, self, ntJingles, Translate("Jingles"), true, TTimeValue(0), "");
        break;
    case ntArtists:
        // Column indexes in these calls count from 0, unlike those of the result set reads. The
        // first format and list make the caption, the second pair the node's data: here the name
        // is shown and InterpretID is kept for the ntArtist case.
        FillTreeFromSQL(tree, parent, "SELECT \"InterpretID\", \"Interpret\" FROM interpret ORDER BY \"Interpret\"", {},
                        ntArtist, "%s", {1}, "%s", {0}, 0, true);
        break;
    case ntArtist:
        // The type comes first among the parameters because its question mark stands in the select
        // list, ahead of the one in WHERE. Columns 2 and 0 then give data such as "1-523", an
        // identifier DoCreatePlaylistItem accepts.
        FillTreeFromSQL(tree, parent,
                        "SELECT \"TitelID\", \"Titel\", ? FROM titel WHERE \"InterpretID\"=? ORDER BY \"Titel\"",
                        {TVariant(std::int32_t(etTitle)), data}, ntItem, "%s", {1}, "%s-%s", {2, 0}, 0, false);
        break;
    case ntCategories:
        FillTreeFromSQL(tree, parent, "SELECT \"KategorieID\", \"Kategorie\" FROM kategorie ORDER BY \"Kategorie\"", {},
                        ntCategory, "%s", {1}, "%s", {0}, 0, true);
        break;
    case ntCategory:
        // Indexes 2 and 1 make the caption "artist - title", matching the sort order. The inner
        // join leaves out titles that have no artist row.
        FillTreeFromSQL(tree, parent,
                        "SELECT titel.\"TitelID\", titel.\"Titel\", interpret.\"Interpret\", ? FROM titel JOIN Interpret "
                        "ON titel.\"InterpretID\"=interpret.\"InterpretID\" WHERE titel.\"KategorieID\"=? ORDER BY "
                        "interpret.\"Interpret\",titel.\"Titel\"",
                        {TVariant(std::int32_t(etTitle)), data}, ntItem, "%s - %s", {2, 1}, "%s-%s", {3, 0}, 0, false);
        break;
    case ntRotations:
        FillTreeFromSQL(tree, parent, "SELECT \"RotationID\", \"Rotation\" FROM rotation ORDER BY \"Rotation\"", {},
                        ntRotation, "%s", {1}, "%s", {0}, 0, true);
        break;
    case ntRotation:
        FillTreeFromSQL(tree, parent,
                        "SELECT titel.\"TitelID\", titel.\"Titel\", interpret.\"Interpret\", ? FROM titel JOIN interpret "
                        "ON titel.\"InterpretID\"=interpret.\"InterpretID\" WHERE titel.\"RotationID\"=? ORDER BY "
                        "interpret.\"Interpret\",titel.\"Titel\"",
                        {TVariant(std::int32_t(etTitle)), data}, ntItem, "%s - %s", {2, 1}, "%s-%s", {3, 0}, 0, false);
        break;
    case ntJingles: {
        static const char* const Kinds[] = {"Jingles", "Drops", "Beds", "Promos", "Other"};
        for (int i = 0; i < 5; ++i) {
            // The node's data is the place in Kinds plus 1, from "1" for Jingles to "5" for Other,
            // and the ntPackaging case compares it with the typ column. Reordering the names would
            // put them over the wrong elements.
            tree->AddNode(parent, self, ntPackaging, Translate(Kinds[i]), true, TTimeValue(0), std::to_string(i + 1));
        }
        break;
    }
    case ntPackaging:
        // Yields identifiers with the packaging type in front, such as "4097-12", so that
        // DoCreatePlaylistItem reads them from verpackung.
        FillTreeFromSQL(tree, parent, "SELECT \"ElementID\", \"Name\", ? FROM verpackung WHERE typ=? ORDER BY \"Name\"",
                        {TVariant(std::int32_t(etPackaging)), data}, ntItem, "%s", {1}, "%s-%s", {2, 0}, 0, false);
        break;
    default:
        break;
    }
}

} // namespace ondavera
