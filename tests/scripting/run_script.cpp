// Runs script files with the test host and prints what each emitted and how it ended: the tool
// for writing the expectation headers of ok/ and runtime/ fixtures.
#include "test_host.h"

#include <fstream>
#include <iostream>
#include <sstream>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::cout << "== " << argv[i] << "\n";
        for (const std::string& line : ondavera::pascal::testing::RunScriptText(text.str())) {
            std::cout << "  " << line << "\n";
        }
    }
}
