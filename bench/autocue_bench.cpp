// Automatic cue detection over the files named on the command line, one after the other in this
// process: prints "file<TAB>cue in<TAB>fade out<TAB>cue out" in seconds, one line a file.
// Options before the files: --cue-db N (cue in and cue out level), --fade-db N.
#include "audio/autocue/auto_cue_analysis.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    ondavera::TAutoCueRequest request;
    int i = 1;
    for (; i + 1 < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
        const int value = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--cue-db") == 0) {
            request.cueInDb = value;
            request.cueOutDb = value;
        } else if (std::strcmp(argv[i], "--fade-db") == 0) {
            request.fadeOutDb = value;
        }
    }
    int failed = 0;
    for (; i < argc; ++i) {
        auto r = ondavera::AnalyseAutoCue(argv[i], request);
        if (!r) {
            std::fprintf(stderr, "%s: %s\n", argv[i], r.text().c_str());
            ++failed;
            continue;
        }
        std::printf("%s\t%.4f\t%.4f\t%.4f\n", argv[i], r->cueIn / 1e7, r->fadeOut / 1e7, r->cueOut / 1e7);
    }
    return failed == 0 ? 0 : 1;
}
