#pragma once

#include "core/lists/factory.h"
#include "core/lists/strings.h"
#include "database/zeos_database.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace ondavera {

class IPlaylist;
class IPlaylistItem;
class IDBTemplate;

// A file item's file lies in no storage; the text is the file name.
class EStorageNotFound : public EOndavera {
public:
    using EOndavera::EOndavera;
};

// An item of another database was to be saved without soAddItem.
class EInvalidItem : public EOndavera {
public:
    using EOndavera::EOndavera;
};

enum TDBItemSource { isDirect, isPlaylist, isScratchpad };

enum TDBSaveOption { soAddItem };
using TDBSaveOptions = TEnumSet<TDBSaveOption>;

// Change flags of the own database besides the all-flags change of a state change.
inline constexpr std::uint32_t cdDBStation = 1;
inline constexpr std::uint32_t cdDBStorages = 2;

// The schema version this program works with.
inline constexpr int OndaveraDBSchemaVersion = 11;

// The program's own music database.
class IOndaveraDB : public virtual ISQLDatabase {
public:
    virtual std::string GetDatabaseID() = 0;
    virtual void SetDatabaseID(const std::string& iValue) = 0;
    virtual std::uint32_t GetStation() = 0;
    virtual void SetStation(std::uint32_t iValue) = 0;
    // Lines "idx=name", ordered by name.
    virtual Ref<IStrings> GetStorages() = 0;
    // With a trailing "/"; empty for an unknown storage.
    virtual std::string GetStorageLocation(int iIndex) = 0;
    // Lines "idx=name" with the depth as data, depth first; "0=Unsorted" last.
    virtual Ref<IStrings> GetFolders() = 0;
    virtual int CreateFolder(int iStation, int iParent, const std::string& iName) = 0;
    virtual int NextVal(const std::string& iSequence) = 0;
    virtual void BeginTransaction() = 0;
    virtual void CommitTransaction() = 0;
    virtual void RollbackTransaction() = 0;
    // Runs iBody as one write of this database, as its own writes run: in a transaction of
    // its own, run again when the server refuses it for a conflict (so iBody must bear being
    // run again), rolled back when it raises.
    virtual void RunWrite(const std::function<void()>& iBody) = 0;
    virtual void SavePlaylistItemEx(const Ref<IPlaylistItem>& iItem, TDBSaveOptions iOptions,
                                    int iDefaultFolder) = 0;
    virtual void DeleteItem(const Ref<IPlaylistItem>& iItem) = 0;
    virtual void DeleteItemByID(int iID) = 0;
    virtual Ref<IZPreparedStatement> PrepareIndependentStatement(const std::string& iSQL,
                                                                 std::uint32_t iUniqueID) = 0;
    virtual Ref<IZResultSet> ExecuteIndependentQuery(const Ref<IZPreparedStatement>& iStatement,
                                                     std::uint32_t iUniqueID) = 0;
    virtual void SavePlaylist(TDateTime iSlot, const Ref<IPlaylist>& iPlaylist) = 0;
    virtual void UpdateStorages() = 0;
    // A new empty template (ID 0).
    virtual Ref<IDBTemplate> CreateTemplate() = 0;
    // EMessage "Invalid ID: %d" for a template that does not exist.
    virtual Ref<IDBTemplate> LoadTemplate(int iID) = 0;
    // Writes the template as a new one (iID 0) or in place of template iID; answers its ID,
    // which the template then carries.
    virtual int SaveTemplate(int iID, const Ref<IDBTemplate>& iTemplate) = 0;
    // An hour playlist drawn from the template's folders; the folders' rotation positions are
    // stored before it returns, also when a draw fails.
    virtual Ref<IPlaylist> GeneratePlaylist(int iTemplateID) = 0;
    // Raises "Invalid item id: %s" for a text of neither form.
    virtual void SplitItemID(const std::string& iID, int& oItemID, TDBItemSource& oSource,
                             TDateTime& oPlaylistSlot, int& oPosition) = 0;
    virtual std::string GenerateItemIDPlaylist(int iItemID, TDateTime iSlot, int iPosition) = 0;
};
ONDAVERA_INTERFACE(IOndaveraDB, "{2F5F4478-F760-4F14-BA8F-B7820D588A8F}")

// Reads many items with a few set-based queries; each item as CreatePlaylistItem makes it.
class IItemBatchReader : public virtual IInterface {
public:
    // The items of the ids, in their order; raises as CreatePlaylistItem for an id that is
    // not an item.
    virtual std::vector<Ref<IPlaylistItem>> CreatePlaylistItems(const std::vector<std::string>& iIDs) = 0;

    // What a listing of items shows of one: the values its item would answer.
    struct TItemSummary {
        std::string title;
        std::string artists;  // as GetArtistsString
        std::string filename; // empty for items without a file
        TTimeValue duration{0};
    };
    // The summaries of the ids, in their order, with the values their items would answer;
    // raises as CreatePlaylistItems. Quickest for ids of a short range of numbers.
    virtual std::vector<TItemSummary> ReadItemSummaries(const std::vector<std::string>& iIDs) = 0;
};
ONDAVERA_INTERFACE(IItemBatchReader, "{6C0C7B0E-2F55-4B7A-9E0B-3C3F0B6E8D21}")

// The summary of a made item.
IItemBatchReader::TItemSummary ItemSummary(const Ref<IPlaylistItem>& item);

// What both forms of the own database share: the schema checks on connect, the prepared
// statements, storages and file names, items, folders, hour playlists, browsing and search.
// Every write runs in its own transaction; the connection stays in autocommit between them.
class TOndaveraDB : public TBaseZeosDatabase, public virtual IOndaveraDB, public virtual IItemBatchReader {
public:
    explicit TOndaveraDB(IInstanceData* instance);
    ~TOndaveraDB() override;

    // IDatabase
    std::string GetUniqueID() override;
    std::string GetCaption() override;
    TDatabaseCapabilities GetCapabilities() override;
    // Reads the item before the database's lock is taken.
    void SavePlaylistItem(const Ref<IPlaylistItem>& iItem) override;

    // IOndaveraDB
    std::string GetDatabaseID() override;
    void SetDatabaseID(const std::string& iValue) override;
    std::uint32_t GetStation() override;
    void SetStation(std::uint32_t iValue) override;
    Ref<IStrings> GetStorages() override;
    std::string GetStorageLocation(int iIndex) override;
    Ref<IStrings> GetFolders() override;
    int CreateFolder(int iStation, int iParent, const std::string& iName) override;
    void SavePlaylistItemEx(const Ref<IPlaylistItem>& iItem, TDBSaveOptions iOptions, int iDefaultFolder) override;
    void DeleteItem(const Ref<IPlaylistItem>& iItem) override;
    void DeleteItemByID(int iID) override;
    void SavePlaylist(TDateTime iSlot, const Ref<IPlaylist>& iPlaylist) override;
    void UpdateStorages() override;
    Ref<IDBTemplate> CreateTemplate() override;
    Ref<IDBTemplate> LoadTemplate(int iID) override;
    int SaveTemplate(int iID, const Ref<IDBTemplate>& iTemplate) override;
    Ref<IPlaylist> GeneratePlaylist(int iTemplateID) override;
    void SplitItemID(const std::string& iID, int& oItemID, TDBItemSource& oSource, TDateTime& oPlaylistSlot,
                     int& oPosition) override;
    std::string GenerateItemIDPlaylist(int iItemID, TDateTime iSlot, int iPosition) override;
    void RunWrite(const std::function<void()>& iBody) override;
    // Commits an import's open batch first (see BeginBatch). The caller may keep the
    // connection and the statements made on it: each of their runs takes this object's lock
    // and commits an open batch first, as this object's own writes and reads do.
    Ref<IZConnection> GetConnection() override;
    // Runs a call on this object's connection for a caller outside it: under this object's
    // lock, after an open batch is committed.
    void RunBesideBatch(const std::function<void()>& iCall);

    // The labels of the prepared statements.
    enum TStatement {
        stItemRead,
        stItemInsert,
        stArtistInsert,
        stAttributeInsert,
        stFileNameInsert,
        stFolderLinkInsert,
        stCueMarkerInsert,
        stCueDataInsert,
        stPlaylistEntryInsert,
        stTemplateInsert,
        stTemplateItemInsert,
        stFolderInsert,
        stItemUpdate,
        stTemplateUpdate,
        stFolderLinksDelete,
        stFileNameDelete,
        stArtistsDelete,
        stAttributesDelete,
        stStationAttributesDelete,
        stCueMarkersDelete,
        stCueDataDelete,
        stItemDelete,
        stItemPlaylistEntriesDelete,
        stHourPlaylistDelete,
        stTemplateItemsDelete,
        stArtistsRead,
        stAttributesRead,
        stCueMarkersRead,
        stCueDataRead,
        stHourPlaylistRead,
        stFileItemRead,
        stItemStored,
        stArtistsAll,
        stArtistItems,
        stTopFolders,
        stSubFolders,
        stFolderItems,
        stUnsortedItems,
        stAttributeNames,
        stAttributeValues,
        stAttributeValueItems,
        stTypeItems,
        stSearch,
        StatementCount
    };
    // The SQL text of each shared statement; the search statement is the form's.
    static const char* StatementSQL(TStatement statement);

    // Unsorted folder and artist nodes of the browse tree.
    static constexpr TDatabaseTreeNodeType ntArtist = ntCustom + 3;
    static constexpr TDatabaseTreeNodeType ntUnsorted = ntCustom + 31;

    // The storage that holds the file (its location compared with a trailing "/", letter
    // case counting); -1 when none does.
    int FindStorageForFilename(const std::string& filename);

    // The items of the ids, in their order, as CreatePlaylistItem makes each one, read with a
    // few set-based queries per chunk of ids. Raises as CreatePlaylistItem for an id that is
    // not an item.
    std::vector<Ref<IPlaylistItem>> CreatePlaylistItems(const std::vector<std::string>& iIDs) override;
    // An import's batch: the items saved with SaveBatchItem until CommitBatch or RollbackBatch
    // go into one transaction, each a savepoint of its own (one that fails leaves the others),
    // so that many small writes cost one commit. Meant for the local form, whose commits each
    // wait for the disk. The batch is the import's alone: any other write or read made while
    // it is open (another thread, a window's save or view while the import lets messages
    // through, a statement kept from GetConnection) commits the batch's transaction first and
    // then runs outside it, so a write reported as done and an id or row handed out never
    // depend on what becomes of the batch; a batch save after that opens a new transaction.
    void BeginBatch();
    void SaveBatchItem(const Ref<IPlaylistItem>& iItem, TDBSaveOptions iOptions, int iDefaultFolder);
    void CommitBatch();
    // Answers how many of the batch's saves it undid: those after its last commit.
    int RollbackBatch();
    // The most ids one set of reads covers.
    static constexpr int ItemReadChunk = 100;
    // How long a write the server keeps refusing for conflicts with other studios is run
    // again. Time, not a count: under load a save may meet others many times in a row.
    static constexpr std::chrono::seconds TransactionRetryTime{30};
    // Plain file items come from two range reads without an item object; every other item is
    // made and asked.
    std::vector<TItemSummary> ReadItemSummaries(const std::vector<std::string>& iIDs) override;

protected:
    // The checks and preparations once the form has opened Connection.
    void DoConnect() override;
    void DoDisconnect() override;
    void DoLoadConfig(const std::string& section) override;
    void DoSaveConfig(const std::string& section) override;
    void DoExecuteSQL(const std::string& sql) override;
    void NotifyChanges() override;
    Ref<IPlaylistItem> DoCreatePlaylistItem(const std::string& id) override;
    void DoSavePlaylistItem(const Ref<IPlaylistItem>& item) override;
    Ref<IPlaylist> DoGetPlaylist(TDateTime slot) override;
    Ref<IPlaylistItem> DoReverseLookup(const std::string& filename) override;
    void DoFillDatabaseTree(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                            const TDatabaseNodeData& parentData) override;
    Ref<IDatabaseSearchHandler> DoSearchItems(const std::string& text, const Ref<IPlaylist>& result) override;

    virtual void PrepareStatements();
    // The form's search statement (title or artists like the pattern).
    virtual std::string SearchSQL() = 0;
    // Locked by the caller.
    virtual std::string GetStorageLocationByID(int idx);

    Ref<IZPreparedStatement> Statement(TStatement statement) { return statements_[statement]; }
    // Runs a statement text on the connection.
    void RunStatement(const std::string& sql);
    // Before a write or read that is not the batch's own (none while a batch save runs):
    // commits the batch's open transaction, so that the call runs outside it. Raises when the
    // commit fails (the batch's transaction then stays open for the import to commit or roll
    // back). Locked by the caller.
    void SettleBatch();
    // The connection for callers outside this object: see GetConnection.
    Ref<IZConnection> SettlingConnection();
    // Begins a transaction of InTransaction: one that waits at most WriteLockWait for the rows
    // or the file another studio holds, and is then refused as a conflict, so that it runs
    // again with the lock given up between its runs and the waiting window told.
    virtual void BeginWrite() { BeginTransaction(); }
    static constexpr std::chrono::milliseconds WriteLockWait{1000};
    // The item that holds the storage's file, 0 for none.
    int StoredFileItem(int storage, const std::string& relative);
    // An import's save: a new item of a file stored already (by a try whose answer was lost,
    // or an import run again over a list that still holds it) updates that file's item.
    void SaveImportedFile(const Ref<IPlaylistItem>& item, TDBSaveOptions options, int defaultFolder);

private:
    struct TItemRow;
    struct TItemReadRow;
    struct TItemParts;
    enum TChunkRead { crItems, crArtists, crAttributes, crCueMarkers, crCueData, crItemRange, crArtistRange };
    // The item of the row's class, or of its stored XML; nothing set yet.
    Ref<IPlaylistItem> NewItem(const TItemReadRow& row, const TFactoryClassList* itemClasses);
    // Sets the columns and the other tables' rows on the item, in one update of it.
    void FillItem(const Ref<IPlaylistItem>& item, const std::string& id, const std::string& uniqueID,
                  const TItemReadRow& row, const TItemParts& parts);
    void FillCues(const Ref<IPlaylistItem>& item, const TItemParts& parts);
    Ref<IZPreparedStatement> ChunkStatement(TChunkRead read, int size);
    struct TItemValues;
    // The values of the ids' items, read under this database's lock.
    std::unique_ptr<TItemValues> ReadItemValues(const std::vector<std::string>& ids);
    // Adds to `values` one chunk's read; false when an id is not an item (it ends the read).
    bool ReadItemChunk(std::span<const std::string> ids, TItemValues& values);
    // Makes the items of read values; touches no database. Raises at the first id that is
    // not an item.
    void MakeItems(const TItemValues& values, const std::function<void(Ref<IPlaylistItem>)>& add);
    TItemRow TakeItemRow(const Ref<IPlaylistItem>& item);
    // How a new item (one not of this database) gets its number: a fresh one, the number kept
    // for the save of the item object, or the number of the item of the same file.
    enum TNewItemNumber { niFresh, niKept, niByFile };
    // `kept` is the number with niKept, 0 until the write takes it: the row is updated when a
    // try stored it already.
    void SaveItemRow(const TItemRow& row, TDBSaveOptions options, int defaultFolder, TNewItemNumber numbering,
                     int* kept = nullptr);
    void AddFolderLines(const Ref<IStrings>& lines, const Ref<IZPreparedStatement>& subFolders, int parent,
                        std::uint32_t depth);
    void AddItemNodes(const Ref<IDatabaseTree>& tree, std::uint32_t parent, const Ref<IZPreparedStatement>& statement,
                      bool withArtists);
    // Runs `body` between BeginTransaction and CommitTransaction; rolls back and raises again
    // when it raises. A transaction the server refused for a conflict with another one runs
    // again for up to TransactionRetryTime, so `body` must bear being run again; between the
    // runs the lock is free unless the caller holds it beyond its own update.
    template <class F> void InTransaction(F&& body);
    void RollbackQuietly();
    // Raises "Not connected." when the database was disconnected meanwhile. `paused` runs in
    // the pause when the lock was given up for it.
    void WaitBeforeRetry(int attempt, const std::function<void()>& paused);

    std::string databaseID_;
    std::uint32_t station_ = 1;
    TStringList storageNames_;
    TStringList storageLocations_;
    std::array<Ref<IZPreparedStatement>, StatementCount> statements_;
    bool batchOpen_ = false;
    // The batch's transaction is open; the batch's saves in it since its last commit.
    bool batchTransaction_ = false;
    int batchPending_ = 0;
    // A batch save is running: its writes are savepoints of the batch's transaction.
    int batchWriting_ = 0;
    // The batch's saves since its last commit, to be written again when its commit is held back.
    std::vector<std::function<void()>> batchSaves_;
    std::map<std::pair<TChunkRead, int>, Ref<IZPreparedStatement>> chunkStatements_;
    // The number taken for a save with add of an item object, kept until a save of it ends
    // well: a save pressed again after an unknown outcome finds the row the first try may
    // have stored, and a later save with add makes another item.
    std::map<TObjectID, int> keptNumbers_;
};

// "yyyy-mm-dd hh:nn:ss" of the start of the slot's hour: how slots are written and found.
std::string SlotText(TDateTime slot);
// The slot cut to the start of its hour.
TDateTime HourOf(TDateTime slot);
// Binds a time on a statement of the own database as the program stores its times, in text to
// the second, where it is a whole second (so that an equality finds a stored slot); otherwise
// as the driver binds a time.
void BindStoredTime(IZPreparedStatement& statement, int index, TDateTime value);

} // namespace ondavera
