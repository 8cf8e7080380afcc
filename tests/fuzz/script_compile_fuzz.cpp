// libFuzzer target: the script compiler (lexer, parser, declarations and type checker) over any
// text, against the host's declarations. A malformed script must end in messages, each with a
// position, never in a crash, a leak or a hang.
#include "host_declarations.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace ondavera::pascal;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const testing::HostDeclarations host = testing::LoadHostDeclarations();
    // Compilers are reused, as a wrapper recompiles: nothing of one script may reach the next.
    static Compiler* const plain = new Compiler;
    static Compiler* const hosted = [] {
        auto* compiler = new Compiler;
        testing::InstallHostDeclarations(*compiler, host);
        return compiler;
    }();
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Most inputs compile without the host units: declaring them costs more than most scripts.
    Compiler& compiler = size % 8 == 0 ? *hosted : *plain;
    const bool ok = compiler.Compile(text);
    bool errors = false;
    for (const Message& message : compiler.Messages()) {
        if (message.pos.row < 1 || message.pos.col < 1 || message.text.empty()) {
            std::abort();
        }
        errors |= message.kind == Message::Error;
    }
    if (ok == errors || (!ok && compiler.Messages().empty())) {
        std::abort();
    }
    return 0;
}
