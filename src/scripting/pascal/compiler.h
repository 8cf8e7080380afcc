// The script compiler's front end: host import units, native routine declarations, and the
// checked syntax tree of a script with its messages.
#pragma once

#include "scripting/pascal/ast.h"
#include "scripting/pascal/types.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ondavera::pascal {

struct Message {
    enum Kind { Error, Warning };
    Kind kind = Error;
    std::string unit; // empty for the script itself
    Position pos;
    std::string text;

    // "[Error] (row:col): text", with the unit's name before the position for host texts
    std::string Format() const;
};

class Checker;

class Compiler {
public:
    Compiler();
    ~Compiler();
    Compiler(const Compiler&) = delete;
    Compiler& operator=(const Compiler&) = delete;

    // An import unit: type and const sections and routine headers, declared in every compilation
    // before the compile handler runs. Units are resolved together, so their order does not matter.
    void AddUnit(std::string name, std::string declarations);

    // Runs in every compilation after the units are declared; the place for AddFunction.
    void SetCompileHandler(std::function<void(Compiler&)> handler);

    // Declares a native routine by its header text. False outside a compilation, or when the text
    // does not compile.
    bool AddFunction(std::string_view declaration);

    bool Compile(std::string_view source);

    const std::vector<Message>& Messages() const { return messages_; }
    // Every message's text, each followed by LF CR.
    std::string MessageText() const;

    // A name the engine or a host unit declared, after the last compilation (null when unknown).
    const Symbol* FindHostSymbol(std::string_view name) const;

    // The checked script after a successful compilation.
    const Program* CompiledProgram() const { return succeeded_ ? program_.get() : nullptr; }

private:
    std::vector<std::pair<std::string, std::string>> units_;
    // the units' declarations, parsed once: the first units_.size() that parsed
    std::vector<std::vector<Decl>> parsedUnits_;
    std::vector<Decl> systemUnit_;
    std::function<void(Compiler&)> handler_;
    std::vector<Message> messages_;
    std::unique_ptr<Checker> checker_;
    std::unique_ptr<Program> program_;
    bool compiling_ = false;
    bool succeeded_ = false;
};

} // namespace ondavera::pascal
