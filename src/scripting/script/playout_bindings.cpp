// The tables of the playlist, item, cue data, action and event interfaces, and of the playout,
// audio, database and device interfaces scripts call.
#include "audio/mixdown/mixdown_engine.h"
#include "core/instance/database.h"
#include "core/instance/database_list.h"
#include "core/instance/instance_data.h"
#include "core/services/audio_device_intf.h"
#include "core/services/cart_wall_intf.h"
#include "core/services/engine_intf.h"
#include "core/services/player_control_intf.h"
#include "core/services/playlist_storage_class.h"
#include "core/services/remote_intf.h"
#include "core/services/serial_port_intf.h"
#include "playlist/actions/action.h"
#include "playlist/actions/action_list.h"
#include "playlist/actions/event_list.h"
#include "playlist/containers/container_item.h"
#include "playlist/containers/region_container.h"
#include "playlist/files/auto_cue_engine.h"
#include "playlist/files/file_type_handler.h"
#include "playlist/items/break_item.h"
#include "playlist/items/command_item.h"
#include "playlist/items/cue_data.h"
#include "playlist/items/cueable_item.h"
#include "playlist/items/dummy_item.h"
#include "playlist/items/envelope.h"
#include "playlist/items/file_item.h"
#include "playlist/items/item_picture.h"
#include "playlist/items/network_file_item.h"
#include "playlist/items/playlist_item.h"
#include "playlist/items/silence_item.h"
#include "playlist/items/stream_item.h"
#include "playlist/playlists/playback_control_intf.h"
#include "playlist/playlists/playlist.h"
#include "playlist/sources/audio_source.h"
#include "playlist/storage/playlist_storage.h"
#include "playout/source_control.h"
#include "remote/mixer_control.h"
#include "core/object/exceptions.h"
#include "scripting/pascal/types.h"
#include "scripting/script/host_binding.h"

#include <bitset>
#include <type_traits>

namespace ondavera::scripting {

namespace {

using Args = std::span<Value>;

// Reason text handed to NotCallable for the members that belong to start-up and shut-down:
// Initialize and Finalize of IEngine, and LoadConfig and Finalize of both IDatabaseList and
// IRemoteController. Keeping it in one constant gives these refusals the same wording.
const char* const kSystemStep = "the program's own start-up and shut-down step";

// Compile-time test for the program's Ref smart pointer. The general case answers false, so a type
// counts as a Ref only through the specialisation below it.
template <class T> struct IsRef : std::false_type {};
// Element is the interface inside the Ref, IPlaylist for a Ref<IPlaylist>. The conversion in Arg
// needs it, because ArgInterface is told which interface to look for and not which pointer type to
// return.
template <class T> struct IsRef<Ref<T>> : std::true_type {
    using Element = T;
};
// The same kind of test for TEnumSet. Arg uses it to choose a branch, while Result uses it in a
// static_assert, as sets are the last kind of answer it accepts.
template <class T> struct IsEnumSet : std::false_type {};
// Matches a TEnumSet over whatever enumeration, so a new set type needs no line of its own here or
// in the conversions.
template <class E> struct IsEnumSet<TEnumSet<E>> : std::true_type {};

// A script argument as whatever the member takes.
struct Arg {
    // Stores a reference and converts nothing yet, because the wanted type is not known until the
    // Arg is passed to a member. The Value must outlive the Arg, which holds in the tables below:
    // each Arg is a temporary in the same expression that reads the script's argument.
    explicit Arg(const Value& value) : v(value) {}
    // The compiler deduces T from the parameter the Arg is passed to, so a table entry never names
    // the type. Two consequences matter when adding entries. Swapped argument numbers still
    // compile, since an Arg turns into either type. And the result is a temporary, so it cannot
    // bind to a non-const reference; members with output parameters need local variables, as
    // CanOpen and the mixer's GetVolume show.
    template <class T> operator T() const {
        // The order of the branches matters. bool and char are integral types too, so they have to
        // be tested before the integral branch, which would otherwise take them and read a number.
        if constexpr (std::is_same_v<T, bool>) {
            return ArgBool(v);
        } else if constexpr (std::is_same_v<T, char>) {
            // A character parameter is read as text and only its first char is used: "AB" gives
            // 'A'. The empty string has no first character, so it gives the null character.
            const std::string text = ArgString(v);
            return text.empty() ? '\0' : text[0];
        } else if constexpr (std::is_enum_v<T> || std::is_integral_v<T>) {
            // Enumerations and integers share this path: the script's number becomes the
            // enumerator with that ordinal, or the integer itself. The cast checks no range, so a
            // number too large for T is cut down to its low bits; 300 for an unsigned eight-bit
            // parameter arrives as 44.
            return static_cast<T>(ArgInt(v));
        } else if constexpr (std::is_floating_point_v<T>) {
            // The script's real number is narrowed to the parameter's own precision, so a float
            // parameter keeps fewer digits than a double one.
            return static_cast<T>(ArgReal(v));
        } else if constexpr (std::is_same_v<T, std::string>) {
            return ArgString(v);
        } else if constexpr (std::is_same_v<T, TTimeValue>) {
            // The integer is taken as the raw count of the time value, without scaling. Result
            // hands out count() in the same way, so a duration read from one member can be passed
            // to another unchanged.
            return TTimeValue{ArgInt(v)};
        } else if constexpr (std::is_same_v<T, TDateTime>) {
            // Dates cross the border as real numbers. This is the inverse of the TDateTime branch
            // in Result, which returns the Value field.
            return TDateTime(ArgReal(v));
        } else if constexpr (IsEnumSet<T>::value) {
            // ArgSet delivers the set's bits and the TEnumSet is built from them. Result goes the
            // other way through Bits(), so both directions depend on the same numbering of the
            // enumeration's members.
            return T(ArgSet(v));
        } else if constexpr (std::is_same_v<T, std::bitset<256>>) {
            // Bits are read only from a value that really is a set. Any other kind gives an empty
            // set here instead of an error.
            return v.kind() == Value::Set ? v.bits() : std::bitset<256>();
        } else if constexpr (std::is_same_v<T, TDatabaseNodeData>) {
            // Starts from a default record, and that is what the member receives when the script's
            // value is not a filled array.
            TDatabaseNodeData data;
            // Records arrive as arrays of fields. The kind and the heap storage are both tested
            // before items() is used, so a value without storage never gets as far as the field
            // reads.
            if (v.kind() == Value::Array && v.heap()) {
                const std::vector<Value>& f = v.items();
                // Fields are found by position, not by name: 0 Database, 1 NodeType, 2 Caption, 3
                // Duration, 4 ExpectChildren, 5 Data. The order must stay equal to the one Result
                // writes. at() checks the bounds, so an array with fewer than six fields throws
                // std::out_of_range instead of reading past its end; further fields are ignored.
                data.Database = static_cast<std::uint32_t>(ArgInt(f.at(0)));
                // The node type travels as its ordinal, like other enumerations, so inserting an
                // enumerator in the middle changes what a number stored by a script means.
                data.NodeType = static_cast<TDatabaseTreeNodeType>(ArgInt(f.at(1)));
                data.Caption = ArgString(f.at(2));
                // Same raw count as in the TTimeValue branch above, so the record's duration and a
                // plain duration argument have the same unit.
                data.Duration = TTimeValue{ArgInt(f.at(3))};
                data.ExpectChildren = ArgBool(f.at(4));
                data.Data = ArgString(f.at(5));
            }
            return data;
        } else if constexpr (IsRef<T>::value) {
            // The parameter owns a reference, so the Ref from ArgInterface is passed on as it is.
            // A member may therefore keep the object beyond the call.
            return ArgInterface<typename IsRef<T>::Element>(v);
        } else {
            // What is left must be a plain pointer to an interface. A parameter type with no
            // branch here stops the build with this message, which is the sign that a conversion
            // has to be added to Arg.
            static_assert(std::is_pointer_v<T>, "no script value converts to this type");
            // The script's value holds the object for the call.
            return ArgInterface<std::remove_cv_t<std::remove_pointer_t<T>>>(v).get();
        }
    }
    // A reference, not a copy: an Arg must not be stored or returned from a table entry.
    const Value& v;
};

// A member's answer as a script value.
template <class T> Value Result(const T& r) {
    // T comes from the member's return type, and taking the answer by const reference drops
    // reference and const from it, so a member returning a const std::string& still lands in the
    // string branch. bool is tested first because it is also an integral type and would reach the
    // script as a number.
    if constexpr (std::is_same_v<T, bool>) {
        return BoolValue(r);
    } else if constexpr (std::is_enum_v<T>) {
        // The script receives the ordinal, which Arg turns back into the same enumerator when the
        // value is passed to a setter.
        return IntValue(static_cast<std::int64_t>(r));
    } else if constexpr (std::is_integral_v<T>) {
        // Integers are widened to 64 bits whatever their size, so scripts deal with one integer
        // width.
        return IntValue(static_cast<std::int64_t>(r));
    } else if constexpr (std::is_floating_point_v<T>) {
        return RealValue(r);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return StringValue(r);
    } else if constexpr (std::is_same_v<T, TTimeValue>) {
        // Only the count is passed on; the time type itself has no counterpart among the script
        // values. Scripts can add and compare durations as plain integers.
        return IntValue(r.count());
    } else if constexpr (std::is_same_v<T, TDateTime>) {
        return RealValue(r.Value);
    } else if constexpr (std::is_same_v<T, std::bitset<256>>) {
        // Serves members whose set covers up to 256 elements and is held as a bitset. TEnumSet
        // answers take the last branch instead.
        return Value::MakeSet(r);
    } else if constexpr (std::is_same_v<T, TDatabaseNodeData>) {
        // The record becomes an array with six elements, the form in which Arg expects it back. A
        // field added to one side has to be added to the other, and this size raised with it.
        Value record = Value::MakeArray(6);
        // f refers to the array's own storage, so the assignments below fill record directly and
        // it can be returned without a further copy step.
        std::vector<Value>& f = record.items();
        f[0] = IntValue(r.Database);
        // Written as a number, matching the cast that Arg applies to field 1.
        f[1] = IntValue(static_cast<std::int64_t>(r.NodeType));
        f[2] = StringValue(r.Caption);
        f[3] = IntValue(r.Duration.count());
        f[4] = BoolValue(r.ExpectChildren);
        f[5] = StringValue(r.Data);
        return record;
    } else {
        // Interface pointers fail this check on purpose of design: they need the name of a script
        // interface, which Result has no way to know, so they go through Obj. A build error here
        // usually means that an entry should call Obj instead.
        static_assert(IsEnumSet<T>::value, "no script value holds this type");
        // Counterpart of the ArgSet branch in Arg: the set is passed as bits and comes back as the
        // same members.
        return SetValue(r.Bits());
    }
}

// An object answered as the script interface `name`.
template <class T> Value Obj(const Ref<T>& object, std::string_view name) {
    // The typed Ref is rewrapped as a Ref to the common base, the form ObjectValue takes. The name
    // is supplied by the table entry and not derived from T, so nothing in the compiler notices
    // when the two disagree; check it against the member's return type when adding an entry.
    return ObjectValue(Ref<IInterface>(object.get()), name);
}
// Overload for members that answer with a plain pointer. Putting it into a Ref gives the script's
// value a hold of its own on the object. With both overloads in place, an entry reads the same
// whichever way the member returns its object.
template <class T> Value Obj(T* object, std::string_view name) { return ObjectValue(Ref<IInterface>(object), name); }

// A list of objects as the engine's IInterfaceList: the script's own copy, taken when asked for.
class TInterfaceListHost final : public pascal::HostObject {
public:
    // `itemInterface`: the script interface the items are handed out as.
    TInterfaceListHost(std::vector<Ref<IInterface>> items, std::string itemInterface)
        : items_(std::move(items)), itemInterface_(std::move(itemInterface)) {}

    // Finds the operation by comparing names one after the other. A name that matches no branch is
    // not an error: control reaches the end and the script gets an empty value. Branches that
    // change the list without an answer, such as Put or Clear, leave by the same way.
    Value Invoke(const pascal::Method& method, std::span<Value> args) override {
        // Names are brought into the engine's key form before they are compared. The literals
        // below are written in lower case throughout, and a new branch has to follow that or it
        // will never match.
        const std::string name = pascal::NameKey(method.name);
        // The parameter is the position of the argument in the call, not the list index itself:
        // index(0) reads the first argument, checks it against the list and returns it ready for
        // use as a subscript.
        auto index = [&](std::size_t arg) {
            const std::int64_t i = ArgInt(args[arg]);
            // The test is made on the signed number, before the cast. Cast first, -1 would turn
            // into a huge unsigned value. With three items 0 to 2 pass, while -1 and 3 raise the
            // error with the number in its text.
            if (i < 0 || i >= static_cast<std::int64_t>(items_.size())) {
                throw EOndavera("List index out of bounds (" + std::to_string(i) + ")");
            }
            return static_cast<std::size_t>(i);
        };
        // Whatever is stored is handed out under the one interface name given to the constructor,
        // including objects the script has put into the list itself.
        auto item = [this](const Ref<IInterface>& object) { return ObjectValue(object, itemInterface_); };
        // Linear search for the first match, shared by IndexOf and Remove. SameObject decides and
        // not a pointer comparison, as one object can be reached through pointers to different
        // interfaces. When an object is listed twice, the lower index is found.
        auto find = [&](const Value& value) -> std::int64_t {
            // Converted once, ahead of the loop, so a value that cannot be converted fails even
            // when the list is empty.
            const Ref<IInterface> wanted = ArgObject(value);
            for (std::size_t i = 0; i < items_.size(); ++i) {
                if (SameObject(items_[i], wanted)) {
                    return static_cast<std::int64_t>(i);
                }
            }
            // Not found is an ordinary answer here, unlike an index out of range, which throws.
            return -1;
        };
        // The copy does not expose any spare room, so the capacity is reported as the number of
        // items. A script that sets a capacity and reads it back gets the count, not the number it
        // set.
        if (name == "getcount" || name == "getcapacity") {
            return IntValue(static_cast<std::int64_t>(items_.size()));
        } else if (name == "get") {
            return item(items_[index(0)]);
        } else if (name == "first" || name == "last") {
            // Both names share the check for an empty list, because front() and back() must not be
            // called on an empty vector.
            if (items_.empty()) {
                // An empty list answers with a nil interface instead of raising the index error,
                // so a script can test the result of First or Last without asking for the count
                // beforehand.
                return Value::NilOf(Value::Interface);
            }
            return item(name == "first" ? items_.front() : items_.back());
        } else if (name == "indexof") {
            return IntValue(find(args[0]));
        } else if (name == "put") {
            // Replaces an existing entry and never lengthens the list: an index equal to the count
            // is refused by index(). Add and Insert are the ways to make it longer.
            items_[index(0)] = ArgObject(args[1]);
        } else if (name == "add") {
            items_.push_back(ArgObject(args[0]));
            // The answer is the index of the new item, hence the size after the push less one:
            // adding to a list of three makes the size 4 and returns 3.
            return IntValue(static_cast<std::int64_t>(items_.size()) - 1);
        } else if (name == "insert") {
            // index() cannot be used here, because the position just behind the last item is valid
            // for an insertion. With three items, 0 to 3 are accepted and 3 appends; 4 and -1
            // raise the same error as the other operations.
            const std::int64_t i = ArgInt(args[0]);
            if (i < 0 || i > static_cast<std::int64_t>(items_.size())) {
                throw EOndavera("List index out of bounds (" + std::to_string(i) + ")");
            }
            // Items from this position onwards move up by one, so indexes a script has remembered
            // for them no longer fit.
            items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(i), ArgObject(args[1]));
        } else if (name == "delete") {
            // Removal by index. The range check in index() runs first, and it also covers the
            // empty list, where erase would have nothing valid to point at.
            items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index(0)));
        } else if (name == "remove") {
            // Removal by object. An object that is not in the list changes nothing and gives -1,
            // and of several equal entries only the first goes. The answer is the index the item
            // had before it was removed.
            const std::int64_t i = find(args[0]);
            if (i >= 0) {
                items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
            }
            return IntValue(i);
        } else if (name == "exchange") {
            // Both indexes are checked before the swap, so a bad second index leaves the list as
            // it was. Giving the same index twice has no effect.
            std::swap(items_[index(0)], items_[index(1)]);
        } else if (name == "clear") {
            items_.clear();
        } else if (name == "setcount") {
            // A negative count is treated as zero; without the clamp the cast would make it an
            // enormous size. Shrinking drops items from the end: a count of 2 on five items keeps
            // the first two. Growing adds empty entries, which a script fills with Put.
            items_.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, ArgInt(args[0]))));
        }
        // SetCapacity, Lock and Unlock: the copy is the script's alone.
        return Value();
    }
    // Answers null for whatever interface is asked for, so a list cannot be viewed as anything but
    // the list it was handed out as.
    std::shared_ptr<HostObject> Query(const std::string&) override { return nullptr; }

private:
    // Each entry holds a reference, so the objects stay alive as long as the script keeps the
    // list. Adding or removing here does not touch the collection the items were taken from, but
    // the objects themselves are the program's own and not copies.
    std::vector<Ref<IInterface>> items_;
    // Kept as a string of its own because the list can live much longer than the call that made
    // it.
    std::string itemInterface_;
};

// Wraps the items into a list value for the script. Both arguments are taken by value and moved
// along, so a caller that passes its vector with std::move pays for no extra copying of
// references.
Value InterfaceList(std::vector<Ref<IInterface>> items, std::string itemInterface) {
    return Value::MakeInterface(std::make_shared<TInterfaceListHost>(std::move(items), std::move(itemInterface)));
}

} // namespace

// Builds one table for each interface and finishes it with Register. An entry pairs a script
// method's name with a function that receives the object and the arguments, converts them with Arg
// and wraps the answer with Result or Obj; members without an answer return an empty Value.
// Arguments are converted before the member is entered, so a failed conversion leaves the object
// untouched. The span is indexed without a check, so an entry relies on the caller supplying as
// many arguments as it reads.
void RegisterPlayoutHostTables() {
    // Items come back as IPlaylistItem whatever their real kind; the members of the special kinds
    // are bound in their own tables further down. The insert functions pass their answer on to the
    // script, while SetBaseTime gives none.
    TTableBuilder<IPlaylist>("IPlaylist")
        .On("GetItem", [](IPlaylist& o, Args a) { return Obj(o.GetItem(Arg(a[0])), "IPlaylistItem"); })
        .On("GetHistoryCount", [](IPlaylist& o, Args) { return Result(o.GetHistoryCount()); })
        .On("GetDuration", [](IPlaylist& o, Args) { return Result(o.GetDuration()); })
        .On("GetActiveDuration", [](IPlaylist& o, Args) { return Result(o.GetActiveDuration()); })
        .On("InsertFile", [](IPlaylist& o, Args a) { return Result(o.InsertFile(Arg(a[0]), Arg(a[1]))); })
        .On("InsertDirectory", [](IPlaylist& o, Args a) { return Result(o.InsertDirectory(Arg(a[0]), Arg(a[1]))); })
        .On("InsertFiles", [](IPlaylist& o, Args a) { return Result(o.InsertFiles(Arg(a[0]), Arg(a[1]))); })
        .On("ErrorCheck", [](IPlaylist& o, Args) { return Result(o.ErrorCheck()); })
        .On("GetNext", [](IPlaylist& o, Args a) { return Obj(o.GetNext(Arg(a[0])), "IPlaylistItem"); })
        .On("GetBacktiming", [](IPlaylist& o, Args a) { return Result(o.GetBacktiming(Arg(a[0]), Arg(a[1]))); })
        .On("GetBaseTime", [](IPlaylist& o, Args) { return Result(o.GetBaseTime()); })
        .On("SetBaseTime", [](IPlaylist& o, Args a) { o.SetBaseTime(Arg(a[0])); return Value(); })
        .Register();
    // Members that every kind of item offers. Most come as a getter and setter pair, where the
    // setter's argument has the getter's form. GetStartTime and GetCuePosition need an argument to
    // say which value is meant, so their setters take that argument first and the new value
    // second. Sub-objects such as the attributes, the cue data and the action lists have no setter
    // and are changed through the object returned; the volume envelope has both.
    TTableBuilder<IPlaylistItem>("IPlaylistItem")
        .On("GetArtists", [](IPlaylistItem& o, Args) { return Obj(o.GetArtists(), "IStrings"); })
        .On("GetArtistsString", [](IPlaylistItem& o, Args) { return Result(o.GetArtistsString()); })
        .On("GetTitle", [](IPlaylistItem& o, Args) { return Result(o.GetTitle()); })
        .On("SetTitle", [](IPlaylistItem& o, Args a) { o.SetTitle(Arg(a[0])); return Value(); })
        .On("GetComment", [](IPlaylistItem& o, Args) { return Result(o.GetComment()); })
        .On("SetComment", [](IPlaylistItem& o, Args a) { o.SetComment(Arg(a[0])); return Value(); })
        .On("GetItemType", [](IPlaylistItem& o, Args) { return Result(o.GetItemType()); })
        .On("SetItemType", [](IPlaylistItem& o, Args a) { o.SetItemType(Arg(a[0])); return Value(); })
        .On("GetDuration", [](IPlaylistItem& o, Args) { return Result(o.GetDuration()); })
        .On("SetDuration", [](IPlaylistItem& o, Args a) { o.SetDuration(Arg(a[0])); return Value(); })
        .On("GetEffectivePlaybackDuration", [](IPlaylistItem& o, Args) { return Result(o.GetEffectivePlaybackDuration()); })
        .On("GetEffectivePlaybackEnd", [](IPlaylistItem& o, Args) { return Result(o.GetEffectivePlaybackEnd()); })
        .On("GetEffectiveDisplayDuration", [](IPlaylistItem& o, Args) { return Result(o.GetEffectiveDisplayDuration()); })
        .On("GetEffectiveDisplayEnd", [](IPlaylistItem& o, Args) { return Result(o.GetEffectiveDisplayEnd()); })
        .On("GetEndType", [](IPlaylistItem& o, Args) { return Result(o.GetEndType()); })
        .On("SetEndType", [](IPlaylistItem& o, Args a) { o.SetEndType(Arg(a[0])); return Value(); })
        .On("GetColor", [](IPlaylistItem& o, Args) { return Result(o.GetColor()); })
        .On("SetColor", [](IPlaylistItem& o, Args a) { o.SetColor(Arg(a[0])); return Value(); })
        .On("GetColored", [](IPlaylistItem& o, Args) { return Result(o.GetColored()); })
        .On("SetColored", [](IPlaylistItem& o, Args a) { o.SetColored(Arg(a[0])); return Value(); })
        .On("GetDisabled", [](IPlaylistItem& o, Args) { return Result(o.GetDisabled()); })
        .On("SetDisabled", [](IPlaylistItem& o, Args a) { o.SetDisabled(Arg(a[0])); return Value(); })
        .On("GetDatabase", [](IPlaylistItem& o, Args) { return Result(o.GetDatabase()); })
        .On("SetDatabase", [](IPlaylistItem& o, Args a) { o.SetDatabase(Arg(a[0])); return Value(); })
        .On("GetDatabaseID", [](IPlaylistItem& o, Args) { return Result(o.GetDatabaseID()); })
        .On("SetDatabaseID", [](IPlaylistItem& o, Args a) { o.SetDatabaseID(Arg(a[0])); return Value(); })
        .On("GetPersistentDatabaseID", [](IPlaylistItem& o, Args) { return Result(o.GetPersistentDatabaseID()); })
        .On("SetPersistentDatabaseID", [](IPlaylistItem& o, Args a) { o.SetPersistentDatabaseID(Arg(a[0])); return Value(); })
        .On("GetStartTime", [](IPlaylistItem& o, Args a) { return Result(o.GetStartTime(Arg(a[0]))); })
        .On("SetStartTime", [](IPlaylistItem& o, Args a) { o.SetStartTime(Arg(a[0]), Arg(a[1])); return Value(); })
        .On("GetAttributes", [](IPlaylistItem& o, Args) { return Obj(o.GetAttributes(), "IStrings"); })
        .On("GetCapabilities", [](IPlaylistItem& o, Args) { return Result(o.GetCapabilities()); })
        .On("GetOptions", [](IPlaylistItem& o, Args) { return Result(o.GetOptions()); })
        .On("SetOptions", [](IPlaylistItem& o, Args a) { o.SetOptions(Arg(a[0])); return Value(); })
        .On("GetStatus", [](IPlaylistItem& o, Args) { return Result(o.GetStatus()); })
        .On("SetStatus", [](IPlaylistItem& o, Args a) { o.SetStatus(Arg(a[0])); return Value(); })
        .On("GetXMLNodeName", [](IPlaylistItem& o, Args) { return Result(o.GetXMLNodeName()); })
        .On("GetFilteredXML", [](IPlaylistItem& o, Args a) { return Result(o.GetFilteredXML(Arg(a[0]))); })
        .On("GetPicture", [](IPlaylistItem& o, Args) { return Obj(o.GetPicture(), "IPlaylistItemPicture"); })
        .On("SaveAsFilteredXML", [](IPlaylistItem& o, Args a) { return Obj(o.SaveAsFilteredXML(Arg(a[0]), Arg(a[1])), "IXMLNode"); })
        .On("ErrorCheck", [](IPlaylistItem& o, Args) { return Result(o.ErrorCheck()); })
        .On("GetHistoryFlag", [](IPlaylistItem& o, Args) { return Result(o.GetHistoryFlag()); })
        .On("SetHistoryFlag", [](IPlaylistItem& o, Args a) { o.SetHistoryFlag(Arg(a[0])); return Value(); })
        .On("GetVolumeEnvelope", [](IPlaylistItem& o, Args) { return Obj(o.GetVolumeEnvelope(), "IEnvelope"); })
        .On("GetSummary", [](IPlaylistItem& o, Args) { return Result(o.GetSummary()); })
        .On("IsPlayable", [](IPlaylistItem& o, Args) { return Result(o.IsPlayable()); })
        .On("IsCueable", [](IPlaylistItem& o, Args) { return Result(o.IsCueable()); })
        .On("GetStartActions", [](IPlaylistItem& o, Args) { return Obj(o.GetStartActions(), "IActionList"); })
        .On("GetStopActions", [](IPlaylistItem& o, Args) { return Obj(o.GetStopActions(), "IActionList"); })
        .On("GetFadeDuration", [](IPlaylistItem& o, Args) { return Result(o.GetFadeDuration()); })
        .On("SetFadeDuration", [](IPlaylistItem& o, Args a) { o.SetFadeDuration(Arg(a[0])); return Value(); })
        .On("GetAmplification", [](IPlaylistItem& o, Args) { return Result(o.GetAmplification()); })
        .On("SetAmplification", [](IPlaylistItem& o, Args a) { o.SetAmplification(Arg(a[0])); return Value(); })
        .On("BuildSource", [](IPlaylistItem& o, Args a) { return Obj(o.BuildSource(Arg(a[0]), Arg(a[1])), "IAudioSource"); })
        .On("GetCuePosition", [](IPlaylistItem& o, Args a) { return Result(o.GetCuePosition(Arg(a[0]))); })
        .On("SetCuePosition", [](IPlaylistItem& o, Args a) { o.SetCuePosition(Arg(a[0]), Arg(a[1])); return Value(); })
        .On("GetCueData", [](IPlaylistItem& o, Args) { return Obj(o.GetCueData(), "ICueData"); })
        .On("GetPitch", [](IPlaylistItem& o, Args) { return Result(o.GetPitch()); })
        .On("SetPitch", [](IPlaylistItem& o, Args a) { o.SetPitch(Arg(a[0])); return Value(); })
        .On("GetTempo", [](IPlaylistItem& o, Args) { return Result(o.GetTempo()); })
        .On("SetTempo", [](IPlaylistItem& o, Args a) { o.SetTempo(Arg(a[0])); return Value(); })
        .On("SetVolumeEnvelope", [](IPlaylistItem& o, Args a) { o.SetVolumeEnvelope(Arg(a[0])); return Value(); })
        .On("AutoSearchPosition", [](IPlaylistItem& o, Args a) { o.AutoSearchPosition(Arg(a[0])); return Value(); })
        .Register();
    // Adds what concerns the file behind an item; title, duration and the like are bound in the
    // IPlaylistItem table. LoadVQM reports back to the script, whereas SaveVQM and UpdateTilde
    // return nothing, so a script learns of trouble there only if the call throws.
    TTableBuilder<IFilePlaylistItem>("IFilePlaylistItem")
        .On("GetFilename", [](IFilePlaylistItem& o, Args) { return Result(o.GetFilename()); })
        .On("SetFilename", [](IFilePlaylistItem& o, Args a) { o.SetFilename(Arg(a[0])); return Value(); })
        .On("GetEffectiveFilename", [](IFilePlaylistItem& o, Args) { return Result(o.GetEffectiveFilename()); })
        .On("GetFileTagData", [](IFilePlaylistItem& o, Args a) { return Result(o.GetFileTagData(Arg(a[0]))); })
        .On("LoadVQM", [](IFilePlaylistItem& o, Args) { return Result(o.LoadVQM()); })
        .On("SaveVQM", [](IFilePlaylistItem& o, Args) { o.SaveVQM(); return Value(); })
        .On("UpdateTilde", [](IFilePlaylistItem& o, Args) { o.UpdateTilde(); return Value(); })
        .On("GetFileTypeHandler", [](IFilePlaylistItem& o, Args) { return Obj(o.GetFileTypeHandler(), "IFileTypeHandler"); })
        .Register();
    // The address is bound at this level, so the tables for streams and network files below do not
    // list it again.
    TTableBuilder<IURLPlaylistItem>("IURLPlaylistItem")
        .On("GetURL", [](IURLPlaylistItem& o, Args) { return Result(o.GetURL()); })
        .On("SetURL", [](IURLPlaylistItem& o, Args a) { o.SetURL(Arg(a[0])); return Value(); })
        .Register();
    // No entries of its own. The table ties the C++ interface to its script name, so that the name
    // is known although there is nothing further to call.
    TTableBuilder<IStreamPlaylistItem>("IStreamPlaylistItem")
        .Register();
    // Also without entries, so that a network file can be told from a stream by its interface
    // although neither binds a member here.
    TTableBuilder<INetworkFilePlaylistItem>("INetworkFilePlaylistItem")
        .Register();
    // GetPlaylist hands out the container's inner list as an ordinary IPlaylist, so scripts work
    // on it with the same members as on a main playlist. It takes no argument here, unlike the
    // region container's function of the same name.
    TTableBuilder<IContainerPlaylistItem>("IContainerPlaylistItem")
        .On("GetPlaylist", [](IContainerPlaylistItem& o, Args) { return Obj(o.GetPlaylist(), "IPlaylist"); })
        .On("GetInnerFadeDuration", [](IContainerPlaylistItem& o, Args) { return Result(o.GetInnerFadeDuration()); })
        .On("SetInnerFadeDuration", [](IContainerPlaylistItem& o, Args a) { o.SetInnerFadeDuration(Arg(a[0])); return Value(); })
        .Register();
    // The argument chooses which inner playlist is returned. Both container tables use the name
    // GetPlaylist, so the interface a script holds decides how many arguments the call needs.
    TTableBuilder<IRegionContainerPlaylistItem>("IRegionContainerPlaylistItem")
        .On("GetPlaylist", [](IRegionContainerPlaylistItem& o, Args a) { return Obj(o.GetPlaylist(Arg(a[0])), "IPlaylist"); })
        .Register();
    // The command is the one thing bound here; everything else about such an item is reached
    // through IPlaylistItem.
    TTableBuilder<ICommandPlaylistItem>("ICommandPlaylistItem")
        .On("GetCommand", [](ICommandPlaylistItem& o, Args) { return Result(o.GetCommand()); })
        .On("SetCommand", [](ICommandPlaylistItem& o, Args a) { o.SetCommand(Arg(a[0])); return Value(); })
        .Register();
    // Registered for its name alone, like the break and silence items that follow.
    TTableBuilder<IDummyPlaylistItem>("IDummyPlaylistItem")
        .Register();
    // Nothing to call beyond the general item members, but the name must be registered with its
    // C++ type like the others.
    TTableBuilder<IBreakPlaylistItem>("IBreakPlaylistItem")
        .Register();
    // A silence item's length is set through SetDuration of IPlaylistItem, so there is no entry
    // for it here.
    TTableBuilder<ISilencePlaylistItem>("ISilencePlaylistItem")
        .Register();
    // The image itself reaches scripts as a stream, with the extension as a separate text. Draw is
    // declared not callable with a reason instead of being left out, because it needs a canvas and
    // scripts have none to pass.
    TTableBuilder<IPlaylistItemPicture>("IPlaylistItemPicture")
        .On("GetData", [](IPlaylistItemPicture& o, Args) { return Obj(o.GetData(), "IOndaveraStream"); })
        .On("GetExtension", [](IPlaylistItemPicture& o, Args) { return Result(o.GetExtension()); })
        .On("IsEmpty", [](IPlaylistItemPicture& o, Args) { return Result(o.IsEmpty()); })
        .On("LoadFromFile", [](IPlaylistItemPicture& o, Args a) { o.LoadFromFile(Arg(a[0])); return Value(); })
        .On("GetFilename", [](IPlaylistItemPicture& o, Args) { return Result(o.GetFilename()); })
        .On("SetFilename", [](IPlaylistItemPicture& o, Args a) { o.SetFilename(Arg(a[0])); return Value(); })
        .On("Assign", [](IPlaylistItemPicture& o, Args a) { o.Assign(Arg(a[0])); return Value(); })
        .On("Clear", [](IPlaylistItemPicture& o, Args) { o.Clear(); return Value(); })
        .NotCallable("Draw", "canvases belong to the windows")
        .Register();
    // GetPosition and GetValue read a single point, while GetValueAtPosition takes two arguments.
    // Points have no setters: a script changes one by deleting it and adding another.
    TTableBuilder<IEnvelope>("IEnvelope")
        .On("Add", [](IEnvelope& o, Args a) { return Result(o.Add(Arg(a[0]), Arg(a[1]))); })
        .On("Assign", [](IEnvelope& o, Args a) { o.Assign(Arg(a[0])); return Value(); })
        .On("Clear", [](IEnvelope& o, Args) { o.Clear(); return Value(); })
        .On("Delete", [](IEnvelope& o, Args a) { o.Delete(Arg(a[0])); return Value(); })
        .On("GetCount", [](IEnvelope& o, Args) { return Result(o.GetCount()); })
        .On("GetPosition", [](IEnvelope& o, Args a) { return Result(o.GetPosition(Arg(a[0]))); })
        .On("GetValue", [](IEnvelope& o, Args a) { return Result(o.GetValue(Arg(a[0]))); })
        .On("GetValueAtPosition", [](IEnvelope& o, Args a) { return Result(o.GetValueAtPosition(Arg(a[0]), Arg(a[1]))); })
        .Register();
    // Entries are handed out as the general ICueDataItem. What is special to tracks, markers and
    // meta entries is bound in the tables below under their own interfaces.
    TTableBuilder<ICueData>("ICueData")
        .On("GetItem", [](ICueData& o, Args a) { return Obj(o.GetItem(Arg(a[0])), "ICueDataItem"); })
        .On("LoadFromCueSheet", [](ICueData& o, Args a) { o.LoadFromCueSheet(Arg(a[0])); return Value(); })
        .Register();
    // The part common to cue entries. Only the position can be written; the description and the
    // parameters are for reading.
    TTableBuilder<ICueDataItem>("ICueDataItem")
        .On("GetDescription", [](ICueDataItem& o, Args) { return Result(o.GetDescription()); })
        .On("GetPosition", [](ICueDataItem& o, Args) { return Result(o.GetPosition()); })
        .On("SetPosition", [](ICueDataItem& o, Args a) { o.SetPosition(Arg(a[0])); return Value(); })
        .On("GetParameters", [](ICueDataItem& o, Args) { return Result(o.GetParameters()); })
        .Register();
    // Carries no members; the interface matters only as a mark on a cue entry.
    TTableBuilder<IAddableCueDataItem>("IAddableCueDataItem")
        .Register();
    // The artists can be read as a list object or as one finished text. There is no setter for the
    // text, so changes go through the IStrings object, while the title is written directly.
    TTableBuilder<ITrackCueDataItem>("ITrackCueDataItem")
        .On("GetArtists", [](ITrackCueDataItem& o, Args) { return Obj(o.GetArtists(), "IStrings"); })
        .On("GetArtistsString", [](ITrackCueDataItem& o, Args) { return Result(o.GetArtistsString()); })
        .On("GetTitle", [](ITrackCueDataItem& o, Args) { return Result(o.GetTitle()); })
        .On("SetTitle", [](ITrackCueDataItem& o, Args a) { o.SetTitle(Arg(a[0])); return Value(); })
        .Register();
    // The position type belongs to the markers' common base, which is why the marker tables after
    // it have no entry for it.
    TTableBuilder<IBaseMarkerCueDataItem>("IBaseMarkerCueDataItem")
        .On("GetPositionType", [](IBaseMarkerCueDataItem& o, Args) { return Result(o.GetPositionType()); })
        .On("SetPositionType", [](IBaseMarkerCueDataItem& o, Args a) { o.SetPositionType(Arg(a[0])); return Value(); })
        .Register();
    // Both the C++ type and the script name are written with a small i in "item", unlike the
    // neighbouring interfaces. Correcting one of them alone would break the build or the name
    // scripts use.
    TTableBuilder<IMarkerCueDataitem>("IMarkerCueDataitem")
        .Register();
    // Registered so that it can be told apart from an ordinary marker; it binds no member.
    TTableBuilder<IAlternativeMarkerCueDataItem>("IAlternativeMarkerCueDataItem")
        .Register();
    // Another interface that serves as a mark only. Position and description come from
    // ICueDataItem.
    TTableBuilder<IEOFWarningCueDataItem>("IEOFWarningCueDataItem")
        .Register();
    // GetItem takes no argument, since it answers the one entry this one refers to. The function
    // of the same name in ICueData picks an entry by its argument.
    TTableBuilder<IMetaCueDataItem>("IMetaCueDataItem")
        .On("GetItem", [](IMetaCueDataItem& o, Args) { return Obj(o.GetItem(), "ICueDataItem"); })
        .Register();
    // GetPlaylist goes through Result and not Obj, so a script receives a plain value and no
    // IPlaylist object, and SetPlaylist takes the same plain value back. CloneAsAction returns the
    // copy as a general IAction, whatever kind of action was copied.
    TTableBuilder<IAction>("IAction")
        .On("GetCaption", [](IAction& o, Args) { return Result(o.GetCaption()); })
        .On("Execute", [](IAction& o, Args a) { o.Execute(Arg(a[0]), Arg(a[1])); return Value(); })
        .On("GetTitle", [](IAction& o, Args) { return Result(o.GetTitle()); })
        .On("SetTitle", [](IAction& o, Args a) { o.SetTitle(Arg(a[0])); return Value(); })
        .On("GetTimeOffset", [](IAction& o, Args) { return Result(o.GetTimeOffset()); })
        .On("SetTimeOffset", [](IAction& o, Args a) { o.SetTimeOffset(Arg(a[0])); return Value(); })
        .On("GetUseVariables", [](IAction& o, Args) { return Result(o.GetUseVariables()); })
        .On("SetUseVariables", [](IAction& o, Args a) { o.SetUseVariables(Arg(a[0])); return Value(); })
        .On("GetPlaylist", [](IAction& o, Args) { return Result(o.GetPlaylist()); })
        .On("SetPlaylist", [](IAction& o, Args a) { o.SetPlaylist(Arg(a[0])); return Value(); })
        .On("CloneAsAction", [](IAction& o, Args) { return Obj(o.CloneAsAction(), "IAction"); })
        .Register();
    // Execute and ExecuteAsync take the same two arguments, as does Execute of a single action, so
    // a script can change from one to the other without altering the call.
    TTableBuilder<IActionList>("IActionList")
        .On("GetItem", [](IActionList& o, Args a) { return Obj(o.GetItem(Arg(a[0])), "IAction"); })
        .On("Execute", [](IActionList& o, Args a) { o.Execute(Arg(a[0]), Arg(a[1])); return Value(); })
        .On("ExecuteAsync", [](IActionList& o, Args a) { o.ExecuteAsync(Arg(a[0]), Arg(a[1])); return Value(); })
        .Register();
    // Without members of its own; caption, time offset and execution are bound in the IAction
    // table.
    TTableBuilder<IEmergencyAction>("IEmergencyAction")
        .Register();
    // Likewise registered by name only.
    TTableBuilder<IDummyAction>("IDummyAction")
        .Register();
    // GetNextExecution answers a plain value and the three GetNextItem functions answer objects.
    // They are separate calls, so the item and the time a script reads one after the other need
    // not belong together if the list changes in between.
    TTableBuilder<IEventList>("IEventList")
        .On("GetItem", [](IEventList& o, Args a) { return Obj(o.GetItem(Arg(a[0])), "IEventListItem"); })
        .On("GetNextExecution", [](IEventList& o, Args) { return Result(o.GetNextExecution()); })
        .On("GetNextItem", [](IEventList& o, Args) { return Obj(o.GetNextItem(), "IEventListItem"); })
        .On("GetNextItemAssist", [](IEventList& o, Args) { return Obj(o.GetNextItemAssist(), "IEventListItem"); })
        .On("GetNextItemAutomation", [](IEventList& o, Args) { return Obj(o.GetNextItemAutomation(), "IEventListItem"); })
        .On("GetEnabled", [](IEventList& o, Args) { return Result(o.GetEnabled()); })
        .On("SetEnabled", [](IEventList& o, Args a) { o.SetEnabled(Arg(a[0])); return Value(); })
        .Register();
    // Each part of the date and time has its own getter and setter, so moving an event takes
    // several calls and the item passes through intermediate states. The next execution can only
    // be read, while the last execution can also be set. The actions are changed through the list
    // that GetActionList returns.
    TTableBuilder<IEventListItem>("IEventListItem")
        .On("GetYear", [](IEventListItem& o, Args) { return Result(o.GetYear()); })
        .On("SetYear", [](IEventListItem& o, Args a) { o.SetYear(Arg(a[0])); return Value(); })
        .On("GetMonth", [](IEventListItem& o, Args) { return Result(o.GetMonth()); })
        .On("SetMonth", [](IEventListItem& o, Args a) { o.SetMonth(Arg(a[0])); return Value(); })
        .On("GetDay", [](IEventListItem& o, Args) { return Result(o.GetDay()); })
        .On("SetDay", [](IEventListItem& o, Args a) { o.SetDay(Arg(a[0])); return Value(); })
        .On("GetWeekday", [](IEventListItem& o, Args) { return Result(o.GetWeekday()); })
        .On("SetWeekday", [](IEventListItem& o, Args a) { o.SetWeekday(Arg(a[0])); return Value(); })
        .On("GetHour", [](IEventListItem& o, Args) { return Result(o.GetHour()); })
        .On("SetHour", [](IEventListItem& o, Args a) { o.SetHour(Arg(a[0])); return Value(); })
        .On("GetMinute", [](IEventListItem& o, Args) { return Result(o.GetMinute()); })
        .On("SetMinute", [](IEventListItem& o, Args a) { o.SetMinute(Arg(a[0])); return Value(); })
        .On("GetSecond", [](IEventListItem& o, Args) { return Result(o.GetSecond()); })
        .On("SetSecond", [](IEventListItem& o, Args a) { o.SetSecond(Arg(a[0])); return Value(); })
        .On("GetExpires", [](IEventListItem& o, Args) { return Result(o.GetExpires()); })
        .On("SetExpires", [](IEventListItem& o, Args a) { o.SetExpires(Arg(a[0])); return Value(); })
        .On("GetExpiration", [](IEventListItem& o, Args) { return Result(o.GetExpiration()); })
        .On("SetExpiration", [](IEventListItem& o, Args a) { o.SetExpiration(Arg(a[0])); return Value(); })
        .On("GetLastExecution", [](IEventListItem& o, Args) { return Result(o.GetLastExecution()); })
        .On("SetLastExecution", [](IEventListItem& o, Args a) { o.SetLastExecution(Arg(a[0])); return Value(); })
        .On("GetActionList", [](IEventListItem& o, Args) { return Obj(o.GetActionList(), "IActionList"); })
        .On("GetDescription", [](IEventListItem& o, Args) { return Result(o.GetDescription()); })
        .On("SetDescription", [](IEventListItem& o, Args a) { o.SetDescription(Arg(a[0])); return Value(); })
        .On("GetNextExecution", [](IEventListItem& o, Args) { return Result(o.GetNextExecution()); })
        .On("GetRunInAutomation", [](IEventListItem& o, Args) { return Result(o.GetRunInAutomation()); })
        .On("SetRunInAutomation", [](IEventListItem& o, Args a) { o.SetRunInAutomation(Arg(a[0])); return Value(); })
        .On("GetRunInAssist", [](IEventListItem& o, Args) { return Result(o.GetRunInAssist()); })
        .On("SetRunInAssist", [](IEventListItem& o, Args a) { o.SetRunInAssist(Arg(a[0])); return Value(); })
        .Register();
    // The common base of importer and exporter has nothing to call; the work is bound in the two
    // tables that follow.
    TTableBuilder<IPlaylistStorage>("IPlaylistStorage")
        .Register();
    // Loading creates the playlist and returns it, in contrast to the exporter, which is given
    // one.
    TTableBuilder<IPlaylistImporter>("IPlaylistImporter")
        .On("LoadPlaylist", [](IPlaylistImporter& o, Args a) { return Obj(o.LoadPlaylist(Arg(a[0])), "IPlaylist"); })
        .Register();
    // Saving has no answer, so a script takes a normal return as success and has to catch an
    // exception otherwise.
    TTableBuilder<IPlaylistExporter>("IPlaylistExporter")
        .On("SavePlaylist", [](IPlaylistExporter& o, Args a) { o.SavePlaylist(Arg(a[0]), Arg(a[1])); return Value(); })
        .Register();
    // Describes a storage format and does no loading or saving. The file filter comes as an
    // IStrings object, not as one joined text.
    TTableBuilder<IPlaylistStorageClass>("IPlaylistStorageClass")
        .On("SupportsExtension", [](IPlaylistStorageClass& o, Args a) { return Result(o.SupportsExtension(Arg(a[0]))); })
        .On("GetFileFilter", [](IPlaylistStorageClass& o, Args) { return Obj(o.GetFileFilter(), "IStrings"); })
        .Register();
    // A handler works on the item passed to SetItem, which is why the read and write functions
    // take no argument. ReadTags gives the script an answer; ReadDuration, ReadNativeTags and
    // WriteTags do not. GetTagData takes an argument that selects what is read.
    TTableBuilder<IFileTypeHandler>("IFileTypeHandler")
        .On("SetItem", [](IFileTypeHandler& o, Args a) { o.SetItem(Arg(a[0])); return Value(); })
        .On("GetCapabilities", [](IFileTypeHandler& o, Args) { return Result(o.GetCapabilities()); })
        .On("ReadDuration", [](IFileTypeHandler& o, Args) { o.ReadDuration(); return Value(); })
        .On("ReadTags", [](IFileTypeHandler& o, Args) { return Result(o.ReadTags()); })
        .On("WriteTags", [](IFileTypeHandler& o, Args) { o.WriteTags(); return Value(); })
        .On("ReadNativeTags", [](IFileTypeHandler& o, Args) { o.ReadNativeTags(); return Value(); })
        .On("GetTagData", [](IFileTypeHandler& o, Args a) { return Result(o.GetTagData(Arg(a[0]))); })
        .Register();
    // Asks about an item, whereas the file item class below is asked about an extension.
    TTableBuilder<IFileTypeHandlerClass>("IFileTypeHandlerClass")
        .On("SupportsItem", [](IFileTypeHandlerClass& o, Args a) { return Result(o.SupportsItem(Arg(a[0]))); })
        .Register();
    // A script can test an extension with this before it has any item to show.
    TTableBuilder<IFilePlaylistItemClass>("IFilePlaylistItemClass")
        .On("SupportsExtension", [](IFilePlaylistItemClass& o, Args a) { return Result(o.SupportsExtension(Arg(a[0]))); })
        .Register();
    // The entry to the rest of the program: playback controls, the cart wall and the desktop are
    // reached from here. Initialize and Finalize are refused with a reason, because a script that
    // runs inside the program must not start it or shut it down.
    TTableBuilder<IEngine>("IEngine")
        .On("GetPlaybackControlCount", [](IEngine& o, Args) { return Result(o.GetPlaybackControlCount()); })
        .On("GetPlaybackControl", [](IEngine& o, Args a) { return Obj(o.GetPlaybackControl(Arg(a[0])), "IPlaybackControl"); })
        .On("GetCartwallControl", [](IEngine& o, Args) { return Obj(o.GetCartwallControl(), "ICartWallControl"); })
        .On("GetActivePlayers", [](IEngine& o, Args) {
            // Scripts see a list object, so the players are gathered as references to the common
            // base, the element type that InterfaceList takes.
            std::vector<Ref<IInterface>> players;
            for (IPlayerControl* player : o.GetActivePlayers().GetPlayers()) {
                // Building a Ref from the plain pointer gives the list its own hold on each
                // player, so the script can go on using them after this call.
                players.emplace_back(player);
            }
            // The list shows the players that were active at the time of the call. One that starts
            // or stops afterwards does not appear or vanish; a script has to ask again. Each item
            // is handed out as IPlayerControl.
            return InterfaceList(std::move(players), "IPlayerControl");
        })
        .On("GetDesktopFilename", [](IEngine& o, Args) { return Result(o.GetDesktopFilename()); })
        .On("GetModified", [](IEngine& o, Args) { return Result(o.GetModified()); })
        .On("SetModified", [](IEngine& o, Args a) { o.SetModified(Arg(a[0])); return Value(); })
        .On("LoadDesktop", [](IEngine& o, Args a) { o.LoadDesktop(Arg(a[0])); return Value(); })
        .On("SaveDesktop", [](IEngine& o, Args) { o.SaveDesktop(); return Value(); })
        .On("SaveDesktopAs", [](IEngine& o, Args a) { o.SaveDesktopAs(Arg(a[0])); return Value(); })
        .On("NewDesktop", [](IEngine& o, Args) { o.NewDesktop(); return Value(); })
        .On("SaveAsXML", [](IEngine& o, Args a) { return Obj(o.SaveAsXML(Arg(a[0]), Arg(a[1])), "IXMLNode"); })
        .On("LoadFromXML", [](IEngine& o, Args a) { o.LoadFromXML(Arg(a[0])); return Value(); })
        .NotCallable("Initialize", kSystemStep)
        .NotCallable("Finalize", kSystemStep)
        .Register();
    // Numbers only and no objects, so a script can learn the layout without getting hold of a
    // control. GetPlayerCount takes an argument because players are counted for one playback
    // control; the count of cart players needs none.
    TTableBuilder<IEngineInfo>("IEngineInfo")
        .On("GetPlaybackControlCount", [](IEngineInfo& o, Args) { return Result(o.GetPlaybackControlCount()); })
        .On("GetPlayerCount", [](IEngineInfo& o, Args a) { return Result(o.GetPlayerCount(Arg(a[0]))); })
        .On("GetCartPlayerCount", [](IEngineInfo& o, Args) { return Result(o.GetCartPlayerCount()); })
        .Register();
    // GetPlayer returns a player object, but GetPlayerOfItem goes through Result and gives a plain
    // value instead. The automation functions answer nothing; their effect is seen through getters
    // such as GetAutomationPlaying and GetNextIndex. For XML the functions with the Ex suffix are
    // bound here, with one argument each.
    TTableBuilder<IPlaybackControl>("IPlaybackControl")
        .On("GetIndex", [](IPlaybackControl& o, Args) { return Result(o.GetIndex()); })
        .On("GetPlayerCount", [](IPlaybackControl& o, Args) { return Result(o.GetPlayerCount()); })
        .On("GetPlayer", [](IPlaybackControl& o, Args a) { return Obj(o.GetPlayer(Arg(a[0])), "IPlayerControl"); })
        .On("GetPlayerOfItem", [](IPlaybackControl& o, Args a) { return Result(o.GetPlayerOfItem(Arg(a[0]))); })
        .On("GetAutomation", [](IPlaybackControl& o, Args) { return Result(o.GetAutomation()); })
        .On("SetAutomation", [](IPlaybackControl& o, Args a) { o.SetAutomation(Arg(a[0])); return Value(); })
        .On("IsPlaying", [](IPlaybackControl& o, Args) { return Result(o.IsPlaying()); })
        .On("PlayerAutoLoad", [](IPlaybackControl& o, Args a) { return Result(o.PlayerAutoLoad(Arg(a[0]), Arg(a[1]))); })
        .On("AutomationPlay", [](IPlaybackControl& o, Args) { o.AutomationPlay(); return Value(); })
        .On("AutomationStop", [](IPlaybackControl& o, Args) { o.AutomationStop(); return Value(); })
        .On("AutomationNext", [](IPlaybackControl& o, Args) { o.AutomationNext(); return Value(); })
        .On("AssistNext", [](IPlaybackControl& o, Args) { o.AssistNext(); return Value(); })
        .On("AutomationJump", [](IPlaybackControl& o, Args a) { o.AutomationJump(Arg(a[0])); return Value(); })
        .On("AutomationJumpSoft", [](IPlaybackControl& o, Args a) { o.AutomationJumpSoft(Arg(a[0])); return Value(); })
        .On("AutomationBreak", [](IPlaybackControl& o, Args) { o.AutomationBreak(); return Value(); })
        .On("SwapPlayers", [](IPlaybackControl& o, Args a) { o.SwapPlayers(Arg(a[0]), Arg(a[1])); return Value(); })
        .On("PlayItemDetached", [](IPlaybackControl& o, Args a) { o.PlayItemDetached(Arg(a[0]), Arg(a[1])); return Value(); })
        .On("GetEventList", [](IPlaybackControl& o, Args) { return Obj(o.GetEventList(), "IEventList"); })
        .On("GetAutomationPlaying", [](IPlaybackControl& o, Args) { return Result(o.GetAutomationPlaying()); })
        .On("GetMaxHistoryCount", [](IPlaybackControl& o, Args) { return Result(o.GetMaxHistoryCount()); })
        .On("SetMaxHistoryCount", [](IPlaybackControl& o, Args a) { o.SetMaxHistoryCount(Arg(a[0])); return Value(); })
        .On("GetDefaultFadeDuration", [](IPlaybackControl& o, Args) { return Result(o.GetDefaultFadeDuration()); })
        .On("SetDefaultFadeDuration", [](IPlaybackControl& o, Args a) { o.SetDefaultFadeDuration(Arg(a[0])); return Value(); })
        .On("GetRemainingDuration", [](IPlaybackControl& o, Args) { return Result(o.GetRemainingDuration()); })
        .On("GetOptions", [](IPlaybackControl& o, Args) { return Result(o.GetOptions()); })
        .On("SetOptions", [](IPlaybackControl& o, Args a) { o.SetOptions(Arg(a[0])); return Value(); })
        .On("GetNextIndex", [](IPlaybackControl& o, Args) { return Result(o.GetNextIndex()); })
        .On("MoveToHistory", [](IPlaybackControl& o, Args a) { o.MoveToHistory(Arg(a[0])); return Value(); })
        .On("RecycleFromHistory", [](IPlaybackControl& o, Args a) { o.RecycleFromHistory(Arg(a[0])); return Value(); })
        .On("LoadFromXMLEx", [](IPlaybackControl& o, Args a) { o.LoadFromXMLEx(Arg(a[0])); return Value(); })
        .On("SaveAsXMLEx", [](IPlaybackControl& o, Args a) { return Obj(o.SaveAsXMLEx(Arg(a[0])), "IXMLNode"); })
        .Register();
    // Transport functions such as Start, Stop and Open give no answer, so a script checks GetState
    // or GetErrorMessage afterwards. Item and sources are objects that can only be read; a player
    // is given another item through Open. CanOpen is the one entry written out by hand, since it
    // has an output parameter.
    TTableBuilder<IPlayerControl>("IPlayerControl")
        .On("GetState", [](IPlayerControl& o, Args) { return Result(o.GetState()); })
        .On("GetItem", [](IPlayerControl& o, Args) { return Obj(o.GetItem(), "IPlaylistItem"); })
        .On("GetCaption", [](IPlayerControl& o, Args) { return Result(o.GetCaption()); })
        .On("SetCaption", [](IPlayerControl& o, Args a) { o.SetCaption(Arg(a[0])); return Value(); })
        .On("GetColor", [](IPlayerControl& o, Args) { return Result(o.GetColor()); })
        .On("SetColor", [](IPlayerControl& o, Args a) { o.SetColor(Arg(a[0])); return Value(); })
        .On("GetPFL", [](IPlayerControl& o, Args) { return Result(o.GetPFL()); })
        .On("SetPFL", [](IPlayerControl& o, Args a) { o.SetPFL(Arg(a[0])); return Value(); })
        .On("GetPosition", [](IPlayerControl& o, Args) { return Result(o.GetPosition()); })
        .On("GetIsNext", [](IPlayerControl& o, Args) { return Result(o.GetIsNext()); })
        .On("SetIsNext", [](IPlayerControl& o, Args a) { o.SetIsNext(Arg(a[0])); return Value(); })
        .On("GetAutoFadeOut", [](IPlayerControl& o, Args) { return Result(o.GetAutoFadeOut()); })
        .On("SetAutoFadeOut", [](IPlayerControl& o, Args a) { o.SetAutoFadeOut(Arg(a[0])); return Value(); })
        .On("GetHookMode", [](IPlayerControl& o, Args) { return Result(o.GetHookMode()); })
        .On("GetIndex", [](IPlayerControl& o, Args) { return Result(o.GetIndex()); })
        .On("GetPlaybackControlIndex", [](IPlayerControl& o, Args) { return Result(o.GetPlaybackControlIndex()); })
        .On("GetCommandID", [](IPlayerControl& o, Args) { return Result(o.GetCommandID()); })
        .On("GetSource", [](IPlayerControl& o, Args) { return Obj(o.GetSource(), "IAudioSource"); })
        .On("GetPFLSource", [](IPlayerControl& o, Args) { return Obj(o.GetPFLSource(), "IAudioSource"); })
        .On("GetEOFWarning", [](IPlayerControl& o, Args) { return Result(o.GetEOFWarning()); })
        .On("SetEOFWarning", [](IPlayerControl& o, Args a) { o.SetEOFWarning(Arg(a[0])); return Value(); })
        .On("GetEndMonDuration", [](IPlayerControl& o, Args) { return Result(o.GetEndMonDuration()); })
        .On("SetEndMonDuration", [](IPlayerControl& o, Args a) { o.SetEndMonDuration(Arg(a[0])); return Value(); })
        .On("GetDefaultFadeDuration", [](IPlayerControl& o, Args) { return Result(o.GetDefaultFadeDuration()); })
        .On("SetDefaultFadeDuration", [](IPlayerControl& o, Args a) { o.SetDefaultFadeDuration(Arg(a[0])); return Value(); })
        .On("GetPlaybackStartTime", [](IPlayerControl& o, Args) { return Result(o.GetPlaybackStartTime()); })
        .On("GetPlaybackStartPos", [](IPlayerControl& o, Args) { return Result(o.GetPlaybackStartPos()); })
        .On("GetVolume", [](IPlayerControl& o, Args) { return Result(o.GetVolume()); })
        .On("SetVolume", [](IPlayerControl& o, Args a) { o.SetVolume(Arg(a[0])); return Value(); })
        .On("GetOptions", [](IPlayerControl& o, Args) { return Result(o.GetOptions()); })
        .On("SetOptions", [](IPlayerControl& o, Args a) { o.SetOptions(Arg(a[0])); return Value(); })
        .On("IsAfterStartNext", [](IPlayerControl& o, Args) { return Result(o.IsAfterStartNext()); })
        .On("Open", [](IPlayerControl& o, Args a) { o.Open(Arg(a[0])); return Value(); })
        .On("Close", [](IPlayerControl& o, Args) { o.Close(); return Value(); })
        .On("ReleaseItem", [](IPlayerControl& o, Args) { o.ReleaseItem(); return Value(); })
        .On("Start", [](IPlayerControl& o, Args) { o.Start(); return Value(); })
        .On("Stop", [](IPlayerControl& o, Args) { o.Stop(); return Value(); })
        .On("Pause", [](IPlayerControl& o, Args) { o.Pause(); return Value(); })
        .On("Reset", [](IPlayerControl& o, Args) { o.Reset(); return Value(); })
        .On("FadeOut", [](IPlayerControl& o, Args) { o.FadeOut(); return Value(); })
        .On("CanOpen", [](IPlayerControl& o, Args a) {
            // Takes the script's current value as the starting point, so a member that leaves the
            // flag alone returns to the script what it passed in. The local variable is needed
            // because the member writes through a reference, and an Arg cannot supply one.
            bool accept = ArgBool(a[1]);
            o.CanOpen(Arg(a[0]), accept);
            // Copying the flag back into the argument makes it a var parameter for the script.
            // This happens after the call, so the script's variable keeps its old value if CanOpen
            // throws.
            a[1] = BoolValue(accept);
            // The decision travels in the second argument only; the function itself has no result.
            return Value();
        })
        .On("GetErrorMessage", [](IPlayerControl& o, Args) { return Result(o.GetErrorMessage()); })
        .On("ExecutePlayerCommand", [](IPlayerControl& o, Args a) { o.ExecutePlayerCommand(Arg(a[0])); return Value(); })
        .Register();
    // What a cart player adds to IPlayerControl. The trigger getters take an argument that chooses
    // the trigger, and their setters take the same argument followed by the new value. The stack
    // is an ordinary IPlaylist, and its current place is read and set separately.
    TTableBuilder<ICartPlayerControl>("ICartPlayerControl")
        .On("GetPFLMode", [](ICartPlayerControl& o, Args) { return Result(o.GetPFLMode()); })
        .On("SetPFLMode", [](ICartPlayerControl& o, Args a) { o.SetPFLMode(Arg(a[0])); return Value(); })
        .On("GetStartTrigger", [](ICartPlayerControl& o, Args a) { return Result(o.GetStartTrigger(Arg(a[0]))); })
        .On("GetStopTrigger", [](ICartPlayerControl& o, Args a) { return Result(o.GetStopTrigger(Arg(a[0]))); })
        .On("GetFadeTrigger", [](ICartPlayerControl& o, Args a) { return Result(o.GetFadeTrigger(Arg(a[0]))); })
        .On("SetStartTrigger", [](ICartPlayerControl& o, Args a) { o.SetStartTrigger(Arg(a[0]), Arg(a[1])); return Value(); })
        .On("SetStopTrigger", [](ICartPlayerControl& o, Args a) { o.SetStopTrigger(Arg(a[0]), Arg(a[1])); return Value(); })
        .On("SetFadeTrigger", [](ICartPlayerControl& o, Args a) { o.SetFadeTrigger(Arg(a[0]), Arg(a[1])); return Value(); })
        .On("GetStack", [](ICartPlayerControl& o, Args) { return Obj(o.GetStack(), "IPlaylist"); })
        .On("GetStackIndex", [](ICartPlayerControl& o, Args) { return Result(o.GetStackIndex()); })
        .On("SetStackIndex", [](ICartPlayerControl& o, Args a) { o.SetStackIndex(Arg(a[0])); return Value(); })
        .Register();
    // The size is given per direction and in total. GetPlayerControl takes a single argument, not
    // a column and a row, and hands the player out as IPlayerControl; the triggers and the stack
    // are bound under ICartPlayerControl.
    TTableBuilder<ICartWallControl>("ICartWallControl")
        .On("GetPlayerCountX", [](ICartWallControl& o, Args) { return Result(o.GetPlayerCountX()); })
        .On("GetPlayerCountY", [](ICartWallControl& o, Args) { return Result(o.GetPlayerCountY()); })
        .On("GetPlayerCount", [](ICartWallControl& o, Args) { return Result(o.GetPlayerCount()); })
        .On("GetPlayerControl", [](ICartWallControl& o, Args a) { return Obj(o.GetPlayerControl(Arg(a[0])), "IPlayerControl"); })
        .On("GetPFLMode", [](ICartWallControl& o, Args) { return Result(o.GetPFLMode()); })
        .On("SetPFLMode", [](ICartWallControl& o, Args a) { o.SetPFLMode(Arg(a[0])); return Value(); })
        .On("GetOptions", [](ICartWallControl& o, Args) { return Result(o.GetOptions()); })
        .On("SetOptions", [](ICartWallControl& o, Args a) { o.SetOptions(Arg(a[0])); return Value(); })
        .On("CloseAll", [](ICartWallControl& o, Args) { o.CloseAll(); return Value(); })
        .Register();
    // FadeOut takes no argument at this level, and the default fade duration has its own getter
    // and setter. In IAudioSource below, the function of the same name expects an argument, so
    // calls cannot simply be moved from one to the other.
    TTableBuilder<ISourceControl>("ISourceControl")
        .On("GetItem", [](ISourceControl& o, Args) { return Obj(o.GetItem(), "IPlaylistItem"); })
        .On("GetSource", [](ISourceControl& o, Args) { return Obj(o.GetSource(), "IAudioSource"); })
        .On("GetDefaultFadeDuration", [](ISourceControl& o, Args) { return Result(o.GetDefaultFadeDuration()); })
        .On("SetDefaultFadeDuration", [](ISourceControl& o, Args a) { o.SetDefaultFadeDuration(Arg(a[0])); return Value(); })
        .On("IsCueable", [](ISourceControl& o, Args) { return Result(o.IsCueable()); })
        .On("IsPlaying", [](ISourceControl& o, Args) { return Result(o.IsPlaying()); })
        .On("GetDuration", [](ISourceControl& o, Args) { return Result(o.GetDuration()); })
        .On("GetPosition", [](ISourceControl& o, Args) { return Result(o.GetPosition()); })
        .On("SetPosition", [](ISourceControl& o, Args a) { o.SetPosition(Arg(a[0])); return Value(); })
        .On("Play", [](ISourceControl& o, Args) { o.Play(); return Value(); })
        .On("Pause", [](ISourceControl& o, Args) { o.Pause(); return Value(); })
        .On("Stop", [](ISourceControl& o, Args) { o.Stop(); return Value(); })
        .On("FadeOut", [](ISourceControl& o, Args) { o.FadeOut(); return Value(); })
        .On("EndMon", [](ISourceControl& o, Args a) { o.EndMon(Arg(a[0])); return Value(); })
        .Register();
    // The basic source has no position or duration; those are bound under ICueableAudioSource, as
    // not every source can be moved to a place. CanChangeDevice takes the same argument as
    // ChangeDevice, so a script can ask before it switches.
    TTableBuilder<IAudioSource>("IAudioSource")
        .On("GetItem", [](IAudioSource& o, Args) { return Obj(o.GetItem(), "IPlaylistItem"); })
        .On("GetOptions", [](IAudioSource& o, Args) { return Result(o.GetOptions()); })
        .On("SetOptions", [](IAudioSource& o, Args a) { o.SetOptions(Arg(a[0])); return Value(); })
        .On("GetVolume", [](IAudioSource& o, Args) { return Result(o.GetVolume()); })
        .On("SetVolume", [](IAudioSource& o, Args a) { o.SetVolume(Arg(a[0])); return Value(); })
        .On("GetIsPlaying", [](IAudioSource& o, Args) { return Result(o.GetIsPlaying()); })
        .On("Start", [](IAudioSource& o, Args) { o.Start(); return Value(); })
        .On("Pause", [](IAudioSource& o, Args) { o.Pause(); return Value(); })
        .On("Stop", [](IAudioSource& o, Args) { o.Stop(); return Value(); })
        .On("FadeOut", [](IAudioSource& o, Args a) { o.FadeOut(Arg(a[0])); return Value(); })
        .On("CanChangeDevice", [](IAudioSource& o, Args a) { return Result(o.CanChangeDevice(Arg(a[0]))); })
        .On("ChangeDevice", [](IAudioSource& o, Args a) { o.ChangeDevice(Arg(a[0])); return Value(); })
        .Register();
    // Cue data can be set here but not read back; a script that needs it reads it from the
    // playlist item. Duration and position travel as values of the same kind that the item's
    // members use where they are time values.
    TTableBuilder<ICueableAudioSource>("ICueableAudioSource")
        .On("GetDuration", [](ICueableAudioSource& o, Args) { return Result(o.GetDuration()); })
        .On("GetPosition", [](ICueableAudioSource& o, Args) { return Result(o.GetPosition()); })
        .On("SetPosition", [](ICueableAudioSource& o, Args a) { o.SetPosition(Arg(a[0])); return Value(); })
        .On("SetCueData", [](ICueableAudioSource& o, Args a) { o.SetCueData(Arg(a[0])); return Value(); })
        .Register();
    // Pitch and tempo are separate values, each with its own pair, under the same names as in
    // IPlaylistItem. Here they act on a source, there on the item.
    TTableBuilder<IPitchableAudioSource>("IPitchableAudioSource")
        .On("GetPitch", [](IPitchableAudioSource& o, Args) { return Result(o.GetPitch()); })
        .On("SetPitch", [](IPitchableAudioSource& o, Args a) { o.SetPitch(Arg(a[0])); return Value(); })
        .On("GetTempo", [](IPitchableAudioSource& o, Args) { return Result(o.GetTempo()); })
        .On("SetTempo", [](IPitchableAudioSource& o, Args a) { o.SetTempo(Arg(a[0])); return Value(); })
        .Register();
    // An ability of its own, so the entries are not repeated in the tables of the sources.
    TTableBuilder<IAmplifyable>("IAmplifyable")
        .On("GetAmplification", [](IAmplifyable& o, Args) { return Result(o.GetAmplification()); })
        .On("SetAmplification", [](IAmplifyable& o, Args a) { o.SetAmplification(Arg(a[0])); return Value(); })
        .Register();
    // Write only: the envelope that can be read and edited is the one from the item's
    // GetVolumeEnvelope.
    TTableBuilder<IVolumeEnvelope>("IVolumeEnvelope")
        .On("SetVolumeEnvelope", [](IVolumeEnvelope& o, Args a) { o.SetVolumeEnvelope(Arg(a[0])); return Value(); })
        .Register();
    // Read only, as the title comes from the source and not from the script.
    TTableBuilder<IDynamicTitle>("IDynamicTitle")
        .On("GetDynamicTitle", [](IDynamicTitle& o, Args) { return Result(o.GetDynamicTitle()); })
        .Register();
    // Switching the mode on needs an argument, switching it off does not.
    TTableBuilder<ICueMode>("ICueMode")
        .On("CueModeOn", [](ICueMode& o, Args a) { o.CueModeOn(Arg(a[0])); return Value(); })
        .On("CueModeOff", [](ICueMode& o, Args) { o.CueModeOff(); return Value(); })
        .Register();
    // The build functions have the same form for each kind of item: two arguments in, an
    // IAudioSource out. The kinds remain separate entries because each calls a different member,
    // which converts the first argument to its own parameter type.
    TTableBuilder<IAudioDevice>("IAudioDevice")
        .On("GetID", [](IAudioDevice& o, Args) { return Result(o.GetID()); })
        .On("GetDisplayName", [](IAudioDevice& o, Args) { return Result(o.GetDisplayName()); })
        .On("BuildFileSource", [](IAudioDevice& o, Args a) { return Obj(o.BuildFileSource(Arg(a[0]), Arg(a[1])), "IAudioSource"); })
        .On("BuildNetworkFileSource", [](IAudioDevice& o, Args a) { return Obj(o.BuildNetworkFileSource(Arg(a[0]), Arg(a[1])), "IAudioSource"); })
        .On("BuildURLSource", [](IAudioDevice& o, Args a) { return Obj(o.BuildURLSource(Arg(a[0]), Arg(a[1])), "IAudioSource"); })
        .On("BuildStreamSource", [](IAudioDevice& o, Args a) { return Obj(o.BuildStreamSource(Arg(a[0]), Arg(a[1])), "IAudioSource"); })
        .Register();
    // Devices are handed out as IAudioDevice, both from here and from the configuration below.
    TTableBuilder<IAudioDeviceList>("IAudioDeviceList")
        .On("GetItem", [](IAudioDeviceList& o, Args a) { return Obj(o.GetItem(Arg(a[0])), "IAudioDevice"); })
        .Register();
    // GetDevice and BuildDevice take the same five arguments, and SetDevice takes five followed by
    // the new setting. With this many arguments the numbering deserves care: each Arg adapts to
    // its parameter, so two exchanged numbers compile and simply address another device.
    // BuildRegionDevices takes four and returns a list. SetDevice and SaveConfig are separate
    // calls.
    TTableBuilder<IAudioDeviceConfig>("IAudioDeviceConfig")
        .On("GetDevice", [](IAudioDeviceConfig& o, Args a) { return Obj(o.GetDevice(Arg(a[0]), Arg(a[1]), Arg(a[2]), Arg(a[3]), Arg(a[4])), "IAudioDevice"); })
        .On("SetDevice", [](IAudioDeviceConfig& o, Args a) { o.SetDevice(Arg(a[0]), Arg(a[1]), Arg(a[2]), Arg(a[3]), Arg(a[4]), Arg(a[5])); return Value(); })
        .On("BuildDevice", [](IAudioDeviceConfig& o, Args a) { return Obj(o.BuildDevice(Arg(a[0]), Arg(a[1]), Arg(a[2]), Arg(a[3]), Arg(a[4])), "IAudioDevice"); })
        .On("BuildRegionDevices", [](IAudioDeviceConfig& o, Args a) { return Obj(o.BuildRegionDevices(Arg(a[0]), Arg(a[1]), Arg(a[2]), Arg(a[3])), "IAudioDeviceList"); })
        .On("LoadConfig", [](IAudioDeviceConfig& o, Args) { o.LoadConfig(); return Value(); })
        .On("SaveConfig", [](IAudioDeviceConfig& o, Args) { o.SaveConfig(); return Value(); })
        .Register();
    // Preparing is the only step bound for scripts, and it returns nothing to them.
    TTableBuilder<IMixdownEngine>("IMixdownEngine")
        .On("PrepareMixdown", [](IMixdownEngine& o, Args a) { o.PrepareMixdown(Arg(a[0]), Arg(a[1])); return Value(); })
        .Register();
    // The selective form takes a second argument in addition to the first. Neither gives an
    // answer, so results have to be read from what was passed in.
    TTableBuilder<IAutoCueEngine>("IAutoCueEngine")
        .On("PerformAutoCue", [](IAutoCueEngine& o, Args a) { o.PerformAutoCue(Arg(a[0])); return Value(); })
        .On("PerformAutoCueSelective", [](IAutoCueEngine& o, Args a) { o.PerformAutoCueSelective(Arg(a[0]), Arg(a[1])); return Value(); })
        .Register();
    // Loading the configuration and finalizing concern the whole list and are refused to scripts.
    // Connecting and disconnecting remain open to them, and so does looking a database up by its
    // unique ID.
    TTableBuilder<IDatabaseList>("IDatabaseList")
        .On("GetItem", [](IDatabaseList& o, Args a) { return Obj(o.GetItem(Arg(a[0])), "IDatabase"); })
        .NotCallable("LoadConfig", kSystemStep)
        .NotCallable("Finalize", kSystemStep)
        .On("ConnectAll", [](IDatabaseList& o, Args) { o.ConnectAll(); return Value(); })
        .On("DisconnectAll", [](IDatabaseList& o, Args) { o.DisconnectAll(); return Value(); })
        .On("FindByUniqueID", [](IDatabaseList& o, Args a) { return Obj(o.FindByUniqueID(Arg(a[0])), "IDatabase"); })
        .Register();
    // Unlike in the list above, LoadConfig is callable here, as it concerns a single database and
    // takes an argument. ConnectAsync has no answer, so a script follows its progress through
    // GetState and GetErrorMessage. ExecuteSQL returns nothing, which makes it unfit for reading
    // rows; SearchItems is the entry for searching, and it returns a handler.
    TTableBuilder<IDatabase>("IDatabase")
        .On("LoadConfig", [](IDatabase& o, Args a) { o.LoadConfig(Arg(a[0])); return Value(); })
        .On("SaveConfig", [](IDatabase& o, Args a) { o.SaveConfig(Arg(a[0])); return Value(); })
        .On("Connect", [](IDatabase& o, Args) { o.Connect(); return Value(); })
        .On("ConnectAsync", [](IDatabase& o, Args) { o.ConnectAsync(); return Value(); })
        .On("Disconnect", [](IDatabase& o, Args) { o.Disconnect(); return Value(); })
        .On("GetState", [](IDatabase& o, Args) { return Result(o.GetState()); })
        .On("GetErrorMessage", [](IDatabase& o, Args) { return Result(o.GetErrorMessage()); })
        .On("GetID", [](IDatabase& o, Args) { return Result(o.GetID()); })
        .On("GetUniqueID", [](IDatabase& o, Args) { return Result(o.GetUniqueID()); })
        .On("GetCaption", [](IDatabase& o, Args) { return Result(o.GetCaption()); })
        .On("SearchItems", [](IDatabase& o, Args a) { return Obj(o.SearchItems(Arg(a[0]), Arg(a[1])), "IDatabaseSearchHandler"); })
        .On("CreatePlaylistItem", [](IDatabase& o, Args a) { return Obj(o.CreatePlaylistItem(Arg(a[0])), "IPlaylistItem"); })
        .On("SavePlaylistItem", [](IDatabase& o, Args a) { o.SavePlaylistItem(Arg(a[0])); return Value(); })
        .On("GetPlaylist", [](IDatabase& o, Args a) { return Obj(o.GetPlaylist(Arg(a[0])), "IPlaylist"); })
        .On("GetCurrentPlaylist", [](IDatabase& o, Args) { return Obj(o.GetCurrentPlaylist(), "IPlaylist"); })
        .On("GetNextPlaylist", [](IDatabase& o, Args) { return Obj(o.GetNextPlaylist(), "IPlaylist"); })
        .On("GetPlaylistByID", [](IDatabase& o, Args a) { return Obj(o.GetPlaylistByID(Arg(a[0])), "IPlaylist"); })
        .On("ExecuteSQL", [](IDatabase& o, Args a) { o.ExecuteSQL(Arg(a[0])); return Value(); })
        .On("GetCapabilities", [](IDatabase& o, Args) { return Result(o.GetCapabilities()); })
        .On("FillDatabaseTree", [](IDatabase& o, Args a) { o.FillDatabaseTree(Arg(a[0]), Arg(a[1]), Arg(a[2])); return Value(); })
        .On("GetCustomCaption", [](IDatabase& o, Args) { return Result(o.GetCustomCaption()); })
        .On("ReverseLookup", [](IDatabase& o, Args a) { return Obj(o.ReverseLookup(Arg(a[0])), "IPlaylistItem"); })
        .On("SetCustomCaption", [](IDatabase& o, Args a) { o.SetCustomCaption(Arg(a[0])); return Value(); })
        .Register();
    // AddNode takes seven arguments in the member's own order, and the getters then read a node's
    // parts one at a time, each by the same kind of argument. There are no setters, so a node's
    // values are given when it is added.
    TTableBuilder<IDatabaseTree>("IDatabaseTree")
        .On("AddNode", [](IDatabaseTree& o, Args a) { o.AddNode(Arg(a[0]), Arg(a[1]), Arg(a[2]), Arg(a[3]), Arg(a[4]), Arg(a[5]), Arg(a[6])); return Value(); })
        .On("GetNodeParent", [](IDatabaseTree& o, Args a) { return Result(o.GetNodeParent(Arg(a[0]))); })
        .On("GetNodeCaption", [](IDatabaseTree& o, Args a) { return Result(o.GetNodeCaption(Arg(a[0]))); })
        .On("GetNodeDuration", [](IDatabaseTree& o, Args a) { return Result(o.GetNodeDuration(Arg(a[0]))); })
        .On("GetNodeType", [](IDatabaseTree& o, Args a) { return Result(o.GetNodeType(Arg(a[0]))); })
        .On("GetNodeExpectChildren", [](IDatabaseTree& o, Args a) { return Result(o.GetNodeExpectChildren(Arg(a[0]))); })
        .On("GetDataOfNode", [](IDatabaseTree& o, Args a) { return Result(o.GetDataOfNode(Arg(a[0]))); })
        .Register();
    // Shows only whether the search is still active. The handler carries no results to the script.
    TTableBuilder<IDatabaseSearchHandler>("IDatabaseSearchHandler")
        .On("IsActive", [](IDatabaseSearchHandler& o, Args) { return Result(o.IsActive()); })
        .Register();
    // BeginPFL and EndPFL are separate calls and GetPFLCount can be read, so a script that calls
    // the first should make sure that it also reaches the second, even after an error. Loading the
    // configuration and finalizing are left to the program.
    TTableBuilder<IRemoteController>("IRemoteController")
        .On("GetItem", [](IRemoteController& o, Args a) { return Obj(o.GetItem(Arg(a[0])), "IRemote"); })
        .On("BeginPFL", [](IRemoteController& o, Args) { o.BeginPFL(); return Value(); })
        .On("EndPFL", [](IRemoteController& o, Args) { o.EndPFL(); return Value(); })
        .On("GetPFLCount", [](IRemoteController& o, Args) { return Result(o.GetPFLCount()); })
        .On("ExecuteCommand", [](IRemoteController& o, Args a) { o.ExecuteCommand(Arg(a[0])); return Value(); })
        .On("GetEnabled", [](IRemoteController& o, Args) { return Result(o.GetEnabled()); })
        .On("SetEnabled", [](IRemoteController& o, Args a) { o.SetEnabled(Arg(a[0])); return Value(); })
        .NotCallable("LoadConfig", kSystemStep)
        .NotCallable("Finalize", kSystemStep)
        .Register();
    // A single remote can load and save its settings from a script, although the controller's own
    // LoadConfig is refused. Each of the two takes one argument.
    TTableBuilder<IRemote>("IRemote")
        .On("LoadConfig", [](IRemote& o, Args a) { o.LoadConfig(Arg(a[0])); return Value(); })
        .On("SaveConfig", [](IRemote& o, Args a) { o.SaveConfig(Arg(a[0])); return Value(); })
        .On("GetID", [](IRemote& o, Args) { return Result(o.GetID()); })
        .On("GetCaption", [](IRemote& o, Args) { return Result(o.GetCaption()); })
        .On("Start", [](IRemote& o, Args) { o.Start(); return Value(); })
        .On("Stop", [](IRemote& o, Args) { o.Stop(); return Value(); })
        .Register();
    // Names of ports come as an IStrings object, the port itself as an IComPort.
    TTableBuilder<ISerialPortManager>("ISerialPortManager")
        .On("GetPortList", [](ISerialPortManager& o, Args) { return Obj(o.GetPortList(), "IStrings"); })
        .On("GetPort", [](ISerialPortManager& o, Args a) { return Obj(o.GetPort(Arg(a[0])), "IComPort"); })
        .Register();
    // The four line settings are passed together in one call and have no getters. Sending and
    // receiving work on text, and ReceiveStr takes no argument, so a script cannot say how much it
    // wants to read.
    TTableBuilder<IComPort>("IComPort")
        .On("SetParameters", [](IComPort& o, Args a) { o.SetParameters(Arg(a[0]), Arg(a[1]), Arg(a[2]), Arg(a[3])); return Value(); })
        .On("SetRxBuffer", [](IComPort& o, Args a) { o.SetRxBuffer(Arg(a[0])); return Value(); })
        .On("SetTxBuffer", [](IComPort& o, Args a) { o.SetTxBuffer(Arg(a[0])); return Value(); })
        .On("Open", [](IComPort& o, Args) { o.Open(); return Value(); })
        .On("Close", [](IComPort& o, Args) { o.Close(); return Value(); })
        .On("SendStr", [](IComPort& o, Args a) { o.SendStr(Arg(a[0])); return Value(); })
        .On("ReceiveStr", [](IComPort& o, Args) { return Result(o.ReceiveStr()); })
        .On("GetPort", [](IComPort& o, Args) { return Result(o.GetPort()); })
        .On("SetDTR", [](IComPort& o, Args a) { o.SetDTR(Arg(a[0])); return Value(); })
        .Register();
    // Muting and volume are addressed by two leading arguments, the same in each of these entries.
    // GetVolume is written out by hand, because it delivers two numbers through references.
    TTableBuilder<IMixer>("IMixer")
        .On("GetProductName", [](IMixer& o, Args) { return Result(o.GetProductName()); })
        .On("GetDestinationCount", [](IMixer& o, Args) { return Result(o.GetDestinationCount()); })
        .On("Mute", [](IMixer& o, Args a) { o.Mute(Arg(a[0]), Arg(a[1])); return Value(); })
        .On("Unmute", [](IMixer& o, Args a) { o.Unmute(Arg(a[0]), Arg(a[1])); return Value(); })
        .On("IsMuted", [](IMixer& o, Args a) { return Result(o.IsMuted(Arg(a[0]), Arg(a[1]))); })
        .On("GetVolume", [](IMixer& o, Args a) {
            // Both start at zero, so the script gets defined numbers even if the member sets
            // neither. They have to be real int variables, since the member takes them by
            // reference.
            int left = 0;
            int right = 0;
            o.GetVolume(Arg(a[0]), Arg(a[1]), left, right);
            // Arguments 2 and 3 are var parameters for the script: if the member sets left to 40
            // and right to 60, the script's third variable becomes 40 and its fourth 60. What the
            // script passed in is not read. If the call throws, both variables keep their old
            // contents.
            a[2] = IntValue(left);
            a[3] = IntValue(right);
            // Both numbers have gone back through the arguments, so the function itself answers
            // with an empty value.
            return Value();
        })
        .On("SetVolume", [](IMixer& o, Args a) { o.SetVolume(Arg(a[0]), Arg(a[1]), Arg(a[2]), Arg(a[3])); return Value(); })
        .Register();

}

} // namespace ondavera::scripting
