#pragma once

#include "core/object/instance_object.h"
#include "core/object/interface_id.h"

#include <functional>
#include <optional>
#include <string>

namespace ondavera {

class IOndaveraDB;
class IPlaylistItem;

// A storage plug-in of the own database: one interactive operation on a database.
class IDBStorage : public virtual IInterface {
public:
    virtual void RunInteractively(const Ref<IOndaveraDB>& iDatabase) = 0;
};
ONDAVERA_INTERFACE(IDBStorage, "{5343B272-BD7B-4403-A1D3-349DA6A7D72E}")

class IDBImporter : public virtual IDBStorage {};
ONDAVERA_INTERFACE(IDBImporter, "{739C2C59-0585-44AA-A6D3-5F3CBDC37294}")

class IDBExporter : public virtual IDBStorage {};
ONDAVERA_INTERFACE(IDBExporter, "{C961AA37-0D69-4FE4-813F-C9265FDE6AED}")

class TBaseDBStorage : public TInstanceObject, public virtual IDBStorage {
public:
    using TInstanceObject::TInstanceObject;
};

class TBaseDBExporter : public TBaseDBStorage, public virtual IDBExporter {
public:
    using TBaseDBStorage::TBaseDBStorage;
};

// What an export reports while it runs and how it learns that the user wants it to stop.
class IExportProgress {
public:
    virtual ~IExportProgress() = default;
    virtual void SetMaximum(int maximum) = 0;
    virtual void SetStatus(const std::string& text) = 0;
    // One item done; lets the window system deliver pending messages.
    virtual void Step() = 0;
    virtual bool Cancelled() = 0;
};

// What the interactive export asks of the window system: the target file (nothing when the
// user cancels) and a progress dialog that runs the work; installed by the windows.
struct TCSVExportInteraction {
    std::function<std::optional<std::string>(const std::string& filter, const std::string& defaultExt)>
        AskFilename;
    std::function<void(const std::string& caption, const std::function<void(IExportProgress&)>& work)>
        RunWithProgress;
};

// Writes every item of the database as one CSV line: number, title, artists, file name and
// duration.
class TCSVDBExporter final : public TBaseDBExporter {
public:
    using TBaseDBExporter::TBaseDBExporter;
    ONDAVERA_CLASS_ID("CSV")
    static std::string GetClassDescription();

    void RunInteractively(const Ref<IOndaveraDB>& iDatabase) override;

    // The export itself. The lines go to a temporary file beside `filename` that replaces it
    // at the end, also after a cancel (the file then holds the items exported until then); a
    // failure leaves any old file as it was and raises.
    static void Export(const Ref<IOndaveraDB>& database, const std::string& filename,
                       IExportProgress& progress);
    // The line of one item, without its line end.
    static std::string Line(int number, const Ref<IPlaylistItem>& item);
    // The field as written: quoted, with its double quotes doubled, when it holds a control
    // character, a blank, a double quote or a comma.
    static std::string Field(const std::string& text);

    static void SetInteraction(TCSVExportInteraction interaction);
};

} // namespace ondavera
