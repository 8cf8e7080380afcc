// Compiles and runs script files the way the program does: an engine with its runtime library and
// one host routine, "Print", that writes its text and a line feed to standard output. Exits 1 when
// a script does not compile or stops with an error.
#include "scripting/pascal/interpreter.h"

#include <cstdio>
#include <fstream>
#include <sstream>

int main(int argc, char** argv) {
    using namespace ondavera::pascal;
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        Script script;
        script.compiler().SetCompileHandler(
            [](Compiler& compiler) { compiler.AddFunction("procedure Print(const iText: string);"); });
        script.Bind("Print", [](std::span<Value> args) {
            const std::string_view line = args[0].str();
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fputc('\n', stdout);
            return Value();
        });
        if (!script.Compile(text.str())) {
            std::fprintf(stderr, "%s", script.compiler().MessageText().c_str());
            ++failures;
            continue;
        }
        try {
            script.Execute();
        } catch (const RunError& error) {
            std::fprintf(stderr, "%s: %s\n", argv[i], error.what());
            ++failures;
        }
    }
    return failures ? 1 : 0;
}
