/*
 * Turns script source into a checked Program and a list of messages. Compile parses the system
 * unit and the added import units once and keeps them, then declares them in a new Checker, runs
 * the host's handler, and parses and checks the script. The Checker stays in checker_ afterwards,
 * so FindHostSymbol can look names up in it until the next compilation replaces it. compiling_ is
 * true just while the handler and the script are worked on, which is the window in which
 * AddFunction can succeed.
 */
#include "scripting/pascal/compiler.h"

#include "scripting/pascal/checker.h"
#include "scripting/pascal/parser.h"

#include <new>

namespace ondavera::pascal {

std::string Message::Format() const {
    return std::string(kind == Error ? "[Error] " : "[Warning] ") + unit + "(" +
           std::to_string(pos.row) + ":" + std::to_string(pos.col) + "): " + text;
}

Compiler::Compiler() = default;
Compiler::~Compiler() = default;

void Compiler::AddUnit(std::string name, std::string declarations) {
    units_.emplace_back(std::move(name), std::move(declarations));
}

void Compiler::SetCompileHandler(std::function<void(Compiler&)> handler) {
    handler_ = std::move(handler);
}

bool Compiler::AddFunction(std::string_view declaration) {
    if (!compiling_ || !checker_) {
        return false;
    }
    try {
        checker_->DeclareHostRoutine(declaration);
        return true;
    } catch (const CompileError&) {
        return false;
    }
}

bool Compiler::Compile(std::string_view source) {
    messages_.clear();
    // The tree goes before the Checker is replaced, because the types and symbols belong to the
    // Checker.
    program_.reset();
    succeeded_ = false;
    if (systemUnit_.empty()) {
        systemUnit_ = ParseSystemUnit();
    }
    checker_ = std::make_unique<Checker>(systemUnit_);
    // Clears compiling_ on every way out, including an exception of the handler that no catch
    // below takes.
    struct Closing {
        bool& flag;
        ~Closing() { flag = false; }
    } closing{compiling_};
    try {
        // Parsing resumes at the first unit without a result: if the second of three units failed,
        // parsedUnits_ holds one entry and the next Compile starts at index 1.
        while (parsedUnits_.size() < units_.size()) {
            const auto& [name, text] = units_[parsedUnits_.size()];
            try {
                parsedUnits_.push_back(ParseDeclarations(text));
            } catch (const CompileError& error) {
                messages_.push_back({Message::Error, name, error.pos, error.text});
                return false;
            }
        }
        // Pointers into parsedUnits_ are taken after the loop above, as push_back may move its
        // elements.
        std::vector<HostUnit> units;
        for (std::size_t i = 0; i < units_.size(); ++i) {
            units.push_back({units_[i].first, &parsedUnits_[i]});
        }
        checker_->DeclareUnits(units);
        compiling_ = true;
        if (handler_) {
            handler_(*this);
        }
        program_ = std::make_unique<Program>(ParseProgram(source));
        checker_->CheckProgram(*program_);
        succeeded_ = true;
    } catch (const CompileError& error) {
        for (const Warning& warning : checker_->Warnings()) {
            messages_.push_back({Message::Warning, "", warning.pos, warning.text});
        }
        messages_.push_back({Message::Error, checker_->CurrentUnit(), error.pos, error.text});
        return false;
    } catch (const std::bad_alloc&) {
        messages_.push_back({Message::Error, "", {1, 1}, "Out of memory"});
        return false;
    }
    for (const Warning& warning : checker_->Warnings()) {
        messages_.push_back({Message::Warning, "", warning.pos, warning.text});
    }
    return true;
}

const Symbol* Compiler::FindHostSymbol(std::string_view name) const {
    return checker_ ? checker_->FindHost(std::string(name)) : nullptr;
}

std::string Compiler::MessageText() const {
    std::string text;
    for (const Message& message : messages_) {
        text += message.Format();
        text += "\n\r";
    }
    return text;
}

} // namespace ondavera::pascal
