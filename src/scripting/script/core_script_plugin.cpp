/*
 * Gives scripts their bridge to the host: native routines are paired with Pascal declarations, so
 * that a script call ends in a C++ lambda which unpacks its arguments, asks the instance for a
 * service and wraps the result. Initialize registers import units, whose declarations come from
 * ScriptDeclarations or ScriptFormsUnit, while Compile binds the routines that work on the running
 * instance. The playlist and database a script selects are kept in the plugin object, so later
 * calls see them. The title handler, the dialogs and the random generator are shared by the whole
 * process and guarded by mutexes; the nesting count for RunScript is kept per thread.
 */
#include "scripting/script/core_script_plugin.h"

#include "core/instance/database.h"
#include "core/instance/database_list.h"
#include "core/instance/instance_routines.h"
#include "core/lists/stream.h"
#include "core/lists/xml.h"
#include "core/log/logger.h"
#include "core/object/exceptions.h"
#include "core/platform/platform.h"
#include "core/services/engine_intf.h"
#include "core/services/remote_intf.h"
#include "core/services/serial_port_intf.h"
#include "core/text/time_value.h"
#include "core/text/utils.h"
#include "core/lists/factory.h"
#include "core/settings/configuration.h"
#include "playlist/playlists/playback_control_intf.h"
#include "scripting/script/declarations.h"
#include "scripting/script/host_binding.h"
#include "scripting/script/script_forms.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <random>

namespace ondavera {

using pascal::Value;
using namespace scripting;

namespace {

std::mutex titleMutex;
std::function<void(const std::string&)> titleHandler;
std::mutex dialogsMutex;
TScriptDialogs scriptDialogs;

// Seeded once from the clock when the program starts.
std::mutex randomMutex;
// The generator is built, and the clock read, on the first call. Drawing a number changes its
// state, so callers hold randomMutex while they use the returned reference.
std::mt19937& Generator() {
    static std::mt19937 generator(static_cast<std::uint32_t>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count()));
    return generator;
}

// Counts the RunScript calls now open on this thread. A script started on another thread begins
// again at zero.
thread_local int runScriptDepth = 0;

// The engine's class objects are the streams scripts hand in; a TStream of the core is what the
// shared routines read and write.
pascal::ClassObject* StreamObject(const Value& value) {
    // Both tests are needed before the cast: the value must be of the object kind, and an object
    // variable may still hold nil.
    if (value.kind() != Value::Object || !value.heap()) {
        throw EOndavera("Access violation: the stream is nil");
    }
    return static_cast<pascal::ClassObject*>(value.heap());
}

// Supplies the declaration text only. Native routines are appended by the caller, as Initialize
// does for XMLInterface.
TScriptImportUnit DeclaredUnit(const std::string& name) {
    return {name, ScriptDeclarations().UnitText(name), {}};
}

// Turns a missing service into a script error that names it, so callers can dereference the result
// without a test of their own.
template <class T> Ref<T> Need(Ref<T> service, const char* what) {
    if (!service) {
        throw EOndavera(std::string(what) + " is not available");
    }
    return service;
}

} // namespace

// Replaces the earlier handler. An empty function turns SetApplicationTitle into a call that does
// nothing.
void SetApplicationTitleHandler(std::function<void(const std::string&)> handler) {
    std::lock_guard lock(titleMutex);
    titleHandler = std::move(handler);
}

// Takes effect from the next box on; one already open goes on with the copy it took.
void SetScriptDialogs(TScriptDialogs dialogs) {
    std::lock_guard lock(dialogsMutex);
    scriptDialogs = std::move(dialogs);
}

TCoreScriptPlugin::TCoreScriptPlugin(IInstanceData* instance) : TInstanceObject(instance) {}

void TCoreScriptPlugin::Initialize(TScriptWrapper& iScript) {
    iScript.AddPlugin(ScriptFormsUnit());
    TScriptImportUnit xml = DeclaredUnit("XMLInterface");
    xml.routines.emplace_back("Function CreateXMLDoc : IXMLDocument", [](std::span<Value>) {
        return ObjectValue(Ref<IInterface>(CreateXMLDoc().get()), "IXMLDocument");
    });
    xml.routines.emplace_back(
        "Function GetNodeTextBinary( parentNode : IXMLNode; nodeTag : string; value : TStream) : boolean",
        [](std::span<Value> args) {
            // Checked before the node is read, so a nil stream raises an error without any XML
            // work.
            pascal::ClassObject* stream = StreamObject(args[2]);
            TMemoryStream bytes;
            const bool ok = GetNodeTextBinary(ArgInterface<IXMLNode>(args[0]), ArgString(args[1]), bytes);
            // When the node gives no data, the script's stream and its position stay as they were
            // and the script gets false.
            if (ok) {
                const std::string& data = bytes.Bytes();
                auto position = static_cast<std::size_t>(stream->position);
                // Writes at the current position and grows the data only when needed. With 10
                // bytes held, position 8 and 5 new bytes, the data grows to 13, bytes 8 to 12 are
                // overwritten and the position becomes 13. At position 2 with 3 new bytes the
                // length stays 10 and the old bytes from 5 on survive.
                if (stream->data.size() < position + data.size()) {
                    stream->data.resize(position + data.size());
                }
                stream->data.replace(position, data.size(), data);
                stream->position += static_cast<std::int64_t>(data.size());
            }
            return BoolValue(ok);
        });
    xml.routines.emplace_back(
        "Function SetNodeTextBinary( parentNode : IXMLNode; nodeTag : string; const value : TStream) : IXMLNode",
        [](std::span<Value> args) {
            // Hands over the stream's whole data, whatever its position, and leaves that position
            // unmoved.
            TMemoryStream bytes(StreamObject(args[2])->data);
            Ref<IXMLNode> node = SetNodeTextBinary(ArgInterface<IXMLNode>(args[0]), ArgString(args[1]), bytes);
            return ObjectValue(Ref<IInterface>(node.get()), "IXMLNode");
        });
    iScript.AddPlugin(std::move(xml));
    iScript.AddPlugin(DeclaredUnit("OndaveraTypes"));
    iScript.AddPlugin(DeclaredUnit("OndaveraInterfaces"));
}

// Binds the routines to this plugin and its instance. The lambdas keep both as plain pointers, so
// the two must outlive any script that can still call them.
void TCoreScriptPlugin::Compile(TScriptWrapper& iScript) {
    IInstanceData* instance = Instance();
    const Ref<IInterface> self(static_cast<IScriptPlugin*>(this));
    auto method = [&](const char* declaration, pascal::NativeFn fn) {
        iScript.AddMethod(self, std::move(fn), declaration);
    };
    // Looked up at the time of the call, not while compiling: a script compiles without an engine
    // and fails only when it calls a routine that needs one.
    auto engine = [instance]() { return Need(instance->GetEngine(), "The playout engine"); };
    auto databases = [instance]() { return Need(instance->GetDatabases(), "The database list"); };

    method("procedure SystemLog(iMessage: string);", [instance](std::span<Value> args) {
        // Without a logger the message is dropped and the script carries on.
        if (Ref<ILogger> logger = instance->GetLogger()) {
            logger->SystemLog(lcInfo, ArgString(args[0]));
        }
        return Value();
    });
    method("procedure RunScript(iFilename: string);", [instance](std::span<Value> args) {
        // Tested before the count is raised, so a refused call leaves the count untouched. The
        // limit stops a script that runs itself from nesting without end.
        if (runScriptDepth >= kMaxRunScriptDepth) {
            throw EOndavera("Scripts nested too deep");
        }
        ++runScriptDepth;
        // The destructor lowers the count on every way out, also when the nested script throws.
        // Otherwise each failed script would use up one level of this thread's limit for good.
        struct Leave {
            ~Leave() { --runScriptDepth; }
        } leave;
        RunScriptFile(*instance, ArgString(args[0]));
        return Value();
    });
    method("procedure ExecuteCommand(iCommand: string);", [instance](std::span<Value> args) {
        Need(instance->GetRemoteController(), "The remote controller")->ExecuteCommand(ArgString(args[0]));
        return Value();
    });
    // Builds both shell routines from one body. A failure is logged and then thrown on, so the log
    // records it and the script still sees the error.
    auto shell = [instance](bool hidden) {
        return [instance, hidden](std::span<Value> args) {
            try {
                if (hidden) {
                    ShellOpenHidden(ArgString(args[0]), ArgString(args[1]));
                } else {
                    ShellOpen(ArgString(args[0]), ArgString(args[1]));
                }
            } catch (const std::exception& e) {
                if (Ref<ILogger> logger = instance->GetLogger()) {
                    logger->SystemLog(lcError, e.what());
                }
                throw;
            }
            return Value();
        };
    };
    method("procedure ShellExecute(iProgram, iParameters: string);", shell(false));
    method("procedure ShellExecuteHidden(iProgram, iParameters: string);", shell(true));
    method("function Random(iRange: integer): integer;", [](std::span<Value> args) {
        const std::int64_t range = ArgInt(args[0]);
        // The distribution needs its lower bound not to exceed its upper one, so zero and negative
        // ranges must not reach it; they give 0, as does 1. A range of 6 gives 0 to 5.
        if (range <= 1) {
            return IntValue(0);
        }
        std::lock_guard lock(randomMutex);
        return IntValue(std::uniform_int_distribution<std::int64_t>(0, range - 1)(Generator()));
    });
    method("procedure SetApplicationTitle(iValue: string);", [](std::span<Value> args) {
        std::lock_guard lock(titleMutex);
        // The handler runs with titleMutex held, so it must not call SetApplicationTitleHandler,
        // which locks the same mutex.
        if (titleHandler) {
            titleHandler(ArgString(args[0]));
        }
        return Value();
    });
    // The boxes are taken out of the lock: the script waits on them for as long as the user does.
    method("procedure ShowMessage(iMessage: string);", [](std::span<Value> args) {
        TScriptDialogs dialogs;
        {
            std::lock_guard lock(dialogsMutex);
            dialogs = scriptDialogs;
        }
        if (dialogs.showMessage) {
            dialogs.showMessage(ArgString(args[0]));
        }
        return Value();
    });
    method("function InputBox(iCaption, iPrompt, iDefault: string): string;", [](std::span<Value> args) {
        TScriptDialogs dialogs;
        {
            std::lock_guard lock(dialogsMutex);
            dialogs = scriptDialogs;
        }
        const std::string value = ArgString(args[2]);
        // With no input box installed the script gets its own default back, as though the user had
        // accepted it.
        return StringValue(dialogs.inputBox ? dialogs.inputBox(ArgString(args[0]), ArgString(args[1]), value) : value);
    });
    method("function PlaylistCount: integer;",
           [engine](std::span<Value>) { return IntValue(engine()->GetPlaybackControlCount()); });
    method("function SelectPlaylist(iIndex: integer): boolean;", [this, engine](std::span<Value> args) {
        Ref<IEngine> e = engine();
        const std::int64_t index = ArgInt(args[0]);
        // An index out of range returns false and keeps the earlier selection.
        if (index < 0 || index >= e->GetPlaybackControlCount()) {
            return BoolValue(false);
        }
        // Keeps the control itself, whereas SelectDatabase keeps an index.
        SelectedPlaybackControl = e->GetPlaybackControl(static_cast<int>(index));
        return BoolValue(true);
    });
    auto playlist = [engine](std::span<Value> args) {
        return InterfaceValue(engine()->GetPlaybackControl(static_cast<int>(ArgInt(args[0]))), "IPlaybackControl");
    };
    // Until a script has selected a playlist, the one at index 0 is current. The engine is asked
    // for only in that case.
    auto current = [this, engine](std::span<Value>) {
        Ref<IPlaybackControl> control = SelectedPlaybackControl ? SelectedPlaybackControl : engine()->GetPlaybackControl(0);
        return InterfaceValue(control, "IPlaybackControl");
    };
    // Playlist and PlaybackControl are two names for one routine, as are CurrentPlaylist and
    // CurrentPlaybackControl; a change to either lambda alters both names.
    method("function Playlist(iIndex: integer): IPlaybackControl;", playlist);
    method("function CurrentPlaylist: IPlaybackControl;", current);
    method("function PlaybackControl(iIndex: integer): IPlaybackControl;", playlist);
    method("function CurrentPlaybackControl: IPlaybackControl;", current);
    method("function DatabaseCount: integer;", [databases](std::span<Value>) { return IntValue(databases()->GetCount()); });
    method("function SelectDatabase(iIndex: integer): boolean;", [this, databases](std::span<Value> args) {
        const std::int64_t index = ArgInt(args[0]);
        if (index < 0 || index >= databases()->GetCount()) {
            return BoolValue(false);
        }
        // Only the index is stored. CurrentDatabase looks it up afresh on each call, so after a
        // change to the list the same index may give another database.
        SelectedDatabase = static_cast<int>(index);
        return BoolValue(true);
    });
    method("function Database(iIndex: integer): IDatabase;", [databases](std::span<Value> args) {
        return InterfaceValue(databases()->GetItem(static_cast<int>(ArgInt(args[0]))), "IDatabase");
    });
    method("function CurrentDatabase: IDatabase;", [this, databases](std::span<Value>) {
        return InterfaceValue(databases()->GetItem(SelectedDatabase), "IDatabase");
    });
    method("function ComPort(iPort: string): IComPort;", [instance](std::span<Value> args) {
        Ref<ISerialPortManager> ports = Need(instance->GetSerialPortManager(), "The serial port manager");
        return InterfaceValue(ports->GetPort(ArgString(args[0])), "IComPort");
    });
    // Engine, Factory and Config pass on what the instance returns without going through Need, so
    // the "is not available" error is not raised here.
    method("function Engine: IEngine;", [instance](std::span<Value>) { return InterfaceValue(instance->GetEngine(), "IEngine"); });
    method("function Factory: IFactory;", [instance](std::span<Value>) { return InterfaceValue(instance->GetFactory(), "IFactory"); });
    method("function Config: IConfiguration;",
           [instance](std::span<Value>) { return InterfaceValue(instance->GetConfig(), "IConfiguration"); });
    method("function FakeNow: TDateTime;", [instance](std::span<Value>) { return RealValue(instance->FakeNow().Value); });
    method("function Instance: IInstanceData;",
           [instance](std::span<Value>) { return ObjectValue(Ref<IInterface>(instance), "IInstanceData"); });
    method("procedure Sleep(milliseconds: Cardinal);", [](std::span<Value> args) {
        // Wakes at the program's shut-down: the script ends at its next step.
        ScriptSleep(std::chrono::milliseconds(ArgInt(args[0])));
        return Value();
    });

    // The routines from here on use neither the plugin nor the instance, so they are added as
    // plain functions without the self reference.
    iScript.AddFunction([](std::span<Value> args) { return StringValue(URLEncode(ArgString(args[0]))); },
                        "function URLEncode(iString: string): string;");
    iScript.AddFunction([](std::span<Value> args) { return IntValue(GetISOWeekNumber(TDateTime(ArgReal(args[0])))); },
                        "function ISOWeek(DateTime: TDateTime): integer;");
    iScript.AddFunction(
        [](std::span<Value> args) {
            // With the error code passed in, a failed lookup gives false instead of an exception.
            // A directory gives false too, as only regular files count.
            std::error_code error;
            return BoolValue(std::filesystem::is_regular_file(ArgString(args[0]), error));
        },
        "function FileExists(const FileName: string): Boolean;");
    // A time value counts 10,000,000 units to the second: 2.5 seconds become 25,000,000. Fractions
    // of a unit are cut off towards zero, so -1.5 units become -1.
    iScript.AddFunction(
        [](std::span<Value> args) { return IntValue(static_cast<std::int64_t>(std::trunc(ArgReal(args[0]) * 10'000'000.0))); },
        "function SecondsToTimeValue(iSeconds: single): TTimeValue;");
    // The reverse of SecondsToTimeValue. The cast comes before the division to keep the fraction:
    // 15,000,000 gives 1.5, where whole-number division would give 1.
    iScript.AddFunction([](std::span<Value> args) { return RealValue(static_cast<double>(ArgInt(args[0])) / 10'000'000.0); },
                        "function TimeValueToSeconds(iValue: TTimeValue): single;");
}

} // namespace ondavera
