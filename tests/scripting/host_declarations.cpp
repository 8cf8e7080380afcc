/*
 * Turns a tab-separated table of declarations into Pascal source text, one text per unit, and
 * gives it to the script compiler. LoadHostDeclarations reads the table line by line and collects
 * interface methods and free routines beside the text. InstallHostDeclarations adds the units at
 * once, but the routines only when the compiler calls its compile handler. That handler keeps a
 * reference to the declarations and the pointer to the rejected list, so both must live as long as
 * the compiler may compile.
 */
#include "host_declarations.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ondavera::pascal::testing {

namespace {

// Empty fields between tabs are kept, but a tab at the end of the line adds no empty last field.
std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, '\t')) {
        fields.push_back(field);
    }
    return fields;
}

// Ignores the case of the text, but word itself must be lower case. A further character that is no
// letter or digit has to follow, so "functional" and a bare "function" do not match.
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

std::string MethodDeclaration(const std::string& text) {
    if (StartsWithWord(text, "function") || StartsWithWord(text, "procedure") ||
        StartsWithWord(text, "constructor")) {
        return text + ";";
    }
    // a result type follows a colon outside the parameter list
    int depth = 0;
    // "Get(I: Integer): String" becomes a function by its last colon; in "Clear(I: Integer)" the
    // only colon is at depth 1, so it becomes a procedure.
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

HostDeclarations LoadHostDeclarations(const std::string& path) {
    const std::string file =
        path.empty() ? std::string(ONDAVERA_SCRIPTING_TEST_DIR) + "/host_declarations.tsv" : path;
    std::ifstream in(file);
    if (!in) {
        throw std::runtime_error("cannot read " + file);
    }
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
    // Text collected before the first unit line is discarded, as it belongs to no unit.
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
            // Methods of a class go into the text only; the name check keeps them from being added
            // to the interface declared last.
            if (!result.interfaces.empty() && result.interfaces.back().name == open) {
                result.interfaces.back().methods.push_back(f.at(1));
            }
        } else if (kind == "property") {
            text += "    property " + f.at(1) + ": " + f.at(2) + " read;\n";
        } else {
            // Any line that is not a member ends the open class or interface.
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
                result.interfaces.push_back({f.at(1), f.at(2), {}});
            } else if (kind == "class") {
                text += "type " + f.at(1) + " = class(" + f.at(2) + ")\n";
                open = f.at(1);
            } else if (kind == "routine") {
                result.routines.push_back(f.at(1));
            } else {
                throw std::runtime_error("unknown line kind: " + kind);
            }
        }
    }
    // No unit line follows the last unit, so it is stored here.
    flush();
    return result;
}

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

} // namespace ondavera::pascal::testing
