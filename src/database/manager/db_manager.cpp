/*
 * Holds one hour's playlist for editing next to a browser of the library's items. Loading a slot
 * copies the stored hour into a working playlist, whose change messages raise a modified flag
 * through a message queue. Before another hour or a generated one replaces it, ConfirmSavePlaylist
 * lets the user save, discard or cancel. Unsaved work can also be kept in a file and reopened
 * later, and that file is deleted once its content is saved, discarded or kept anew. Searching and
 * deleting work on the item model that the tree also feeds.
 */
#include "database/manager/db_manager.h"

#include "core/object/message_queue.h"
#include "core/object/ui_executor.h"
#include "core/log/logger.h"
#include "core/platform/translate.h"
#include "core/text/datetime.h"
#include "core/text/format.h"
#include "database/database_playlist.h"
#include "database/manager/browser_tree.h"
#include "database/manager/manager_common.h"
#include "database/ondavera_db_forms.h"
#include "playlist/items/playlist_item.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace ondavera {

TDBManager::TDBManager(IInstanceData* instance, Ref<IOndaveraDB> database, IDBManagerPrompts& prompts)
    : instance_(instance), database_(std::move(database)), prompts_(prompts) {
    folderRemoval_ =
        PrepareOn(*database_, "DELETE FROM item_folders WHERE item=? AND station=? AND folder=?");
    hourPlaylist_ = Ref<IPlaylist>(MakeRef<TDatabasePlaylist>(instance_, database_->GetUniqueID()));
    // The window's thread when the window system runs, so the flag follows its event order.
    if (GetUiExecutor()) {
        queue_ = std::make_unique<TVCLMessageQueue>(instance_, nullptr, "TDBManager");
    } else {
        queue_ = std::make_unique<TSyncMessageQueue>(instance_, nullptr, "TDBManager");
    }
    // The handler is in place before the subscription, so no message of the playlist arrives
    // without one.
    queue_->SetHandler([this](const Ref<IBaseMessage>& message) { Handle(message); });
    queue_->Subscribe(hourPlaylist_.get());
    // The tree holds a reference to the item model, so the model has to exist first.
    items_ = std::make_unique<TDBItemQueryModel>(instance_, database_);
    tree_ = std::make_unique<TDBBrowserTree>(database_, *items_);
    tree_->Expand(tree_->Root());
}

TDBManager::~TDBManager() {
    // The handler captures this object, so the queue is detached and closed before the members go.
    queue_->Unsubscribe(hourPlaylist_.get());
    queue_->Close();
}

void TDBManager::Handle(const Ref<IBaseMessage>& message) {
    const std::string& type = message->GetMessageType();
    if (type == "DB_PLAYLIST_NOTCHANGED") {
        modified_.store(false, std::memory_order_release);
    } else if (type == "DB_PLAYLIST_KEPT") {
        // Posted by OpenKeptPlaylist to raise the flag again after the slot's own reset message.
        modified_.store(true, std::memory_order_release);
    } else if ((type == "LIST_CHANGE" || type == "PLAYLIST_ITEMCHANGE") &&
               message->GetSender() == hourPlaylist_->GetObjectID()) {
        modified_.store(true, std::memory_order_release);
    }
}

// Times count in days, so scaling by 24 gives hours to round down. For 45000.6 that is 1080014.4,
// cut to 1080014, which is 14:00 on the same day.
TDateTime TDBManager::CurrentHour(TDateTime now) {
    return TDateTime(std::floor(now.Value * 24.0) / 24.0);
}

void TDBManager::LoadSlot(bool force, TDateTime slot) {
    // Repeated hour steps add up rounding errors; midnight is made exact again.
    if (InHourZero(slot)) {
        slot = TDateTime(std::round(slot.Value));
    }
    // Slots closer than 1e-7 day, about 9 milliseconds, count as the same hour and return without
    // a question. With force set, neither this test nor the save prompt is evaluated, and unsaved
    // changes are overwritten.
    if (!force && (std::abs(slot.Value - slot_.Value) < 1e-7 || !ConfirmSavePlaylist())) {
        return;
    }
    slot_ = slot;
    Ref<IPlaylist> stored = database_->GetPlaylist(slot);
    hourPlaylist_->Assign(stored);
    // Cleared after the change messages of the assignment have been handled.
    instance_->GetMessageDispatcher()->PostMessage(
        queue_->GetHandle(), Ref<IBaseMessage>(MakeRef<TBaseMessage>("DB_PLAYLIST_NOTCHANGED", 0)));
}

// Returns false only when the user cancels, and the caller must then leave the hour alone. Both
// other answers clear the flag and delete the kept file, so answering no discards that copy too.
bool TDBManager::ConfirmSavePlaylist() {
    if (!Modified()) {
        return true;
    }
    switch (prompts_.AskSavePlaylist()) {
    case IDBManagerPrompts::saCancel:
        return false;
    case IDBManagerPrompts::saYes:
        // Saving comes before the flag and the kept file are cleared; if it raises, both still
        // stand for the unsaved hour.
        database_->SavePlaylist(slot_, hourPlaylist_);
        break;
    case IDBManagerPrompts::saNo:
        break;
    }
    modified_.store(false, std::memory_order_release);
    ForgetKeptFile();
    return true;
}

void TDBManager::ForgetKeptFile() {
    if (keptFile_.empty()) {
        return;
    }
    // The error_code form does not throw when the file is gone or locked. The path is forgotten
    // either way.
    std::error_code error;
    std::filesystem::remove(keptFile_, error);
    keptFile_.clear();
}

// Returns an empty string when nothing is unsaved. The folder is joined to the name as it is, so
// it must end with a separator. The name carries both the hour and the time of keeping, to the
// second.
std::string TDBManager::KeepUnsavedPlaylist(const std::string& folder) {
    if (!Modified()) {
        return {};
    }
    const std::string file = folder + "Unsaved hour " + FormatDateTime("yyyy-mm-dd hh-nn", slot_) + ", kept " +
                             FormatDateTime("yyyy-mm-dd hh-nn-ss", instance_->FakeNow()) + ".vqp";
    hourPlaylist_->SaveToFile(file);
    modified_.store(false, std::memory_order_release);
    if (file == keptFile_) {
        // Written over in place: the newer content is in it.
        keptFile_.clear();
    }
    // An earlier kept file under another name is now superseded, and it is removed only after the
    // new one has been written.
    ForgetKeptFile();
    if (Ref<ILogger> logger = instance_->GetLogger()) {
        logger->SystemLog(lcWarning, FormatTr("The unsaved hour of %s is kept in %s",
                                              FormatDateTime("yyyy-mm-dd hh:nn", slot_), file));
    }
    return file;
}

void TDBManager::OpenKeptPlaylist(TDateTime slot, const std::string& file) {
    // Forced, so the hour on screen is replaced without a save prompt. It also sets slot_, which
    // the base time below depends on.
    LoadSlot(true, slot);
    hourPlaylist_->LoadFromFile(file);
    hourPlaylist_->SetBaseTime(slot_);
    // Recorded only after the file has loaded, so a failed load does not put it in line for
    // deletion.
    keptFile_ = file;
    // Still to be saved: after the slot's own "not changed", the hour counts as changed.
    instance_->GetMessageDispatcher()->PostMessage(
        queue_->GetHandle(), Ref<IBaseMessage>(MakeRef<TBaseMessage>("DB_PLAYLIST_KEPT", 0)));
}

void TDBManager::Save() {
    database_->SavePlaylist(slot_, hourPlaylist_);
    modified_.store(false, std::memory_order_release);
    ForgetKeptFile();
}

void TDBManager::Clear() {
    hourPlaylist_->Clear();
}

std::vector<std::pair<int, std::string>> TDBManager::TemplateEntries() {
    std::vector<std::pair<int, std::string>> entries;
    Ref<IZResultSet> rows =
        PrepareOn(*database_, "SELECT idx, name FROM templates ORDER BY name")->ExecuteQueryPrepared();
    while (rows->Next()) {
        entries.emplace_back(rows->GetInt(1), rows->GetString(2));
    }
    rows->Close();
    return entries;
}

// Unlike LoadSlot, this posts no reset message, so the change messages of the assignment leave the
// hour marked as modified and still to be saved.
void TDBManager::GenerateFromTemplate(int templateIndex) {
    if (!ConfirmSavePlaylist()) {
        return;
    }
    Ref<IPlaylist> generated = database_->GeneratePlaylist(templateIndex);
    hourPlaylist_->Assign(generated);
    hourPlaylist_->SetBaseTime(slot_);
}

// The two database forms differ in how they ignore case: ILIKE is PostgreSQL syntax, so the other
// branch uses plain LIKE. Both take the text twice, for title and artists; "abba" is bound as
// "%abba%".
Ref<IZPreparedStatement> TDBManager::GetSearchStatement(const std::string& text) {
    Ref<IZPreparedStatement> statement;
    if (Query<IOndaveraDBLite>(database_)) {
        statement = items_->PrepareStatement(
            "SELECT idx, title, artists, duration FROM items WHERE title LIKE ? OR artists LIKE ?");
    } else {
        statement =
            PrepareOn(*database_, "SELECT DISTINCT idx, title, artists, duration FROM items WHERE title "
                                  "ILIKE ? OR artists ILIKE ? ORDER BY title, artists");
    }
    statement->SetString(1, "%" + text + "%");
    statement->SetString(2, "%" + text + "%");
    return statement;
}

void TDBManager::Search(const std::string& text) {
    if (text.empty()) {
        return;
    }
    // Focus binds an empty query, so it must precede the search's own. It also clears the current
    // folder, so a later deletion from the results does not offer removal from a folder.
    tree_->Focus(0);
    items_->SetQuery(GetSearchStatement(text));
}

void TDBManager::DeleteSelectedItems() {
    const std::vector<int> ids = items_->GetSelectedIDs();
    if (ids.empty()) {
        return;
    }
    bool remove = false;
    // Only in a folder view is there a choice: removing cuts the link to that folder and keeps the
    // item, while deleting takes the item out of the database.
    if (tree_->FocusedNodeType() == bnFolder) {
        const IDBManagerPrompts::TDeleteAnswer answer = prompts_.AskDeleteOrRemove();
        if (answer == IDBManagerPrompts::daCancel) {
            return;
        }
        remove = answer == IDBManagerPrompts::daRemove;
    } else if (!prompts_.Confirm(Translate("Delete selected items? This cannot be undone."))) {
        return;
    }
    if (remove) {
        InDBTransaction(*database_, [&] {
            // Station and folder stay the same for the whole batch, so only the item parameter
            // changes in the loop.
            folderRemoval_->SetInt(2, static_cast<int>(database_->GetStation()));
            folderRemoval_->SetInt(3, tree_->CurrentFolderID());
            for (int id : ids) {
                folderRemoval_->SetInt(1, id);
                folderRemoval_->ExecuteUpdatePrepared();
            }
        });
    } else {
        // Each deletion is whole on its own: the database runs it in its own transaction.
        for (int id : ids) {
            database_->DeleteItemByID(id);
        }
    }
    items_->RefreshQuery();
}

void TDBManager::SaveNewItem(const Ref<IPlaylistItem>& item) {
    database_->SavePlaylistItemEx(item, SetOf({soAddItem}), tree_->FocusedNodeID());
    items_->RefreshQuery();
}

// Gives the storage's index when there is exactly one, so no choice is needed, and 0 for none or
// several. The index is held as text in the list's name part.
int TDBManager::SynchronizeDirect() {
    Ref<IStrings> storages = database_->GetStorages();
    return storages->GetCount() == 1 ? std::atoi(storages->GetName(0).c_str()) : 0;
}

std::vector<std::pair<int, std::string>> TDBManager::SynchronizeEntries() {
    std::vector<std::pair<int, std::string>> entries;
    Ref<IStrings> storages = database_->GetStorages();
    for (int i = 0; i < storages->GetCount(); ++i) {
        entries.emplace_back(std::atoi(storages->GetName(i).c_str()), storages->GetValueFromIndex(i));
    }
    if (entries.empty()) {
        // The list is never empty: without storages it holds one entry with index 0, the value
        // SynchronizeDirect uses for no single storage.
        entries.emplace_back(0, Translate("No storages"));
    }
    return entries;
}

} // namespace ondavera
