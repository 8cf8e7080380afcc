// libFuzzer target: cue sheets as files, with and without the item's audio file.
#include "core/object/exceptions.h"
#include "playlist/items/cue_data.h"
#include "support/service_instance.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

using namespace ondavera;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string file = "/tmp/ondavera-cue-fuzz-" + std::to_string(::getpid()) + ".cue";
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) {
        return 0;
    }
    std::fwrite(data, 1, size, out);
    std::fclose(out);
    static test::TServiceInstance instance;
    Ref<TCueData> cueData = MakeRef<TCueData>(&instance);
    for (const char* audio : {"", "/music/02 - Two.flac"}) {
        try {
            cueData->LoadFromCueSheet(file, audio);
        } catch (const EOndavera&) {
        }
        for (int i = 0; i < cueData->GetCount(); ++i) {
            Ref<ICueDataItem> item = cueData->GetItem(i);
            if (item->GetPosition().count() < 0) {
                __builtin_trap();
            }
            (void)item->GetParameters();
        }
    }
    return 0;
}
