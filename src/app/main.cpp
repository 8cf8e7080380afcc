// Entry point only: the program's start-up lives in the core library and its composition
// in the app library.
#include "app/composition.h"
#include "core/instance/program.h"

int main(int argc, char** argv) {
    ondavera::ComposeProgram();
    return ondavera::RunProgram(argc, argv);
}
