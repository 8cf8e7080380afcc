/*
 * Turns the tab-separated declaration data into what the Pascal compiler takes: one source text
 * per unit, plus a list of global routine headers. ParseHostDeclarations does this in a single
 * pass, and ScriptDeclarations keeps the result for the built-in data. Plug-ins then fetch single
 * units by name, while InstallHostDeclarations gives a compiler the whole set at once.
 */
#include "scripting/script/declarations.h"

#include <cctype>
#include <sstream>
#include <stdexcept>

namespace ondavera::scripting {

using pascal::Compiler;

// Has to end in a zero byte, because its length is found by searching for one when it becomes a
// string_view.
extern const char* const kDeclarationData;

namespace {

// Empty fields between tabs are kept, but an empty field after a final tab is not: "a, tab, tab,
// b" gives three fields, "a, tab, b, tab" gives two. A required last field left empty therefore
// makes f.at throw in the parser.
std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, '\t')) {
        fields.push_back(field);
    }
    return fields;
}

// The word must be given in lower case; the text may use either. A further character that is no
// letter or digit has to follow, so "FunctionList" does not count as "function", nor does the bare
// word alone.
bool StartsWithWord(const std::string& text, const char* word) {
    std::size_t i = 0;
    for (; word[i]; ++i) {
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != word[i]) {
            return false;
        }
    }
    return i < text.size() && !std::isalnum(static_cast<unsigned char>(text[i]));
}

} // namespace

// Example: "GetItem(iIndex: integer): IStrings" has a colon at depth 0 and becomes a function,
// while in "SetName(iName: string)" the only colon lies at depth 1, so it becomes a procedure.
std::string MethodDeclaration(const std::string& text) {
    if (StartsWithWord(text, "function") || StartsWithWord(text, "procedure") ||
        StartsWithWord(text, "constructor")) {
        return text + ";";
    }
    // a result type follows a colon outside the parameter list
    int depth = 0;
    for (char c : text) {
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (c == ':' && depth == 0) {
            return "function " + text + ";";
        }
    }
    return "procedure " + text + ";";
}

// Works as a small state machine: unit and text hold the unit being built, open the type whose
// members are being read. Too few fields or an unknown kind throws, so no partial result is
// returned.
HostDeclarations ParseHostDeclarations(std::string_view data) {
    std::istringstream in{std::string(data)};
    HostDeclarations result;
    std::string text;
    std::string unit;
    std::string open; // the class or interface whose members follow
    auto close = [&] {
        if (!open.empty()) {
            text += "  end;\n";
            open.clear();
        }
    };
    // Text gathered before the first unit line has no unit to belong to and is dropped.
    auto flush = [&] {
        close();
        if (!unit.empty()) {
            result.units.emplace_back(unit, text);
        }
        text.clear();
    };
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) {
            continue;
        }
        const std::vector<std::string> f = SplitTabs(line);
        const std::string& kind = f[0];
        if (kind == "unit") {
            flush();
            unit = f.at(1);
        } else if (kind == "method") {
            text += "    " + MethodDeclaration(f.at(1)) + "\n";
            // Classes set open too but add no interface entry, so the name comparison keeps their
            // methods out of the preceding interface's list.
            if (!result.interfaces.empty() && result.interfaces.back().name == open) {
                result.interfaces.back().methods.push_back(f.at(1));
            }
        } else if (kind == "property") {
            text += "    property " + f.at(1) + ": " + f.at(2) + " read;\n";
        } else {
            // Only method and property lines continue a type; whatever else comes first has to
            // write its "end;".
            close();
            if (kind == "type") {
                text += "type " + f.at(1) + " = " + f.at(2) + ";\n";
            } else if (kind == "record") {
                text += "type " + f.at(1) + " = record " + f.at(2) + "; end;\n";
            } else if (kind == "const") {
                text += "const " + f.at(1) + ": " + f.at(2) + " = " + f.at(3) + ";\n";
            } else if (kind == "forward") {
                text += "type " + f.at(1) + " = interface;\n";
            } else if (kind == "interface") {
                text += "type " + f.at(1) + " = interface(" + f.at(2) + ") ['" + f.at(3) + "']\n";
                open = f.at(1);
                result.interfaces.push_back({f.at(1), f.at(2), f.at(3), unit, {}});
            } else if (kind == "class") {
                text += "type " + f.at(1) + " = class(" + f.at(2) + ")\n";
                open = f.at(1);
            } else if (kind == "routine") {
                // Routines stay out of the unit text, as they are registered natively through
                // AddFunction.
                result.routines.push_back(f.at(1));
                result.routineUnits.emplace_back(f.at(1), unit);
            } else {
                throw std::runtime_error("unknown line kind: " + kind);
            }
        }
    }
    // No unit line follows the last unit, so it is stored here.
    flush();
    return result;
}

// Units are added at once, routines only when the compile handler runs. The handler keeps a
// reference to the declarations and the rejected pointer, so both must live as long as it can be
// called.
void InstallHostDeclarations(Compiler& compiler, const HostDeclarations& declarations,
                             std::vector<std::string>* rejected) {
    for (const auto& [name, text] : declarations.units) {
        compiler.AddUnit(name, text);
    }
    compiler.SetCompileHandler([&declarations, rejected](Compiler& c) {
        for (const std::string& routine : declarations.routines) {
            if (!c.AddFunction(routine) && rejected) {
                rejected->push_back(routine);
            }
        }
    });
}

} // namespace ondavera::scripting

namespace ondavera::scripting {

// The shared empty string makes it possible to return a reference for unknown names. The
// comparison is exact, unlike the one in FindInterface.
const std::string& HostDeclarations::UnitText(std::string_view name) const {
    static const std::string empty;
    for (const auto& [unit, text] : units) {
        if (unit == name) {
            return text;
        }
    }
    return empty;
}

std::vector<std::string> HostDeclarations::UnitRoutines(std::string_view name) const {
    std::vector<std::string> result;
    for (const auto& [routine, unit] : routineUnits) {
        if (unit == name) {
            result.push_back(routine);
        }
    }
    return result;
}

// The pointer refers into the interfaces vector and holds only while that vector is unchanged.
const HostInterface* HostDeclarations::FindInterface(std::string_view name) const {
    for (const HostInterface& declared : interfaces) {
        if (pascal::NameKey(declared.name) == pascal::NameKey(name)) {
            return &declared;
        }
    }
    return nullptr;
}

// Parsed on the first call. If parsing throws, the static stays uninitialised and the next call
// tries again.
const HostDeclarations& ScriptDeclarations() {
    static const HostDeclarations declarations = ParseHostDeclarations(kDeclarationData);
    return declarations;
}

// Skips one leading word as the keyword, then reads the name up to the first character that cannot
// belong to it: "function MixerCount: integer;" gives "MixerCount". A text without a keyword, such
// as "GetItem(i)", loses its name to that step and gives an empty string.
std::string RoutineName(std::string_view declaration) {
    std::size_t i = 0;
    auto skipBlanks = [&] {
        while (i < declaration.size() && std::isspace(static_cast<unsigned char>(declaration[i]))) {
            ++i;
        }
    };
    skipBlanks();
    while (i < declaration.size() && std::isalpha(static_cast<unsigned char>(declaration[i]))) {
        ++i; // the keyword
    }
    skipBlanks();
    const std::size_t start = i;
    while (i < declaration.size() &&
           (std::isalnum(static_cast<unsigned char>(declaration[i])) || declaration[i] == '_')) {
        ++i;
    }
    return std::string(declaration.substr(start, i - start));
}

} // namespace ondavera::scripting
