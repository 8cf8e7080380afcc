// The engine's standard units beyond the first routines: more strings, conversions, math,
// dates and date utilities, and the class library's string lists and streams.
#pragma once

#include "scripting/pascal/interpreter.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace ondavera::pascal {

// Declarations of the standard units, read after the engine's own declarations.
const char* StandardUnitText();

// Binds the routines StandardUnitText declares.
void AddStandardLibrary(const std::function<void(std::string_view, NativeFn)>& bind);

// The engine's classes. A script may create string lists, memory and string streams (with the
// constructor's arguments) and exceptions; a string list keeps its state beside the lines every
// class object has.
ClassObject* NewClassObject(const Type* type, std::span<Value> args);
Value ClassObjectMethod(ClassObject* object, const Method& method, std::span<Value> args);
Value ClassObjectProperty(ClassObject& object, const std::string& key);
void SetClassObjectProperty(ClassObject& object, const std::string& key, const Value& value);
// All the bytes a stream of the engine holds, whatever its position (which stays); a string
// list's lines as its text. Raises for a freed file stream.
std::string ClassObjectBytes(ClassObject& object);
// Indexed properties: Strings[i] (the default), Names[i], ValueFromIndex[i], Values[name].
Value ClassObjectItem(ClassObject& object, const std::string& key, const Value& index);
void SetClassObjectItem(ClassObject& object, const std::string& key, const Value& index,
                        const Value& value);

// While a method of the engine's classes runs, calls a procedure value of the running script
// with these arguments (CustomSort's compare function); the interpreter sets it.
using ScriptProcCaller = std::function<Value(const Value& proc, std::span<Value> args)>;
inline thread_local const ScriptProcCaller* currentProcCaller = nullptr;

// While a host interface method runs, the running script's TMemoryStream class; the interpreter
// sets it, so that a host getter can hand the script a stream of its own.
inline thread_local const Type* currentMemoryStreamType = nullptr;
// A TMemoryStream of the running script holding these bytes, at position 0; the script frees it.
// Raises outside a host method call.
Value NewMemoryStream(std::string bytes);

// A script routine declared `external 'lib' name 'symbol'`: the library and symbol are bound on
// the first call; a missing library or symbol, or a type that cannot pass, raises then.
NativeFn ExternalRoutineCall(const RoutineDecl& routine);

// Shared with the first routines in runtime.cpp.
namespace runtime {
std::string Str(const Value& v);
std::string Upper(std::string s);
std::string Lower(std::string s);
std::string TrimText(std::string_view s);
bool ParseInt(const std::string& text, std::int64_t& out);
double ParseFloat(const std::string& text);
bool LeapYear(std::int64_t y);
double EncodeDateValue(std::int64_t y, std::int64_t m, std::int64_t d);
double EncodeTimeValue(std::int64_t h, std::int64_t n, std::int64_t s, std::int64_t ms);
double NowValue();
struct DateParts {
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, ms = 0;
    int weekday = 0; // 0 Sunday
};
DateParts Decode(double dateTime);
} // namespace runtime

} // namespace ondavera::pascal
