#include "remote/network_request.h"

#include "core/settings/ini_configuration.h"
#include "core/text/command_words.h"
#include "core/text/format.h"
#include "core/text/md5.h"
#include "core/text/text.h"
#include "remote/network_remote.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string_view>

namespace ondavera::command_service {

namespace {

constexpr const char* kEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";

bool IsElement(xmlNode* node, const char* name) {
    return node && node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

xmlNode* Child(xmlNode* parent, const char* name) {
    for (xmlNode* n = parent ? parent->children : nullptr; n; n = n->next) {
        if (IsElement(n, name)) {
            return n;
        }
    }
    return nullptr;
}

enum class TParsed { Command, DocumentType, Other };

// Stops the parser at a document type declaration, before its internal subset is read: no
// entity it declares is ever expanded.
void StopAtDocumentType(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
}

// The "Command" of an "ExecuteCommand" request. Nothing is loaded from the network.
TParsed ParseRequest(const std::string& body, std::string& command) {
    if (body.empty()) {
        return TParsed::Other;
    }
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (!context) {
        return TParsed::Other;
    }
    context->sax->internalSubset = &StopAtDocumentType;
    xmlDocPtr doc = xmlCtxtReadMemory(context, body.data(), static_cast<int>(body.size()), nullptr, nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // Only the hook above stops the parser.
    const bool documentType = context->errNo == XML_ERR_USER_STOP;
    xmlFreeParserCtxt(context);
    if (documentType || !doc) {
        xmlFreeDoc(doc);
        return documentType ? TParsed::DocumentType : TParsed::Other;
    }
    TParsed parsed = TParsed::Other;
    xmlNode* root = xmlDocGetRootElement(doc);
    if (IsElement(root, "Envelope")) {
        xmlNode* call = Child(Child(root, "Body"), "ExecuteCommand");
        if (xmlNode* parameter = Child(call, "Command")) {
            xmlChar* text = xmlNodeGetContent(parameter);
            command = text ? reinterpret_cast<const char*>(text) : "";
            xmlFree(text);
            parsed = TParsed::Command;
        }
    }
    xmlFreeDoc(doc);
    return parsed;
}

// Compares without an early exit, so the time taken does not tell how much of a guess matched.
bool SameDigest(const std::string& a, const std::string& b) {
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        diff |= static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(a[i])) ^
                                           std::tolower(static_cast<unsigned char>(b[i])));
    }
    return diff == 0;
}

// Basic authentication: the MD5 of the sent password against the stored digest; the user
// name is not part of the stored setting and is ignored.
} // namespace

bool Authorized(const std::string& digest, const std::string& header) {
    if (header.size() < 6 || LowerCase(header.substr(0, 6)) != "basic ") {
        return false;
    }
    std::string credentials;
    try {
        credentials = DecodeBase64(header.substr(6));
    } catch (const std::exception&) {
        return false;
    }
    const std::size_t colon = credentials.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    const std::string password = credentials.substr(colon + 1);
    return SameDigest(MD5Text(password.data(), password.size()), digest);
}


std::string Envelope(const std::string& body) {
    // Appended piece by piece: gcc 12 takes a chain of "+" on a temporary for an overflow.
    std::string envelope = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"";
    envelope.append(kEnvelopeNamespace).append("\"><SOAP-ENV:Body>").append(body);
    envelope.append("</SOAP-ENV:Body></SOAP-ENV:Envelope>\n");
    return envelope;
}

std::string EscapeXML(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        // A raw carriage return would reach the service as a line feed.
        case '\r': out += "&#13;"; break;
        default: out += c;
        }
    }
    return out;
}

namespace {

// "text/xml", "application/xml", "application/soap+xml" and other "+xml" types.
bool IsXMLType(beast::string_view value) {
    std::string type = LowerCase(Trim(std::string(value.substr(0, value.find(';')))));
    return type == "text/xml" || type == "application/xml" ||
           (type.size() > 4 && type.compare(type.size() - 4, 4, "+xml") == 0 && type.find('/') != std::string::npos);
}

std::string Fault(const std::string& text) {
    return Envelope("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Client</faultcode><faultstring>" + EscapeXML(text) +
                    "</faultstring></SOAP-ENV:Fault>");
}

} // namespace

TRequestParser::TRequestParser() {
    header_limit(kHeadLimit);
    body_limit(kCommandServiceBodyLimit);
}

void TRequestParser::Refuse(int status, beast::error_code& ec) {
    refusal = status;
    ec = http::error::bad_value;
}

void TRequestParser::on_request_impl(http::verb verb, beast::string_view methodText, beast::string_view requestTarget,
                                     int httpVersion, beast::error_code&) {
    method = verb;
    version = httpVersion;
    target.assign(requestTarget.data(), requestTarget.size());
    // "<method> <target> HTTP/1.1\r\n"
    Consumed(methodText.size() + requestTarget.size() + 12);
}

void TRequestParser::Consumed(std::size_t bytes) {
    // The parser holds only what it has not yet taken in to the bound: what the request line
    // and each field before took is taken off it, so the head as a whole is held to it while
    // it still comes, not only once it is complete.
    head_ += bytes;
    header_limit(static_cast<std::uint32_t>(kHeadLimit - std::min<std::size_t>(head_, kHeadLimit - 1)));
}

void TRequestParser::on_response_impl(int, beast::string_view, int, beast::error_code& ec) {
    ec = http::error::bad_value;
}

void TRequestParser::on_field_impl(http::field name, beast::string_view nameText, beast::string_view value,
                                   beast::error_code& ec) {
    if (++fields_ > kHeaderLines) {
        return Refuse(431, ec);
    }
    // "<name>: <value>\r\n"
    Consumed(nameText.size() + value.size() + 4);
    switch (name) {
    case http::field::content_length:
        if (++lengths_ > 1 || value.empty() || value.find_first_not_of("0123456789") != beast::string_view::npos) {
            return Refuse(400, ec);
        }
        break;
    case http::field::transfer_encoding: return Refuse(501, ec);
    case http::field::content_encoding:
        if (!beast::iequals(value, "identity")) {
            return Refuse(415, ec);
        }
        break;
    case http::field::authorization: authorization.assign(value.data(), value.size()); break;
    case http::field::expect: expectContinue = beast::iequals(value, "100-continue"); break;
    case http::field::host: ++hosts_; break;
    case http::field::origin: fromBrowser = true; break;
    case http::field::content_type: xmlBody = ++types_ == 1 && IsXMLType(value); break;
    default:
        if (beast::iequals(nameText, "Sec-Fetch-Site") && !beast::iequals(value, "same-origin") &&
            !beast::iequals(value, "none")) {
            fromBrowser = true;
        }
        break;
    }
}

void TRequestParser::on_header_impl(beast::error_code& ec) {
    if (hosts_ > 1 || (version >= 11 && hosts_ == 0)) {
        return Refuse(400, ec);
    }
    if (method == http::verb::post && lengths_ == 0) {
        Refuse(411, ec);
    }
}

void TRequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& length, beast::error_code&) {
    if (length) {
        body.reserve(static_cast<std::size_t>(*length));
    }
}

std::size_t TRequestParser::on_body_impl(beast::string_view data, beast::error_code&) {
    body.append(data.data(), data.size());
    return data.size();
}

void TRequestParser::on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code& ec) {
    Refuse(501, ec);
}

std::size_t TRequestParser::on_chunk_body_impl(std::uint64_t, beast::string_view, beast::error_code& ec) {
    Refuse(501, ec);
    return 0;
}

TCall ReadCall(const std::string& body) {
    TCall call;
    const TParsed parsed = ParseRequest(body, call.command);
    if (parsed == TParsed::DocumentType) {
        call.status = 400;
        call.fault = "Document type declarations are not accepted";
    } else if (parsed != TParsed::Command || call.command.size() > kCommandServiceBodyLimit) {
        call.status = 400;
        call.fault = "Not an ExecuteCommand request";
    } else {
        // As the controller will split it, after the client's leading line feed.
        const std::string_view text = std::string_view(call.command).substr(call.command.starts_with('\n') ? 1 : 0);
        const std::vector<std::string_view> commands = SplitCommands(text);
        if (commands.size() > kCommandsPerText) {
            call.status = 400;
            call.fault = Format("A command text may hold at most %d commands", static_cast<int>(kCommandsPerText));
            return call;
        }
        std::size_t fileCount = 0;
        for (std::string_view command : commands) {
            // Weighed by its text alone: this runs where answers wait, and a file system may not.
            int playlist = 0;
            std::string_view word;
            std::string_view file;
            if (ReadFileCommand(command, playlist, word, file)) {
                call.fileCommands.push_back(TFileCommand{playlist, std::string(command), FileCommandWeight(word)});
                ++fileCount;
            }
        }
        call.commands = std::max<std::size_t>(commands.size(), 1);
        call.files = fileCount;
        call.cost = call.commands + fileCount * (kFileCommandCost - 1);
    }
    return call;
}

http::response<http::string_body> Answer(const TCall& call, bool result) {
    http::response<http::string_body> response;
    response.result(static_cast<unsigned>(call.status));
    std::string operation = "<NS1:ExecuteCommandResponse xmlns:NS1=\"";
    operation.append(kCommandServiceNamespace).append("\"><Result>").append(result ? "true" : "false");
    operation.append("</Result></NS1:ExecuteCommandResponse>");
    response.body() = call.status != 200 ? Fault(call.fault) : Envelope(operation);
    response.set(http::field::content_type, "text/xml; charset=utf-8");
    return response;
}

} // namespace ondavera::command_service
