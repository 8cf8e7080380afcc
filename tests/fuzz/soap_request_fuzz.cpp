// libFuzzer target: the body of an authorized, well-framed request to the network command
// service, where the service's SOAP reader looks for the command. Seed it with
// corpus/soap_request and use soap_request.dict.
#include "network_service.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

using namespace ondavera;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    const std::string answer = fuzz::Exchange("POST /soap HTTP/1.1\r\nHost: studio\r\nContent-Type: text/xml\r\n" +
                                              std::string(fuzz::kAuthorization) + "Content-Length: " +
                                              std::to_string(size) + "\r\nConnection: close\r\n\r\n" + body);
    // A request of this frame is always answered once: the command's result, its refusal, or
    // (with the message dispatcher behind) a request to come back later.
    const std::vector<int> statuses = fuzz::Statuses(answer);
    const bool answered = statuses.size() == 1 && (size > kCommandServiceBodyLimit
                                                       ? statuses[0] == 413
                                                       : statuses[0] == 200 || statuses[0] == 400 || statuses[0] == 503);
    if (!answered) {
        std::fprintf(stderr, "answered %s\n", answer.substr(0, 200).c_str());
        __builtin_trap();
    }
    // What it accepted it answers with a result.
    if (statuses[0] == 200 && answer.find("<Result>") == std::string::npos) {
        std::fprintf(stderr, "accepted without a result: %s\n", answer.c_str());
        __builtin_trap();
    }
    return 0;
}
