// The tables of the framework, instance and XML interfaces scripts call.
#include "core/instance/database_list.h"
#include "core/instance/module.h"
#include "core/services/audio_device_intf.h"
#include "core/services/engine_intf.h"
#include "core/services/remote_intf.h"
#include "core/services/serial_port_intf.h"
#include "core/lists/base_list.h"
#include "core/lists/factory.h"
#include "core/lists/persistent_list.h"
#include "core/lists/strings.h"
#include "core/lists/xml.h"
#include "core/lists/xml_storage.h"
#include "core/log/file_manager.h"
#include "core/log/log_entry.h"
#include "core/log/log_interface.h"
#include "core/log/logger.h"
#include "core/object/exceptions.h"
#include "core/object/interface_id.h"
#include "core/object/message.h"
#include "core/object/message_dispatcher.h"
#include "core/object/observable.h"
#include "core/object/update_object.h"
#include "core/settings/configuration.h"
#include "playlist/actions/action_list.h"
#include "playlist/actions/event_list.h"
#include "playlist/containers/container_item.h"
#include "playlist/containers/region_container.h"
#include "playlist/items/break_item.h"
#include "playlist/items/command_item.h"
#include "playlist/items/dummy_item.h"
#include "playlist/items/silence_item.h"
#include "playlist/items/stream_item.h"
#include "playlist/playlists/playback_control_intf.h"
#include "playlist/playlists/playlist.h"
#include "playlist/items/file_item.h"
#include "playlist/sources/audio_source.h"
#include "scripting/script/host_binding.h"
#include "scripting/script/script_wrapper.h"

namespace ondavera::scripting {

// Defined in the files named beside them and declared here by hand, so a renamed one is noticed
// only when linking. They must stay outside the unnamed namespace below: inside it they would be
// new functions of this file without a body.
void RegisterPlayoutHostTables(); // playout_bindings.cpp
void RegisterSQLHostTables();     // sql_script_plugin.cpp
void RegisterDBHostTables();      // db_script_plugin.cpp
void RegisterDeviceHostTables();  // device_script_plugins.cpp

namespace {

using Args = std::span<Value>;

// Reads a GUID out of a script record whose fields are, in order, D1, D2, D3 and the array D4, the
// layout GUIDValue writes. A record or byte array with too few items makes at() throw
// std::out_of_range instead of reading past the end.
TGUID ArgGUID(const Value& value) {
    TGUID guid;
    // Without a heap object there are no fields to read, and items() would follow a null pointer.
    // The caller then gets the GUID just as it was constructed.
    if (!value.heap()) {
        return guid;
    }
    const std::vector<Value>& f = value.items();
    // Script integers have 64 bits; the casts keep the low 32, 16 and 8 of them, so -1 becomes
    // FFFFFFFF in D1 and FFFF in D2.
    guid.D1 = static_cast<std::uint32_t>(f.at(0).i());
    guid.D2 = static_cast<std::uint16_t>(f.at(1).i());
    guid.D3 = static_cast<std::uint16_t>(f.at(2).i());
    // The pointer test is part of the loop condition, so a D4 without an array leaves the eight
    // bytes as they are and items() is not called on it.
    for (std::size_t i = 0; i < 8 && f.at(3).heap(); ++i) {
        guid.D4[i] = static_cast<std::uint8_t>(f.at(3).items().at(i).i());
    }
    return guid;
}

// Builds the record that ArgGUID reads back: four items, the last of them an array of eight. A
// field moved in one of the two functions must move in the other.
Value GUIDValue(const TGUID& guid) {
    Value record = Value::MakeArray(4);
    std::vector<Value>& f = record.items();
    f[0] = IntValue(guid.D1);
    f[1] = IntValue(guid.D2);
    f[2] = IntValue(guid.D3);
    // `f` is still valid here, since assigning an item does not resize the outer vector. MakeArray
    // may throw std::bad_alloc when the script is at its limit; `record` then frees what was
    // built.
    f[3] = Value::MakeArray(8);
    for (std::size_t i = 0; i < 8; ++i) {
        f[3].items()[i] = IntValue(guid.D4[i]);
    }
    return record;
}

// Turns a host variant into a script value by the type it holds. The branches are tried from the
// top, so their order decides for a type that matches more than one test.
Value VariantValue(const TVariant& variant) {
    return std::visit(
        [](const auto& v) -> Value {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>) {
                return Value();
            } else if constexpr (std::is_same_v<V, bool>) {
                // bool has to be caught before the integer test: std::is_integral_v<bool> is true,
                // and the value would reach the script as a number.
                return BoolValue(v);
            } else if constexpr (std::is_integral_v<V>) {
                return IntValue(static_cast<std::int64_t>(v));
            } else if constexpr (std::is_floating_point_v<V>) {
                return RealValue(v);
            } else if constexpr (std::is_same_v<V, TDateTime>) {
                // A date crosses as its plain Real number. On the way back ArgVariant makes a
                // variant from a double, so the date type does not survive a round trip.
                return RealValue(v.Value);
            } else if constexpr (std::is_same_v<V, std::string>) {
                return StringValue(v);
            } else {
                // What is left is treated as an object. The script gets it as IUnknown and has to
                // ask for the interface it needs. A new alternative of the variant that is not a
                // number lands here unless it gets a branch above.
                return ObjectValue(v, "IUnknown");
            }
        },
        variant.Value());
}

// The other direction: the kind of the script value chooses the type of the variant. Char and Str
// both go through ArgString, so the receiver cannot tell a character from a string.
TVariant ArgVariant(const Value& value) {
    switch (value.kind()) {
    case Value::Bool: return TVariant(value.i() != 0);
    case Value::Int: return TVariant(static_cast<std::int64_t>(value.i()));
    case Value::Real: return TVariant(value.r());
    case Value::Str:
    case Value::Char: return TVariant(ArgString(value));
    case Value::Interface: return TVariant(ArgObject(value));
    // Procedures, references, sets, arrays, class objects and empty values have no counterpart and
    // become a default variant, without an error. An array nested in a list of parameters
    // therefore arrives empty.
    default: return TVariant();
    }
}

// Reasons for methods that are declared to scripts but cannot be called from them. They are plain
// literals, so the pointers stay valid for as long as a table uses them.
const char* const kPointer = "pointers are not script values";
const char* const kFonts = "fonts belong to the windows";
const char* const kNoObject = "no object of the program has this interface";
const char* const kXMLText = "the XML layer keeps text in its nodes: use GetText and SetText of IXMLNode";

// Binds the general interfaces: observers, locks, lists, messages, factories and settings. Each On
// pairs a method name with a lambda that unpacks the script's arguments, calls the C++ object and
// wraps the result; a method without a result returns an empty Value. The lambdas index `a` by
// position and do not look at its length, so a call has to bring as many arguments as the lambda
// reads.
void FrameworkTables() {
    // An observer is given as a TMessageHandle, the type of handle that CreateQueue of
    // IMessageDispatcher hands to the script as an integer.
    TTableBuilder<IObservable>("IObservable")
        .On("AddObserver", [](IObservable& o, Args a) { o.AddObserver(static_cast<TMessageHandle>(ArgInt(a[0]))); return Value(); })
        .On("RemoveObserver", [](IObservable& o, Args a) { o.RemoveObserver(static_cast<TMessageHandle>(ArgInt(a[0]))); return Value(); })
        .Register();
    // BeginRead and BeginUpdate are passed straight on and nothing here undoes them, so a script
    // has to reach the matching EndRead or EndUpdate on every path, for instance with
    // try..finally.
    TTableBuilder<IUpdateObject>("IUpdateObject")
        .On("BeginRead", [](IUpdateObject& o, Args) { o.BeginRead(); return Value(); })
        .On("EndRead", [](IUpdateObject& o, Args) { o.EndRead(); return Value(); })
        .On("BeginUpdate", [](IUpdateObject& o, Args) { o.BeginUpdate(); return Value(); })
        .On("EndUpdate", [](IUpdateObject& o, Args) { o.EndUpdate(); return Value(); })
        .On("ForceUpdate", [](IUpdateObject& o, Args) { o.ForceUpdate(); return Value(); })
        .On("SetSharedLock", [](IUpdateObject& o, Args a) { o.SetSharedLock(ArgInterface<IMutex>(a[0])); return Value(); })
        .On("GetUpdateState", [](IUpdateObject& o, Args) { return IntValue(o.GetUpdateState()); })
        .On("GetObjectClassID", [](IUpdateObject& o, Args) { return StringValue(o.GetObjectClassID()); })
        .On("GetObjectID", [](IUpdateObject& o, Args) { return IntValue(o.GetObjectID()); })
        .Register();
    // BeginWrite hands its Bool to the script, while BeginRead has nothing to report. An IMutex is
    // also what SetSharedLock of IUpdateObject takes.
    TTableBuilder<IMutex>("IMutex")
        .On("BeginRead", [](IMutex& o, Args) { o.BeginRead(); return Value(); })
        .On("EndRead", [](IMutex& o, Args) { o.EndRead(); return Value(); })
        .On("BeginWrite", [](IMutex& o, Args) { return BoolValue(o.BeginWrite()); })
        .On("EndWrite", [](IMutex& o, Args) { o.EndWrite(); return Value(); })
        .Register();
    // Works on lists of arbitrary objects: items go in through ArgObject and come out as IUnknown,
    // so the script must query for the type it expects. Positions are narrowed to int. Assign,
    // Append, InsertList and Sync take another IBaseList, not a script array.
    TTableBuilder<IBaseList>("IBaseList")
        .On("CreateEmpty", [](IBaseList& o, Args) { return InterfaceValue(o.CreateEmpty(), "IBaseList"); })
        .On("GetCount", [](IBaseList& o, Args) { return IntValue(o.GetCount()); })
        .On("Add", [](IBaseList& o, Args a) { return IntValue(o.Add(ArgObject(a[0]))); })
        .On("Insert", [](IBaseList& o, Args a) { o.Insert(static_cast<int>(ArgInt(a[0])), ArgObject(a[1])); return Value(); })
        .On("Move", [](IBaseList& o, Args a) { o.Move(static_cast<int>(ArgInt(a[0])), static_cast<int>(ArgInt(a[1]))); return Value(); })
        .On("Delete", [](IBaseList& o, Args a) { return BoolValue(o.Delete(static_cast<int>(ArgInt(a[0])))); })
        .On("Remove", [](IBaseList& o, Args a) { o.Remove(ArgObject(a[0])); return Value(); })
        .On("Clear", [](IBaseList& o, Args) { o.Clear(); return Value(); })
        .On("Assign", [](IBaseList& o, Args a) { o.Assign(ArgInterface<IBaseList>(a[0])); return Value(); })
        .On("Append", [](IBaseList& o, Args a) { o.Append(ArgInterface<IBaseList>(a[0])); return Value(); })
        .On("InsertList", [](IBaseList& o, Args a) { o.InsertList(static_cast<int>(ArgInt(a[0])), ArgInterface<IBaseList>(a[1])); return Value(); })
        .On("Sync", [](IBaseList& o, Args a) { o.Sync(ArgInterface<IBaseList>(a[0])); return Value(); })
        .On("IndexOf", [](IBaseList& o, Args a) { return IntValue(o.IndexOf(ArgObject(a[0]))); })
        .On("GetListItem", [](IBaseList& o, Args a) { return ObjectValue(o.GetListItem(static_cast<int>(ArgInt(a[0]))), "IUnknown"); })
        .On("FindItemByGUID", [](IBaseList& o, Args a) {
            return ObjectValue(o.FindItemByGUID(ArgGUID(a[0]), static_cast<int>(ArgInt(a[1]))), "IUnknown");
        })
        .Register();
    // Items and copies leave this table under their own interface names, so a script can use them
    // without a query, unlike the IUnknown results of IBaseList. SaveAsXML needs a document from
    // the caller and returns a node; the binding itself does not put that node into the document.
    TTableBuilder<IPersistentList>("IPersistentList")
        .On("GetPersistentListItem", [](IPersistentList& o, Args a) {
            return InterfaceValue(o.GetPersistentListItem(static_cast<int>(ArgInt(a[0]))), "IPersistentListItem");
        })
        .On("Copy", [](IPersistentList& o, Args a) { o.Copy(ArgInterface<IPersistentList>(a[0])); return Value(); })
        .On("Clone", [](IPersistentList& o, Args) { return InterfaceValue(o.Clone(), "IPersistentList"); })
        .On("LoadFromXML", [](IPersistentList& o, Args a) { o.LoadFromXML(ArgInterface<IXMLNode>(a[0])); return Value(); })
        .On("SaveAsXML", [](IPersistentList& o, Args a) { return InterfaceValue(o.SaveAsXML(ArgInterface<IXMLDocument>(a[0])), "IXMLNode"); })
        .On("SaveAsXMLRenamed", [](IPersistentList& o, Args a) {
            return InterfaceValue(o.SaveAsXMLRenamed(ArgInterface<IXMLDocument>(a[0]), ArgString(a[1])), "IXMLNode");
        })
        .On("FindByID", [](IPersistentList& o, Args a) { return InterfaceValue(o.FindByID(ArgInt(a[0])), "IPersistentListItem"); })
        .On("LoadFromFile", [](IPersistentList& o, Args a) { o.LoadFromFile(ArgString(a[0])); return Value(); })
        .On("SaveToFile", [](IPersistentList& o, Args a) { o.SaveToFile(ArgString(a[0])); return Value(); })
        .On("GetXML", [](IPersistentList& o, Args) { return StringValue(o.GetXML()); })
        .On("GetXMLNodeName", [](IPersistentList& o, Args) { return StringValue(o.GetXMLNodeName()); })
        .On("GetGUID", [](IPersistentList& o, Args) { return GUIDValue(o.GetGUID()); })
        .Register();
    // The item's side of the same storage calls. SaveAsXML returns the IXMLNode type that
    // LoadFromXML takes, so a script can hand the node of one item to another.
    TTableBuilder<IPersistentListItem>("IPersistentListItem")
        .On("Assign", [](IPersistentListItem& o, Args a) { o.Assign(ArgInterface<IPersistentListItem>(a[0])); return Value(); })
        .On("Clone", [](IPersistentListItem& o, Args) { return InterfaceValue(o.Clone(), "IPersistentListItem"); })
        .On("LoadFromXML", [](IPersistentListItem& o, Args a) { o.LoadFromXML(ArgInterface<IXMLNode>(a[0])); return Value(); })
        .On("SaveAsXML", [](IPersistentListItem& o, Args a) {
            return InterfaceValue(o.SaveAsXML(ArgInterface<IXMLDocument>(a[0])), "IXMLNode");
        })
        .On("GetXML", [](IPersistentListItem& o, Args) { return StringValue(o.GetXML()); })
        .Register();
    // The smallest contract for something kept as XML. WriteXMLStorage of IConfiguration takes an
    // object with this interface, and ReadXML there returns the type of node that LoadFromXML
    // expects.
    TTableBuilder<IXMLStorage>("IXMLStorage")
        .On("SaveAsXML", [](IXMLStorage& o, Args a) { return InterfaceValue(o.SaveAsXML(ArgInterface<IXMLDocument>(a[0])), "IXMLNode"); })
        .On("LoadFromXML", [](IXMLStorage& o, Args a) { o.LoadFromXML(ArgInterface<IXMLNode>(a[0])); return Value(); })
        .Register();
    // GetValue and IndexOfName take a name, GetValueFromIndex and GetName a position, so the
    // arguments are not interchangeable. The second argument of AddObject is a number and not an
    // object: it is cut to 32 unsigned bits, so -1 is passed as 4294967295. As in IMutex,
    // BeginWrite returns a Bool and BeginRead nothing.
    TTableBuilder<IStrings>("IStrings")
        .On("GetCount", [](IStrings& o, Args) { return IntValue(o.GetCount()); })
        .On("GetItem", [](IStrings& o, Args a) { return StringValue(o.GetItem(static_cast<int>(ArgInt(a[0])))); })
        .On("Delete", [](IStrings& o, Args a) { o.Delete(static_cast<int>(ArgInt(a[0]))); return Value(); })
        .On("Clear", [](IStrings& o, Args) { o.Clear(); return Value(); })
        .On("Assign", [](IStrings& o, Args a) { o.Assign(ArgInterface<IStrings>(a[0])); return Value(); })
        .On("Add", [](IStrings& o, Args a) { o.Add(ArgString(a[0])); return Value(); })
        .On("AddObject", [](IStrings& o, Args a) { o.AddObject(ArgString(a[0]), static_cast<std::uint32_t>(ArgInt(a[1]))); return Value(); })
        .On("AddStrings", [](IStrings& o, Args a) { o.AddStrings(ArgInterface<IStrings>(a[0])); return Value(); })
        .On("Insert", [](IStrings& o, Args a) { o.Insert(static_cast<int>(ArgInt(a[0])), ArgString(a[1])); return Value(); })
        .On("GetValue", [](IStrings& o, Args a) { return StringValue(o.GetValue(ArgString(a[0]))); })
        .On("SetValue", [](IStrings& o, Args a) { o.SetValue(ArgString(a[0]), ArgString(a[1])); return Value(); })
        .On("GetValueFromIndex", [](IStrings& o, Args a) { return StringValue(o.GetValueFromIndex(static_cast<int>(ArgInt(a[0])))); })
        .On("GetName", [](IStrings& o, Args a) { return StringValue(o.GetName(static_cast<int>(ArgInt(a[0])))); })
        .On("IndexOf", [](IStrings& o, Args a) { return IntValue(o.IndexOf(ArgString(a[0]))); })
        .On("IndexOfName", [](IStrings& o, Args a) { return IntValue(o.IndexOfName(ArgString(a[0]))); })
        .On("GetSorted", [](IStrings& o, Args) { return BoolValue(o.GetSorted()); })
        .On("SetSorted", [](IStrings& o, Args a) { o.SetSorted(ArgBool(a[0])); return Value(); })
        .On("Clone", [](IStrings& o, Args) { return InterfaceValue(o.Clone(), "IStrings"); })
        .On("GetText", [](IStrings& o, Args) { return StringValue(o.GetText()); })
        .On("SetText", [](IStrings& o, Args a) { o.SetText(ArgString(a[0])); return Value(); })
        .On("GetData", [](IStrings& o, Args a) { return IntValue(o.GetData(static_cast<int>(ArgInt(a[0])))); })
        .On("BeginRead", [](IStrings& o, Args) { o.BeginRead(); return Value(); })
        .On("EndRead", [](IStrings& o, Args) { o.EndRead(); return Value(); })
        .On("BeginWrite", [](IStrings& o, Args) { return BoolValue(o.BeginWrite()); })
        .On("EndWrite", [](IStrings& o, Args) { o.EndWrite(); return Value(); })
        .Register();
    // Messages are read-only for scripts. A data item is a variant that goes through VariantValue,
    // so the kind of value GetData returns differs with the content of the message. The creation
    // time is a Real.
    TTableBuilder<IBaseMessage>("IBaseMessage")
        .On("GetSender", [](IBaseMessage& o, Args) { return IntValue(o.GetSender()); })
        .On("GetMessageType", [](IBaseMessage& o, Args) { return StringValue(o.GetMessageType()); })
        .On("GetDataCount", [](IBaseMessage& o, Args) { return IntValue(o.GetDataCount()); })
        .On("GetData", [](IBaseMessage& o, Args a) { return VariantValue(o.GetData(static_cast<int>(ArgInt(a[0])))); })
        .On("GetInfo", [](IBaseMessage& o, Args) { return StringValue(o.GetInfo()); })
        .On("GetCreated", [](IBaseMessage& o, Args) { return RealValue(o.GetCreated().Value); })
        .Register();
    // A script deletes and switches only queues of its own.
    auto ownQueue = [](Args a) {
        // The check shared by DeleteQueue and SetCatchAll. It throws or returns the script
        // together with the handle, so a caller that gets past it has a script that is not null.
        const auto handle = static_cast<TMessageHandle>(ArgInt(a[0]));
        TScriptWrapper* script = TScriptWrapper::Current();
        if (!script || !script->OwnsScriptQueue(handle)) {
            throw EOndavera("The queue " + std::to_string(handle) + " is not one of the script's own");
        }
        return std::make_pair(script, handle);
    };
    // Queues are created and deleted through the script wrapper, while posting and broadcasting go
    // straight to the dispatcher and do not pass through ownQueue.
    TTableBuilder<IMessageDispatcher>("IMessageDispatcher")
        .On("CreateQueue", [](IMessageDispatcher& o, Args a) {
            TScriptWrapper* script = TScriptWrapper::Current();
            // The kind is tested before proc(), whose pointer shares its storage with integers and
            // reals and means something only for Proc. A nil procedure is refused as well, since
            // the queue would have nothing to call.
            if (!script || a[0].kind() != Value::Proc || !a[0].proc()) {
                throw EOndavera("A queue needs a procedure of the running script");
            }
            // Goes through the script and not directly to `o`: ownQueue later asks the same
            // wrapper whether the queue is its own.
            return IntValue(script->CreateScriptQueue(o, a[0].proc(), ArgBool(a[1])));
        })
        .On("DeleteQueue", [ownQueue](IMessageDispatcher&, Args a) {
            // ownQueue is captured by copy, since FrameworkTables has returned by the time a
            // script calls this and a reference would dangle. The dispatcher argument has no name
            // because the deletion goes through the script.
            auto [script, handle] = ownQueue(a);
            script->DeleteScriptQueue(handle);
            return Value();
        })
        .On("PostMessage", [](IMessageDispatcher& o, Args a) {
            o.PostMessage(static_cast<TMessageHandle>(ArgInt(a[0])), ArgInterface<IBaseMessage>(a[1]));
            return Value();
        })
        .On("PostMessageDelayed", [](IMessageDispatcher& o, Args a) {
            // The delay stands between the handle and the message, so the message is the third
            // argument here but the second in PostMessage.
            o.PostMessageDelayed(static_cast<TMessageHandle>(ArgInt(a[0])), static_cast<int>(ArgInt(a[1])),
                                 ArgInterface<IBaseMessage>(a[2]));
            return Value();
        })
        .On("BroadcastMessage", [](IMessageDispatcher& o, Args a) { o.BroadcastMessage(ArgInterface<IBaseMessage>(a[0])); return Value(); })
        .On("SetCatchAll", [ownQueue](IMessageDispatcher& o, Args a) {
            auto [script, handle] = ownQueue(a);
            o.SetCatchAll(handle, ArgBool(a[1]));
            return Value();
        })
        .Register();
    {
        // No lambda is bound for this interface. The table is made from its declaration and each
        // method gets a reason instead, so a method added to the declaration is covered without a
        // change here.
        THostInterfaceTable table = MakeDeclaredTable("INotifiedMessageReceiver");
        for (THostMethod& method : table.methods) {
            method.notCallable = kNoObject;
        }
        RegisterHostTable(std::move(table));
    }
    // InitializeClass and the two creating calls want a raw IInstanceData pointer. It comes from a
    // temporary Ref, which lives until the whole call expression ends, so the pointer holds for
    // the duration of the call.
    TTableBuilder<IFactoryClass>("IFactoryClass")
        .On("GetClassID", [](IFactoryClass& o, Args) { return StringValue(o.GetClassID()); })
        .On("GetClassDescription", [](IFactoryClass& o, Args) { return StringValue(o.GetClassDescription()); })
        .On("GetClassCategory", [](IFactoryClass& o, Args) { return StringValue(o.GetClassCategory()); })
        .On("InitializeClass", [](IFactoryClass& o, Args a) { o.InitializeClass(ArgInterface<IInstanceData>(a[0]).get()); return Value(); })
        .On("CreateInstance", [](IFactoryClass& o, Args a) {
            // Which interfaces the new object has depends on the class, so it is returned as
            // IUnknown and the script queries further.
            return ObjectValue(o.CreateInstance(ArgInterface<IInstanceData>(a[0]).get()), "IUnknown");
        })
        .On("CreateInstanceWithParameters", [](IFactoryClass& o, Args a) {
            TVariantArray parameters;
            // Anything but an array, and an array without an object, counts as no parameters. The
            // pointer test has to stay, because items() follows the pointer unchecked.
            if (a[1].kind() == Value::Array && a[1].heap()) {
                for (const Value& item : a[1].items()) {
                    // Each element is converted by its own kind: 1, 'abc' and True give an
                    // integer, a string and a bool, in that order.
                    parameters.push_back(ArgVariant(item));
                }
            }
            return ObjectValue(o.CreateInstanceWithParameters(ArgInterface<IInstanceData>(a[0]).get(), parameters), "IUnknown");
        })
        .Register();
    // The script's way to new objects. Methods that make a fixed type return it under that
    // interface name, ready for use; CreateObject chooses by GUID and returns IUnknown. GetClasses
    // and RegisterClass stay listed with a reason why they cannot be called.
    TTableBuilder<IFactory>("IFactory")
        .On("CreatePlaylist", [](IFactory& o, Args) { return InterfaceValue(o.CreatePlaylist(), "IPlaylist"); })
        .On("CreateTemporaryPlaylist", [](IFactory& o, Args) { return InterfaceValue(o.CreateTemporaryPlaylist(), "IPlaylist"); })
        .On("CreateActionList", [](IFactory& o, Args) { return InterfaceValue(o.CreateActionList(), "IActionList"); })
        .On("CreateEventList", [](IFactory& o, Args) { return InterfaceValue(o.CreateEventList(), "IEventList"); })
        .On("CreateFilePlaylistItem", [](IFactory& o, Args a) {
            // The script's set is handed to TFileImportTasks as bits, so the elements of the
            // script's enumeration must stand in the same order as the C++ ones.
            return InterfaceValue(o.CreateFilePlaylistItem(ArgString(a[0]), TFileImportTasks(ArgSet(a[1]))), "IFilePlaylistItem");
        })
        .On("CreatePlaylistItemFromFile", [](IFactory& o, Args a) {
            // The result is the general IPlaylistItem and not IFilePlaylistItem as above, so a
            // script that needs more has to query the item.
            return InterfaceValue(o.CreatePlaylistItemFromFile(ArgString(a[0]), TFileImportTasks(ArgSet(a[1]))), "IPlaylistItem");
        })
        .On("CreatePlaylistItemFromXML", [](IFactory& o, Args a) {
            return InterfaceValue(o.CreatePlaylistItemFromXML(ArgInterface<IXMLNode>(a[0])), "IPlaylistItem");
        })
        .On("CreatePlaylistItemFromXMLString", [](IFactory& o, Args a) {
            return InterfaceValue(o.CreatePlaylistItemFromXMLString(ArgString(a[0])), "IPlaylistItem");
        })
        .On("CreateBreakPlaylistItem", [](IFactory& o, Args) { return InterfaceValue(o.CreateBreakPlaylistItem(), "IBreakPlaylistItem"); })
        .On("CreateCommandPlaylistItem", [](IFactory& o, Args) { return InterfaceValue(o.CreateCommandPlaylistItem(), "ICommandPlaylistItem"); })
        .On("CreateContainerPlaylistItem", [](IFactory& o, Args) {
            return InterfaceValue(o.CreateContainerPlaylistItem(), "IContainerPlaylistItem");
        })
        .On("CreateRegionContainerPlaylistItem", [](IFactory& o, Args) {
            return InterfaceValue(o.CreateRegionContainerPlaylistItem(), "IRegionContainerPlaylistItem");
        })
        .On("CreateDummyPlaylistItem", [](IFactory& o, Args) { return InterfaceValue(o.CreateDummyPlaylistItem(), "IDummyPlaylistItem"); })
        .On("CreateSilencePlaylistItem", [](IFactory& o, Args) { return InterfaceValue(o.CreateSilencePlaylistItem(), "ISilencePlaylistItem"); })
        .On("CreateStreamPlaylistItem", [](IFactory& o, Args) { return InterfaceValue(o.CreateStreamPlaylistItem(), "IStreamPlaylistItem"); })
        .On("CreatePlaylistFromFile", [](IFactory& o, Args a) { return InterfaceValue(o.CreatePlaylistFromFile(ArgString(a[0])), "IPlaylist"); })
        .On("CreateEventListItem", [](IFactory& o, Args) { return InterfaceValue(o.CreateEventListItem(), "IEventListItem"); })
        .NotCallable("GetClasses", "the classes come as an interface list, which scripts have no table for")
        .On("CreateObject", [](IFactory& o, Args a) {
            return ObjectValue(o.CreateObject(ArgGUID(a[0]), static_cast<int>(ArgInt(a[1]))), "IUnknown");
        })
        .On("CreateXMLDocument", [](IFactory& o, Args) { return InterfaceValue(o.CreateXMLDocument(), "IXMLDocument"); })
        .NotCallable("RegisterClass", "classes are registered by modules while the program starts")
        .Register();
    // Settings are addressed by strings, passed on in the order the script gives them. In the
    // reading and writing pairs the type of the fourth argument follows the method: string,
    // integer, Bool or colour. The Ex forms take a list of strings in second place where the plain
    // forms take a single string. Fonts have no script value, so their three methods only carry a
    // reason.
    TTableBuilder<IConfiguration>("IConfiguration")
        .On("ConfigExists", [](IConfiguration& o, Args a) { return BoolValue(o.ConfigExists(ArgString(a[0]))); })
        .On("GetInfo", [](IConfiguration& o, Args) { return StringValue(o.GetInfo()); })
        .On("ReadString", [](IConfiguration& o, Args a) {
            return StringValue(o.ReadString(ArgString(a[0]), ArgString(a[1]), ArgString(a[2]), ArgString(a[3])));
        })
        .On("ReadStringEx", [](IConfiguration& o, Args a) {
            return StringValue(o.ReadStringEx(ArgString(a[0]), ArgStrings(a[1]), ArgString(a[2]), ArgString(a[3])));
        })
        .On("ReadStringSafe", [](IConfiguration& o, Args a) {
            return StringValue(o.ReadStringSafe(ArgString(a[0]), ArgString(a[1]), ArgString(a[2]), ArgString(a[3])));
        })
        .On("WriteString", [](IConfiguration& o, Args a) {
            o.WriteString(ArgString(a[0]), ArgString(a[1]), ArgString(a[2]), ArgString(a[3]));
            return Value();
        })
        .On("ReadInteger", [](IConfiguration& o, Args a) {
            // Integers of the settings have 32 bits, so the script's 64-bit number is cut to its
            // lower half before the call.
            return IntValue(o.ReadInteger(ArgString(a[0]), ArgString(a[1]), ArgString(a[2]), static_cast<std::int32_t>(ArgInt(a[3]))));
        })
        .On("ReadIntegerEx", [](IConfiguration& o, Args a) {
            return IntValue(o.ReadIntegerEx(ArgString(a[0]), ArgStrings(a[1]), ArgString(a[2]), static_cast<std::int32_t>(ArgInt(a[3]))));
        })
        .On("WriteInteger", [](IConfiguration& o, Args a) {
            o.WriteInteger(ArgString(a[0]), ArgString(a[1]), ArgString(a[2]), static_cast<std::int32_t>(ArgInt(a[3])));
            return Value();
        })
        .On("ReadPassword", [](IConfiguration& o, Args a) {
            return StringValue(o.ReadPassword(ArgString(a[0]), ArgString(a[1]), ArgString(a[2]), ArgString(a[3])));
        })
        .On("WritePassword", [](IConfiguration& o, Args a) {
            o.WritePassword(ArgString(a[0]), ArgString(a[1]), ArgString(a[2]), ArgString(a[3]));
            return Value();
        })
        .On("ReadOnOff", [](IConfiguration& o, Args a) {
            return BoolValue(o.ReadOnOff(ArgString(a[0]), ArgString(a[1]), ArgString(a[2]), ArgBool(a[3])));
        })
        .On("ReadOnOffEx", [](IConfiguration& o, Args a) {
            return BoolValue(o.ReadOnOffEx(ArgString(a[0]), ArgStrings(a[1]), ArgString(a[2]), ArgBool(a[3])));
        })
        .On("WriteOnOff", [](IConfiguration& o, Args a) {
            o.WriteOnOff(ArgString(a[0]), ArgString(a[1]), ArgString(a[2]), ArgBool(a[3]));
            return Value();
        })
        .On("ReadColor", [](IConfiguration& o, Args a) {
            // Colours have no kind of their own in scripts and travel as integers in both
            // directions.
            return IntValue(o.ReadColor(ArgString(a[0]), ArgString(a[1]), ArgString(a[2]), static_cast<TColor>(ArgInt(a[3]))));
        })
        .On("ReadColorEx", [](IConfiguration& o, Args a) {
            return IntValue(o.ReadColorEx(ArgString(a[0]), ArgStrings(a[1]), ArgString(a[2]), static_cast<TColor>(ArgInt(a[3]))));
        })
        .On("WriteColor", [](IConfiguration& o, Args a) {
            o.WriteColor(ArgString(a[0]), ArgString(a[1]), ArgString(a[2]), static_cast<TColor>(ArgInt(a[3])));
            return Value();
        })
        .On("ReadXML", [](IConfiguration& o, Args a) {
            return InterfaceValue(o.ReadXML(ArgString(a[0]), ArgString(a[1]), ArgString(a[2]), ArgString(a[3])), "IXMLNode");
        })
        .On("WriteXMLStorage", [](IConfiguration& o, Args a) {
            o.WriteXMLStorage(ArgString(a[0]), ArgString(a[1]), ArgString(a[2]), ArgInterface<IXMLStorage>(a[3]));
            return Value();
        })
        .NotCallable("ReadFont", kFonts)
        .NotCallable("ReadFontEx", kFonts)
        .NotCallable("WriteFont", kFonts)
        .On("ReadSectionValues", [](IConfiguration& o, Args a) {
            return InterfaceValue(o.ReadSectionValues(ArgString(a[0]), ArgString(a[1])), "IStrings");
        })
        .On("WriteSectionValues", [](IConfiguration& o, Args a) {
            // Takes a whole IStrings in one call. ReadSectionValues returns the same interface, so
            // a script can read a section, change the list and write it back.
            o.WriteSectionValues(ArgString(a[0]), ArgString(a[1]), ArgInterface<IStrings>(a[2]));
            return Value();
        })
        .On("ReadSectionValuesEx", [](IConfiguration& o, Args a) {
            return InterfaceValue(o.ReadSectionValuesEx(ArgString(a[0]), ArgStrings(a[1])), "IStrings");
        })
        .On("GetSections", [](IConfiguration& o, Args a) { return InterfaceValue(o.GetSections(ArgString(a[0])), "IStrings"); })
        .On("EraseSection", [](IConfiguration& o, Args a) { o.EraseSection(ArgString(a[0]), ArgString(a[1])); return Value(); })
        .Register();
}

// Binds the running instance, its modules and services, logging, streams and a few small
// interfaces. IInstanceData is the root: a script that holds it reaches the configuration,
// factory, dispatcher, logger and engine through its getters.
void InstanceTables() {
    // The variable is local, but the text is a literal and outlives this function, so the tables
    // may go on using the pointer.
    const char* const kOwnSteps = "the instance's own start-up and shut-down steps; a script could end the system under itself";
    // Services are handed out under their interface names, and sets of options leave as script
    // sets through Bits(). Dates are Real values: SetTimeCorrection builds a TDateTime from one,
    // so a number read with GetTimeCorrection can be passed back as it is. SetOnAir and
    // SetTimeCorrection are the two calls bound here that set something.
    TTableBuilder<IInstanceData>("IInstanceData")
        .On("GetConfig", [](IInstanceData& o, Args) { return InterfaceValue(o.GetConfig(), "IConfiguration"); })
        .On("GetFactory", [](IInstanceData& o, Args) { return InterfaceValue(o.GetFactory(), "IFactory"); })
        .On("GetFileImportOptions", [](IInstanceData& o, Args) { return SetValue(o.GetFileImportOptions().Bits()); })
        .On("GetVQMFolder", [](IInstanceData& o, Args) { return StringValue(o.GetVQMFolder()); })
        .On("GetOptions", [](IInstanceData& o, Args) { return SetValue(o.GetOptions().Bits()); })
        .On("GetRepositoryItem", [](IInstanceData& o, Args a) {
            // Enumerations come as ordinals, so the script's declaration has to list the elements
            // in the order of TRepositoryItem.
            return InterfaceValue(o.GetRepositoryItem(static_cast<TRepositoryItem>(ArgInt(a[0]))), "IPlaylistItem");
        })
        .On("GetSupportedFileExtensions", [](IInstanceData& o, Args) { return InterfaceValue(o.GetSupportedFileExtensions(), "IStrings"); })
        .On("GetSerialPortManager", [](IInstanceData& o, Args) { return InterfaceValue(o.GetSerialPortManager(), "ISerialPortManager"); })
        .On("GetClients", [](IInstanceData& o, Args) { return InterfaceValue(o.GetClients(), "IClientList"); })
        .On("GetModules", [](IInstanceData& o, Args) { return InterfaceValue(o.GetModules(), "IModuleList"); })
        .On("GetRemoteController", [](IInstanceData& o, Args) { return InterfaceValue(o.GetRemoteController(), "IRemoteController"); })
        .On("GetDatabases", [](IInstanceData& o, Args) { return InterfaceValue(o.GetDatabases(), "IDatabaseList"); })
        .On("GetFileManager", [](IInstanceData& o, Args) { return InterfaceValue(o.GetFileManager(), "IFileManager"); })
        .On("GetRegions", [](IInstanceData& o, Args) { return InterfaceValue(o.GetRegions(), "IStrings"); })
        .On("GetFeatures", [](IInstanceData& o, Args) { return SetValue(o.GetFeatures().Bits()); })
        .On("GetRecycleBin", [](IInstanceData& o, Args) { return InterfaceValue(o.GetRecycleBin(), "IPlaylist"); })
        .On("GetTimeCorrection", [](IInstanceData& o, Args) { return RealValue(o.GetTimeCorrection().Value); })
        .On("SetTimeCorrection", [](IInstanceData& o, Args a) { o.SetTimeCorrection(TDateTime(ArgReal(a[0]))); return Value(); })
        .On("FakeNow", [](IInstanceData& o, Args) { return RealValue(o.FakeNow().Value); })
        .On("GetEngine", [](IInstanceData& o, Args) { return InterfaceValue(o.GetEngine(), "IEngine"); })
        .On("GetEngineInfo", [](IInstanceData& o, Args) { return InterfaceValue(o.GetEngineInfo(), "IEngineInfo"); })
        .On("GetCommandList", [](IInstanceData& o, Args) { return InterfaceValue(o.GetCommandList(), "IStrings"); })
        .On("GetAudioDevices", [](IInstanceData& o, Args) { return InterfaceValue(o.GetAudioDevices(), "IAudioDeviceList"); })
        .On("GetDeviceConfig", [](IInstanceData& o, Args) { return InterfaceValue(o.GetDeviceConfig(), "IAudioDeviceConfig"); })
        .On("GetLogger", [](IInstanceData& o, Args) { return InterfaceValue(o.GetLogger(), "ILogger"); })
        .On("GetMessageDispatcher", [](IInstanceData& o, Args) { return InterfaceValue(o.GetMessageDispatcher(), "IMessageDispatcher"); })
        .On("GetOnAir", [](IInstanceData& o, Args) { return BoolValue(o.GetOnAir()); })
        .On("SetOnAir", [](IInstanceData& o, Args a) { o.SetOnAir(ArgBool(a[0])); return Value(); })
        .NotCallable("AddModule", kOwnSteps)
        .NotCallable("Initialize", kOwnSteps)
        .NotCallable("Finalize", kOwnSteps)
        .Register();
    TTableBuilder<IOndaveraInstance>("IOndaveraInstance")
        .On("GetConfigDir", [](IOndaveraInstance& o, Args) { return StringValue(o.GetConfigDir()); })
        .Register();
    // A script may ask a module what it is, but starting and stopping it stays with the program;
    // Initialize and Finalize are listed only to give the reason.
    TTableBuilder<IModule>("IModule")
        .On("GetID", [](IModule& o, Args) { return StringValue(o.GetID()); })
        .On("GetDescription", [](IModule& o, Args) { return StringValue(o.GetDescription()); })
        .On("GetAuthor", [](IModule& o, Args) { return StringValue(o.GetAuthor()); })
        .On("GetVersion", [](IModule& o, Args) { return StringValue(o.GetVersion()); })
        .NotCallable("Initialize", "modules start with the program")
        .NotCallable("Finalize", "modules end with the program")
        .Register();
    // Scripts can count and read the modules but not add one. GetItem returns an IModule, so the
    // limits of that table apply to the modules found here.
    TTableBuilder<IModuleList>("IModuleList")
        .NotCallable("Add", "modules are loaded by the instance")
        .On("GetCount", [](IModuleList& o, Args) { return IntValue(o.GetCount()); })
        .On("GetItem", [](IModuleList& o, Args a) { return InterfaceValue(o.GetItem(static_cast<int>(ArgInt(a[0]))), "IModule"); })
        .Register();
    // StopLog needs a time besides the item, given as an integer that becomes a TTimeValue and not
    // as a Real like the dates. Past entries are reached through GetEntries, and the single log
    // targets through GetLogInterfaces.
    TTableBuilder<ILogger>("ILogger")
        .On("GetLogInterfaces", [](ILogger& o, Args) { return InterfaceValue(o.GetLogInterfaces(), "ILogInterfaceList"); })
        .On("GetEntries", [](ILogger& o, Args) { return InterfaceValue(o.GetEntries(), "ILogEntryList"); })
        .On("LoadConfig", [](ILogger& o, Args) { o.LoadConfig(); return Value(); })
        .On("StartLog", [](ILogger& o, Args a) { o.StartLog(ArgInterface<IPlaylistItem>(a[0])); return Value(); })
        .On("StopLog", [](ILogger& o, Args a) { o.StopLog(ArgInterface<IPlaylistItem>(a[0]), TTimeValue(ArgInt(a[1]))); return Value(); })
        .On("SystemLog", [](ILogger& o, Args a) {
            // The category is an ordinal of TLogCategory, in the same numbering that GetEntryCount
            // of ILogEntryList takes.
            o.SystemLog(static_cast<TLogCategory>(ArgInt(a[0])), ArgString(a[1]));
            return Value();
        })
        .On("GetEnabled", [](ILogger& o, Args) { return BoolValue(o.GetEnabled()); })
        .On("SetEnabled", [](ILogger& o, Args a) { o.SetEnabled(ArgBool(a[0])); return Value(); })
        .Register();
    TTableBuilder<ILogEntryList>("ILogEntryList")
        .On("GetItem", [](ILogEntryList& o, Args a) { return InterfaceValue(o.GetItem(static_cast<int>(ArgInt(a[0]))), "ILogEntry"); })
        .On("GetEntryCount", [](ILogEntryList& o, Args a) {
            return IntValue(o.GetEntryCount(static_cast<TLogCategory>(ArgInt(a[0]))));
        })
        .Register();
    // An entry can only be read. Its time is a Real and its category an integer, so a script
    // compares the category with ordinals.
    TTableBuilder<ILogEntry>("ILogEntry")
        .On("GetSerial", [](ILogEntry& o, Args) { return IntValue(o.GetSerial()); })
        .On("GetTime", [](ILogEntry& o, Args) { return RealValue(o.GetTime().Value); })
        .On("GetCategory", [](ILogEntry& o, Args) { return IntValue(o.GetCategory()); })
        .On("GetSender", [](ILogEntry& o, Args) { return StringValue(o.GetSender()); })
        .On("GetMessage", [](ILogEntry& o, Args) { return StringValue(o.GetMessage()); })
        .Register();
    TTableBuilder<ILogInterfaceList>("ILogInterfaceList")
        .On("GetItem", [](ILogInterfaceList& o, Args a) {
            return InterfaceValue(o.GetItem(static_cast<int>(ArgInt(a[0]))), "ILogInterface");
        })
        .On("LoadConfig", [](ILogInterfaceList& o, Args) { o.LoadConfig(); return Value(); })
        .Register();
    // StartLog, StopLog and SystemLog take the same arguments as in ILogger, but a call here goes
    // to this one object and not through the logger. LoadConfig takes a string here and no
    // argument in ILogger and ILogInterfaceList.
    TTableBuilder<ILogInterface>("ILogInterface")
        .On("LoadConfig", [](ILogInterface& o, Args a) { o.LoadConfig(ArgString(a[0])); return Value(); })
        .On("SaveConfig", [](ILogInterface& o, Args a) { o.SaveConfig(ArgString(a[0])); return Value(); })
        .On("GetID", [](ILogInterface& o, Args) { return StringValue(o.GetID()); })
        .On("GetCaption", [](ILogInterface& o, Args) { return StringValue(o.GetCaption()); })
        .On("Initialize", [](ILogInterface& o, Args) { o.Initialize(); return Value(); })
        .On("StartLog", [](ILogInterface& o, Args a) { o.StartLog(ArgInterface<IPlaylistItem>(a[0])); return Value(); })
        .On("StopLog", [](ILogInterface& o, Args a) { o.StopLog(ArgInterface<IPlaylistItem>(a[0]), TTimeValue(ArgInt(a[1]))); return Value(); })
        .On("SystemLog", [](ILogInterface& o, Args a) {
            o.SystemLog(static_cast<TLogCategory>(ArgInt(a[0])), ArgString(a[1]));
            return Value();
        })
        .Register();
    // CreateFileStream returns a stream whose Read scripts cannot call, so what is left for them
    // is to seek, ask the size or pass the stream on.
    TTableBuilder<IFileManager>("IFileManager")
        .On("GetOptions", [](IFileManager& o, Args) { return SetValue(o.GetOptions().Bits()); })
        .On("IsEnabled", [](IFileManager& o, Args) { return BoolValue(o.IsEnabled()); })
        .On("CreateFileStream", [](IFileManager& o, Args a) {
            return InterfaceValue(o.CreateFileStream(ArgString(a[0])), "IOndaveraStream");
        })
        .Register();
    // The clients are untyped objects and come back as IUnknown. Clone is bound because its result
    // is another IClientList; CloneStrong gives a list type that has no script table.
    TTableBuilder<IClientList>("IClientList")
        .On("GetCount", [](IClientList& o, Args) { return IntValue(o.GetCount()); })
        .On("Add", [](IClientList& o, Args a) { o.Add(ArgObject(a[0])); return Value(); })
        .On("AddStrong", [](IClientList& o, Args a) { o.AddStrong(ArgObject(a[0])); return Value(); })
        .On("Insert", [](IClientList& o, Args a) { o.Insert(static_cast<int>(ArgInt(a[0])), ArgObject(a[1])); return Value(); })
        .On("Remove", [](IClientList& o, Args a) { o.Remove(ArgObject(a[0])); return Value(); })
        .On("GetItem", [](IClientList& o, Args a) { return ObjectValue(o.GetItem(static_cast<int>(ArgInt(a[0]))), "IUnknown"); })
        .On("Clone", [](IClientList& o, Args) { return InterfaceValue(o.Clone(), "IClientList"); })
        .NotCallable("CloneStrong", "the clients come as an interface list, which scripts have no table for")
        .Register();
    // The memory itself is a pointer and stays closed to scripts. They get its size, its MD5 as
    // text and a stream, which has the limits of the IOndaveraStream table.
    TTableBuilder<ISharedMemory>("ISharedMemory")
        .NotCallable("GetPointer", kPointer)
        .On("GetSize", [](ISharedMemory& o, Args) { return IntValue(o.GetSize()); })
        .On("GetStream", [](ISharedMemory& o, Args) { return InterfaceValue(o.GetStream(), "IOndaveraStream"); })
        .On("GetMD5", [](ISharedMemory& o, Args) { return StringValue(o.GetMD5()); })
        .Register();
    TTableBuilder<ISharedMemoryFile>("ISharedMemoryFile")
        .NotCallable("GetPointer", kPointer)
        .On("GetSize", [](ISharedMemoryFile& o, Args) { return IntValue(o.GetSize()); })
        .On("GetFilename", [](ISharedMemoryFile& o, Args) { return StringValue(o.GetFilename()); })
        .Register();
    // Seek takes the offset as a script integer and the origin as an ordinal of TSeekOrigin. Read
    // works on memory given by address, for which a script has no value, so it is refused with the
    // shared reason.
    TTableBuilder<IOndaveraStream>("IOndaveraStream")
        .On("Seek", [](IOndaveraStream& o, Args a) { return IntValue(o.Seek(ArgInt(a[0]), static_cast<TSeekOrigin>(ArgInt(a[1])))); })
        .NotCallable("Read", kPointer)
        .On("GetSize", [](IOndaveraStream& o, Args) { return IntValue(o.GetSize()); })
        .Register();
    TTableBuilder<IRunnable>("IRunnable").On("Run", [](IRunnable& o, Args) { o.Run(); return Value(); }).Register();
    TTableBuilder<IDebugObject>("IDebugObject")
        .On("GetObjectInfo", [](IDebugObject& o, Args) { return StringValue(o.GetObjectInfo()); })
        .Register();
    TTableBuilder<IGetCommandList>("IGetCommandList")
        .On("GetCommandList", [](IGetCommandList& o, Args) { return InterfaceValue(o.GetCommandList(), "IStrings"); })
        .Register();
    // The script is the caller here: it tells the object that an audio source has started, and has
    // to pass one that offers IAudioSource.
    TTableBuilder<INotifyItemStarted>("INotifyItemStarted")
        .On("ItemStarted", [](INotifyItemStarted& o, Args a) { o.ItemStarted(ArgInterface<IAudioSource>(a[0])); return Value(); })
        .Register();
}

// Binds the XML document model. A script can get a document from CreateXMLDocument of IFactory,
// fill it with Load or LoadXML, and walk it through IXMLNode, IXMLNodeList and IXMLElement.
// Interfaces that scripts cannot use still get a table, with a reason on each method.
void XMLTables() {
    {
        THostInterfaceTable table = MakeDeclaredTable("IUnicodeStream");
        for (THostMethod& method : table.methods) {
            method.notCallable = "the XML layer writes through its own streams";
        }
        // The test answers false for every object, so none of them passes as an IUnicodeStream.
        table.test = [](IInterface*) { return false; };
        RegisterHostTable(std::move(table));
    }
    // Comes from GetParseError of IXMLDocument, to be read after Load or LoadXML has returned
    // False. The code and the positions are integers, the rest is text.
    TTableBuilder<IXMLParseError>("IXMLParseError")
        .On("GetErrorCode", [](IXMLParseError& o, Args) { return IntValue(o.GetErrorCode()); })
        .On("GetFilePos", [](IXMLParseError& o, Args) { return IntValue(o.GetFilePos()); })
        .On("GetLine", [](IXMLParseError& o, Args) { return IntValue(o.GetLine()); })
        .On("GetLinePos", [](IXMLParseError& o, Args) { return IntValue(o.GetLinePos()); })
        .On("GetReason", [](IXMLParseError& o, Args) { return StringValue(o.GetReason()); })
        .On("GetSrcText", [](IXMLParseError& o, Args) { return StringValue(o.GetSrcText()); })
        .On("GetURL", [](IXMLParseError& o, Args) { return StringValue(o.GetURL()); })
        .Register();
    // A script walks a tree with GetFirstChild and GetNextSibling, or with GetChildNodes and an
    // index. A node changes its place through the new parent, with InsertBefore, AppendChild or
    // ReplaceChild, which is why SetParentNode is refused. Attributes are left to IXMLElement.
    TTableBuilder<IXMLNode>("IXMLNode")
        .NotCallable("GetAttributes", "attributes are read and written through IXMLElement")
        .On("GetChildNodes", [](IXMLNode& o, Args) { return InterfaceValue(o.GetChildNodes(), "IXMLNodeList"); })
        .On("GetFirstChild", [](IXMLNode& o, Args) { return InterfaceValue(o.GetFirstChild(), "IXMLNode"); })
        .On("GetLastChild", [](IXMLNode& o, Args) { return InterfaceValue(o.GetLastChild(), "IXMLNode"); })
        .On("GetNextSibling", [](IXMLNode& o, Args) { return InterfaceValue(o.GetNextSibling(), "IXMLNode"); })
        .On("GetNodeName", [](IXMLNode& o, Args) { return StringValue(o.GetNodeName()); })
        .On("GetNodeType", [](IXMLNode& o, Args) { return IntValue(static_cast<std::int64_t>(o.GetNodeType())); })
        .On("GetNodeValue", [](IXMLNode& o, Args) { return StringValue(o.GetNodeValue()); })
        .On("GetOwnerDocument", [](IXMLNode& o, Args) { return InterfaceValue(o.GetOwnerDocument(), "IXMLDocument"); })
        .On("GetParentNode", [](IXMLNode& o, Args) { return InterfaceValue(o.GetParentNode(), "IXMLNode"); })
        .On("GetPreviousSibling", [](IXMLNode& o, Args) { return InterfaceValue(o.GetPreviousSibling(), "IXMLNode"); })
        .On("SetNodeValue", [](IXMLNode& o, Args a) { o.SetNodeValue(ArgString(a[0])); return Value(); })
        .NotCallable("SetParentNode", "a node moves with AppendChild or InsertBefore of its new parent")
        .On("InsertBefore", [](IXMLNode& o, Args a) {
            return InterfaceValue(o.InsertBefore(ArgInterface<IXMLNode>(a[0]), ArgInterface<IXMLNode>(a[1])), "IXMLNode");
        })
        .On("ReplaceChild", [](IXMLNode& o, Args a) {
            // ReplaceChild is put together from two calls, with the new node as first argument and
            // the old one as second. The old one is kept in a variable because both calls need it.
            Ref<IXMLNode> oldChild = ArgInterface<IXMLNode>(a[1]);
            // The old child marks the position, so it must still be in the tree when the new one
            // goes in. With children A, B and C, replacing B by X gives A, X, B, C and then A, X,
            // C.
            o.InsertBefore(ArgInterface<IXMLNode>(a[0]), oldChild);
            // The script gets the node that was taken out, as in the DOM, and can put it somewhere
            // else.
            return InterfaceValue(o.RemoveChild(oldChild), "IXMLNode");
        })
        .On("RemoveChild", [](IXMLNode& o, Args a) { return InterfaceValue(o.RemoveChild(ArgInterface<IXMLNode>(a[0])), "IXMLNode"); })
        .On("AppendChild", [](IXMLNode& o, Args a) { return InterfaceValue(o.AppendChild(ArgInterface<IXMLNode>(a[0])), "IXMLNode"); })
        .On("HasChildNodes", [](IXMLNode& o, Args) { return BoolValue(o.HasChildNodes()); })
        .NotCallable("CloneNode", "the XML layer copies documents, not single nodes")
        .On("GetText", [](IXMLNode& o, Args) { return StringValue(o.GetText()); })
        .On("SetText", [](IXMLNode& o, Args a) { o.SetText(ArgString(a[0])); return Value(); })
        .NotCallable("WriteToStream", "the XML layer writes through its own streams: use GetXML")
        .On("SelectSingleNode", [](IXMLNode& o, Args a) { return InterfaceValue(o.SelectSingleNode(ArgString(a[0])), "IXMLNode"); })
        .On("SelectNodes", [](IXMLNode& o, Args a) { return InterfaceValue(o.SelectNodes(ArgString(a[0])), "IXMLNodeList"); })
        .On("GetXML", [](IXMLNode& o, Args) { return StringValue(o.GetXML()); })
        .Register();
    const char* const kReadOnlyList = "node lists are views of the document: change the nodes instead";
    // The C++ type is IXMLNodeList, but its methods are registered under the name IXMLCustomList.
    // Reading works by length and index; the five changing methods are refused with one reason.
    TTableBuilder<IXMLNodeList>("IXMLCustomList")
        .On("GetLength", [](IXMLNodeList& o, Args) { return IntValue(o.GetLength()); })
        .On("GetItem", [](IXMLNodeList& o, Args a) { return InterfaceValue(o.GetItem(static_cast<int>(ArgInt(a[0]))), "IXMLNode"); })
        .NotCallable("Add", kReadOnlyList)
        .On("IndexOf", [](IXMLNodeList& o, Args a) {
            const Ref<IXMLNode> node = ArgInterface<IXMLNode>(a[0]);
            // Searches from the front and stops at the first match, counting from 0, so the third
            // node gives 2. The length is asked again on each pass and every step fetches a node,
            // so the cost grows with the position.
            for (int i = 0; i < o.GetLength(); ++i) {
                // SameObject decides and not a comparison of the two references, since one object
                // may be reached through different interface pointers.
                if (SameObject(o.GetItem(i), node)) {
                    return IntValue(i);
                }
            }
            // -1 means not found, because 0 is a valid position.
            return IntValue(-1);
        })
        .NotCallable("Insert", kReadOnlyList)
        .NotCallable("Remove", kReadOnlyList)
        .NotCallable("Delete", kReadOnlyList)
        .NotCallable("Clear", kReadOnlyList)
        .Register();
    // Binds no methods of its own: those for node lists stand under IXMLCustomList above. The
    // table registers the name that GetChildNodes and SelectNodes give to their results.
    TTableBuilder<IXMLNodeList>("IXMLNodeList").Register();
    // Four interfaces that are declared but cannot be called. The inner loop runs over what the
    // declaration lists, so a method added there is refused without a change here.
    for (const char* name : {"IXMLCharacterData", "IXMLText", "IXMLProcessingInstruction", "IXMLAttr"}) {
        THostInterfaceTable table = MakeDeclaredTable(name);
        for (THostMethod& method : table.methods) {
            // std::string makes this a comparison of text; two const char pointers would be
            // compared by address. Attributes get a reason that leads to IXMLElement, the other
            // three one that leads to GetText and SetText.
            method.notCallable = std::string(name) == "IXMLAttr" ? "attributes are read and written through IXMLElement" : kXMLText;
        }
        RegisterHostTable(std::move(table));
    }
    // Load and LoadXML report the outcome by their Bool, and GetParseError has the details. An
    // element or text node just created has no place in the tree until SetDocumentElement or
    // AppendChild gives it one. Text nodes are returned as IXMLNode, whose GetText and SetText are
    // bound, while the methods of IXMLText are refused.
    TTableBuilder<IXMLDocument>("IXMLDocument")
        .On("GetDocumentElement", [](IXMLDocument& o, Args) { return InterfaceValue(o.GetDocumentElement(), "IXMLElement"); })
        .On("SetDocumentElement", [](IXMLDocument& o, Args a) { o.SetDocumentElement(ArgInterface<IXMLElement>(a[0])); return Value(); })
        .On("GetPreserveWhiteSpace", [](IXMLDocument& o, Args) { return BoolValue(o.GetPreserveWhiteSpace()); })
        .On("SetPreserveWhiteSpace", [](IXMLDocument& o, Args a) { o.SetPreserveWhiteSpace(ArgBool(a[0])); return Value(); })
        .On("CreateElement", [](IXMLDocument& o, Args a) { return InterfaceValue(o.CreateElement(ArgString(a[0])), "IXMLElement"); })
        .On("CreateTextNode", [](IXMLDocument& o, Args a) { return InterfaceValue(o.CreateTextNode(ArgString(a[0])), "IXMLNode"); })
        .On("Load", [](IXMLDocument& o, Args a) { return BoolValue(o.Load(ArgString(a[0]))); })
        .On("LoadXML", [](IXMLDocument& o, Args a) { return BoolValue(o.LoadXML(ArgString(a[0]))); })
        .On("Save", [](IXMLDocument& o, Args a) {
            o.Save(ArgString(a[0]), static_cast<TOutputFormat>(ArgInt(a[1])));
            return Value();
        })
        .On("GetParseError", [](IXMLDocument& o, Args) { return InterfaceValue(o.GetParseError(), "IXMLParseError"); })
        .Register();
    // The table through which scripts reach attributes: GetAttributes of IXMLNode and the methods
    // of IXMLAttr are refused with a reason that leads here. Names and values are strings, so a
    // script converts numbers itself.
    TTableBuilder<IXMLElement>("IXMLElement")
        .On("GetTagName", [](IXMLElement& o, Args) { return StringValue(o.GetTagName()); })
        .On("GetAttribute", [](IXMLElement& o, Args a) { return StringValue(o.GetAttribute(ArgString(a[0]))); })
        .On("SetAttribute", [](IXMLElement& o, Args a) { o.SetAttribute(ArgString(a[0]), ArgString(a[1])); return Value(); })
        .On("RemoveAttribute", [](IXMLElement& o, Args a) { o.RemoveAttribute(ArgString(a[0])); return Value(); })
        .Register();
}

} // namespace

// Registers the tables bound in this file first and then those for playout, SQL, databases and
// devices. A new group of tables defined elsewhere can be added with a declaration at the top and
// a call here.
void RegisterCoreHostTables() {
    FrameworkTables();
    InstanceTables();
    XMLTables();
    RegisterPlayoutHostTables();
    RegisterSQLHostTables();
    RegisterDBHostTables();
    RegisterDeviceHostTables();
}

} // namespace ondavera::scripting
