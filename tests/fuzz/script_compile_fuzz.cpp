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
    static const testing::HostDeclarations none;
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Most inputs compile without the host units: declaring them costs more than most scripts.
    Compiler compiler;
    testing::InstallHostDeclarations(compiler, size % 8 == 0 ? host : none);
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
