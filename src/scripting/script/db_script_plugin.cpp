/*
 * Gives scripts access to the music database objects. One half is a set of tables that map a
 * method name to a lambda calling the C++ interface; the other is a plug-in that hands the script
 * the Pascal declaration units, provided the DBLite module is loaded. On a call the arguments
 * arrive as script values, are converted by the Arg helpers, and the result goes back as a Value,
 * empty for a procedure. The tables are registered without looking at the loaded modules; that
 * test guards the declarations alone.
 */
#include "scripting/script/db_script_plugin.h"

#include "core/instance/instance_data.h"
#include "core/instance/module.h"
#include "core/lists/strings.h"
#include "database/csv_exporter.h"
#include "database/db_template.h"
#include "database/ondavera_db_forms.h"
#include "playlist/items/playlist_item.h"
#include "playlist/playlists/playlist.h"
#include "scripting/script/declarations.h"
#include "scripting/script/host_binding.h"
#include "scripting/script/sql_script_plugin.h"

namespace ondavera {

namespace scripting {
void RegisterDBHostTables();
}

using pascal::Value;
using namespace scripting;

namespace {

using Args = std::span<Value>;

// The cast checks no range, so of a wider number just the low 32 bits reach the database call.
int Int(const Value& value) { return static_cast<int>(ArgInt(value)); }

} // namespace

// Walks the instance's module list and compares IDs exactly, so upper and lower case matter. A
// null instance or an instance without a list counts as not loaded, which lets plug-ins ask
// without testing their instance first.
bool ModuleLoaded(IInstanceData* instance, std::string_view id) {
    Ref<IModuleList> modules = instance ? instance->GetModules() : nullptr;
    if (!modules) {
        return false;
    }
    // An empty entry in the list is skipped rather than ending the search, so modules after it are
    // still found.
    for (int i = 0; i < modules->GetCount(); ++i) {
        if (Ref<IModule> module = modules->GetItem(i); module && module->GetID() == id) {
            return true;
        }
    }
    return false;
}

// Each lambda reads its arguments by position, a[0] being the first one declared. None of them
// looks at the length of the span, so the caller has to pass at least as many values as the entry
// reads. Entries without a result still return an empty Value, because the lambdas share one
// signature.
void scripting::RegisterDBHostTables() {
    TTableBuilder<IDBTemplateItem>("IDBTemplateItem")
        .On("GetFolder", [](IDBTemplateItem& o, Args) { return IntValue(o.GetFolder()); })
        .On("SetFolder", [](IDBTemplateItem& o, Args a) { o.SetFolder(Int(a[0])); return Value(); })
        .On("GetFixed", [](IDBTemplateItem& o, Args) { return BoolValue(o.GetFixed()); })
        .On("SetFixed", [](IDBTemplateItem& o, Args a) { o.SetFixed(ArgBool(a[0])); return Value(); })
        .Register();
    // The text given to InterfaceValue names the interface the returned object has for the script.
    // It has to be the name of the matching declaration, as with the item returned by GetItem
    // here.
    TTableBuilder<IDBTemplate>("IDBTemplate")
        .On("GetID", [](IDBTemplate& o, Args) { return IntValue(o.GetID()); })
        .On("SetID", [](IDBTemplate& o, Args a) { o.SetID(Int(a[0])); return Value(); })
        .On("GetName", [](IDBTemplate& o, Args) { return StringValue(o.GetName()); })
        .On("SetName", [](IDBTemplate& o, Args a) { o.SetName(ArgString(a[0])); return Value(); })
        .On("GetDescription", [](IDBTemplate& o, Args) { return StringValue(o.GetDescription()); })
        .On("SetDescription", [](IDBTemplate& o, Args a) { o.SetDescription(ArgString(a[0])); return Value(); })
        .On("GetItem", [](IDBTemplate& o, Args a) { return InterfaceValue(o.GetItem(Int(a[0])), "IDBTemplateItem"); })
        .Register();
    // Numbers declared unsigned in C++, such as the station, are cast to 32 bits without a sign
    // check: a script's -1 is passed on as 4294967295. The three transaction entries only forward,
    // so a script that begins a transaction must itself commit it or roll it back.
    TTableBuilder<IOndaveraDB>("IOndaveraDB")
        .On("GetDatabaseID", [](IOndaveraDB& o, Args) { return StringValue(o.GetDatabaseID()); })
        .On("SetDatabaseID", [](IOndaveraDB& o, Args a) { o.SetDatabaseID(ArgString(a[0])); return Value(); })
        .On("GetStation", [](IOndaveraDB& o, Args) { return IntValue(o.GetStation()); })
        .On("SetStation",
            [](IOndaveraDB& o, Args a) { o.SetStation(static_cast<std::uint32_t>(ArgInt(a[0]))); return Value(); })
        .On("GetStorages", [](IOndaveraDB& o, Args) { return InterfaceValue(o.GetStorages(), "IStrings"); })
        .On("GetStorageLocation", [](IOndaveraDB& o, Args a) { return StringValue(o.GetStorageLocation(Int(a[0]))); })
        .On("GetFolders", [](IOndaveraDB& o, Args) { return InterfaceValue(o.GetFolders(), "IStrings"); })
        .On("CreateFolder",
            [](IOndaveraDB& o, Args a) { return IntValue(o.CreateFolder(Int(a[0]), Int(a[1]), ArgString(a[2]))); })
        .On("NextVal", [](IOndaveraDB& o, Args a) { return IntValue(o.NextVal(ArgString(a[0]))); })
        .On("BeginTransaction", [](IOndaveraDB& o, Args) { o.BeginTransaction(); return Value(); })
        .On("CommitTransaction", [](IOndaveraDB& o, Args) { o.CommitTransaction(); return Value(); })
        .On("RollbackTransaction", [](IOndaveraDB& o, Args) { o.RollbackTransaction(); return Value(); })
        .On("SavePlaylistItemEx",
            [](IOndaveraDB& o, Args a) {
                // A Pascal set crosses as its bits: ArgSet yields them and the options type is
                // built from them, so the element order in the script's set type has to equal that
                // of the C++ options.
                o.SavePlaylistItemEx(ArgInterface<IPlaylistItem>(a[0]), TDBSaveOptions(ArgSet(a[1])), Int(a[2]));
                return Value();
            })
        .On("DeleteItem", [](IOndaveraDB& o, Args a) { o.DeleteItem(ArgInterface<IPlaylistItem>(a[0])); return Value(); })
        .On("DeleteItemByID", [](IOndaveraDB& o, Args a) { o.DeleteItemByID(Int(a[0])); return Value(); })
        .On("PrepareIndependentStatement",
            [](IOndaveraDB& o, Args a) {
                return InterfaceValue(
                    o.PrepareIndependentStatement(ArgString(a[0]), static_cast<std::uint32_t>(ArgInt(a[1]))),
                    "IZPreparedStatement");
            })
        .On("ExecuteIndependentQuery",
            [](IOndaveraDB& o, Args a) {
                return ScriptResultValue(o.ExecuteIndependentQuery(ArgInterface<IZPreparedStatement>(a[0]),
                                                                   static_cast<std::uint32_t>(ArgInt(a[1]))));
            })
        .On("SavePlaylist",
            [](IOndaveraDB& o, Args a) {
                // Dates travel as script reals and are wrapped in TDateTime here. SplitItemID goes
                // the other way and hands out the real inside.
                o.SavePlaylist(TDateTime(ArgReal(a[0])), ArgInterface<IPlaylist>(a[1]));
                return Value();
            })
        .On("UpdateStorages", [](IOndaveraDB& o, Args) { o.UpdateStorages(); return Value(); })
        .On("CreateTemplate", [](IOndaveraDB& o, Args) { return InterfaceValue(o.CreateTemplate(), "IDBTemplate"); })
        .On("LoadTemplate", [](IOndaveraDB& o, Args a) { return InterfaceValue(o.LoadTemplate(Int(a[0])), "IDBTemplate"); })
        .On("SaveTemplate",
            [](IOndaveraDB& o, Args a) { return IntValue(o.SaveTemplate(Int(a[0]), ArgInterface<IDBTemplate>(a[1]))); })
        .On("GeneratePlaylist",
            [](IOndaveraDB& o, Args a) { return InterfaceValue(o.GeneratePlaylist(Int(a[0])), "IPlaylist"); })
        .On("SplitItemID",
            [](IOndaveraDB& o, Args a) {
                // The C++ method fills references, which script values cannot be bound to, so
                // locals take the results first. Item, source and position start with defined
                // values, so something defined is written back even for one the call leaves alone.
                int item = 0;
                TDBItemSource source = isDirect;
                TDateTime slot;
                int position = 0;
                o.SplitItemID(ArgString(a[0]), item, source, slot, position);
                // The span is a view of the caller's values, so assigning to a[1] to a[4] is how
                // the four results get out; the returned Value stays empty. This only works for
                // parameters the script declaration passes by reference. a[0] is input and is not
                // changed.
                a[1] = IntValue(item);
                a[2] = IntValue(source);
                a[3] = RealValue(slot.Value);
                a[4] = IntValue(position);
                return Value();
            })
        .On("GenerateItemIDPlaylist",
            [](IOndaveraDB& o, Args a) {
                return StringValue(o.GenerateItemIDPlaylist(Int(a[0]), TDateTime(ArgReal(a[1])), Int(a[2])));
            })
        .Register();
    TTableBuilder<IOndaveraDBPro>("IOndaveraDBPro")
        .On("GetProtocol", [](IOndaveraDBPro& o, Args) { return StringValue(o.GetProtocol()); })
        .On("SetProtocol", [](IOndaveraDBPro& o, Args a) { o.SetProtocol(ArgString(a[0])); return Value(); })
        .On("GetHost", [](IOndaveraDBPro& o, Args) { return StringValue(o.GetHost()); })
        .On("SetHost", [](IOndaveraDBPro& o, Args a) { o.SetHost(ArgString(a[0])); return Value(); })
        .On("GetDatabase", [](IOndaveraDBPro& o, Args) { return StringValue(o.GetDatabase()); })
        .On("SetDatabase", [](IOndaveraDBPro& o, Args a) { o.SetDatabase(ArgString(a[0])); return Value(); })
        .On("GetUser", [](IOndaveraDBPro& o, Args) { return StringValue(o.GetUser()); })
        .On("SetUser", [](IOndaveraDBPro& o, Args a) { o.SetUser(ArgString(a[0])); return Value(); })
        .On("GetPassword", [](IOndaveraDBPro& o, Args) { return StringValue(o.GetPassword()); })
        .On("SetPassword", [](IOndaveraDBPro& o, Args a) { o.SetPassword(ArgString(a[0])); return Value(); })
        .On("GetManagementLogin", [](IOndaveraDBPro& o, Args) { return BoolValue(o.GetManagementLogin()); })
        .On("SetManagementLogin", [](IOndaveraDBPro& o, Args a) { o.SetManagementLogin(ArgBool(a[0])); return Value(); })
        .On("ConnectWithLogin",
            [](IOndaveraDBPro& o, Args a) { o.ConnectWithLogin(ArgString(a[0]), ArgString(a[1])); return Value(); })
        .On("GetOverrideLocation", [](IOndaveraDBPro& o, Args a) { return StringValue(o.GetOverrideLocation(Int(a[0]))); })
        .On("SetOverrideLocation",
            [](IOndaveraDBPro& o, Args a) { o.SetOverrideLocation(Int(a[0]), ArgString(a[1])); return Value(); })
        .On("FlushOverrideLocations", [](IOndaveraDBPro& o, Args) { o.FlushOverrideLocations(); return Value(); })
        .Register();
    TTableBuilder<IOndaveraDBLite>("IOndaveraDBLite")
        .On("GetFilename", [](IOndaveraDBLite& o, Args) { return StringValue(o.GetFilename()); })
        .On("SetFilename", [](IOndaveraDBLite& o, Args a) { o.SetFilename(ArgString(a[0])); return Value(); })
        .Register();
    TTableBuilder<IDBStorage>("IDBStorage")
        .On("RunInteractively",
            [](IDBStorage& o, Args a) { o.RunInteractively(ArgInterface<IOndaveraDB>(a[0])); return Value(); })
        .Register();
}

// Runs the module test once per script and adds both units or neither. Nothing is left for
// Compile, since these units bring types and interfaces but no global routines.
void TDBLiteScriptPlugin::Initialize(TScriptWrapper& iScript) {
    // Without the local-mode module scripts do not know the own database's names at all.
    if (!ModuleLoaded(Instance(), "DBLite")) {
        return;
    }
    // The types unit is added ahead of the interfaces unit. UnitText answers an unknown name with
    // an empty text instead of failing, so a misspelt name here would show up only as undeclared
    // identifiers in scripts. The third, empty member means that no further data accompanies the
    // unit.
    for (const char* unit : {"DBTypes", "DBInterfaces"}) {
        iScript.AddPlugin({unit, ScriptDeclarations().UnitText(unit), {}});
    }
}

} // namespace ondavera
