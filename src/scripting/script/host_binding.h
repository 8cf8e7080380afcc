// How scripts call the program's objects. A script's interface call names the method it declared;
// one table per script-visible interface holds every declared method (its declaration text) and
// the C++ member the method calls, or why it cannot be called. Tables are registered before the
// first script is created and never change afterwards, so running scripts read them unlocked.
#pragma once

#include "core/object/interface.h"
#include "scripting/pascal/value.h"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ondavera::scripting {

using pascal::Value;

class THostInterfaceTable;

// `typed` is the object as the C++ interface of the method's own table when the caller has it
// (null otherwise): most calls then skip the cast.
using TInvoker = std::function<Value(IInterface& self, void* typed, std::span<Value> args)>;

struct THostMethod {
    std::string name;
    std::string declaration;
    TInvoker invoke;          // empty when the method cannot be called
    std::string notCallable;  // why, when it is marked so
    const THostInterfaceTable* owner = nullptr; // set when the tables are frozen
};

class THostInterfaceTable {
public:
    std::string name;
    std::string parent; // empty below IUnknown
    std::string guid;   // upper-case text with braces
    // Whether an object has the C++ interface behind this table.
    std::function<bool(IInterface*)> test;
    // The object as that C++ interface (null when it has none or the table has no C++ type).
    std::function<void*(IInterface*)> cast;
    std::vector<THostMethod> methods; // own methods, in declaration order
    // the table's methods after its parents', by slot; filled when the tables are frozen
    std::vector<const THostMethod*> flat;
    // Tables the program fills in more than one step list the methods still to come.
    bool partial = false;
};

// Fills one table. The declaration texts come from the script API's declarations, so a name that
// the interface does not declare is refused at once.
template <class T> class TTableBuilder {
public:
    explicit TTableBuilder(std::string_view name);
    TTableBuilder& On(std::string_view method, std::function<Value(T&, std::span<Value>)> fn);
    // The method stays declared but raises "... is not available to scripts" with the reason.
    TTableBuilder& NotCallable(std::string_view method, std::string reason);
    TTableBuilder& Partial() {
        table_.partial = true;
        return *this;
    }
    // Hands the table to the registry.
    void Register();

private:
    THostMethod& Find(std::string_view method);
    THostInterfaceTable table_;
};

THostInterfaceTable MakeDeclaredTable(std::string_view name); // methods as declared, unbound
void RegisterHostTable(THostInterfaceTable table);

// The registry. The first script freezes it: later registrations raise.
void FreezeHostTables();
const THostInterfaceTable* FindHostTable(std::string_view name);
const THostInterfaceTable* FindHostTableByGUID(std::string_view guid);
// Every declared interface with its table (bare tables for interfaces nobody bound).
std::vector<const THostInterfaceTable*> HostTables();

// A program object behind a script interface type.
class THostObject final : public pascal::HostObject {
public:
    THostObject(Ref<IInterface> object, const THostInterfaceTable* table)
        : object_(std::move(object)), table_(table), typed_(table->cast ? table->cast(object_.get()) : nullptr) {}
    Value Invoke(const pascal::Method& method, std::span<Value> args) override;
    std::shared_ptr<HostObject> Query(const std::string& guid) override;
    const void* Identity() const override { return dynamic_cast<const void*>(object_.get()); }
    const Ref<IInterface>& Object() const { return object_; }
    const THostInterfaceTable* Table() const { return table_; }

private:
    Ref<IInterface> object_;
    const THostInterfaceTable* table_;
    void* typed_;
};

// ---- values crossing between scripts and the program

std::string ArgString(const Value& value);
std::int64_t ArgInt(const Value& value);
bool ArgBool(const Value& value);
double ArgReal(const Value& value);
std::uint32_t ArgSet(const Value& value); // the members' bits, by ordinal
Ref<IInterface> ArgObject(const Value& value);
// The texts of an array of strings (none for an empty or unset one).
std::vector<std::string> ArgStrings(const Value& value);
template <class T> Ref<T> ArgInterface(const Value& value) { return Query<T>(ArgObject(value)); }

Value StringValue(std::string_view text);
Value IntValue(std::int64_t v);
Value BoolValue(bool v);
Value RealValue(double v);
Value SetValue(std::uint32_t bits);
// The object behind the named script interface; nil for none.
Value ObjectValue(Ref<IInterface> object, std::string_view interfaceName);
template <class T> Value InterfaceValue(const Ref<T>& object, std::string_view interfaceName) {
    return ObjectValue(Ref<IInterface>(object.get()), interfaceName);
}

// ---- template definitions

template <class T> TTableBuilder<T>::TTableBuilder(std::string_view name) : table_(MakeDeclaredTable(name)) {
    table_.test = [](IInterface* object) { return dynamic_cast<T*>(object) != nullptr; };
    table_.cast = [](IInterface* object) -> void* { return dynamic_cast<T*>(object); };
}

template <class T>
TTableBuilder<T>& TTableBuilder<T>::On(std::string_view method, std::function<Value(T&, std::span<Value>)> fn) {
    Find(method).invoke = [fn = std::move(fn)](IInterface& self, void* typed, std::span<Value> args) {
        return fn(typed ? *static_cast<T*>(typed) : dynamic_cast<T&>(self), args);
    };
    return *this;
}

template <class T> TTableBuilder<T>& TTableBuilder<T>::NotCallable(std::string_view method, std::string reason) {
    Find(method).notCallable = std::move(reason);
    return *this;
}

template <class T> void TTableBuilder<T>::Register() { RegisterHostTable(std::move(table_)); }

template <class T> THostMethod& TTableBuilder<T>::Find(std::string_view method) {
    for (THostMethod& m : table_.methods) {
        if (m.name == method) {
            return m;
        }
    }
    throw std::logic_error(std::string(method) + " is not declared in " + table_.name);
}

} // namespace ondavera::scripting
