// Compiles script files the way a script wrapper does: the host's import units and native
// routines declared, then the script checked. Prints one line per file with its messages count
// and the compile time (with --split, also the time of the host's declarations alone, from a
// second compilation of an empty script); exits 1 on a failed compilation.
#include "host_declarations.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

int main(int argc, char** argv) {
    using namespace ondavera::pascal;
    using Clock = std::chrono::steady_clock;
    const testing::HostDeclarations host = testing::LoadHostDeclarations();
    int failures = 0;
    bool split = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--split") {
            split = true;
            continue;
        }
        std::ifstream in(argv[i], std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string source = text.str();

        Compiler compiler;
        testing::InstallHostDeclarations(compiler, host);
        const auto start = Clock::now();
        const bool ok = compiler.Compile(source);
        const auto end = Clock::now();
        const double total = std::chrono::duration<double, std::milli>(end - start).count();
        std::printf("%s: %s, %zu messages, compile %.2f ms", argv[i], ok ? "ok" : "failed",
                    compiler.Messages().size(), total);
        if (split) {
            Compiler empty;
            testing::InstallHostDeclarations(empty, host);
            const auto hostStart = Clock::now();
            empty.Compile("begin end.");
            const auto hostEnd = Clock::now();
            std::printf(" (host declarations %.2f ms)",
                        std::chrono::duration<double, std::milli>(hostEnd - hostStart).count());
        }
        std::printf("\n");
        if (!ok) {
            std::fputs(compiler.MessageText().c_str(), stderr);
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
