/*
 * Lets scripts drive remote-control hardware and other programs: I/O ports, mixing consoles,
 * IO-Warrior boards, sound card mixers, window-message clients, MIDI outputs and network commands.
 * Most plug-ins here share one base flow: Initialize checks that the plug-in's module is loaded
 * and adds its declaration units, and Compile then adds its global functions. Those functions hand
 * out interface objects, whose methods are reached through the tables registered at the end. The
 * SAS notification plug-in runs in the other direction and turns incoming messages into calls of
 * script procedures. RegisterDeviceScriptPlugins makes all of the classes known to the factory.
 */
#include "scripting/script/device_script_plugins.h"

#include "core/instance/instance_data.h"
#include "core/lists/factory.h"
#include "core/lists/strings.h"
#include "core/log/logger.h"
#include "core/object/exceptions.h"
#include "core/services/remote_intf.h"
#include "core/text/format.h"
#include "core/text/range_errors.h"
#include "remote/io_port.h"
#include "remote/iowarrior_remote.h"
#include "remote/midi_remote.h"
#include "remote/mixer_control.h"
#include "remote/network_remote.h"
#include "remote/sas_remote.h"
#include "remote/sas_transports.h"
#include "remote/wm_client_remote.h"
#include "scripting/script/db_script_plugin.h"
#include "scripting/script/declarations.h"
#include "scripting/script/host_binding.h"

namespace ondavera {

namespace scripting {
void RegisterDeviceHostTables();
}

using pascal::Value;
using namespace scripting;

namespace {

using Args = std::span<Value>;

// These three narrow a script number without a range check; what does not fit wraps around.
int Int(const Value& value) { return static_cast<int>(ArgInt(value)); }
// Keeps the low eight bits: 300 arrives as 44, and -1 as 255.
std::uint8_t Byte(const Value& value) { return static_cast<std::uint8_t>(ArgInt(value)); }
// Signed counterpart of Byte, for values that may be negative: -10 stays -10, while 200 becomes
// -56.
std::int8_t ShortInt(const Value& value) { return static_cast<std::int8_t>(ArgInt(value)); }

// The remote of that kind at position iIndex among the controller's remotes of that kind.
template <class T> Ref<T> NthRemote(IInstanceData* instance, int iIndex) {
    // The index counts from 0 and only over remotes that answer to T, not over positions in the
    // controller. If the controller holds a MIDI remote, a SAS remote, an IO-Warrior and a second
    // SAS remote, index 1 for ISASRemote yields the entry at position 3.
    if (Ref<IRemoteController> controller = instance ? instance->GetRemoteController() : nullptr) {
        int n = 0;
        for (int i = 0; i < controller->GetCount(); ++i) {
            if (Ref<T> remote = Query<T>(controller->GetItem(i))) {
                // The counter moves on for each match, whether or not it is the one wanted. A
                // negative index never equals it and ends in the exception below.
                if (n++ == iIndex) {
                    return remote;
                }
            }
        }
    }
    // Reached for an index out of range as well as for a null instance or one without a
    // controller. Callers therefore never get an empty reference and may use the result directly.
    throw EOndavera(Format("No such remote (%d).", iIndex));
}

// AddMethod wants the plug-in that owns the routine as an IInterface reference. Taking the common
// IScriptPlugin base lets each plug-in here pass plain this.
Ref<IInterface> Self(IScriptPlugin* plugin) { return Ref<IInterface>(plugin); }

} // namespace

// The derived class supplies only ModuleID, Units and AddRoutines; the order of steps is fixed
// here. The outcome of the module test is kept in loaded_ because Compile depends on it, so
// Initialize has to run before Compile.
void TDeviceScriptPlugin::Initialize(TScriptWrapper& iScript) {
    loaded_ = ModuleLoaded(Instance(), ModuleID());
    if (!loaded_) {
        return;
    }
    // Units are added in the order the derived class lists them, which matters where one unit uses
    // types of another. An empty list is fine and leaves only the routines.
    for (const char* unit : Units()) {
        iScript.AddPlugin({unit, ScriptDeclarations().UnitText(unit), {}});
    }
}

// Uses the stored answer instead of asking again, so a script gets the units and the routines
// together or neither of them, even if the module list changes between the two steps.
void TDeviceScriptPlugin::Compile(TScriptWrapper& iScript) {
    if (loaded_) {
        AddRoutines(iScript);
    }
}

// ---- network commands

const char* TRemObjectsScriptPlugin::ModuleID() const { return "RemObjects"; }
// No unit is needed, since the one routine's header uses nothing but the built-in string type.
std::vector<const char*> TRemObjectsScriptPlugin::Units() const { return {}; }
void TRemObjectsScriptPlugin::AddRoutines(TScriptWrapper& iScript) {
    // The header text gives the script the routine's name and parameters, and the lambda reads its
    // arguments by position. The two have to be changed together: a parameter inserted in the text
    // shifts every later index in the lambda.
    iScript.AddMethod(
        Self(this),
        [](Args a) {
            ExecuteCommandRPC(ArgString(a[0]), ArgString(a[1]));
            return Value();
        },
        "procedure ExecuteCommandRPC(iURL, iCommand: string);");
}

// ---- I/O ports

const char* TInpOut32ScriptPlugin::ModuleID() const { return "InpOut32"; }
std::vector<const char*> TInpOut32ScriptPlugin::Units() const { return {"InpOut32Interface"}; }
// The port number is cut to 16 bits to match the word parameter, so 65537 would address port 1.
void TInpOut32ScriptPlugin::AddRoutines(TScriptWrapper& iScript) {
    iScript.AddMethod(
        Self(this),
        [](Args a) { return InterfaceValue(IOPort(static_cast<std::uint16_t>(ArgInt(a[0]))), "IIOPort"); },
        "function IOPort(iPort: word): IIOPort;");
}

// ---- SAS consoles

const char* TSASScriptPlugin::ModuleID() const { return "SAS"; }
// The interfaces use the types unit's set type, so the types come first.
std::vector<const char*> TSASScriptPlugin::Units() const { return {"SASTypes", "SASInterface"}; }
// The lambda captures the instance pointer, not a remote, and searches anew on each call. Remotes
// added after the script was compiled are thus found, but an index may mean a different remote
// once the list changes. The pointer is not owned, so the instance has to outlive the script's
// routines.
void TSASScriptPlugin::AddRoutines(TScriptWrapper& iScript) {
    IInstanceData* instance = Instance();
    iScript.AddMethod(
        Self(this), [instance](Args a) { return InterfaceValue(NthRemote<ISASRemote>(instance, Int(a[0])), "ISASRemote"); },
        "function SASRemote(iIndex: integer): ISASRemote;");
}

// Looks up the script's handler procedures once, so that HandleMessage need not search by name for
// each message. A handler the script does not define leaves an empty entry, which is skipped
// there. The script is kept as a plain pointer and must stay alive while messages can still
// arrive.
void TSASNotificationScriptPlugin::BindEvents(TScriptWrapper& iScript) {
    script_ = &iScript;
    // The position in this list is the event number. It has to agree with the types list in
    // HandleMessage and with the OnCommand, OnPFLOn and OnPFLOff constants; a name moved in one
    // place alone would call the wrong procedure.
    const char* const names[EventCount] = {"ONSASCOMMAND", "ONSASPFLON", "ONSASPFLOFF", "ONSASGPION", "ONSASGPIOFF"};
    for (int i = 0; i < EventCount; ++i) {
        events_[i] = iScript.GetProcMethod(names[i]);
    }
}

// Translates one message into at most one script call. Messages that arrive before BindEvents are
// ignored, since there is no script to call yet.
void TSASNotificationScriptPlugin::HandleMessage(const Ref<IBaseMessage>& iMessage) {
    if (!script_) {
        return;
    }
    const char* const types[EventCount] = {"SAS_COMMAND", "SAS_PRELISTEN1_ON", "SAS_PRELISTEN1_OFF", "SAS_GPI_ON",
                                           "SAS_GPI_OFF"};
    const std::string type = iMessage->GetMessageType();
    for (int event = 0; event < EventCount; ++event) {
        // Tests for a bound handler and for the type come before anything costlier, so messages of
        // other kinds never cause a walk through the remotes.
        if (!events_[event] || type != types[event]) {
            continue;
        }
        // The sending remote, found by its object identifier; nil when it is gone.
        Ref<ISASRemote> remote;
        // The search stops at the first match. Not finding the sender does not suppress the event:
        // the script procedure still runs, so it has to be prepared for nil as its first argument.
        if (Ref<IRemoteController> controller = Instance() ? Instance()->GetRemoteController() : nullptr) {
            for (int i = 0; i < controller->GetCount() && !remote; ++i) {
                Ref<IRemote> item = controller->GetItem(i);
                if (Ref<ISASRemote> sas = Query<ISASRemote>(item); sas && item->GetObjectID() == iMessage->GetSender()) {
                    remote = sas;
                }
            }
        }
        std::vector<Value> args{InterfaceValue(remote, "ISASRemote")};
        // The argument list has to fit the parameters of the script procedure. After the remote, a
        // command brings a number and a text, prelisten on or off brings one text, and the GPI
        // events bring one number.
        switch (event) {
        case OnCommand:
            args.push_back(IntValue(iMessage->GetData(0).AsInt64()));
            args.push_back(StringValue(iMessage->GetData(1).AsString()));
            break;
        case OnPFLOn:
        case OnPFLOff:
            args.push_back(StringValue(iMessage->GetData(0).AsString()));
            break;
        // Covers the two events without a case of their own, SAS_GPI_ON and SAS_GPI_OFF. A new
        // event added to the lists would also end up here and be sent with a single number.
        default:
            args.push_back(IntValue(iMessage->GetData(0).AsInt64()));
            break;
        }
        // The message is done after this call, as the type strings differ from each other and no
        // second event could match.
        script_->CallProc(events_[event], std::move(args));
        return;
    }
}

// ---- IO-Warrior boards

const char* TIOWarriorScriptPlugin::ModuleID() const { return "IOWarrior"; }
std::vector<const char*> TIOWarriorScriptPlugin::Units() const { return {"IOWarriorInterface"}; }
// The index counts IO-Warrior boards alone, so the first board is 0 whatever other remotes are
// configured before it.
void TIOWarriorScriptPlugin::AddRoutines(TScriptWrapper& iScript) {
    IInstanceData* instance = Instance();
    iScript.AddMethod(
        Self(this),
        [instance](Args a) {
            return InterfaceValue(NthRemote<IIOWarriorRemote>(instance, Int(a[0])), "IIOWarriorRemote");
        },
        "function IOWarriorRemote(iIndex: integer): IIOWarriorRemote;");
}

// ---- sound card mixers

const char* TMixerScriptPlugin::ModuleID() const { return "WindowsMixer"; }
// This plug-in adds no unit, so the IMixer type named in the header of Mixer has to be known to
// the compiler from another plug-in's declarations.
std::vector<const char*> TMixerScriptPlugin::Units() const { return {}; }
void TMixerScriptPlugin::AddRoutines(TScriptWrapper& iScript) {
    // The devices are listed afresh on each call, so the count follows devices that come and go
    // while the script runs.
    iScript.AddMethod(
        Self(this), [](Args) { return IntValue(static_cast<std::int64_t>(MixerDevices().size())); },
        "function MixerCount: integer;");
    // Each call creates a new control object, so two calls with the same index give two separate
    // objects. A script that uses a mixer repeatedly does better to keep the result in a variable.
    // The index is handed to the constructor without comparing it with MixerCount.
    iScript.AddMethod(
        Self(this), [](Args a) { return InterfaceValue(Ref<IMixer>(MakeRef<TMixerControl>(Int(a[0]))), "IMixer"); },
        "function Mixer(iIndex: integer): IMixer;");
}

// ---- window-message client

const char* TWMClientScriptPlugin::ModuleID() const { return "WMClient"; }
std::vector<const char*> TWMClientScriptPlugin::Units() const { return {"WMClientInterface"}; }
void TWMClientScriptPlugin::AddRoutines(TScriptWrapper& iScript) {
    IInstanceData* instance = Instance();
    iScript.AddMethod(
        Self(this),
        [instance](Args a) { return InterfaceValue(NthRemote<IWMClientRemote>(instance, Int(a[0])), "IWMClientRemote"); },
        "function WMClientRemote(iIndex: integer): IWMClientRemote;");
    // Shortcut for fetching the remote and calling its SetOutput: SetWMClientOutput(0, 3, 1) does
    // the same as WMClientRemote(0).SetOutput(3, 1). With no such remote NthRemote throws, so the
    // arrow never meets an empty reference.
    iScript.AddMethod(
        Self(this),
        [instance](Args a) {
            NthRemote<IWMClientRemote>(instance, Int(a[0]))->SetOutput(Int(a[1]), Int(a[2]));
            return Value();
        },
        "procedure SetWMClientOutput(iIndex, iNumber, iValue: integer);");
}

// ---- MIDI output

const char* TMidiScriptPlugin::ModuleID() const { return "WindowsMidi"; }
std::vector<const char*> TMidiScriptPlugin::Units() const { return {}; }
void TMidiScriptPlugin::AddRoutines(TScriptWrapper& iScript) {
    IInstanceData* instance = Instance();
    // Status and data are cut to a byte each, in keeping with the byte parameters of the header;
    // the device number stays a full integer.
    iScript.AddMethod(
        Self(this),
        [](Args a) {
            MidiOutShortMessage(Int(a[0]), Byte(a[1]), Byte(a[2]), Byte(a[3]));
            return Value();
        },
        "procedure MidiOut(iDevice: integer; iStatus, iData1, iData2: byte);");
    iScript.AddMethod(
        Self(this),
        [instance](Args) {
            // The list goes to the system log and not back to the script, so without a logger the
            // procedure has no effect. The logger is tested both before the message for an empty
            // list and in the loop condition.
            Ref<ILogger> logger = instance ? instance->GetLogger() : nullptr;
            const std::vector<std::string> devices = MidiOutputDevices();
            if (logger && devices.empty()) {
                logger->SystemLog(lcInfo, FormatTr("No MIDI output devices found."));
            }
            // Numbering starts at 0: two devices are logged as "Device 0" and "Device 1".
            for (std::size_t i = 0; logger && i < devices.size(); ++i) {
                logger->SystemLog(lcInfo, FormatTr("Device %d: %s", static_cast<int>(i), devices[i]));
            }
            return Value();
        },
        "procedure MidiOutListDevices;");
    // Registered through AddFunction, which takes no owning plug-in, unlike the AddMethod calls
    // above.
    iScript.AddFunction([](Args) { return IntValue(static_cast<std::int64_t>(MidiOutputDevices().size())); },
                        "function midiOutGetNumDevs: cardinal;");
}

// The tables are registered for all devices at once, regardless of which modules are loaded. An
// object can only reach a script through the routines above or another plug-in, so a table for an
// unloaded module is simply not used by this file's routines.
void scripting::RegisterDeviceHostTables() {
    TTableBuilder<IIOPort>("IIOPort")
        .On("Read", [](IIOPort& o, Args) { return IntValue(o.Read()); })
        .On("Write", [](IIOPort& o, Args a) { o.Write(Byte(a[0])); return Value(); })
        .On("WriteAND", [](IIOPort& o, Args a) { o.WriteAND(Byte(a[0])); return Value(); })
        .On("WriteOR", [](IIOPort& o, Args a) { o.WriteOR(Byte(a[0])); return Value(); })
        .On("WriteXOR", [](IIOPort& o, Args a) { o.WriteXOR(Byte(a[0])); return Value(); })
        .Register();
    // Player settings are addressed by two numbers, passed first and in the same order by getter
    // and setter, with the new value third. Source names are texts, and the lists of sources cross
    // as IStrings objects.
    TTableBuilder<ISASRemote>("ISASRemote")
        .On("GetPlayerSourceName",
            [](ISASRemote& o, Args a) { return StringValue(o.GetPlayerSourceName(Int(a[0]), Int(a[1]))); })
        .On("SetPlayerSourceName",
            [](ISASRemote& o, Args a) { o.SetPlayerSourceName(Int(a[0]), Int(a[1]), ArgString(a[2])); return Value(); })
        .On("GetPlayerGPI", [](ISASRemote& o, Args a) { return IntValue(o.GetPlayerGPI(Int(a[0]), Int(a[1]))); })
        .On("SetPlayerGPI",
            [](ISASRemote& o, Args a) { o.SetPlayerGPI(Int(a[0]), Int(a[1]), Byte(a[2])); return Value(); })
        .On("GetPlayerOptions",
            [](ISASRemote& o, Args a) { return SetValue(o.GetPlayerOptions(Int(a[0]), Int(a[1])).Bits()); })
        .On("SetPlayerOptions",
            [](ISASRemote& o, Args a) {
                // The set's bits are turned into the options type here and back with Bits() in
                // GetPlayerOptions, so a script can read the set, change one element and write it
                // back without disturbing the others.
                o.SetPlayerOptions(Int(a[0]), Int(a[1]), TSASPlayerOptions(ArgSet(a[2])));
                return Value();
            })
        .On("GetGPIOnCommand", [](ISASRemote& o, Args a) { return StringValue(o.GetGPIOnCommand(Int(a[0]))); })
        .On("SetGPIOnCommand", [](ISASRemote& o, Args a) { o.SetGPIOnCommand(Int(a[0]), ArgString(a[1])); return Value(); })
        .On("GetGPIOffCommand", [](ISASRemote& o, Args a) { return StringValue(o.GetGPIOffCommand(Int(a[0]))); })
        .On("SetGPIOffCommand", [](ISASRemote& o, Args a) { o.SetGPIOffCommand(Int(a[0]), ArgString(a[1])); return Value(); })
        .On("GetOtherSources", [](ISASRemote& o, Args) { return InterfaceValue(o.GetOtherSources(), "IStrings"); })
        .On("SetOtherSources", [](ISASRemote& o, Args a) { o.SetOtherSources(ArgInterface<IStrings>(a[0])); return Value(); })
        .On("SendCommand", [](ISASRemote& o, Args a) { o.SendCommand(Byte(a[0]), ArgString(a[1])); return Value(); })
        .On("GetFader", [](ISASRemote& o, Args a) { return IntValue(o.GetFader(ArgString(a[0]))); })
        .On("GetAllSources", [](ISASRemote& o, Args) { return InterfaceValue(o.GetAllSources(), "IStrings"); })
        .On("SetFaderInputGain",
            [](ISASRemote& o, Args a) { o.SetFaderInputGain(ArgString(a[0]), ShortInt(a[1])); return Value(); })
        .On("SetFaderLevel",
            [](ISASRemote& o, Args a) {
                // The gain is a signed byte and the level an unsigned 16-bit number. Swapping the
                // two conversions would lose the sign of a negative gain and cut levels above 127.
                o.SetFaderLevel(ArgString(a[0]), ShortInt(a[1]), static_cast<std::uint16_t>(ArgInt(a[2])));
                return Value();
            })
        .On("SetPrelisten1On", [](ISASRemote& o, Args a) { o.SetPrelisten1On(ArgString(a[0])); return Value(); })
        .On("SetPrelisten1Off", [](ISASRemote& o, Args a) { o.SetPrelisten1Off(ArgString(a[0])); return Value(); })
        .On("SetGPI", [](ISASRemote& o, Args a) { o.SetGPI(Byte(a[0]), Byte(a[1])); return Value(); })
        .On("SetFaderStart", [](ISASRemote& o, Args a) { o.SetFaderStart(ArgString(a[0]), Byte(a[1])); return Value(); })
        .On("FetchFaderStatus", [](ISASRemote& o, Args a) { o.FetchFaderStatus(ArgString(a[0])); return Value(); })
        .On("GetFaderStatus", [](ISASRemote& o, Args a) { return IntValue(o.GetFaderStatus(ArgString(a[0]))); })
        .On("FetchFaderLevel", [](ISASRemote& o, Args a) { o.FetchFaderLevel(ArgString(a[0])); return Value(); })
        .On("GetFaderLevel", [](ISASRemote& o, Args a) { return IntValue(o.GetFaderLevel(ArgString(a[0]))); })
        .Register();
    // GetPort and SetPort occur in several tables with different meanings: a text here, a number
    // for IIPSASRemote, and a numbered on/off state for IIOWarriorRemote. Since each interface has
    // a table of its own, the equal names do not collide.
    TTableBuilder<ISerialSASRemote>("ISerialSASRemote")
        .On("GetPort", [](ISerialSASRemote& o, Args) { return StringValue(o.GetPort()); })
        .On("SetPort", [](ISerialSASRemote& o, Args a) { o.SetPort(ArgString(a[0])); return Value(); })
        .Register();
    TTableBuilder<IIPSASRemote>("IIPSASRemote")
        .On("GetHost", [](IIPSASRemote& o, Args) { return StringValue(o.GetHost()); })
        .On("SetHost", [](IIPSASRemote& o, Args a) { o.SetHost(ArgString(a[0])); return Value(); })
        .On("GetPort", [](IIPSASRemote& o, Args) { return IntValue(o.GetPort()); })
        .On("SetPort", [](IIPSASRemote& o, Args a) { o.SetPort(Int(a[0])); return Value(); })
        .Register();
    TTableBuilder<IIOWarriorRemote>("IIOWarriorRemote")
        .On("GetPort", [](IIOWarriorRemote& o, Args a) { return BoolValue(o.GetPort(Int(a[0]))); })
        .On("SetPort", [](IIOWarriorRemote& o, Args a) { o.SetPort(Int(a[0]), ArgBool(a[1])); return Value(); })
        .On("GetSerial", [](IIOWarriorRemote& o, Args) { return StringValue(o.GetSerial()); })
        .On("SetSerial", [](IIOWarriorRemote& o, Args a) { o.SetSerial(ArgString(a[0])); return Value(); })
        .On("GetPortOn", [](IIOWarriorRemote& o, Args) { return InterfaceValue(o.GetPortOn(), "IStrings"); })
        .On("GetPortOff", [](IIOWarriorRemote& o, Args) { return InterfaceValue(o.GetPortOff(), "IStrings"); })
        .Register();
    // SetOutput takes two arguments here, because the object already is the chosen remote; the
    // global SetWMClientOutput needs the index in front of them.
    TTableBuilder<IWMClientRemote>("IWMClientRemote")
        .On("SetOutput", [](IWMClientRemote& o, Args a) { o.SetOutput(Int(a[0]), Int(a[1])); return Value(); })
        .On("GetWindowName", [](IWMClientRemote& o, Args) { return StringValue(o.GetWindowName()); })
        .On("SetWindowName", [](IWMClientRemote& o, Args a) { o.SetWindowName(ArgString(a[0])); return Value(); })
        .On("GetRegisterMessage", [](IWMClientRemote& o, Args) { return StringValue(o.GetRegisterMessage()); })
        .On("SetRegisterMessage", [](IWMClientRemote& o, Args a) { o.SetRegisterMessage(ArgString(a[0])); return Value(); })
        .On("GetUnregisterMessage", [](IWMClientRemote& o, Args) { return StringValue(o.GetUnregisterMessage()); })
        .On("SetUnregisterMessage",
            [](IWMClientRemote& o, Args a) { o.SetUnregisterMessage(ArgString(a[0])); return Value(); })
        .On("GetSetOutputMessage", [](IWMClientRemote& o, Args) { return StringValue(o.GetSetOutputMessage()); })
        .On("SetSetOutputMessage",
            [](IWMClientRemote& o, Args a) { o.SetSetOutputMessage(ArgString(a[0])); return Value(); })
        .On("GetMessages", [](IWMClientRemote& o, Args) { return InterfaceValue(o.GetMessages(), "IStrings"); })
        .Register();
}

// Called once per instance to offer the classes; without an instance or factory it does nothing.
// Registration does not depend on the loaded modules, since a device plug-in tests for its own
// module each time a script initialises it.
void RegisterDeviceScriptPlugins(IInstanceData* instance) {
    Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr;
    if (!factory) {
        return;
    }
    factory->RegisterClass(FactoryCategory::IScriptPlugin, TInstanceObject::GetFactoryClass<TRemObjectsScriptPlugin>());
    factory->RegisterClass(FactoryCategory::IScriptPlugin, TInstanceObject::GetFactoryClass<TInpOut32ScriptPlugin>());
    factory->RegisterClass(FactoryCategory::IScriptPlugin, TInstanceObject::GetFactoryClass<TSASScriptPlugin>());
    // The one class in the notification category: it is driven by BindEvents and incoming messages
    // instead of adding units and routines. Registered with the others, it would not be found as a
    // notification plug-in.
    factory->RegisterClass(FactoryCategory::INotificationScriptPlugin,
                           TInstanceObject::GetFactoryClass<TSASNotificationScriptPlugin>());
    factory->RegisterClass(FactoryCategory::IScriptPlugin, TInstanceObject::GetFactoryClass<TMidiScriptPlugin>());
    factory->RegisterClass(FactoryCategory::IScriptPlugin, TInstanceObject::GetFactoryClass<TIOWarriorScriptPlugin>());
    factory->RegisterClass(FactoryCategory::IScriptPlugin, TInstanceObject::GetFactoryClass<TMixerScriptPlugin>());
    factory->RegisterClass(FactoryCategory::IScriptPlugin, TInstanceObject::GetFactoryClass<TWMClientScriptPlugin>());
}

} // namespace ondavera
