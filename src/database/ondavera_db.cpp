/*
 * Stores and reads a station's library items, folders, templates and hour playlists in an SQL
 * database, and feeds the browse tree and the search from it. A save first copies what it needs
 * out of the object, then writes it under this database's lock in a transaction that is run again
 * when another writer got in its way. Reading many items goes in two steps: plain values are read
 * under the lock, and item objects are made from them afterwards. During an import, saves share
 * one open batch transaction, which is committed before other item reads and writes go on.
 * Prepared statements belong to one connection and are dropped when it is replaced or closed.
 */
#include "database/ondavera_db.h"

#include "core/object/cached_cast.h"
#include "core/lists/factory.h"
#include "core/lists/xml.h"
#include "core/object/message.h"
#include "core/object/retry_notice.h"
#include "core/platform/translate.h"
#include "core/settings/configuration.h"
#include "core/text/enum_texts.h"
#include "core/text/format.h"
#include "core/text/regexpr.h"
#include "database/db_template.h"
#include "database/playlist_generator.h"
#include "database/search_handler.h"
#include "database/sql/parameters.h"
#include "playlist/items/cue_data.h"
#include "playlist/items/file_item.h"
#include "playlist/playlists/playlist.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <random>
#include <thread>
#include <typeinfo>
#include <unordered_map>
#include <span>
#include <cmath>
#include <vector>

namespace ondavera {

namespace {

constexpr std::uint32_t AllChanges = 0xFFFFFFFFu;

// Stored durations are seconds in 32-bit floats.
float Seconds(TTimeValue value) {
    // A time value counts ten million units to the second, so 25,000,000 becomes 2.5. The division
    // is done in double and only the result is narrowed; at an hour's length a float still tells
    // steps of about a quarter of a millisecond apart.
    return static_cast<float>(static_cast<double>(value.count()) / 10'000'000.0);
}

// Cuts off what is below one unit instead of rounding. A duration that went through a stored float
// may therefore come back a few units off.
TTimeValue FromSeconds(double seconds) {
    return TTimeValue(static_cast<std::int64_t>(seconds * 10'000'000.0));
}

// A plain decimal integer, the whole text; false for anything else or out of range.
bool ParseInt(std::string_view text, int& value) {
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character that does not fit, so the end pointer must have
    // reached the end of the text: "12a" yields 12 but is refused. A leading minus is accepted; a
    // plus or a blank is not.
    return !text.empty() && r.ec == std::errc() && r.ptr == end;
}

// An empty folder stays empty instead of becoming "/", which would be a prefix of every absolute
// path. The slash at the end also keeps the folder "/music" from matching a file in "/music2".
std::string WithTrailingDelimiter(const std::string& folder) {
    if (folder.empty() || folder.back() == '/') {
        return folder;
    }
    return folder + "/";
}

TPlaylistItemDataFilter Filter(std::initializer_list<TPlaylistItemData> parts) {
    TPlaylistItemDataFilter filter;
    for (TPlaylistItemData part : parts) {
        filter.Include(part);
    }
    return filter;
}

// Item XML kept in items.xmldata: only the inline data; the columns hold the rest.
const TPlaylistItemDataFilter ItemXMLFilter = Filter({pidArtist, pidTitle, pidDuration, pidItemType, pidFilename,
                                                      pidAttributes, pidDatabaseLink, pidComment, pidCueData});
// A customized hour-playlist entry keeps everything but its link to the library item.
const TPlaylistItemDataFilter EntryXMLFilter = Filter({pidFilename, pidAttributes, pidDatabaseLink});

// NULL and an empty text are kept apart because readers decide by NULL: an item without xmldata is
// made from its class name, one with it from the XML.
void BindOptionalString(const Ref<IZPreparedStatement>& statement, int index, bool isNull, const std::string& value) {
    if (isNull) {
        statement->SetNull(index);
    } else {
        statement->SetString(index, value);
    }
}

// The two null flags tell the kinds of entry apart: no item number means a free entry, no XML a
// plain library item, and both present a customized one.
struct TEntryRow {
    bool itemNull;
    int item;
    bool xmlNull;
    std::string xml;
};

} // namespace

// Hour playlists are stored, deleted and found by this text, for example "2024-05-06 13:00:00".
// Writer and reader must go through the same format or an hour is not found again.
std::string SlotText(TDateTime slot) {
    return FormatDateTime("yyyy-mm-dd hh:nn:ss", slot);
}

// A time on a whole second is bound as text without its fraction: "2024-05-06 13:00:00.000"
// becomes "2024-05-06 13:00:00", the form SlotText gives. A time with milliseconds is bound as a
// timestamp and keeps them.
void BindStoredTime(IZPreparedStatement& statement, int index, TDateTime value) {
    const std::string text = sql::TimestampText(value);
    // The length test comes first because compare throws when its start lies beyond the end of the
    // text.
    if (text.size() > 19 && text.compare(19, std::string::npos, ".000") == 0) {
        statement.SetString(index, text.substr(0, 19));
    } else {
        statement.SetTimestamp(index, value);
    }
}

// Takes the time apart and puts it together with everything below the hour at zero, so 13:47:20
// gives 13:00:00 of the same day.
TDateTime HourOf(TDateTime slot) {
    int year, month, day, hour, minute, second, ms;
    DecodeDate(slot, year, month, day);
    DecodeTime(slot, hour, minute, second, ms);
    return EncodeDateTime(year, month, day, hour, 0, 0, 0);
}

// Parameters are bound and columns read by position, so a change to the order in a text here must
// be made in the code that uses the statement too. PrepareStatements walks through the values
// below stSearch, and each of them needs its text here.
const char* TOndaveraDB::StatementSQL(TStatement statement) {
    switch (statement) {
    case stItemRead:
        // The outer join keeps items that have no file name row; their storage and file name
        // columns are then NULL.
        return "SELECT i.xmldata, i.title, if.storage, if.filename, i.totalduration, i.comment, i.xmltype, i.type "
               "FROM items i LEFT JOIN item_filenames if ON if.item=i.idx WHERE i.idx=?";
    case stItemInsert:
        return "INSERT INTO items (idx, title, duration, totalduration, comment, xmltype, xmldata, artists, type) "
               "VALUES (?,?,?,?,?,?,?,?,?)";
    case stArtistInsert:
        return "INSERT INTO item_artists (item, pos, artist) VALUES (?,?,?)";
    case stAttributeInsert:
        return "INSERT INTO item_attributes (item, station, name, value) VALUES(?,?,?,?)";
    case stFileNameInsert:
        // Names no columns, so the values must follow the table's own order; SaveItemRow binds
        // item, storage and relative file name.
        return "INSERT INTO item_filenames VALUES(?,?,?)";
    case stFolderLinkInsert:
        return "INSERT INTO item_folders (item, station, folder) VALUES(?,?,?)";
    case stCueMarkerInsert:
        return "INSERT INTO item_cuemarkers (item, type, value) VALUES(?,?,?)";
    case stCueDataInsert:
        return "INSERT INTO item_cuedata (item, class, xmldata) VALUES(?,?,?)";
    case stPlaylistEntryInsert:
        return "INSERT INTO playlist (station, slot, pos, item, duration, xmltype, xmldata) VALUES(?,?,?,?,?,?,?)";
    case stTemplateInsert:
        return "INSERT INTO templates (idx, name, description) VALUES (?,?,?)";
    case stTemplateItemInsert:
        return "INSERT INTO templateitems (template, pos, folder, fixed) VALUES (?,?,?,?)";
    case stFolderInsert:
        return "INSERT INTO folders (idx, parent, name, station) VALUES (?,?,?,?)";
    case stItemUpdate:
        return "UPDATE items SET title=?, duration=?, totalduration=?, comment=?, xmltype=?, xmldata=?, artists=?, "
               "type=? WHERE idx=?";
    case stTemplateUpdate:
        return "UPDATE templates SET name=?, description=? WHERE idx=?";
    case stFolderLinksDelete:
        return "DELETE FROM item_folders WHERE item=?";
    case stFileNameDelete:
        return "DELETE FROM item_filenames WHERE item=?";
    case stArtistsDelete:
        return "DELETE FROM item_artists WHERE item=?";
    case stAttributesDelete:
        return "DELETE FROM item_attributes WHERE item=?";
    case stStationAttributesDelete:
        // For saves, which replace the attributes of their own station only. Deleting an item uses
        // the statement above, which takes those of all stations.
        return "DELETE FROM item_attributes WHERE item=? AND station=?";
    case stCueMarkersDelete:
        return "DELETE FROM item_cuemarkers WHERE item=?";
    case stCueDataDelete:
        return "DELETE FROM item_cuedata WHERE item=?";
    case stItemDelete:
        return "DELETE FROM items WHERE idx=?";
    case stItemPlaylistEntriesDelete:
        return "DELETE FROM playlist WHERE item=?";
    case stHourPlaylistDelete:
        return "DELETE FROM playlist WHERE station=? AND slot=?";
    case stTemplateItemsDelete:
        return "DELETE FROM templateitems WHERE template=?";
    case stArtistsRead:
        return "SELECT artist FROM item_artists WHERE item=? ORDER BY pos, artist";
    case stAttributesRead:
        return "SELECT name, value FROM item_attributes WHERE item=? ORDER BY name, value";
    case stCueMarkersRead:
        return "SELECT type, value FROM item_cuemarkers WHERE item=?";
    case stCueDataRead:
        return "SELECT class, xmldata FROM item_cuedata WHERE item=?";
    case stHourPlaylistRead:
        return "SELECT item, xmldata FROM playlist WHERE station=? AND slot=? ORDER BY pos";
    case stItemStored:
        return "SELECT COUNT(*) FROM items WHERE idx=?";
    case stFileItemRead:
        return "SELECT item FROM item_filenames WHERE storage=? AND filename=?";
    case stArtistsAll:
        return "SELECT DISTINCT artist FROM item_artists ORDER BY artist";
    case stArtistItems:
        return "SELECT i.idx, i.title, i.duration FROM items i JOIN item_artists ia ON ia.item=i.idx WHERE "
               "ia.artist=? ORDER BY i.title";
    case stTopFolders:
        return "SELECT idx, name FROM folders WHERE station=? AND parent IS NULL ORDER BY name";
    case stSubFolders:
        return "SELECT idx, name FROM folders WHERE station=? AND parent=? ORDER BY name";
    case stFolderItems:
        return "SELECT i.idx, i.title, i.artists, i.duration FROM items i JOIN item_folders if ON if.station=? AND "
               "if.item=i.idx WHERE if.folder=? ORDER BY i.artists, i.title";
    case stUnsortedItems:
        // The station is tested in the join and not in WHERE, so an item that has folders only in
        // other stations still gets a row with a NULL folder and counts as unsorted here.
        return "SELECT i.idx, i.title, i.artists, i.duration FROM items i LEFT JOIN item_folders if ON "
               "if.station=? AND if.item=i.idx WHERE if.folder IS NULL ORDER BY i.artists, i.title";
    case stAttributeNames:
        return "SELECT DISTINCT name FROM item_attributes ORDER BY name";
    case stAttributeValues:
        // The first parameter is the attribute's name given back as a second column, so that each
        // row has both halves of the "name===value" data the tree stores. The name is thus bound
        // twice.
        return "SELECT DISTINCT value, ? FROM item_attributes WHERE name=? ORDER BY value";
    case stAttributeValueItems:
        return "SELECT DISTINCT i.idx, i.title, i.duration FROM items i JOIN item_attributes ia ON ia.item=i.idx "
               "WHERE ia.name=? AND ia.value=? ORDER BY i.title";
    case stTypeItems:
        // PostgreSQL takes no word straight after a parameter: the blank before ORDER.
        return "SELECT i.idx, i.title, i.duration FROM items i WHERE i.type=? ORDER BY i.title";
    // The search has its text from SearchSQL, and the count is no statement, so both fall through
    // to the empty text.
    case stSearch:
    case StatementCount:
        break;
    }
    return "";
}

TOndaveraDB::TOndaveraDB(IInstanceData* instance) : TBaseZeosDatabase(instance) {}

TOndaveraDB::~TOndaveraDB() = default;

namespace {

// Tells the thread that waits for a write (a window) of each run of it that another studio
// refused, and, however it ends, of its end once it was told of a run.
struct TRetryTeller {
    explicit TRetryTeller(std::chrono::milliseconds bound) : bound(bound) {}
    ~TRetryTeller() {
        // A write that passes at its first run tells nothing at all. Being in the destructor, the
        // last call also happens when the write leaves by an exception.
        if (refused > 0) {
            Tell(true);
        }
    }
    void Tell(bool ended) const {
        NotifyRetry({refused,
                     std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began),
                     bound, ended});
    }
    // The steady clock is not moved by changes of the system time, so the retry limit counted from
    // here holds.
    const std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
    const std::chrono::milliseconds bound;
    int refused = 0;
};

} // namespace

// Runs the body in a transaction and starts it over after a conflict, until the retry time is out.
// The body may therefore run several times: it must work out its results anew on each run and not
// count on what an earlier run wrote. While a batch save is being written, it runs once, inside
// the batch's transaction.
template <class F> void TOndaveraDB::InTransaction(F&& body) {
    if (batchWriting_ > 0) {
        // The savepoint lets a failed save take back its own rows alone; the files the batch wrote
        // before it stay in the open transaction.
        RunStatement("SAVEPOINT batch_write");
        try {
            body();
        } catch (...) {
            try {
                RunStatement("ROLLBACK TO batch_write");
                // Rolling back to a savepoint leaves the savepoint itself in place, so it is
                // released as well.
                RunStatement("RELEASE batch_write");
            } catch (...) {
                // The first failure is the one the caller needs to see.
            }
            throw;
        }
        RunStatement("RELEASE batch_write");
        return;
    }
    TRetryTeller teller(TransactionRetryTime);
    // Looked at only after a refused run, so the write is tried at least once and a run begun
    // before the limit may end after it. Time spent on settling a batch counts too.
    const auto giveUp = teller.began + TransactionRetryTime;
    int& refused = teller.refused;
    for (;;) {
        // Again on each run: a batch may have begun while the lock was given up.
        SettleBatch();
        try {
            // Inside: a begin refused for another studio's write runs again as well.
            BeginWrite();
            body();
            CommitTransaction();
            return;
        } catch (const EZSQLTransactionConflict& e) {
            RollbackQuietly();
            ++refused;
            // Another studio wrote the same rows at the same time: the server rolled this
            // transaction back whole, and a later run of it usually passes.
            if (std::chrono::steady_clock::now() >= giveUp) {
                throw EZSQLTransactionConflict(
                    FormatTr("The database refused the write after %d tries for conflicts with another studio: %s",
                             refused, e.what()));
            }
            WaitBeforeRetry(refused, [&] { teller.Tell(false); });
        } catch (...) {
            // Other errors would come again on a second run, so they are passed on at once, after
            // the rollback.
            RollbackQuietly();
            throw;
        }
    }
}

// Lets code outside the class write with the same retries. What InTransaction asks of its body
// holds here: it may be run more than once.
void TOndaveraDB::RunWrite(const std::function<void()>& iBody) {
    UpdateScope update(*this);
    CheckConnected();
    InTransaction(iBody);
    update.End();
}

// Commits what the batch has saved so far and leaves the batch open; the next SaveBatchItem begins
// a new transaction. Other writes need this first, or a rollback of theirs would take the batch's
// files with it. Does nothing without a batch transaction, and nothing from within a batch save,
// where it would commit that save halfway.
void TOndaveraDB::SettleBatch() {
    if (!batchTransaction_ || batchWriting_ > 0) {
        return;
    }
    // Another program's read may hold the commit back, and while a commit waits no read may
    // begin: a commit held back is rolled back at once, so that readers go on, and the batch's
    // saves are written again after a pause and committed again, until the retry time is out.
    // The thread that waits (the import window) hears of each run, as it does for other
    // writes, and so goes on answering; and after the retry time the batch's files get the
    // text other refused writes give.
    TRetryTeller teller(TransactionRetryTime);
    const auto giveUp = teller.began + TransactionRetryTime;
    int& refused = teller.refused;
    for (;;) {
        try {
            CommitTransaction();
            break;
        } catch (const EZSQLTransactionConflict& e) {
            ++refused;
            if (std::chrono::steady_clock::now() >= giveUp) {
                // batchTransaction_ and batchPending_ stay as they are, so that RollbackBatch can
                // still answer how many saves were lost.
                RollbackQuietly();
                throw EZSQLTransactionConflict(
                    FormatTr("The database refused the write after %d tries for conflicts with another studio: %s",
                             refused, e.what()));
            }
        }
        RollbackTransaction();
        teller.Tell(false);
        // The pause grows by 20 ms with each refusal: 20, 40, 60 and so on, and stays at 200 ms
        // from the tenth on.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(20 * refused, 200)));
        BeginTransaction();
        // Marks the saves below as part of the batch, so that InTransaction gives each a
        // savepoint. Without it they would call SettleBatch again from inside itself.
        ++batchWriting_;
        try {
            // Told now and then while written again, so that the window answers throughout.
            std::size_t written = 0;
            for (const std::function<void()>& save : batchSaves_) {
                // Each save works on the row copied when it was first made, so the item objects
                // are not asked again and may have changed or gone since.
                save();
                if (++written % 25 == 0) {
                    teller.Tell(false);
                }
            }
            teller.Tell(false);
        } catch (...) {
            --batchWriting_;
            throw;
        }
        --batchWriting_;
    }
    // Reached only after a commit that passed. The kept saves are dropped together with the count,
    // since nothing of them can be lost any more.
    batchTransaction_ = false;
    batchPending_ = 0;
    batchSaves_.clear();
}

// Only marks the batch as open. The transaction begins with the first save, so a batch that has
// saved nothing yet holds none.
void TOndaveraDB::BeginBatch() {
    UpdateScope update(*this);
    CheckConnected();
    if (batchOpen_) {
        throw EOndavera("A batch of writes is open already");
    }
    batchOpen_ = true;
    batchTransaction_ = false;
    batchPending_ = 0;
    batchSaves_.clear();
    update.End();
}

void TOndaveraDB::CommitBatch() {
    UpdateScope update(*this);
    // A failed commit leaves the batch open for RollbackBatch.
    SettleBatch();
    // From here on SaveBatchItem writes each item in a transaction of its own.
    batchOpen_ = false;
    update.End();
}

// Answers the number of saves that are undone, which are those since the last SettleBatch and not
// those of the whole batch: what was committed in between stays stored. The flags are cleared
// before the rollback, so the batch is closed even if that throws.
int TOndaveraDB::RollbackBatch() {
    UpdateScope update(*this);
    batchOpen_ = false;
    const int undone = batchTransaction_ ? batchPending_ : 0;
    batchSaves_.clear();
    if (batchTransaction_) {
        batchTransaction_ = false;
        batchPending_ = 0;
        RollbackTransaction();
    }
    update.End();
    return undone;
}

void TOndaveraDB::RollbackQuietly() {
    try {
        RollbackTransaction();
    } catch (...) {
        // The first failure is the one the caller needs to see.
    }
}

// Pauses between two runs of a write, giving up the lock meanwhile where that is possible. Another
// thread may change this object during the pause, so the caller must not rely on state it read
// before.
void TOndaveraDB::WaitBeforeRetry(int attempt, const std::function<void()>& paused) {
    // Random, so that the studios that met do not meet again; longer after each attempt.
    thread_local std::minstd_rand random(std::random_device{}());
    // The upper bound doubles with each attempt: 20 ms after the first refusal, 40 after the
    // second, and 320 from the fifth on. The pause is drawn from 1 up to that bound.
    const int most = 10 << std::min(attempt, 5);
    const std::chrono::milliseconds pause(1 + static_cast<int>(random() % static_cast<unsigned>(most)));
    // A write that holds the lock only through its own update gives it up for the pause, so
    // that reads (the automation's next item) and other writes go on while it retries.
    const bool release = UpdateDepth() == 1;
    // With a deeper nesting an outer update still holds the lock, and ending one level would not
    // free it. The listener is then not called either, since a window handling events could wait
    // for this very lock.
    if (release) {
        try {
            EndUpdate();
        } catch (const std::exception&) {
            // A change hook's failure; nothing was written to report.
        }
    }
    // Whoever waits for the write on this thread hears that it runs again, with the lock
    // given up: a window handles events meanwhile, which may read the database.
    if (release) {
        paused();
    }
    std::this_thread::sleep_for(pause);
    if (release) {
        // Taken back before returning, so that the caller's own update scope finds the depth it
        // left.
        BeginUpdate();
    }
    // A disconnect in the pause.
    if (!Connection) {
        throw EOndavera(NotConnectedText);
    }
}

// This text is put into each item read from here, and saves and deletes compare it to tell their
// own items from others. It is built from the database's stored ID, so an ID of "abc" gives
// "OndaveraDB:abc" on any connection to it.
std::string TOndaveraDB::GetUniqueID() {
    return "OndaveraDB:" + GetDatabaseID();
}

std::string TOndaveraDB::GetCaption() {
    std::string caption = GetCustomCaption();
    return caption.empty() ? Translate("Database") : caption;
}

std::string TOndaveraDB::GetDatabaseID() {
    return GetLocked(databaseID_);
}

// Another ID stands for another database, so it is reported as a change of everything. The next
// connect compares it with the ID found in the database.
void TOndaveraDB::SetDatabaseID(const std::string& iValue) {
    SetLocked(databaseID_, iValue, AllChanges);
}

std::uint32_t TOndaveraDB::GetStation() {
    return GetLocked(station_);
}

void TOndaveraDB::SetStation(std::uint32_t iValue) {
    SetLocked(station_, iValue, cdDBStation);
}

// Hands out a copy, because UpdateStorages empties and refills the list in place.
Ref<IStrings> TOndaveraDB::GetStorages() {
    ReadScope read(*this);
    return TStringsAdapter::CreateCopy(storageNames_);
}

std::string TOndaveraDB::GetStorageLocation(int iIndex) {
    // A missing storage reloads the lists, which needs the write lock.
    UpdateScope update(*this);
    std::string location = GetStorageLocationByID(iIndex);
    update.End();
    return location;
}

// A number not in the list reloads the storages once, which finds one added since connecting.
// There is no second reload: a number still missing is looked up as it is. Without a connection,
// the lists in memory have to do.
std::string TOndaveraDB::GetStorageLocationByID(int idx) {
    const std::string key = std::to_string(idx);
    if (storageLocations_.IndexOfName(key) < 0 && Connection) {
        UpdateStorages();
    }
    return storageLocations_.GetValue(key);
}

// Fills two lists under the same key, the storage's number as text: one with names, one with
// locations. They are emptied before the connection is tested, so a call without a connection
// leaves both empty.
void TOndaveraDB::UpdateStorages() {
    UpdateScope update(*this);
    storageNames_.Clear();
    storageLocations_.Clear();
    if (!Connection) {
        throw EOndavera(NotConnectedText);
    }
    Ref<IZResultSet> rows =
        Connection->CreateStatement()->ExecuteQuery("SELECT idx, name, defaultLocation FROM storages ORDER BY name");
    while (rows->Next()) {
        const std::string idx = std::to_string(rows->GetInt(1));
        storageNames_.SetValue(idx, rows->GetString(2));
        // A storage without a location has no files: an empty location matches no file.
        storageLocations_.SetValue(idx, WithTrailingDelimiter(rows->GetString(3)));
    }
    rows->Close();
    AddChangeFlags(cdDBStorages);
    update.End();
}

// Answers the first storage whose location begins the file name, or -1. The first match wins even
// if a later location is longer: with "/a/" before "/a/b/", the file "/a/b/x.mp3" belongs to
// "/a/". The comparison is exact, including upper and lower case.
int TOndaveraDB::FindStorageForFilename(const std::string& filename) {
    UpdateScope update(*this);
    std::vector<int> storages;
    // The numbers are copied out first because the lookup below may reload the storages, which
    // empties the list this loop walks through.
    for (int i = 0; i < storageNames_.GetCount(); ++i) {
        int idx = 0;
        if (ParseInt(storageNames_.GetName(i), idx)) {
            storages.push_back(idx);
        }
    }
    for (int idx : storages) {
        const std::string location = WithTrailingDelimiter(GetStorageLocationByID(idx));
        if (!location.empty() && filename.compare(0, location.size(), location) == 0) {
            update.End();
            return idx;
        }
    }
    update.End();
    return -1;
}

// Reads both forms of an item id. "17" is library item 17; "17/2024050613/4" is item 17 as the
// entry at position 4 of the hour playlist of 6 May 2024, 13:00. Slot and position are set only
// for the second form, and anything else throws.
void TOndaveraDB::SplitItemID(const std::string& iID, int& oItemID, TDBItemSource& oSource, TDateTime& oPlaylistSlot,
                              int& oPosition) {
    TOndaveraRegExpr expression;
    const auto invalid = [&] { return EOndavera(Format("Invalid item id: %s", iID)); };
    if (expression.MatchExpressionIn("^(\\d+)$", iID)) {
        if (!ParseInt(expression.GetMatch(1), oItemID)) {
            throw invalid();
        }
        oSource = isDirect;
        return;
    }
    if (expression.MatchExpressionIn("^(\\d+)/(\\d\\d\\d\\d)(\\d\\d)(\\d\\d)(\\d\\d)/(\\d+)$", iID)) {
        int item = 0, year = 0, month = 0, day = 0, hour = 0, position = 0;
        // The pattern admits digits only, but not their range: a number too long for an int fails
        // in ParseInt, an hour such as 24 fails here, and a wrong month or day fails in EncodeDate
        // below.
        if (!ParseInt(expression.GetMatch(1), item) || !ParseInt(expression.GetMatch(2), year) ||
            !ParseInt(expression.GetMatch(3), month) || !ParseInt(expression.GetMatch(4), day) ||
            !ParseInt(expression.GetMatch(5), hour) || !ParseInt(expression.GetMatch(6), position) || hour > 23) {
            throw invalid();
        }
        TDateTime date;
        try {
            date = EncodeDate(year, month, day);
        } catch (const EConvertError&) {
            throw invalid();
        }
        oItemID = item;
        oSource = isPlaylist;
        // A date value counts days, so the hour is added as its fraction: 12 o'clock adds 0.5.
        oPlaylistSlot = TDateTime(date.Value + hour / 24.0);
        oPosition = position;
        return;
    }
    throw invalid();
}

// The counterpart of the long form in SplitItemID; the two must change together. Item 0 stands for
// an entry without a library item.
std::string TOndaveraDB::GenerateItemIDPlaylist(int iItemID, TDateTime iSlot, int iPosition) {
    return Format("%d/%s/%d", iItemID, FormatDateTime("yyyymmddhh", iSlot), iPosition);
}

void TOndaveraDB::RunStatement(const std::string& sql) {
    if (!Connection) {
        throw EOndavera(NotConnectedText);
    }
    Connection->CreateStatement()->Execute(sql);
}

void TOndaveraDB::DoLoadConfig(const std::string& section) {
    TBaseZeosDatabase::DoLoadConfig(section);
    Ref<IConfiguration> config = Instance() ? Instance()->GetConfig() : nullptr;
    const std::string id = config ? config->ReadString(ccDatabase, section, "DatabaseID", "") : std::string();
    if (id != databaseID_) {
        databaseID_ = id;
        // Items carry the database's ID in their links, so a changed ID touches everything that
        // was read before.
        AddChangeFlags(AllChanges);
    }
}

void TOndaveraDB::DoSaveConfig(const std::string& section) {
    TBaseZeosDatabase::DoSaveConfig(section);
    if (Ref<IConfiguration> config = Instance() ? Instance()->GetConfig() : nullptr) {
        config->WriteString(ccDatabase, section, "DatabaseID", databaseID_);
    }
}

// Tests the schema version and then the database's ID before anything is prepared, so that no
// statement of this class runs on a database with other tables or on one that is not the one
// configured.
void TOndaveraDB::DoConnect() {
    // The connect loop replaces a lost connection without a disconnect: nothing prepared on
    // the old one may be used again.
    statements_ = {};
    chunkStatements_.clear();
    batchOpen_ = false;
    batchTransaction_ = false;
    batchPending_ = 0;
    Ref<IZStatement> statement = Connection->CreateStatement();
    Ref<IZResultSet> rows = statement->ExecuteQuery("SELECT value FROM config WHERE name='schemaversion'");
    if (!rows->Next()) {
        throw EOndavera(Translate("Unable to retrieve schema version"));
    }
    const std::string version = rows->GetString(1);
    rows->Close();
    // Asks for exactly the version this code was built for, so a newer schema is refused just as
    // an older one is.
    if (version != std::to_string(OndaveraDBSchemaVersion)) {
        throw EOndavera(FormatTr("Invalid schema version (found %s, need %d). Please upgrade your database.", version,
                                 OndaveraDBSchemaVersion));
    }
    rows = statement->ExecuteQuery("SELECT value FROM config WHERE name='dbid'");
    if (!rows->Next()) {
        throw EOndavera(Translate("Unable to retrieve database ID."));
    }
    const std::string found = rows->GetString(1);
    rows->Close();
    if (found != databaseID_) {
        throw EOndavera(FormatTr("Database ID does not match. Expected: %s. Found: %s", databaseID_, found));
    }
    PrepareStatements();
    UpdateStorages();
}

void TOndaveraDB::DoDisconnect() {
    batchOpen_ = false;
    batchTransaction_ = false;
    batchPending_ = 0;
    // Dropped before the base class closes the connection they were prepared on.
    statements_ = {};
    chunkStatements_.clear();
    TBaseZeosDatabase::DoDisconnect();
}

// Relies on the statements' values running from 0 to stSearch without a gap, with stSearch as the
// last one before the count.
void TOndaveraDB::PrepareStatements() {
    for (int i = 0; i < stSearch; ++i) {
        statements_[static_cast<std::size_t>(i)] = Connection->PrepareStatement(StatementSQL(static_cast<TStatement>(i)));
    }
    statements_[stSearch] = Connection->PrepareStatement(SearchSQL());
}

void TOndaveraDB::DoExecuteSQL(const std::string& sql) {
    // Takes the batch's transaction out of the way before another one begins on the same
    // connection.
    SettleBatch();
    BeginTransaction();
    try {
        Connection->CreateStatement()->ExecuteUpdate(sql);
    } catch (...) {
        CommitTransaction();
        throw;
    }
    CommitTransaction();
}

void TOndaveraDB::NotifyChanges() {
    TBaseZeosDatabase::NotifyChanges();
    if (ChangeFlags() != 0) {
        // The flags travel as a signed number, so a change of everything arrives as -1 and has to
        // be read as bits.
        NotifyWithData("DB_CHANGE", {TVariant(static_cast<std::int32_t>(ChangeFlags()))});
    }
}

// ---- items

// One row of the item read: the items table and its file name.
struct TOndaveraDB::TItemReadRow {
    bool xmlNull = true;
    std::string xml;
    std::string title;
    int storage = 0;
    std::string filename;
    // A NULL duration or comment is not the same as 0 or an empty text: FillItem then leaves the
    // value the new item already has.
    bool totalNull = true;
    double total = 0;
    bool commentNull = true;
    std::string comment;
    std::string xmlType;
    std::string type;
    // The storage's location, when read beforehand: items are then made without this object.
    bool located = false;
    std::string location;
};

// What the other tables hold of an item.
struct TOndaveraDB::TItemParts {
    std::vector<std::string> artists;
    std::vector<std::string> attributes; // "name=value"
    // The position's name and its place in seconds.
    std::vector<std::pair<std::string, double>> markers;
    std::vector<std::pair<std::string, std::string>> cueData; // class, xml
};

namespace {

// The read columns from `first` on: xmldata, title, storage, filename, totalduration,
// comment, xmltype, type.
void ReadItemColumns(const Ref<IZResultSet>& rows, int first, auto& row) {
    // The single read starts at column 1, the reads of many at 2, since those put the item's
    // number in front. All three queries must keep these eight columns in this order.
    row.xmlNull = rows->IsNull(first);
    row.xml = rows->GetString(first);
    row.title = rows->GetString(first + 1);
    row.storage = rows->GetInt(first + 2);
    row.filename = rows->GetString(first + 3);
    row.totalNull = rows->IsNull(first + 4);
    row.total = rows->GetFloat(first + 4);
    row.commentNull = rows->IsNull(first + 5);
    row.comment = rows->GetString(first + 5);
    row.xmlType = rows->GetString(first + 6);
    row.type = rows->GetString(first + 7);
}

// Takes the plain number only. The id of a playlist entry, such as "17/2024050613/4", throws here.
int ItemNumber(const std::string& id) {
    int number = 0;
    if (!ParseInt(id, number)) {
        throw EConvertError(Format("'%s' is not a valid integer value", id));
    }
    return number;
}

} // namespace

// Makes the bare object: from the stored XML if there is any, otherwise an empty one of the class
// named in xmltype. Callers that make many items pass the class list in, so that it is not fetched
// again for each one.
Ref<IPlaylistItem> TOndaveraDB::NewItem(const TItemReadRow& row, const TFactoryClassList* itemClasses) {
    Ref<IFactory> factory = Instance()->GetFactory();
    Ref<IPlaylistItem> item;
    if (row.xmlNull) {
        item = Query<IPlaylistItem>(CreateObjectByClassID(
            Instance(), itemClasses ? *itemClasses : factory->GetClasses(FactoryCategory::IPlaylistItem), row.xmlType));
    } else {
        item = factory->CreatePlaylistItemFromXMLString(row.xml);
    }
    if (!item) {
        throw EOndavera(Format("Unknown class: %s", row.xmlType));
    }
    return item;
}

// Runs after NewItem, so values from the columns replace those the item's XML may have set. The
// cues come last and only for items that keep them.
void TOndaveraDB::FillItem(const Ref<IPlaylistItem>& item, const std::string& id, const std::string& uniqueID,
                           const TItemReadRow& row, const TItemParts& parts) {
    // One update for every value: an item works out its cues and tells its observers once.
    UpdateScope update(*item);
    // By these links a later save knows the item: SaveItemRow updates the stored row only when the
    // database matches and the id is not empty.
    item->SetDatabase(uniqueID);
    item->SetDatabaseID(id);
    item->SetPersistentDatabaseID(id);
    item->SetTitle(row.title);
    item->SetItemType(StrToPlaylistItemType(row.type));
    if (!row.totalNull) {
        item->SetDuration(FromSeconds(row.total));
    }
    if (!row.commentNull) {
        item->SetComment(row.comment);
    }
    if (Ref<IFilePlaylistItem> file = CachedQuery<IFilePlaylistItem>(item)) {
        // A row that brings its storage's location needs no lookup here, which is what allows
        // items to be made without the database's lock.
        file->SetFilename(WithTrailingDelimiter(row.located ? row.location : GetStorageLocationByID(row.storage)) +
                          row.filename);
    }
    Ref<IStrings> itemArtists = item->GetArtists();
    for (const std::string& artist : parts.artists) {
        itemArtists->Add(artist);
    }
    Ref<IStrings> itemAttributes = item->GetAttributes();
    itemAttributes->Clear();
    for (const std::string& attribute : parts.attributes) {
        itemAttributes->Add(attribute);
    }
    if (item->IsCueable()) {
        FillCues(item, parts);
    }
    update.End();
}

void TOndaveraDB::FillCues(const Ref<IPlaylistItem>& item, const TItemParts& parts) {
    Ref<IFactory> factory = Instance()->GetFactory();
    Ref<ICueData> cueData = item->GetCueData();
    UpdateScope cueUpdate(*cueData);
    for (const auto& [type, value] : parts.markers) {
        // A marker whose name is not a known position is passed over and the item keeps its
        // others.
        if (std::optional<TCuePositionType> position = StrToCuePositionType(type)) {
            item->SetCuePosition(*position, FromSeconds(value));
        }
    }
    if (!parts.cueData.empty()) {
        const TFactoryClassList cueClasses = factory->GetClasses(FactoryCategory::ICueDataItem);
        for (const auto& [cueClass, xml] : parts.cueData) {
            try {
                Ref<ICueDataItem> cue = Query<ICueDataItem>(CreateObjectByClassID(Instance(), cueClasses, cueClass));
                Ref<IXMLDocument> document = factory->CreateXMLDocument();
                if (!cue || !document->LoadXML(xml) || !document->GetDocumentElement()) {
                    continue;
                }
                cue->LoadFromXML(document->GetDocumentElement());
                cueData->Add(cue);
            } catch (const std::exception&) {
                // A cue data row that cannot be read is left out.
            }
        }
    }
    cueUpdate.End();
}

// Reads one item with one query per table. Each result is closed before the next query, and a
// number without a row throws before any object is made.
Ref<IPlaylistItem> TOndaveraDB::DoCreatePlaylistItem(const std::string& id) {
    const int number = ItemNumber(id);
    SettleBatch();
    Ref<IZPreparedStatement> read = Statement(stItemRead);
    read->SetInt(1, number);
    Ref<IZResultSet> rows = read->ExecuteQueryPrepared();
    if (!rows->Next()) {
        rows->Close();
        throw EOndavera(Format("Invalid item ID: %s", id));
    }
    TItemReadRow row;
    ReadItemColumns(rows, 1, row);
    rows->Close();
    // Made before the other tables are read, because only the object can say whether it keeps
    // cues.
    Ref<IPlaylistItem> item = NewItem(row, nullptr);

    TItemParts parts;
    Ref<IZPreparedStatement> artists = Statement(stArtistsRead);
    artists->SetInt(1, number);
    rows = artists->ExecuteQueryPrepared();
    while (rows->Next()) {
        parts.artists.push_back(rows->GetString(1));
    }
    rows->Close();

    Ref<IZPreparedStatement> attributes = Statement(stAttributesRead);
    attributes->SetInt(1, number);
    rows = attributes->ExecuteQueryPrepared();
    while (rows->Next()) {
        parts.attributes.push_back(rows->GetString(1) + "=" + rows->GetString(2));
    }
    rows->Close();

    // The cue tables are read only for items that keep cues.
    if (item->IsCueable()) {
        Ref<IZPreparedStatement> markers = Statement(stCueMarkersRead);
        markers->SetInt(1, number);
        rows = markers->ExecuteQueryPrepared();
        while (rows->Next()) {
            parts.markers.emplace_back(rows->GetString(1), rows->GetFloat(2));
        }
        rows->Close();
        Ref<IZPreparedStatement> data = Statement(stCueDataRead);
        data->SetInt(1, number);
        rows = data->ExecuteQueryPrepared();
        while (rows->Next()) {
            parts.cueData.emplace_back(rows->GetString(1), rows->GetString(2));
        }
        rows->Close();
    }
    FillItem(item, id, GetUniqueID(), row, parts);
    return item;
}

// The values of many items, in the order of their ids, up to the first id that is not an item.
struct TOndaveraDB::TItemValues final : TSQLDatabaseSearchHandler::TItemValues {
    std::vector<std::string> ids;
    // rows[i] and parts[i] belong to ids[i]. Both may be shorter than ids, and then failure says
    // why.
    std::vector<TItemReadRow> rows;
    std::vector<TItemParts> parts;
    std::string uniqueID;
    // Why ids[rows.size()] has no item; empty when every id has one.
    std::exception_ptr failure;
};

// Gives all the items or throws: the items made before a bad id are dropped with the local list.
std::vector<Ref<IPlaylistItem>> TOndaveraDB::CreatePlaylistItems(const std::vector<std::string>& iIDs) {
    UpdateScope update(*this);
    std::unique_ptr<TItemValues> values = ReadItemValues(iIDs);
    std::vector<Ref<IPlaylistItem>> items;
    items.reserve(iIDs.size());
    MakeItems(*values, [&](Ref<IPlaylistItem> item) { items.push_back(std::move(item)); });
    update.End();
    return items;
}

// Reads the plain values of many items in chunks under one update and makes no objects. A bad id
// does not throw here; reading stops and the error is kept in the result, so that MakeItems can
// still deliver the items before it.
std::unique_ptr<TOndaveraDB::TItemValues> TOndaveraDB::ReadItemValues(const std::vector<std::string>& ids) {
    UpdateScope update(*this);
    CheckConnected();
    SettleBatch();
    auto values = std::make_unique<TItemValues>();
    values->uniqueID = GetUniqueID();
    values->rows.reserve(ids.size());
    values->parts.reserve(ids.size());
    for (std::size_t first = 0; first < ids.size(); first += ItemReadChunk) {
        const std::size_t count = std::min<std::size_t>(ItemReadChunk, ids.size() - first);
        if (!ReadItemChunk(std::span(ids).subspan(first, count), *values)) {
            break;
        }
    }
    values->ids = ids;
    update.End();
    return values;
}

// Works from the values alone and reads nothing from the database, so it can run after the lock
// was given up. The items before a bad id are handed on first, then its error is thrown.
void TOndaveraDB::MakeItems(const TItemValues& values, const std::function<void(Ref<IPlaylistItem>)>& add) {
    const TFactoryClassList itemClasses = Instance()->GetFactory()->GetClasses(FactoryCategory::IPlaylistItem);
    for (std::size_t i = 0; i < values.rows.size(); ++i) {
        Ref<IPlaylistItem> item = NewItem(values.rows[i], &itemClasses);
        FillItem(item, values.ids[i], values.uniqueID, values.rows[i], values.parts[i]);
        add(std::move(item));
    }
    if (values.failure) {
        std::rethrow_exception(values.failure);
    }
}

// Prepares a statement at its first use and keeps it for each pair of read and list length. A
// length of 3 gives the list "?,?,?"; the range reads have no list and are asked for with length
// 0. If preparing throws, the empty entry stays and the next call tries again.
Ref<IZPreparedStatement> TOndaveraDB::ChunkStatement(TChunkRead read, int size) {
    Ref<IZPreparedStatement>& statement = chunkStatements_[{read, size}];
    if (!statement) {
        std::string list;
        for (int i = 0; i < size; ++i) {
            list += i == 0 ? "?" : ",?";
        }
        std::string sql;
        switch (read) {
        case crItems:
            sql = "SELECT i.idx, i.xmldata, i.title, if.storage, if.filename, i.totalduration, i.comment, "
                  "i.xmltype, i.type FROM items i LEFT JOIN item_filenames if ON if.item=i.idx WHERE i.idx IN (" +
                  list + ")";
            break;
        case crArtists:
            sql = "SELECT item, artist FROM item_artists WHERE item IN (" + list + ") ORDER BY item, pos, artist";
            break;
        case crAttributes:
            sql = "SELECT item, name, value FROM item_attributes WHERE item IN (" + list +
                  ") ORDER BY item, name, value";
            break;
        case crCueMarkers:
            sql = "SELECT item, type, value FROM item_cuemarkers WHERE item IN (" + list + ")";
            break;
        case crCueData:
            sql = "SELECT item, class, xmldata FROM item_cuedata WHERE item IN (" + list + ")";
            break;
        case crItemRange:
            sql = "SELECT i.idx, i.xmldata, i.title, f.storage, f.filename, i.totalduration, i.comment, "
                  "i.xmltype, i.type FROM items i LEFT JOIN item_filenames f ON f.item=i.idx "
                  "WHERE i.idx BETWEEN ? AND ?";
            break;
        case crArtistRange:
            sql = "SELECT item, artist FROM item_artists WHERE item BETWEEN ? AND ? ORDER BY item, pos, artist";
            break;
        }
        statement = Connection->PrepareStatement(sql);
    }
    return statement;
}

// Reads one chunk table by table and puts the values together in the order of the ids. Answers
// false when an id has no item; everything before that id has then been added, and the caller
// reads no further chunk.
bool TOndaveraDB::ReadItemChunk(std::span<const std::string> ids, TItemValues& values) {
    std::vector<int> numbers;
    numbers.reserve(ids.size());
    for (const std::string& id : ids) {
        try {
            numbers.push_back(ItemNumber(id));
        } catch (...) {
            // Read up to the bad id; its error comes when the items before it are made.
            values.failure = std::current_exception();
            break;
        }
    }
    if (numbers.empty()) {
        return !values.failure;
    }
    // Two list lengths only, so that few statements are prepared: a short chunk repeats its
    // first number.
    const int size = static_cast<int>(numbers.size()) <= TSQLDatabaseSearchHandler::BatchSize
                         ? TSQLDatabaseSearchHandler::BatchSize
                         : ItemReadChunk;
    auto run = [&](TChunkRead read) {
        Ref<IZPreparedStatement> statement = ChunkStatement(read, size);
        for (int i = 0; i < size; ++i) {
            // Places beyond the last number repeat the first one. A number that stands several
            // times in an IN list still brings each of its rows once.
            statement->SetInt(i + 1, numbers[i < static_cast<int>(numbers.size()) ? i : 0]);
        }
        return statement->ExecuteQueryPrepared();
    };

    std::unordered_map<int, TItemReadRow> rowsByNumber;
    Ref<IZResultSet> rows = run(crItems);
    while (rows->Next()) {
        TItemReadRow row;
        ReadItemColumns(rows, 2, row);
        // An item with more than one file name row comes back once for each of them; the first row
        // read is kept.
        rowsByNumber.try_emplace(rows->GetInt(1), std::move(row));
    }
    rows->Close();

    std::unordered_map<int, TItemParts> parts;
    rows = run(crArtists);
    while (rows->Next()) {
        parts[rows->GetInt(1)].artists.push_back(rows->GetString(2));
    }
    rows->Close();
    rows = run(crAttributes);
    while (rows->Next()) {
        parts[rows->GetInt(1)].attributes.push_back(rows->GetString(2) + "=" + rows->GetString(3));
    }
    rows->Close();
    rows = run(crCueMarkers);
    while (rows->Next()) {
        parts[rows->GetInt(1)].markers.emplace_back(rows->GetString(2), rows->GetFloat(3));
    }
    rows->Close();
    rows = run(crCueData);
    while (rows->Next()) {
        parts[rows->GetInt(1)].cueData.emplace_back(rows->GetString(2), rows->GetString(3));
    }
    rows->Close();

    // Each storage is looked up once per chunk, so a number missing from the storage list causes
    // at most one reload here instead of one for each item.
    std::map<int, std::string> locations;
    std::unordered_map<int, int> uses;
    for (const int number : numbers) {
        ++uses[number];
    }
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        auto row = rowsByNumber.find(numbers[i]);
        if (row == rowsByNumber.end()) {
            values.failure = std::make_exception_ptr(EOndavera(Format("Invalid item ID: %s", ids[i])));
            return false;
        }
        TItemReadRow& read = row->second;
        auto location = locations.find(read.storage);
        if (location == locations.end()) {
            location = locations.emplace(read.storage, GetStorageLocationByID(read.storage)).first;
        }
        read.located = true;
        read.location = location->second;
        // An id listed twice gets its own copy; the last use takes the values.
        auto found = parts.find(numbers[i]);
        // For an id listed twice the count goes from 2 to 1 at the first place, which copies, and
        // from 1 to 0 at the second, which moves. Moving at the first place would leave the second
        // one empty.
        if (--uses[numbers[i]] == 0) {
            values.rows.push_back(std::move(read));
            values.parts.push_back(found != parts.end() ? std::move(found->second) : TItemParts{});
        } else {
            values.rows.push_back(read);
            values.parts.push_back(found != parts.end() ? found->second : TItemParts{});
        }
    }
    // Also false when a bad id cut the chunk short above: the ids before it are in by now, and
    // reading has to end there.
    return !values.failure;
}

// Asks the item object itself, for classes that may work out these values in their own way.
IItemBatchReader::TItemSummary ItemSummary(const Ref<IPlaylistItem>& item) {
    IItemBatchReader::TItemSummary summary;
    summary.title = item->GetTitle();
    summary.artists = item->GetArtistsString();
    if (Ref<IFilePlaylistItem> file = Query<IFilePlaylistItem>(item)) {
        summary.filename = file->GetFilename();
    }
    summary.duration = item->GetDuration();
    return summary;
}

// Gets list values without making an object for each item. Two queries read the whole range from
// the lowest to the highest number: ids 10, 12 and 500 read everything from 10 to 500, so this
// pays for ids that lie close together. Items that are not plain files are made as objects after
// all. One bad id throws for the whole call.
std::vector<IItemBatchReader::TItemSummary> TOndaveraDB::ReadItemSummaries(const std::vector<std::string>& iIDs) {
    std::vector<TItemSummary> summaries(iIDs.size());
    if (iIDs.empty()) {
        return summaries;
    }
    UpdateScope update(*this);
    CheckConnected();
    SettleBatch();
    std::vector<int> numbers;
    numbers.reserve(iIDs.size());
    for (const std::string& id : iIDs) {
        numbers.push_back(ItemNumber(id));
    }
    const auto [low, high] = std::minmax_element(numbers.begin(), numbers.end());
    auto run = [&, low = low, high = high](TChunkRead read) {
        Ref<IZPreparedStatement> statement = ChunkStatement(read, 0);
        statement->SetInt(1, *low);
        statement->SetInt(2, *high);
        return statement->ExecuteQueryPrepared();
    };
    std::unordered_map<int, TItemReadRow> rowsByNumber;
    Ref<IZResultSet> rows = run(crItemRange);
    while (rows->Next()) {
        TItemReadRow row;
        ReadItemColumns(rows, 2, row);
        rowsByNumber.try_emplace(rows->GetInt(1), std::move(row));
    }
    rows->Close();
    // Joined as GetArtistsString joins them: blanks left out.
    std::unordered_map<int, std::string> artists;
    rows = run(crArtistRange);
    while (rows->Next()) {
        std::string artist = rows->GetString(2);
        if (artist.empty()) {
            continue;
        }
        std::string& text = artists[rows->GetInt(1)];
        if (!text.empty()) {
            text += "/";
        }
        text += artist;
    }
    rows->Close();

    // Only where the factory makes the plain file item of "File" are its values the row's.
    const std::string fileClass = TFilePlaylistItem::GetClassID();
    std::optional<bool> plainFiles;
    auto plain = [&](const TItemReadRow& row) {
        // An item with XML may hold more than its columns, and another class may answer
        // differently, so both go through an object.
        if (!row.xmlNull || row.xmlType != fileClass) {
            return false;
        }
        // Tried once per call, at the first row that needs it. A factory that fails or gives
        // another class makes all rows take the way through objects.
        if (!plainFiles) {
            Ref<IInterface> probe;
            try {
                probe = CreateObjectByClassID(Instance(), Instance()->GetFactory()->GetClasses(FactoryCategory::IPlaylistItem),
                                              fileClass);
            } catch (const std::exception&) {
            }
            // Compares the exact class: one derived from the file item could answer with other
            // values than the row's.
            plainFiles = probe && typeid(*probe.get()) == typeid(TFilePlaylistItem);
        }
        return *plainFiles;
    };
    std::vector<std::string> others;
    std::vector<std::size_t> otherPlaces;
    for (std::size_t i = 0; i < iIDs.size(); ++i) {
        auto row = rowsByNumber.find(numbers[i]);
        if (row == rowsByNumber.end()) {
            throw EOndavera(Format("Invalid item ID: %s", iIDs[i]));
        }
        if (!plain(row->second)) {
            others.push_back(iIDs[i]);
            // Remembers where the summary belongs, since the objects are made together later and
            // in the order of this list.
            otherPlaces.push_back(i);
            continue;
        }
        TItemSummary& summary = summaries[i];
        summary.title = row->second.title;
        if (auto found = artists.find(numbers[i]); found != artists.end()) {
            summary.artists = found->second;
        }
        summary.filename = WithTrailingDelimiter(GetStorageLocationByID(row->second.storage)) + row->second.filename;
        if (!row->second.totalNull) {
            summary.duration = FromSeconds(row->second.total);
        }
    }
    std::vector<Ref<IPlaylistItem>> items;
    if (!others.empty()) {
        MakeItems(*ReadItemValues(others), [&](Ref<IPlaylistItem> item) { items.push_back(std::move(item)); });
    }
    update.End();
    // Asked after the database's update has ended, so that the items' own getters do not run under
    // its lock.
    for (std::size_t k = 0; k < items.size(); ++k) {
        summaries[otherPlaces[k]] = ItemSummary(items[k]);
    }
    return summaries;
}

// What a save writes of an item, read under the item's own lock before the database's is
// taken: items of a playlist share the playlist's lock, and playlists reach databases while
// they hold it.
struct TOndaveraDB::TItemRow {
    struct TCue {
        bool marker = false;
        std::string name; // the position's name, or the cue item's class
        float position = 0;
        std::string xml;
    };
    bool isFile = false;
    std::string filename;
    std::string database;
    std::string databaseID;
    std::string title;
    // Goes to the column items.duration, while the full length below goes to items.totalduration,
    // the one FillItem reads back.
    float playbackDuration = 0;
    float duration = 0;
    std::string comment;
    std::string xmlType;
    // True when the item has no inline data; the column is then NULL and NewItem makes the item
    // from xmlType.
    bool xmlNull = true;
    std::string xml;
    std::string artistsString;
    TPlaylistItemType type = pitUnknown;
    std::vector<std::string> artists;
    std::vector<std::pair<std::string, std::string>> attributes;
    bool cueable = false;
    std::vector<TCue> cues;
};

// Copies everything within one update of the item, so the values belong together even if another
// thread changes the item right after. No item at all throws.
TOndaveraDB::TItemRow TOndaveraDB::TakeItemRow(const Ref<IPlaylistItem>& item) {
    if (!item) {
        throw EInvalidItem(Translate("Invalid item."));
    }
    TItemRow row;
    UpdateScope itemUpdate(*item);
    if (Ref<IFilePlaylistItem> file = Query<IFilePlaylistItem>(item)) {
        row.isFile = true;
        row.filename = file->GetFilename();
    }
    row.database = item->GetDatabase();
    row.databaseID = item->GetDatabaseID();
    row.title = item->GetTitle();
    row.playbackDuration = Seconds(item->GetEffectivePlaybackDuration());
    row.duration = Seconds(item->GetDuration());
    row.comment = item->GetComment();
    row.xmlType = item->GetXMLNodeName();
    Ref<IXMLDocument> document = Instance()->GetFactory()->CreateXMLDocument();
    Ref<IXMLNode> element = item->SaveAsFilteredXML(document, ItemXMLFilter);
    // An element without children carries nothing the columns do not hold, so it is stored as NULL
    // rather than as empty XML.
    row.xmlNull = !element || !element->HasChildNodes();
    if (!row.xmlNull) {
        row.xml = element->GetXML();
    }
    row.artistsString = item->GetArtistsString();
    row.type = item->GetItemType();
    Ref<IStrings> artists = item->GetArtists();
    for (int i = 0; i < artists->GetCount(); ++i) {
        row.artists.push_back(artists->GetItem(i));
    }
    Ref<IStrings> attributes = item->GetAttributes();
    for (int i = 0; i < attributes->GetCount(); ++i) {
        row.attributes.emplace_back(attributes->GetName(i), attributes->GetValueFromIndex(i));
    }
    row.cueable = item->IsCueable();
    if (row.cueable) {
        Ref<ICueData> cueData = item->GetCueData();
        ReadScope cueRead(*cueData);
        for (int i = 0; i < cueData->GetCount(); ++i) {
            Ref<ICueDataItem> cue = cueData->GetItem(i);
            TItemRow::TCue entry;
            // Markers go to their own table as name and seconds, other cues as class and XML.
            // FillCues reads the two kinds back the same way.
            if (Ref<IMarkerCueDataitem> marker = Query<IMarkerCueDataitem>(cue)) {
                entry.marker = true;
                entry.name = CuePositionTypeToStr(marker->GetPositionType());
                entry.position = Seconds(marker->GetPosition());
            } else {
                entry.name = cue->GetObjectClassID();
                entry.xml = cue->GetXML();
            }
            row.cues.push_back(std::move(entry));
        }
    }
    itemUpdate.End();
    return row;
}

void TOndaveraDB::SavePlaylistItem(const Ref<IPlaylistItem>& iItem) {
    const TItemRow row = TakeItemRow(iItem);
    UpdateScope update(*this);
    CheckConnected();
    // Without the option to add, only an item that is already linked to this database can be
    // saved; any other is refused as invalid.
    SaveItemRow(row, {}, 0, niFresh);
    update.End();
}

void TOndaveraDB::DoSavePlaylistItem(const Ref<IPlaylistItem>& item) {
    SaveItemRow(TakeItemRow(item), {}, 0, niFresh);
}

// Updates an item of this database, and adds any other when the options allow it. Adding is the
// case that needs care, since a lost answer leaves it unknown whether the row was stored.
void TOndaveraDB::SavePlaylistItemEx(const Ref<IPlaylistItem>& iItem, TDBSaveOptions iOptions, int iDefaultFolder) {
    const TItemRow row = TakeItemRow(iItem);
    UpdateScope update(*this);
    const bool ours = row.database == GetUniqueID() && !row.databaseID.empty();
    if (ours || !iOptions.Contains(soAddItem)) {
        SaveItemRow(row, iOptions, iDefaultFolder, niFresh);
        update.End();
        return;
    }
    // The number is taken inside the retried write (so that it waits, and is told, as the
    // write does) and kept for this item object from there until a save of it ends well, so
    // that a save pressed again after an unknown outcome updates what the first try may have
    // stored; the item's own id stays empty.
    const TObjectID object = iItem->GetObjectID();
    // The reference is used throughout the save, in whose pauses other saves may add entries, so
    // the container must not move its elements.
    int& kept = keptNumbers_[object];
    try {
        SaveItemRow(row, iOptions, iDefaultFolder, niKept, &kept);
    } catch (...) {
        // No number was taken, so there is nothing to remember. Otherwise the entry stays for the
        // next try with this item object.
        if (kept == 0) {
            keptNumbers_.erase(object);
        }
        throw;
    }
    keptNumbers_.erase(object);
    update.End();
}

// A file that is already stored under the same storage and name is updated, so importing it again
// does not make a second item.
void TOndaveraDB::SaveImportedFile(const Ref<IPlaylistItem>& item, TDBSaveOptions options, int defaultFolder) {
    const TItemRow row = TakeItemRow(item);
    UpdateScope update(*this);
    SaveItemRow(row, options, defaultFolder, niByFile);
    update.End();
}

// Saves one file of an import. With a batch open, it writes into the batch's transaction without
// committing; otherwise it is a save of its own, with its own retries.
void TOndaveraDB::SaveBatchItem(const Ref<IPlaylistItem>& iItem, TDBSaveOptions iOptions, int iDefaultFolder) {
    const TItemRow row = TakeItemRow(iItem);
    UpdateScope update(*this);
    if (!batchOpen_) {
        SaveItemRow(row, iOptions, iDefaultFolder, niByFile);
        update.End();
        return;
    }
    CheckConnected();
    if (!batchTransaction_) {
        BeginTransaction();
        batchTransaction_ = true;
    }
    ++batchWriting_;
    try {
        SaveItemRow(row, iOptions, iDefaultFolder, niByFile);
    } catch (...) {
        // The savepoint has already taken back this save's rows. It is neither counted nor kept
        // for writing again, and the batch can go on with the next file.
        --batchWriting_;
        throw;
    }
    --batchWriting_;
    ++batchPending_;
    // Kept in case the commit is refused and the batch has to be written again. The row is copied
    // into the function, as this call's own copy ends with it.
    batchSaves_.push_back(
        [this, row, iOptions, iDefaultFolder] { SaveItemRow(row, iOptions, iDefaultFolder, niByFile); });
    update.End();
}

// Writes an item and all its dependent rows in one transaction. Storage, link and options are
// tested beforehand, so a refused item starts no write. For a new item, niFresh takes a new
// number, niByFile first looks for the same file among the stored ones, and niKept uses the number
// in kept, which must not be null then.
void TOndaveraDB::SaveItemRow(const TItemRow& row, TDBSaveOptions options, int defaultFolder,
                              TNewItemNumber numbering, int* kept) {
    if (!Connection) {
        throw EOndavera(NotConnectedText);
    }
    int storage = -1;
    std::string relative;
    if (row.isFile) {
        storage = FindStorageForFilename(row.filename);
        // The database stores a file as storage and relative name, so one that lies in no storage
        // cannot be saved.
        if (storage == -1) {
            throw EStorageNotFound(row.filename);
        }
        // With the location "/music/", the file "/music/a/b.mp3" is stored as "a/b.mp3".
        relative = row.filename.substr(WithTrailingDelimiter(GetStorageLocationByID(storage)).size());
    }

    bool isNew = false;
    int number = 0;
    if (row.database == GetUniqueID() && !row.databaseID.empty()) {
        TDBItemSource source = isDirect;
        TDateTime slot;
        int position = 0;
        SplitItemID(row.databaseID, number, source, slot, position);
        // The id of a playlist entry names a customized copy; saving it here would overwrite the
        // library item with the values of one hour.
        if (source != isDirect) {
            throw EOndavera(Translate("Cannot update playlist items with customized properties."));
        }
    } else if (!options.Contains(soAddItem)) {
        throw EInvalidItem(Translate("Invalid item."));
    } else {
        isNew = true;
    }
    // Read once before the retries. The lock may be given up between them, and a station changed
    // meanwhile must not move the item's rows to another one.
    const std::uint32_t station = station_;

    InTransaction([&] {
        // Worked out again on each run, since another studio may have stored the same file between
        // two of them.
        bool adding = false;
        if (isNew) {
            if (numbering == niKept) {
                if (*kept == 0) {
                    *kept = NextVal("items_idx_seq");
                }
                // A new item unless a try whose answer was lost stored it.
                number = *kept;
                Ref<IZPreparedStatement> stored = Statement(stItemStored);
                stored->SetInt(1, number);
                Ref<IZResultSet> rows = stored->ExecuteQueryPrepared();
                adding = !rows->Next() || rows->GetInt(1) == 0;
                rows->Close();
            } else {
                // Asked inside the transaction, so in a batch it also finds a file that an earlier
                // save of the same batch stored. An item that is not a file has nothing to look
                // for and gets a new number.
                number = numbering == niByFile && row.isFile ? StoredFileItem(storage, relative) : 0;
                adding = number == 0;
                if (adding) {
                    number = NextVal("items_idx_seq");
                }
            }
        }
        Ref<IZPreparedStatement> write = Statement(adding ? stItemInsert : stItemUpdate);
        // The insert names the number first, the update last.
        const int first = adding ? 2 : 1;
        // In the insert the number is parameter 1 and title to type are 2 to 9; in the update
        // title to type are 1 to 8 and the number is 9.
        write->SetString(first, row.title);
        write->SetFloat(first + 1, row.playbackDuration);
        write->SetFloat(first + 2, row.duration);
        write->SetString(first + 3, row.comment);
        write->SetString(first + 4, row.xmlType);
        BindOptionalString(write, first + 5, row.xmlNull, row.xml);
        write->SetString(first + 6, row.artistsString);
        BindOptionalString(write, first + 7, row.type == pitUnknown, PlaylistItemTypeToStr(row.type));
        write->SetInt(adding ? 1 : 9, number);
        write->ExecuteUpdatePrepared();

        // Dependent rows are deleted and written anew instead of compared, so an item that now has
        // fewer artists leaves none of the old ones behind. The position counts from 0 and keeps
        // their order.
        Ref<IZPreparedStatement> statement = Statement(stArtistsDelete);
        statement->SetInt(1, number);
        statement->ExecuteUpdatePrepared();
        statement = Statement(stArtistInsert);
        for (std::size_t i = 0; i < row.artists.size(); ++i) {
            statement->SetInt(1, number);
            statement->SetInt(2, static_cast<int>(i));
            statement->SetString(3, row.artists[i]);
            statement->ExecuteUpdatePrepared();
        }

        // Deleted for items that are no file as well, in case the stored one was.
        statement = Statement(stFileNameDelete);
        statement->SetInt(1, number);
        statement->ExecuteUpdatePrepared();
        if (row.isFile) {
            statement = Statement(stFileNameInsert);
            statement->SetInt(1, number);
            statement->SetInt(2, storage);
            statement->SetString(3, relative);
            statement->ExecuteUpdatePrepared();
        }

        // Only a new item is put into the default folder. Saving a known one leaves its folders as
        // they are.
        if (adding && defaultFolder > 0) {
            statement = Statement(stFolderLinkInsert);
            statement->SetInt(1, number);
            statement->SetLong(2, station);
            statement->SetInt(3, defaultFolder);
            statement->ExecuteUpdatePrepared();
        }

        statement = Statement(stStationAttributesDelete);
        statement->SetInt(1, number);
        statement->SetLong(2, station);
        statement->ExecuteUpdatePrepared();
        statement = Statement(stAttributeInsert);
        for (const auto& [name, value] : row.attributes) {
            statement->SetInt(1, number);
            statement->SetLong(2, station);
            statement->SetString(3, name);
            statement->SetString(4, value);
            statement->ExecuteUpdatePrepared();
        }

        // Both cue tables are cleared whatever the item has now: an item that keeps no cues has an
        // empty list here and ends up without rows.
        for (TStatement clear : {stCueMarkersDelete, stCueDataDelete}) {
            statement = Statement(clear);
            statement->SetInt(1, number);
            statement->ExecuteUpdatePrepared();
        }
        for (const TItemRow::TCue& cue : row.cues) {
            statement = Statement(cue.marker ? stCueMarkerInsert : stCueDataInsert);
            statement->SetInt(1, number);
            statement->SetString(2, cue.name);
            // The third column is the place in seconds for a marker and the XML for other cues.
            if (cue.marker) {
                statement->SetFloat(3, cue.position);
            } else {
                statement->SetString(3, cue.xml);
            }
            statement->ExecuteUpdatePrepared();
        }
    });
}

// Takes the links from the item before the database's lock. An item of another database is
// refused, and so is a customized playlist entry, whose number would lead to the library item
// behind it.
void TOndaveraDB::DeleteItem(const Ref<IPlaylistItem>& iItem) {
    const std::string database = iItem->GetDatabase();
    const std::string id = iItem->GetDatabaseID();
    UpdateScope update(*this);
    if (database != GetUniqueID()) {
        throw EOndavera("DeleteItem: Invalid database");
    }
    int number = 0;
    TDBItemSource source = isDirect;
    TDateTime slot;
    int position = 0;
    SplitItemID(id, number, source, slot, position);
    if (source != isDirect) {
        throw EOndavera(FormatTr("Cannot delete item with ID \"%s\"", id));
    }
    update.End();
    // Outside this update, so that the write can give up the lock while it retries.
    DeleteItemByID(number);
}

void TOndaveraDB::DeleteItemByID(int iID) {
    UpdateScope update(*this);
    if (!Connection) {
        throw EOndavera(NotConnectedText);
    }
    InTransaction([&] {
        // The rows that name the item go first and the item itself last. Its plain playlist
        // entries and its customized ones go with it, in all stations. A number that is not stored
        // matches no row and passes without an error.
        for (TStatement remove : {stItemPlaylistEntriesDelete, stFolderLinksDelete, stFileNameDelete, stAttributesDelete,
                                  stArtistsDelete, stCueMarkersDelete, stCueDataDelete, stItemDelete}) {
            Ref<IZPreparedStatement> statement = Statement(remove);
            statement->SetInt(1, iID);
            statement->ExecuteUpdatePrepared();
        }
    });
    update.End();
}

// ---- folders

Ref<IStrings> TOndaveraDB::GetFolders() {
    UpdateScope update(*this);
    CheckConnected();
    SettleBatch();
    // The lines are listed depth first, each folder directly followed by those inside it, with the
    // depth as the line's object: "3=Rock" with 0, then "7=Live" inside it with 1. "Unsorted"
    // closes the list as number 0.
    Ref<IZPreparedStatement> subFolders = Connection->PrepareStatement(StatementSQL(stSubFolders));
    subFolders->SetLong(1, station_);
    Ref<IStrings> lines = TStringsAdapter::Create();
    AddFolderLines(lines, subFolders, 0, 0);
    lines->AddObject("0=" + Translate("Unsorted"), 0);
    update.End();
    return lines;
}

// Adds the folders below one parent and calls itself for each of them. Parent 0 means the top
// level, which is stored as NULL; a comparison with a parameter does not find NULL, so it needs a
// statement of its own.
void TOndaveraDB::AddFolderLines(const Ref<IStrings>& lines, const Ref<IZPreparedStatement>& subFolders, int parent,
                                 std::uint32_t depth) {
    Ref<IZPreparedStatement> statement;
    if (parent == 0) {
        statement = Connection->PrepareStatement(StatementSQL(stTopFolders));
        statement->SetLong(1, station_);
    } else {
        statement = subFolders;
        statement->SetInt(2, parent);
    }
    // All rows are read and the result closed before going deeper, because the calls below run the
    // same subFolders statement again.
    std::vector<std::pair<int, std::string>> folders;
    Ref<IZResultSet> rows = statement->ExecuteQueryPrepared();
    while (rows->Next()) {
        folders.emplace_back(rows->GetInt(1), rows->GetString(2));
    }
    rows->Close();
    for (const auto& [idx, name] : folders) {
        lines->AddObject(Format("%d=%s", idx, name), depth);
        AddFolderLines(lines, subFolders, idx, depth + 1);
    }
}

// Parent 0 makes a top folder. The number returned is the one of the run that was committed, as
// each run takes its own.
int TOndaveraDB::CreateFolder(int iStation, int iParent, const std::string& iName) {
    UpdateScope update(*this);
    CheckConnected();
    int idx = 0;
    InTransaction([&] {
        idx = NextVal("folders_idx_seq");
        Ref<IZPreparedStatement> insert = Statement(stFolderInsert);
        insert->SetInt(1, idx);
        if (iParent == 0) {
            insert->SetNull(2);
        } else {
            insert->SetInt(2, iParent);
        }
        insert->SetString(3, iName);
        insert->SetInt(4, iStation);
        insert->ExecuteUpdatePrepared();
    });
    update.End();
    return idx;
}

// ---- templates and the playlist generator

Ref<IDBTemplate> TOndaveraDB::CreateTemplate() {
    return MakeRef<TDBTemplate>(Instance());
}

Ref<IDBTemplate> TOndaveraDB::LoadTemplate(int iID) {
    UpdateScope update(*this);
    CheckConnected();
    SettleBatch();
    Ref<TDBTemplate> plan = MakeRef<TDBTemplate>(Instance());
    UpdateScope planUpdate(*plan);
    Ref<IZPreparedStatement> head = Connection->PrepareStatement("SELECT name, description FROM templates WHERE idx=?");
    head->SetInt(1, iID);
    Ref<IZResultSet> rows = head->ExecuteQueryPrepared();
    // A template that does not exist throws before any value is set.
    if (!rows->Next()) {
        rows->Close();
        throw EMessage(FormatTr("Invalid ID: %d", iID));
    }
    plan->SetID(iID);
    plan->SetName(rows->GetString(1));
    plan->SetDescription(rows->GetString(2));
    rows->Close();
    Ref<IZPreparedStatement> slots =
        Connection->PrepareStatement("SELECT folder, fixed FROM templateitems WHERE template=? ORDER BY pos");
    slots->SetInt(1, iID);
    rows = slots->ExecuteQueryPrepared();
    while (rows->Next()) {
        // The reverse of what SaveTemplate writes: a NULL folder is 0, and a slot is fixed only
        // where the column holds 1.
        plan->AddSlot(rows->IsNull(1) ? 0 : rows->GetInt(1), rows->GetInt(2) == 1);
    }
    rows->Close();
    planUpdate.End();
    update.End();
    return plan;
}

// Number 0 stores a new template; any other number updates its name and description and replaces
// its slots. Answers the number it is stored under.
int TOndaveraDB::SaveTemplate(int iID, const Ref<IDBTemplate>& iTemplate) {
    // The template is read before the database's lock is taken, as items are.
    const std::string name = iTemplate->GetName();
    const std::string description = iTemplate->GetDescription();
    std::vector<std::pair<int, bool>> slots;
    for (const Ref<IInterface>& object : TBaseList::ItemsOf(Ref<IBaseList>(iTemplate))) {
        Ref<IDBTemplateItem> slot = Query<IDBTemplateItem>(object);
        slots.emplace_back(slot->GetFolder(), slot->GetFixed());
    }
    UpdateScope update(*this);
    CheckConnected();
    // Set inside the transaction for a new template, so after a refused run it holds the number of
    // the run that passed.
    int id = iID;
    InTransaction([&] {
        if (iID != 0) {
            Ref<IZPreparedStatement> change = Statement(stTemplateUpdate);
            change->SetString(1, name);
            change->SetString(2, description);
            change->SetInt(3, iID);
            change->ExecuteUpdatePrepared();
            Ref<IZPreparedStatement> clear = Statement(stTemplateItemsDelete);
            clear->SetInt(1, iID);
            clear->ExecuteUpdatePrepared();
        } else {
            id = NextVal("templates_idx_seq");
            Ref<IZPreparedStatement> insert = Statement(stTemplateInsert);
            insert->SetInt(1, id);
            insert->SetString(2, name);
            insert->SetString(3, description);
            insert->ExecuteUpdatePrepared();
        }
        Ref<IZPreparedStatement> insert = Statement(stTemplateItemInsert);
        for (std::size_t i = 0; i < slots.size(); ++i) {
            insert->SetInt(1, id);
            // The place in the list, counted from 0; LoadTemplate sorts by it and so gets the
            // slots back in their order.
            insert->SetInt(2, static_cast<int>(i));
            // Folder 0 is no row of the folders table, so it is stored as NULL.
            if (slots[i].first == 0) {
                insert->SetNull(3);
            } else {
                insert->SetInt(3, slots[i].first);
            }
            insert->SetInt(4, slots[i].second ? 1 : 0);
            insert->ExecuteUpdatePrepared();
        }
    });
    update.End();
    // Set once the rows are stored: a failed save leaves a new template at ID 0.
    iTemplate->SetID(id);
    return id;
}

Ref<IPlaylist> TOndaveraDB::GeneratePlaylist(int iTemplateID) {
    // Not inside an update of its own: its write may wait for another studio's, and reads
    // of this object go on meanwhile.
    TDBPlaylistGenerator generator(Instance(), *this);
    return generator.GeneratePlaylist(iTemplateID);
}

// ---- hour playlists

Ref<IPlaylist> TOndaveraDB::DoGetPlaylist(TDateTime slot) {
    SettleBatch();
    Ref<IPlaylist> playlist = Instance()->GetFactory()->CreatePlaylist();
    playlist->SetBaseTime(slot);
    // The playlist starts at the slot asked for, but its entries are found by the full hour: a
    // slot at 13:47 reads what is stored for 13:00:00.
    const TDateTime hour = HourOf(slot);
    Ref<IZPreparedStatement> read = Statement(stHourPlaylistRead);
    read->SetLong(1, station_);
    read->SetString(2, SlotText(hour));
    // The rows are copied out and the result closed first, since making library items below runs
    // further statements.
    std::vector<TEntryRow> entries;
    Ref<IZResultSet> rows = read->ExecuteQueryPrepared();
    while (rows->Next()) {
        entries.push_back({rows->IsNull(1), rows->GetInt(1), rows->IsNull(2), rows->GetString(2)});
    }
    rows->Close();
    Ref<IFactory> factory = Instance()->GetFactory();
    for (std::size_t position = 0; position < entries.size(); ++position) {
        const TEntryRow& entry = entries[position];
        Ref<IPlaylistItem> item;
        if (entry.itemNull) {
            // A free entry is linked as an entry of item 0, so that the hour it was read
            // from can be saved again with it.
            item = factory->CreatePlaylistItemFromXMLString(entry.xml);
            item->SetDatabase(GetUniqueID());
            item->SetDatabaseID(GenerateItemIDPlaylist(0, hour, static_cast<int>(position)));
        } else if (entry.xmlNull) {
            item = DoCreatePlaylistItem(std::to_string(entry.item));
        } else {
            item = factory->CreatePlaylistItemFromXMLString(entry.xml);
            item->SetDatabase(GetUniqueID());
            // Carries the entry's own number, hour and place, so that SavePlaylist recognizes it
            // as customized and SavePlaylistItem does not write it over the library item.
            item->SetDatabaseID(GenerateItemIDPlaylist(entry.item, hour, static_cast<int>(position)));
            if (Ref<IFilePlaylistItem> file = Query<IFilePlaylistItem>(item); file && entry.item != 0) {
                Ref<IPlaylistItem> source;
                try {
                    source = DoCreatePlaylistItem(std::to_string(entry.item));
                } catch (const std::exception&) {
                    // The library item is gone: the entry keeps the file it names itself.
                }
                if (Ref<IFilePlaylistItem> sourceFile = Query<IFilePlaylistItem>(source)) {
                    // The file name comes from the library item, so an entry customized long ago
                    // follows a file that has been moved since.
                    file->SetFilename(sourceFile->GetFilename());
                }
            }
        }
        playlist->Add(item);
    }
    return playlist;
}

// Replaces the entries of one hour. The slot is stored as it is given and not cut to the hour,
// while DoGetPlaylist looks for full hours only, so the caller has to pass one.
void TOndaveraDB::SavePlaylist(TDateTime iSlot, const Ref<IPlaylist>& iPlaylist) {
    // The entries are read before the database's lock is taken (see TItemRow).
    struct TEntry {
        std::string id;
        float duration;
        std::string xmlType;
        std::string xml;
    };
    std::vector<TEntry> entries;
    for (const Ref<IInterface>& object : TBaseList::ItemsOf(Ref<IBaseList>(iPlaylist))) {
        Ref<IPlaylistItem> item = Query<IPlaylistItem>(object);
        entries.push_back({item->GetDatabaseID(), Seconds(item->GetEffectivePlaybackDuration()),
                           item->GetXMLNodeName(), item->GetFilteredXML(EntryXMLFilter)});
    }
    UpdateScope update(*this);
    CheckConnected();
    const std::string slot = SlotText(iSlot);
    InTransaction([&] {
        Ref<IZPreparedStatement> clear = Statement(stHourPlaylistDelete);
        clear->SetLong(1, station_);
        clear->SetString(2, slot);
        clear->ExecuteUpdatePrepared();
        Ref<IZPreparedStatement> insert = Statement(stPlaylistEntryInsert);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const TEntry& entry = entries[i];
            int number = 0;
            TDBItemSource source = isDirect;
            TDateTime entrySlot;
            int position = 0;
            // An entry without a valid id throws, and the rollback brings back the entries deleted
            // above. Only the number and the form of the id count: "17/2024050613/4" saved as the
            // third entry stores item 17 at position 2.
            SplitItemID(entry.id, number, source, entrySlot, position);
            insert->SetLong(1, station_);
            insert->SetString(2, slot);
            insert->SetInt(3, static_cast<int>(i));
            if (source == isDirect) {
                // A plain library item is stored by its number alone; its other values are read
                // from the library each time, so later changes to the item show in the playlist.
                insert->SetInt(4, number);
                insert->SetNull(5);
                insert->SetNull(6);
                insert->SetNull(7);
            } else {
                // Item 0 marks a free entry and becomes NULL again, the form DoGetPlaylist knows
                // it by. It lives from its XML alone.
                if (number == 0) {
                    insert->SetNull(4);
                } else {
                    insert->SetInt(4, number);
                }
                insert->SetFloat(5, entry.duration);
                insert->SetString(6, entry.xmlType);
                insert->SetString(7, entry.xml);
            }
            insert->ExecuteUpdatePrepared();
        }
    });
    update.End();
}

// ---- reverse lookup, browsing and search

Ref<IPlaylistItem> TOndaveraDB::DoReverseLookup(const std::string& filename) {
    if (GetState() != dsConnected) {
        return nullptr;
    }
    // A lookup has no error to report: an unknown file, a failed query or an item that cannot be
    // made all answer with no item.
    try {
        const int storage = FindStorageForFilename(filename);
        if (storage <= 0) {
            return nullptr;
        }
        const std::string relative = filename.substr(WithTrailingDelimiter(GetStorageLocationByID(storage)).size());
        SettleBatch();
        const int item = StoredFileItem(storage, relative);
        return item > 0 ? DoCreatePlaylistItem(std::to_string(item)) : nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Answers the item's number or 0 for a file that is not stored. The name is relative to the
// storage's location and must match exactly as SaveItemRow cut it.
int TOndaveraDB::StoredFileItem(int storage, const std::string& relative) {
    Ref<IZPreparedStatement> read = Statement(stFileItemRead);
    read->SetInt(1, storage);
    read->SetString(2, relative);
    Ref<IZResultSet> rows = read->ExecuteQueryPrepared();
    const int item = rows->Next() ? rows->GetInt(1) : 0;
    rows->Close();
    return item;
}

// Expects number, title, artists if asked for, and duration, in this order, so the duration is
// column 4 or 3. The caption is "artists - title", or the title alone without artists. The item's
// number becomes the node's data.
void TOndaveraDB::AddItemNodes(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                               const Ref<IZPreparedStatement>& statement, bool withArtists) {
    const Ref<IDatabase> self(this);
    const int durationColumn = withArtists ? 4 : 3;
    Ref<IZResultSet> rows = statement->ExecuteQueryPrepared();
    while (rows->Next()) {
        const std::string title = rows->GetString(2);
        const std::string artists = withArtists ? rows->GetString(3) : std::string();
        const std::string caption = artists.empty() ? title : artists + " - " + title;
        tree->AddNode(parent, self, ntItem, caption, false, FromSeconds(rows->GetFloat(durationColumn)),
                      rows->GetString(1));
    }
    rows->Close();
}

// Fills one level of the tree. The parent's type chooses the query, and its data holds what the
// query needs: a folder's number, an artist, "name===value" or a type. That data was put there by
// this same method when the parent was added.
void TOndaveraDB::DoFillDatabaseTree(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                                     const TDatabaseNodeData& parentData) {
    SettleBatch();
    const Ref<IDatabase> self(this);
    const TVariant station(static_cast<std::int64_t>(station_));
    int number = 0;
    switch (parentData.NodeType) {
    case ntRoot:
        tree->AddNode(parent, self, ntFolderRoot, Translate("Folders"), true, TTimeValue(0), "");
        tree->AddNode(parent, self, ntArtistRoot, Translate("Artists"), true, TTimeValue(0), "");
        tree->AddNode(parent, self, ntTypeRoot, Translate("Types"), true, TTimeValue(0), "");
        tree->AddNode(parent, self, ntAttributeRoot, Translate("Attributes"), true, TTimeValue(0), "");
        break;
    case ntFolderRoot:
        // The columns for caption and data count from 0 here, unlike those of the result set: 1 is
        // the folder's name and 0 its number.
        FillTreeFromStatement(tree, parent, Statement(stTopFolders), {station}, ntFolder, "%s", {1}, "%s", {0}, 0,
                              true);
        tree->AddNode(parent, self, ntUnsorted, Translate("Unsorted"), true, TTimeValue(0), "");
        break;
    case ntFolder: {
        // Data that is not a number adds no children.
        if (!ParseInt(parentData.Data, number)) {
            break;
        }
        FillTreeFromStatement(tree, parent, Statement(stSubFolders), {station, TVariant(number)}, ntFolder, "%s", {1},
                              "%s", {0}, 0, true);
        Ref<IZPreparedStatement> items = Statement(stFolderItems);
        items->SetLong(1, station_);
        items->SetInt(2, number);
        AddItemNodes(tree, parent, items, true);
        break;
    }
    case ntUnsorted: {
        Ref<IZPreparedStatement> items = Statement(stUnsortedItems);
        items->SetLong(1, station_);
        AddItemNodes(tree, parent, items, true);
        break;
    }
    case ntArtistRoot:
        FillTreeFromStatement(tree, parent, Statement(stArtistsAll), {}, ntArtist, "%s", {0}, "%s", {0}, 0, true);
        break;
    case ntArtist: {
        Ref<IZPreparedStatement> items = Statement(stArtistItems);
        items->SetString(1, parentData.Data);
        AddItemNodes(tree, parent, items, false);
        break;
    }
    case ntAttributeRoot:
        FillTreeFromStatement(tree, parent, Statement(stAttributeNames), {}, ntAttribute, "%s", {0}, "%s", {0}, 0,
                              true);
        break;
    case ntAttribute:
        // The name is bound once as the column given back and once as the condition. Data is built
        // from column 1, then 0: the value "calm" of "Mood" gives "Mood===calm", which the next
        // case takes apart.
        FillTreeFromStatement(tree, parent, Statement(stAttributeValues),
                              {TVariant(parentData.Data), TVariant(parentData.Data)}, ntAttributeValue, "%s", {0},
                              "%s===%s", {1, 0}, 0, true);
        break;
    case ntAttributeValue: {
        TOndaveraRegExpr expression;
        if (!expression.MatchExpressionIn("^(.*)===(.*)$", parentData.Data)) {
            break;
        }
        Ref<IZPreparedStatement> items = Statement(stAttributeValueItems);
        items->SetString(1, expression.GetMatch(1));
        items->SetString(2, expression.GetMatch(2));
        AddItemNodes(tree, parent, items, false);
        break;
    }
    case ntTypeRoot:
        // Goes through the types by their numeric values, so those from pitMusic to pitCustom4
        // must follow each other without a gap. The caption is the text for display, the data the
        // stored form that items.type is compared with.
        for (int t = pitMusic; t <= pitCustom4; ++t) {
            const auto type = static_cast<TPlaylistItemType>(t);
            tree->AddNode(parent, self, ntType, PlaylistItemTypeToText(type), true, TTimeValue(0),
                          PlaylistItemTypeToStr(type));
        }
        break;
    case ntType: {
        Ref<IZPreparedStatement> items = Statement(stTypeItems);
        items->SetString(1, parentData.Data);
        AddItemNodes(tree, parent, items, false);
        break;
    }
    default:
        break;
    }
}

// Runs the query here and leaves its rows to the handler, which calls back for the items in two
// steps: ReadItemValues under this database's lock, and MakeItems from the values alone.
Ref<IDatabaseSearchHandler> TOndaveraDB::DoSearchItems(const std::string& text, const Ref<IPlaylist>& result) {
    SettleBatch();
    Ref<IZPreparedStatement> search = Statement(stSearch);
    const std::string pattern = "%" + text + "%";
    search->SetString(1, pattern);
    search->SetString(2, pattern);
    // The search's own reference keeps this database while the thread builds items.
    TOndaveraDB* self = this;
    return Ref<IDatabaseSearchHandler>(MakeRef<TSQLDatabaseSearchHandler>(
        Instance(), result, Ref<IDatabase>(this), search->ExecuteQueryPrepared(),
        [self](const std::vector<std::string>& ids) -> std::unique_ptr<TSQLDatabaseSearchHandler::TItemValues> {
            return self->ReadItemValues(ids);
        },
        [self](const TSQLDatabaseSearchHandler::TItemValues& values,
               const std::function<void(Ref<IPlaylistItem>)>& add) {
            // The cast holds because the values come from the first function above, which makes
            // this type and no other.
            self->MakeItems(static_cast<const TItemValues&>(values), add);
        }));
}

} // namespace ondavera
