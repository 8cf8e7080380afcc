#pragma once
// The reader of the network command service: what one request may hold, how its head is
// read, and what its body asks for. The server (network_server.h) decides when it runs.

#include "core/instance/file_commands.h"
#include <boost/beast/http.hpp>
#include <boost/optional.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ondavera::command_service {

namespace beast = boost::beast;
namespace http = boost::beast::http;

// Bounds that hold before a request is authenticated: what one head may hold, the request
// line included, and how many fields.
inline constexpr std::uint32_t kHeadLimit = 16 * 1024;
inline constexpr int kHeaderLines = 100;
// The most commands one text may hold; a longer text is refused whole.
inline constexpr std::size_t kCommandsPerText = 200;
// What a command that reads a file ("PLAYLIST n LOAD", "ADDFILE" ...) weighs in a client's
// share of the turns, in commands: its playlist reads and analyses the file, far more work
// than a message.
inline constexpr std::size_t kFileCommandCost = 20;

// The SOAP envelope around `body`.
std::string Envelope(const std::string& body);
// `text` as XML character data.
std::string EscapeXML(const std::string& text);
// Basic authentication: the MD5 of the sent password against the stored digest; the user
// name is not part of the stored setting and is ignored.
bool Authorized(const std::string& digest, const std::string& header);

// Keeps of a request only what the service needs and refuses, field by field, what it does
// not take: more than one length, any transfer coding, any content coding but identity,
// HTTP/1.1 without exactly one Host. The body is stored as it comes, never decoded.
class TRequestParser final : public http::basic_parser<true> {
public:
    TRequestParser();
    http::verb method = http::verb::unknown;
    int version = 11;
    std::string target;
    std::string authorization;
    std::string body;
    bool expectContinue = false;
    // Sent by a browser on behalf of a page: an Origin, or a fetch from another site.
    bool fromBrowser = false;
    // One Content-Type, of an XML type.
    bool xmlBody = false;
    // The status of a refusal decided while parsing; 0 when none.
    int refusal = 0;

private:
    void Refuse(int status, beast::error_code& ec);
    void Consumed(std::size_t bytes);
    void on_request_impl(http::verb verb, beast::string_view methodText, beast::string_view requestTarget,
                         int httpVersion, beast::error_code& ec) override;
    void on_response_impl(int, beast::string_view, int, beast::error_code& ec) override;
    void on_field_impl(http::field name, beast::string_view nameText, beast::string_view value,
                       beast::error_code& ec) override;
    void on_header_impl(beast::error_code& ec) override;
    void on_body_init_impl(const boost::optional<std::uint64_t>& length, beast::error_code&) override;
    std::size_t on_body_impl(beast::string_view data, beast::error_code&) override;
    void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code& ec) override;
    std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view, beast::error_code& ec) override;
    void on_finish_impl(beast::error_code&) override {}

    int fields_ = 0;
    int lengths_ = 0;
    int hosts_ = 0;
    int types_ = 0;
    std::size_t head_ = 0;
};

// What a request whose body has been read asks for: a command text that weighs `cost` in its
// client's share, or a refusal.
struct TCall {
    int status = 200;
    std::string fault;
    std::string command;
    std::size_t cost = 1;
    // Its commands, and of them those that read a file.
    std::size_t commands = 1;
    std::size_t files = 0;
    // The file commands of the text, each with its playlist (from 1) and cost.
    std::vector<TFileCommand> fileCommands;
};

TCall ReadCall(const std::string& body);

// The answer to `call`: its refusal, or the operation's result.
http::response<http::string_body> Answer(const TCall& call, bool result);

} // namespace ondavera::command_service
