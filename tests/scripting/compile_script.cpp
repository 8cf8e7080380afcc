// Compiles script files against the host's declarations and prints each file's messages: the
// tool for writing the expectation headers of compile/ fixtures.
#include "host_declarations.h"

#include <fstream>
#include <iostream>
#include <sstream>

int main(int argc, char** argv) {
    using namespace ondavera::pascal;
    const testing::HostDeclarations host = testing::LoadHostDeclarations();
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        Compiler compiler;
        testing::InstallHostDeclarations(compiler, host);
        compiler.Compile(text.str());
        std::cout << "== " << argv[i] << "\n";
        for (const Message& message : compiler.Messages()) {
            std::cout << message.Format() << "\n";
        }
    }
}
