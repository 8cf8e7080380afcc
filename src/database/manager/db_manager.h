#pragma once

#include "core/text/datetime.h"
#include "database/manager/manager_prompts.h"
#include "database/manager/query_model.h"
#include "database/ondavera_db.h"

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ondavera {

class IPlaylist;
class TDatabasePlaylist;
class TDBBrowserTree;
class TMessageQueue;

// The database manager without its window: the hour playlist of the shown slot with its
// modified flag, slot steps, saving and generating, the library's item list and browse
// tree, item deletion and the choices the window's menus offer.
class TDBManager {
public:
    // `database` is connected.
    TDBManager(IInstanceData* instance, Ref<IOndaveraDB> database, IDBManagerPrompts& prompts);
    ~TDBManager();

    IOndaveraDB& Database() { return *database_; }
    TDBItemQueryModel& Items() { return *items_; }
    TDBBrowserTree& Tree() { return *tree_; }
    const Ref<IPlaylist>& HourPlaylist() const { return hourPlaylist_; }

    // The start of the hour now.
    static TDateTime CurrentHour(TDateTime now);
    TDateTime CurrentSlot() const { return slot_; }
    // Without force nothing happens for the shown slot or when the save question is
    // cancelled. A slot in hour 0 is rounded to its whole day first.
    void LoadSlot(bool force, TDateTime slot);
    void Next() { LoadSlot(false, TDateTime(slot_.Value + 1.0 / 24.0)); }
    void Previous() { LoadSlot(false, TDateTime(slot_.Value - 1.0 / 24.0)); }
    // What the date picker and the hour list choose.
    void ChooseSlot(TDateTime date, int hour) {
        LoadSlot(false, TDateTime(static_cast<double>(static_cast<long long>(date.Value)) + hour / 24.0));
    }

    // Set by the hour playlist's changes; read after the dispatcher has delivered them.
    // A kept hour counts as changed until it is saved, decided about or kept again.
    bool Modified() const { return modified_.load(std::memory_order_acquire) || !keptFile_.empty(); }
    void Save();
    void Clear();
    // True when the playlist may be replaced (saved or discarded as answered).
    bool ConfirmSavePlaylist();
    // When the program ends with nobody there to answer the save question: a changed hour goes
    // to a playlist file of its own in `folder`, and the database keeps what it had. The file,
    // or empty when the hour had no changes.
    std::string KeepUnsavedPlaylist(const std::string& folder);
    // At the next start: the kept hour of `slot` from `file`, shown as changed and not saved.
    // The file stays until the hour is saved, decided about by the save question or kept
    // again, so that a crash loses nothing.
    void OpenKeptPlaylist(TDateTime slot, const std::string& file);

    // "idx=name" of the templates by name.
    std::vector<std::pair<int, std::string>> TemplateEntries();
    // The template's playlist for the shown slot, modified and not saved.
    void GenerateFromTemplate(int templateIndex);

    // The search of the database's form, bound to the item list.
    Ref<IZPreparedStatement> GetSearchStatement(const std::string& text);
    // Enter in the search box: the tree loses its focus and the list shows the matches.
    void Search(const std::string& text);

    // "Delete Item" on the item list's selection.
    void DeleteSelectedItems();
    // A new item saved into the focused folder (0 for "Unsorted").
    void SaveNewItem(const Ref<IPlaylistItem>& item);

    // The storage "Synchronize" opens at once, or 0 when it offers its menu.
    int SynchronizeDirect();
    // The menu entries (index, caption); one disabled entry "No storages" shows as index 0.
    std::vector<std::pair<int, std::string>> SynchronizeEntries();

private:
    void Handle(const Ref<IBaseMessage>& message);

    IInstanceData* instance_;
    Ref<IOndaveraDB> database_;
    IDBManagerPrompts& prompts_;
    Ref<IZPreparedStatement> folderRemoval_;
    Ref<IPlaylist> hourPlaylist_;
    std::unique_ptr<TDBItemQueryModel> items_;
    std::unique_ptr<TDBBrowserTree> tree_;
    std::unique_ptr<TMessageQueue> queue_;
    TDateTime slot_{-1.0};
    std::atomic<bool> modified_{false};
    // The kept file the shown hour came from, while its content is safe nowhere else.
    std::string keptFile_;
    void ForgetKeptFile();
};

} // namespace ondavera
