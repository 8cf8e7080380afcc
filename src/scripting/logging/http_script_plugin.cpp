/*
 * Gives scripts blocking and fire-and-forget HTTP GET and POST calls. An address is
 * percent-encoded, split by TURLParts so that its credentials come out separately, and wrapped in
 * a request object. The two functions run that object on the calling thread through Send and
 * return the body, so a failed transfer is raised out of the call. The two procedures pass it to
 * THTTPRequestThreads, which takes it over and logs a failed transfer. A malformed address is
 * raised out of the call in either case.
 */
#include "scripting/logging/http_script_plugin.h"

#include "scripting/logging/http_thread.h"
#include "scripting/script/host_binding.h"

#include <memory>

namespace ondavera {

using pascal::Value;
using namespace scripting;

namespace {

// The address to send and the credentials it carried: those go to the client's authentication,
// not into the request line.
struct TScriptRequest {
    std::string url;
    std::string user;
    std::string password;
};

TScriptRequest Prepare(const std::string& text) {
    TURLParts parts = TURLParts::Parse(NormalizeScriptURL(text));
    TScriptRequest request{parts.Assemble(), parts.user, parts.password};
    return request;
}

// The request runs here and is not entered in THTTPRequestThreads, so Abandon does not reach it;
// the script's abort flag is what ends it early. When Execute raises, a partly collected answer is
// lost with the local string.
std::string Send(std::unique_ptr<THTTPThread> request) {
    std::string answer;
    request->KeepAnswer(&answer, THTTPScriptPlugin::MaxAnswerBytes, THTTPScriptPlugin::MaxRedirects,
                        CurrentScriptAbortFlag());
    request->Execute();
    return answer;
}

} // namespace

std::string NormalizeScriptURL(const std::string& URL) {
    static const char* const hex = "0123456789ABCDEF";
    std::string result;
    result.reserve(URL.size());
    for (const char c : URL) {
        const auto byte = static_cast<unsigned char>(c);
        // "%" passes unchanged, so escapes already typed are not encoded twice. A space (0x20)
        // becomes "%20", the byte 0xC3 becomes "%C3".
        if (byte <= 0x20 || byte >= 0x7F || std::string_view("\"<>\\^`{|}").find(c) != std::string_view::npos) {
            result += '%';
            result += hex[byte >> 4];
            result += hex[byte & 0x0F];
        } else {
            result += c;
        }
    }
    return result;
}

std::vector<std::string> SplitFormLines(const std::string& data) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // "a=1\r\nb=2\n" gives "a=1" and "b=2": a break at the very end adds no line, while a blank
    // line in the middle gives an empty string.
    while (start < data.size()) {
        const std::size_t end = data.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(data.substr(start));
            break;
        }
        lines.push_back(data.substr(start, end - start));
        // "\r\n" counts as one break; a lone "\r" or "\n" also ends a line.
        start = end + (data.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return lines;
}

void THTTPScriptPlugin::Compile(TScriptWrapper& iScript) {
    IInstanceData* instance = Instance();
    const Ref<IInterface> self(static_cast<IScriptPlugin*>(this));
    iScript.AddMethod(
        self,
        [instance](std::span<Value> args) {
            const TScriptRequest r = Prepare(ArgString(args[0]));
            return StringValue(Send(std::make_unique<THTTPGetThread>(instance, r.url, r.user, r.password)));
        },
        "function HTTPGet(iURL: string): string;");
    iScript.AddMethod(
        self,
        [instance](std::span<Value> args) {
            const TScriptRequest r = Prepare(ArgString(args[0]));
            THTTPRequestThreads::Global().Start(
                std::make_unique<THTTPAutoFreeGetThread>(instance, r.url, r.user, r.password));
            return Value();
        },
        "procedure HTTPGetAsync(iURL: string);");
    iScript.AddMethod(
        self,
        [instance](std::span<Value> args) {
            std::vector<std::string> fields = SplitFormLines(ArgString(args[1]));
            const TScriptRequest r = Prepare(ArgString(args[0]));
            return StringValue(
                Send(std::make_unique<THTTPPostThread>(instance, std::move(fields), r.url, r.user, r.password)));
        },
        "function HTTPPost(iURL: string; iData: string): string;");
    iScript.AddMethod(
        self,
        [instance](std::span<Value> args) {
            std::vector<std::string> fields = SplitFormLines(ArgString(args[1]));
            const TScriptRequest r = Prepare(ArgString(args[0]));
            THTTPRequestThreads::Global().Start(
                std::make_unique<THTTPPostThread>(instance, std::move(fields), r.url, r.user, r.password));
            return Value();
        },
        "procedure HTTPPostAsync(iURL: string; iData: string);");
}

} // namespace ondavera
