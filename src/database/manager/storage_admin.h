#pragma once

#include "database/manager/manager_prompts.h"
#include "database/manager/query_model.h"

#include <string>

namespace ondavera {

// The four texts of the storage edit dialog.
struct TStorageFields {
    std::string Name;
    std::string Description;
    std::string DefaultLocation;
    std::string OverrideLocation;

    // "OK" needs a default location, whatever the local folder holds.
    bool Acceptable() const { return !DefaultLocation.empty(); }
    // A chosen default location also names a storage that has no name yet.
    void ChooseDefaultLocation(const std::string& folder);
    // Where the local folder's picker starts.
    std::string OverridePickerStart() const {
        return OverrideLocation.empty() ? DefaultLocation : OverrideLocation;
    }
};

// The storage list with its item counts, and adding, editing and removing storages.
class TDBStorageAdmin {
public:
    TDBStorageAdmin(IInstanceData* instance, Ref<IOndaveraDB> database, IDBManagerPrompts& prompts);

    TDBStorageQueryModel& List() { return list_; }
    // Removes a storage no file name refers to, without a question; one in use is refused
    // with "The storage cannot be removed because it is in use.". True when removed.
    bool Remove(int index);
    // The local form: the folder is name and default location; no description.
    void AddFolder(const std::string& folder);
    // The server form: the dialog's texts, and the local folder for this computer.
    void Add(const TStorageFields& fields);
    // False for an unknown storage.
    bool Read(int index, TStorageFields& fields);
    // A new location for this computer forgets what its scans remembered of the old one.
    void Edit(int index, const TStorageFields& fields);

private:
    int Insert(const std::string& name, const std::string& description, const std::string& location);
    void Reload();
    void WriteOverride(int index, const std::string& folder);

    IInstanceData* instance_;
    Ref<IOndaveraDB> database_;
    IDBManagerPrompts& prompts_;
    TDBStorageQueryModel list_;
};

} // namespace ondavera
