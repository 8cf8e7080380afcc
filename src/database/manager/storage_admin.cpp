/*
 * Adds, reads, edits and removes rows of the storages table and keeps what is shown of them in
 * step. A change is written to the database first and Reload runs after it, so that the list and
 * the database object's own storage data pick up the new state. The local folder is no column of
 * the table: it goes through IOndaveraDBPro, and on a database without that interface it reads as
 * empty and writing it does nothing.
 */
#include "database/manager/storage_admin.h"

#include "core/platform/translate.h"
#include "database/manager/manager_common.h"
#include "database/manager/storage_sync.h"
#include "database/ondavera_db_forms.h"

namespace ondavera {

// Only an empty name is filled, so a name already typed survives picking another folder.
void TStorageFields::ChooseDefaultLocation(const std::string& folder) {
    DefaultLocation = folder;
    if (Name.empty()) {
        Name = folder;
    }
}

TDBStorageAdmin::TDBStorageAdmin(IInstanceData* instance, Ref<IOndaveraDB> database,
                                 IDBManagerPrompts& prompts)
    : instance_(instance), database_(std::move(database)), prompts_(prompts), list_(instance, database_) {}

bool TDBStorageAdmin::Remove(int index) {
    Ref<IZPreparedStatement> count =
        PrepareOn(*database_, "SELECT COUNT(*) FROM item_filenames WHERE storage=?");
    count->SetInt(1, index);
    Ref<IZResultSet> rows = count->ExecuteQueryPrepared();
    // One referring file name is enough to refuse the removal.
    const bool inUse = rows->Next() && rows->GetInt(1) != 0;
    rows->Close();
    if (inUse) {
        prompts_.ShowMessage(Translate("The storage cannot be removed because it is in use."));
        return false;
    }
    Ref<IZPreparedStatement> removal = PrepareOn(*database_, "DELETE FROM storages WHERE idx=?");
    removal->SetInt(1, index);
    removal->ExecuteUpdatePrepared();
    Reload();
    return true;
}

int TDBStorageAdmin::Insert(const std::string& name, const std::string& description,
                            const std::string& location) {
    int index = 0;
    // The sequence number and the row that uses it share one transaction. The number leaves the
    // lambda by reference, because Add needs it to store the local folder of the same storage.
    InDBTransaction(*database_, [&] {
        index = database_->NextVal("storages_idx_seq");
        Ref<IZPreparedStatement> insert = PrepareOn(*database_, "INSERT INTO storages VALUES(?,?,?,?)");
        insert->SetInt(1, index);
        insert->SetString(2, name);
        insert->SetString(3, description);
        insert->SetString(4, location);
        insert->ExecuteUpdatePrepared();
    });
    return index;
}

void TDBStorageAdmin::AddFolder(const std::string& folder) {
    Insert(folder, std::string(), folder);
    Reload();
}

void TDBStorageAdmin::Add(const TStorageFields& fields) {
    const int index = Insert(fields.Name, fields.Description, fields.DefaultLocation);
    Reload();
    WriteOverride(index, fields.OverrideLocation);
}

// When the row is not found, fields keeps whatever it held before.
bool TDBStorageAdmin::Read(int index, TStorageFields& fields) {
    Ref<IZPreparedStatement> read =
        PrepareOn(*database_, "SELECT name, description, defaultLocation FROM storages WHERE idx=?");
    read->SetInt(1, index);
    Ref<IZResultSet> rows = read->ExecuteQueryPrepared();
    const bool found = rows->Next();
    if (found) {
        fields.Name = rows->GetString(1);
        fields.Description = rows->GetString(2);
        fields.DefaultLocation = rows->GetString(3);
        Ref<IOndaveraDBPro> pro = Query<IOndaveraDBPro>(database_);
        fields.OverrideLocation = pro ? pro->GetOverrideLocation(index) : std::string();
    }
    rows->Close();
    return found;
}

void TDBStorageAdmin::Edit(int index, const TStorageFields& fields) {
    // Has to be read before the update: it is the old side of the comparison that ends this
    // method.
    const std::string location = database_->GetStorageLocation(index);
    Ref<IZPreparedStatement> update =
        PrepareOn(*database_, "UPDATE storages SET name=?, description=?, defaultLocation=? WHERE idx=?");
    update->SetString(1, fields.Name);
    update->SetString(2, fields.Description);
    update->SetString(3, fields.DefaultLocation);
    update->SetInt(4, index);
    update->ExecuteUpdatePrepared();
    Reload();
    // Written before the location is asked again, so that a change of either the row or the local
    // folder can show in the comparison.
    WriteOverride(index, fields.OverrideLocation);
    // The mounts remembered of the old folder say nothing of the new one.
    if (database_->GetStorageLocation(index) != location) {
        TDBStorageSync::ForgetFolders(instance_, *database_, index);
    }
}

void TDBStorageAdmin::Reload() {
    list_.RunQuery();
    database_->UpdateStorages();
}

void TDBStorageAdmin::WriteOverride(int index, const std::string& folder) {
    if (Ref<IOndaveraDBPro> pro = Query<IOndaveraDBPro>(database_)) {
        pro->SetOverrideLocation(index, folder);
        pro->FlushOverrideLocations();
    }
}

} // namespace ondavera
