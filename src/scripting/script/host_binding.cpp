/*
 * Keeps the registry that maps script interface names and GUIDs to method tables, and routes a
 * script's interface call to the C++ function bound there. Tables are added under a mutex until a
 * freeze, which the lookups trigger themselves; it adds bare tables for unbound interfaces and
 * lays out inherited methods by slot. Lookups then read without the lock, because a frozen
 * registry refuses further tables. A THostObject pairs an object with one table for calls and
 * casts, while the Arg and Value helpers convert arguments and results.
 */
#include "scripting/script/host_binding.h"

#include "core/object/exceptions.h"
#include "core/object/interface_id.h"
#include "scripting/script/declarations.h"

#include <map>
#include <mutex>
#include <stdexcept>

namespace ondavera::scripting {

void RegisterCoreHostTables(); // core_bindings.cpp

namespace {

// Changes ASCII letters only, whatever the locale, so GUID texts that differ just in case give the
// same byGUID key.
std::string Upper(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return result;
}

struct TRegistry {
    std::mutex mutex;
    bool frozen = false;
    std::map<std::string, std::unique_ptr<THostInterfaceTable>> byName; // by NameKey
    std::map<std::string, const THostInterfaceTable*> byGUID;
    std::vector<const THostInterfaceTable*> ordered;
};

TRegistry& Registry() {
    static TRegistry registry;
    return registry;
}

std::once_flag coreTablesOnce;

// If the registration throws, call_once leaves the flag unset and the next caller tries again.
void EnsureCoreTables() {
    std::call_once(coreTablesOnce, [] { RegisterCoreHostTables(); });
}

// The caller holds the registry's mutex. A second table under the same name key replaces the
// first.
void AddTable(TRegistry& registry, THostInterfaceTable table) {
    if (registry.frozen) {
        throw EOndavera("The script interface " + table.name +
                        " is registered after the first script was created");
    }
    auto owned = std::make_unique<THostInterfaceTable>(std::move(table));
    // std::move is only a cast here: the pointer leaves owned in the assignment itself, after the
    // key has been read from it.
    registry.byName[pascal::NameKey(owned->name)] = std::move(owned);
}

// Takes over the parent's finished slots before adding its own, so an inherited method has the
// same slot in both tables: after three parent methods, two own ones get slots 3 and 4. The
// recursion builds parents first whatever order the map yields, and a non-empty list marks a table
// as done. Entries point into the methods vectors, which must not grow afterwards.
void BuildFlat(TRegistry& registry, THostInterfaceTable& table) {
    if (!table.flat.empty()) {
        return;
    }
    if (!table.parent.empty() && pascal::NameKey(table.parent) != "iunknown") {
        auto parent = registry.byName.find(pascal::NameKey(table.parent));
        if (parent != registry.byName.end()) {
            BuildFlat(registry, *parent->second);
            table.flat = parent->second->flat;
        }
    }
    for (const THostMethod& method : table.methods) {
        table.flat.push_back(&method);
    }
}

void Freeze(TRegistry& registry) {
    if (registry.frozen) {
        return;
    }
    // Gives each declared interface a table, so that the loop filling the ordered list finds one
    // for every declared name.
    for (const HostInterface& declared : ScriptDeclarations().interfaces) {
        if (!registry.byName.count(pascal::NameKey(declared.name))) {
            THostInterfaceTable bare = MakeDeclaredTable(declared.name);
            AddTable(registry, std::move(bare));
        }
    }
    // Owners are set only now that the tables have their final address; set earlier, they would
    // point at the table object that was moved from.
    for (auto& [key, table] : registry.byName) {
        for (THostMethod& method : table->methods) {
            method.owner = table.get();
        }
    }
    for (auto& [key, table] : registry.byName) {
        BuildFlat(registry, *table);
        registry.byGUID[table->guid] = table.get();
    }
    for (const HostInterface& declared : ScriptDeclarations().interfaces) {
        registry.ordered.push_back(registry.byName[pascal::NameKey(declared.name)].get());
    }
    // Set last, because AddTable above throws once the flag is set.
    registry.frozen = true;
}

} // namespace

// The result can test an object by its GUID but has neither invokers nor a C++ cast. Until a
// builder binds its methods, calling one raises.
THostInterfaceTable MakeDeclaredTable(std::string_view name) {
    const HostInterface* declared = ScriptDeclarations().FindInterface(name);
    if (!declared) {
        throw std::logic_error("no script interface " + std::string(name));
    }
    THostInterfaceTable table;
    table.name = declared->name;
    table.parent = declared->parent;
    table.guid = Upper(declared->guid);
    const TGUID iid = MakeGUID(table.guid);
    table.test = [iid](IInterface* object) { return SupportsInterface(object, iid); };
    for (const std::string& text : declared->methods) {
        table.methods.push_back({RoutineName(MethodDeclaration(text)), text, {}, {}});
    }
    return table;
}

void RegisterHostTable(THostInterfaceTable table) {
    TRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    AddTable(registry, std::move(table));
}

void FreezeHostTables() {
    // Must run before the lock is taken: RegisterHostTable takes the same mutex, which is not
    // recursive.
    EnsureCoreTables();
    TRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    Freeze(registry);
}

const THostInterfaceTable* FindHostTable(std::string_view name) {
    FreezeHostTables();
    TRegistry& registry = Registry();
    auto found = registry.byName.find(pascal::NameKey(name));
    return found == registry.byName.end() ? nullptr : found->second.get();
}

const THostInterfaceTable* FindHostTableByGUID(std::string_view guid) {
    FreezeHostTables();
    TRegistry& registry = Registry();
    auto found = registry.byGUID.find(Upper(guid));
    return found == registry.byGUID.end() ? nullptr : found->second;
}

std::vector<const THostInterfaceTable*> HostTables() {
    FreezeHostTables();
    return Registry().ordered;
}

// ---- host objects

Value THostObject::Invoke(const pascal::Method& method, std::span<Value> args) {
    const THostMethod* found = nullptr;
    // A negative slot becomes a huge unsigned number, fails the range check and falls through to
    // the search by name.
    const auto slot = static_cast<std::size_t>(method.slot);
    if (slot < table_->flat.size() && table_->flat[slot]->name == method.name) {
        found = table_->flat[slot];
    } else {
        // The slot did not lead to a method of that name, so the first match by name key is used;
        // parents' methods come first in this list.
        for (const THostMethod* candidate : table_->flat) {
            if (pascal::NameKey(candidate->name) == pascal::NameKey(method.name)) {
                found = candidate;
                break;
            }
        }
    }
    if (!found || !found->invoke) {
        std::string text = "'" + method.name + "' of " + table_->name + " is not available to scripts";
        if (found && !found->notCallable.empty()) {
            text += ": " + found->notCallable;
        }
        throw EOndavera(text);
    }
    // typed_ points to the C++ type of table_ itself. An inherited method's invoker would cast it
    // to the parent's type, which may lie at another address, so it gets null and does its own
    // dynamic_cast.
    return found->invoke(*object_, found->owner == table_ ? typed_ : nullptr, args);
}

std::shared_ptr<pascal::HostObject> THostObject::Query(const std::string& guid) {
    const THostInterfaceTable* table = FindHostTableByGUID(guid);
    if (!table || !table->test || !table->test(object_.get())) {
        return nullptr;
    }
    // The new wrapper shares the same object, so both report the same Identity.
    return std::make_shared<THostObject>(object_, table);
}

// ---- values

std::string ArgString(const Value& value) {
    if (value.kind() == Value::Char) {
        return std::string(1, static_cast<char>(value.i()));
    }
    return std::string(value.str());
}

std::int64_t ArgInt(const Value& value) {
    // A real loses its fraction toward zero: 2.9 gives 2 and -2.9 gives -2.
    return value.kind() == Value::Real ? static_cast<std::int64_t>(value.r()) : value.i();
}

bool ArgBool(const Value& value) { return value.i() != 0; }

double ArgReal(const Value& value) {
    return value.kind() == Value::Real ? value.r() : static_cast<double>(value.i());
}

std::uint32_t ArgSet(const Value& value) {
    if (value.kind() != Value::Set) {
        return 0;
    }
    // The mask drops members with ordinals from 32 up; without it to_ulong would throw where
    // unsigned long has 32 bits. A set of members 0 and 3 gives 9.
    return static_cast<std::uint32_t>((value.bits() & std::bitset<256>(0xFFFFFFFFu)).to_ulong());
}

Ref<IInterface> ArgObject(const Value& value) {
    std::shared_ptr<pascal::HostObject> host = value.host();
    // Gives null both for a value without a host object and for a host object of another class.
    auto* object = dynamic_cast<THostObject*>(host.get());
    return object ? object->Object() : nullptr;
}

std::vector<std::string> ArgStrings(const Value& value) {
    std::vector<std::string> texts;
    if (value.kind() == Value::Array && value.heap()) {
        for (const Value& item : value.items()) {
            texts.push_back(ArgString(item));
        }
    }
    return texts;
}

Value StringValue(std::string_view text) { return Value::MakeString(text); }
Value IntValue(std::int64_t v) { return Value::MakeInt(v); }
Value BoolValue(bool v) { return Value::MakeBool(v); }
Value RealValue(double v) { return Value::MakeReal(v); }

Value SetValue(std::uint32_t bits) {
    std::bitset<256> set;
    for (unsigned i = 0; i < 32; ++i) {
        if ((bits >> i) & 1u) {
            set.set(i);
        }
    }
    return Value::MakeSet(set);
}

Value ObjectValue(Ref<IInterface> object, std::string_view interfaceName) {
    // Nil is returned before the interface name is looked up, so the name is checked only for a
    // real object.
    if (!object) {
        return Value::NilOf(Value::Interface);
    }
    // IUnknown has no methods of its own and no declaration: a script casts it with "as".
    static const THostInterfaceTable unknown = [] {
        THostInterfaceTable table;
        table.name = "IUnknown";
        table.guid = "{00000000-0000-0000-C000-000000000046}";
        table.test = [](IInterface*) { return true; };
        return table;
    }();
    // This table has no methods, so any call through it raises, while its test accepts every
    // object.
    const THostInterfaceTable* table =
        pascal::NameKey(interfaceName) == "iunknown" ? &unknown : FindHostTable(interfaceName);
    if (!table) {
        throw std::logic_error("no script interface " + std::string(interfaceName));
    }
    return Value::MakeInterface(std::make_shared<THostObject>(std::move(object), table));
}

} // namespace ondavera::scripting
