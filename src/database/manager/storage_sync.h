#pragma once

#include "core/object/shared_types.h"
#include "database/manager/manager_prompts.h"
#include "database/ondavera_db.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ondavera {

// Compares the audio files under a storage's folder with the file names the database keeps
// for it: lists new and missing files, imports new ones, deletes items whose file is gone
// and repairs a moved file. The scan runs on a worker thread; the rest on the caller's.
class TDBStorageSync {
public:
    enum TList { slNew, slMissing };
    enum TCheck { csUnchecked, csChecked, csGrayed };
    struct TKnownFile {
        std::string Name;
        int Item = 0;
    };
    // A folder whose missing files the last scan did not offer, and why (naming the folder).
    struct TSkippedFolder {
        std::string Folder; // relative to the storage folder, "" for the storage folder itself
        std::string Reason;
    };
    struct TImportOptions {
        bool NoAutoCue = false;
        TPlaylistItemType Type = pitUnknown;
        int Folder = 0;
    };
    // Status bar panels 0 and 1, and "let the window handle its messages" (a chance to cancel).
    struct TCallbacks {
        std::function<void(const std::string& panel0, const std::string& panel1)> Status;
        std::function<void(int position, int maximum)> Progress;
        std::function<void()> ProcessMessages;
    };

    TDBStorageSync(IInstanceData* instance, Ref<IOndaveraDB> database, int storage,
                   IDBManagerPrompts& prompts);
    // Stops a running scan and waits for it.
    ~TDBStorageSync();

    // "Synchronize Storage - <name>".
    std::string Caption();
    const std::string& Root() const { return root_; }

    // The storage's file names as the database holds them.
    void ReadKnown();
    // Scans on a worker; `progress` (folder, new files so far) and `finished` run on it.
    void StartScan(std::function<void(const std::string&, int)> progress, std::function<void()> finished);
    void WaitScan();
    // The scan itself, on the calling thread; `stop` is checked before each folder and entry.
    // A folder that cannot be listed fails it with the folder's name: nothing is then listed
    // as new or missing, and ScanStatus tells the reason.
    // A missing file is listed only when its folder lies on the same mount as at the last good
    // scan on this computer and still holds other files of the storage (or the station accepted
    // it without them); other folders are skipped (Skipped). A storage this computer has no
    // good scan of lists none as missing.
    void Scan(const std::atomic<bool>& stop, const std::function<void(const std::string&, int)>& progress);
    bool Scanning() const { return scanning_.load(std::memory_order_acquire); }
    std::string ScanStatus() const;
    // The folder being read; safe while the scan runs.
    std::string CurrentFolder() const;

    const std::vector<std::string>& NewFiles() const { return newFiles_; }
    const std::vector<std::string>& NewFileErrors() const { return errors_; }
    // The known files that were not found.
    const std::vector<TKnownFile>& Missing() const { return known_; }
    const std::vector<TSkippedFolder>& Skipped() const { return skipped_; }
    // The last scan skipped folders because the storage's mounts are not as this computer last
    // saw them (or it never saw them), or because they hold none of their known files: a
    // station that changed them on purpose may accept them.
    bool CanAccept() const { return canAccept_; }
    // Remembers the storage's folders and mounts as the last scan found them; the folders it
    // found without their files have their missing files offered by the scans that follow.
    void AcceptFolders();
    // Shows what the last scan skipped; where the change can be accepted it asks, and answers
    // true when the station accepted it (then scan again).
    bool ReportSkipped();
    // Forgets what this computer remembered of a storage's folders (its location changed).
    static void ForgetFolders(IInstanceData* instance, IOndaveraDB& database, int storage);

    void Select(TList list, int index, bool selected);
    bool IsSelected(TList list, int index) const;
    TCheck SelectAllState(TList list) const;
    // The "Select all" box clicked into a state.
    void SelectAll(TList list, TCheck state);
    bool ImportEnabled() const;
    bool DeleteEnabled() const;
    bool FixEnabled() const;
    // The selection is a pair the scan found by letter case: one file, for "Fix Renamed File"
    // only, neither imported nor deleted.
    bool CasePairSelected() const;
    bool Busy() const;

    // The local form commits an import in batches of at most this many files or seconds.
    static constexpr int ImportBatchFiles = 200;
    static constexpr double ImportBatchSeconds = 1.0;
    // Imports the selected new files in order until cancelled; answers the closing status.
    std::string Import(const TImportOptions& options, const TCallbacks& callbacks);
    // Asks first; deletes the selected missing files' items until cancelled.
    std::string DeleteMissing(const TCallbacks& callbacks);
    // The one selected new file is the new name of the one selected missing file. A pair the
    // scan found by letter case is selected next when nothing is left selected.
    void FixRenamed();
    // Escape during an import or a deletion.
    void Cancel() { cancel_.store(true, std::memory_order_release); }
    // "<name>: <error>" for a new file that failed to import; empty otherwise.
    std::string ErrorText(int index) const;

private:
    std::vector<bool>& Selection(TList list) { return list == slNew ? newSelected_ : missingSelected_; }
    const std::vector<bool>& Selection(TList list) const {
        return list == slNew ? newSelected_ : missingSelected_;
    }
    int SelectedCount(TList list) const;
    void EraseNew(std::size_t index);
    void EraseNew(const std::vector<std::size_t>& ascending);
    // Selects the first pair of casePairs_ still listed, and nothing else.
    void SelectNextCasePair();

    IInstanceData* instance_;
    Ref<IOndaveraDB> database_;
    int storage_;
    IDBManagerPrompts& prompts_;
    std::string root_;
    std::vector<TKnownFile> known_;
    std::vector<std::string> newFiles_;
    std::vector<std::string> errors_;
    std::vector<bool> newSelected_;
    std::vector<bool> missingSelected_;
    // A new file and the item whose stored name differs from it only in letter case.
    std::vector<std::pair<std::string, int>> casePairs_;
    mutable std::mutex listLock_;
    std::string currentFolder_;
    // Why the last scan failed; empty when it did not.
    std::string scanError_;
    std::vector<TSkippedFolder> skipped_;
    bool canAccept_ = false;
    // The last scan skipped folders for their mounts (not only folders left without files).
    bool mountsChanged_ = false;
    // The folders the last scan found without their files, on their remembered mounts.
    std::vector<std::string> emptied_;
    // Such folders the station accepted in this window: their missing files are offered.
    std::set<std::string> acceptedEmptied_;
    // The storage's mounts as the last whole scan found them, as remembered in the settings.
    std::string layout_;
    int newCount_ = 0;
    std::atomic<bool> scanning_{false};
    bool importing_ = false;
    bool deleting_ = false;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

} // namespace ondavera
