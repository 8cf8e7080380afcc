// Runs a compiled script: a tree-walking interpreter over the checked syntax tree, where variables
// are frame slots the checker placed. One Script is one compiled program with its globals; it is
// run by one thread at a time (a second entry while it runs is refused), and Scripts share
// nothing, so several run on several threads at once.
#pragma once

#include "scripting/pascal/compiler.h"
#include "scripting/pascal/value.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ondavera::pascal {

// A run that ended with an error: where the script was and the error's text.
class RunError : public std::runtime_error {
public:
    RunError(Position pos, std::string text);
    Position pos;
    std::string text;
    // Thrown out of a host call, a fatal error ends the script there (as an abort does): an
    // event routine the host ran for the script failed.
    bool fatal = false;
    // "(row,col) text"
    std::string Format() const;
};

// A host routine's implementation. Arguments come in declaration order, converted to the
// parameters' types; var and out arguments are written back after the call. A thrown
// std::exception becomes a script exception with its text. The values belong to the running
// script: a host that keeps something beyond the call keeps a copy of its text, not the value.
using NativeFn = std::function<Value(std::span<Value> args)>;

// Makes an object of a class the host declared (the constructor's arguments in declaration
// order): an Object value whose ClassObject has the type and the host's part.
using HostClassFn = std::function<Value(const Type* type, std::span<Value> args)>;

class Script;

// A script routine found by name; invoking it runs the routine on the calling thread. It raises
// once its script was compiled again.
class Callable {
public:
    Callable() = default;
    explicit operator bool() const { return script_ != nullptr; }
    // Throws RunError when the routine stops with an error or cannot run. Strings going in and
    // the string coming out are copies the script does not share.
    Value operator()(std::vector<Value> args = {}) const;
    const std::string& Name() const;

private:
    friend class Script;
    Script* script_ = nullptr;
    const Symbol* routine_ = nullptr; // valid while generation_ is the script's
    std::uint64_t generation_ = 0;
    std::string name_;
};

class Script {
public:
    Script();
    ~Script();
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;

    // Units and native declarations: the compiler's, as before (AddFunction from its handler).
    Compiler& compiler() { return compiler_; }

    // The implementation of a host routine, found by name in any letter case at each compilation.
    void Bind(std::string_view name, NativeFn fn);
    // The maker of a host class's objects, by the class's name in any letter case.
    void BindClass(std::string_view name, HostClassFn fn);

    // Compiles and readies the globals; refused while the script runs.
    bool Compile(std::string_view source);
    const std::vector<Message>& Messages() const { return compiler_.Messages(); }

    // Runs the main block; throws RunError.
    void Execute();

    // A script routine by name in any letter case; empty when there is none.
    Callable GetProcMethod(std::string_view name);

    // Runs a routine of this script (a procedure value it handed out) while its own run waits
    // in a host call, on this thread or another. The host makes sure that only one thread is
    // inside the script at a time; throws RunError.
    Value CallEntered(const Symbol* routine, std::vector<Value> args);

    // Checked at every loop turn and call: when set, the script stops with "Script aborted".
    void SetAbortFlag(const std::atomic<bool>* flag) { abort_ = flag; }
    // Loop turns and calls a routine called through a Callable may take (0: no limit).
    void SetCallBudget(std::uint64_t steps) { callBudget_ = steps; }
    // The same for the main block.
    void SetExecuteBudget(std::uint64_t steps) { executeBudget_ = steps; }
    // Nested script calls allowed, and the native stack a run may use.
    void SetMaxDepth(int depth) { maxDepth_ = depth; }
    void SetStackLimit(std::size_t bytes) { stackLimit_ = bytes; }
    // What the script's strings and arrays may hold together; past it the script stops with
    // "Out of memory".
    void SetMemoryLimit(std::size_t bytes) { meter_->SetLimit(bytes); }

    static constexpr std::uint64_t kDefaultCallBudget = 100'000'000;
    static constexpr int kDefaultMaxDepth = 1000;
    static constexpr std::size_t kDefaultStackLimit = 4u << 20;
    static constexpr std::size_t kDefaultMemoryLimit = std::size_t{512} << 20;

private:
    friend class Callable;
    friend class Machine;
    Value Run(const Symbol* routine, std::vector<Value>* args, std::uint64_t budget);

    Compiler compiler_;
    std::vector<NativeFn> natives_;
    std::unordered_map<std::string, int> nativeIndex_;
    std::unordered_map<std::string, HostClassFn> classes_;
    std::vector<Value> globals_;
    std::uint64_t generation_ = 0;
    std::atomic<bool> running_{false};
    const std::atomic<bool>* abort_ = nullptr;
    std::uint64_t callBudget_ = kDefaultCallBudget;
    std::uint64_t executeBudget_ = 0;
    int maxDepth_ = kDefaultMaxDepth;
    std::size_t stackLimit_ = kDefaultStackLimit;
    const Type* exception_ = nullptr;
    const Type* memoryStream_ = nullptr; // handed to host methods that return streams
    MemoryMeter* meter_ = MemoryMeter::Create(kDefaultMemoryLimit);
};

// The engine's own routines (strings, conversions, numbers, dates), bound in every Script.
void AddRuntimeLibrary(const std::function<void(std::string_view, NativeFn)>& bind);

// Conversions the interpreter and the library share.
std::string FloatText(double value);
// printf's %.*f, %.*E and %.*G (style 'f', 'E', 'G'), except that exact halves round away from zero.
std::string RoundedFloat(char style, int precision, double value);
std::string FormatText(std::string_view format, std::span<const Value> args);
std::string FormatDateTimeText(std::string_view format, double dateTime);
std::string ValueText(const Value& value); // a Variant's value as text

} // namespace ondavera::pascal
