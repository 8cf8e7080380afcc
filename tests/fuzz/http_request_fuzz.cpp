// libFuzzer target: whatever a client sends the network command service, as raw bytes on one
// connection. Seed it with corpus/http_request and use http_request.dict.
#include "network_service.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

using namespace ondavera;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string answer = fuzz::Exchange({reinterpret_cast<const char*>(data), size});
    // Every answer is one the service means to give: its own refusals never include a
    // server error.
    for (const int status : fuzz::Statuses(answer)) {
        if (status < 100 || status > 599 || status == 500) {
            std::fprintf(stderr, "answered %d\n", status);
            __builtin_trap();
        }
    }
    return 0;
}
