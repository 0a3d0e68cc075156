// What the service answers is decided by handleRequest from the method, the path, the target's
// size and form, the version, the Host fields, the size of the header fields, a cache's
// validators and whether a body follows, all of them the client's choice. Whatever they are,
// the answer must be one of the service's own, carry only headers a server can send
// unchanged, and serve the message (or 304) exactly when a client asked for it properly.
#include "http/http.h"
#include "text/utc_time.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace zentravo::service;

namespace {

constexpr std::string_view kPath = "/signals";
constexpr std::int64_t kBuiltAt = 1797343500; // Tue, 15 Dec 2026 14:05:00 GMT

bool sendable(const char* text) {
    return text && std::strpbrk(text, "\r\n") == nullptr;
}

// A host name or address with its port, as a URI writes it; empty is one too.
bool validHost(std::string_view host) {
    for (std::size_t i = 0; i < host.size(); ++i) {
        const char c = host[i];
        if (c == '%') {
            if (i + 2 >= host.size() || !std::isxdigit(static_cast<unsigned char>(host[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(host[i + 2])))
                return false;
        } else if (!(c > 0 && std::isalnum(static_cast<unsigned char>(c))) &&
                   (c == 0 || std::strchr("-._~!$&'()*+,;=:[]", c) == nullptr)) {
            return false;
        }
    }
    return true;
}

// A field is read without the spaces, tabs and stray CR around it.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto message =
        makePublished("v1.7v;1;2026-12-15T14:05Z;simulated;5m", 1, kBuiltAt);
    FuzzedDataProvider input(data, size);
    const bool ready = input.ConsumeBool();
    const bool body = input.ConsumeBool();
    const bool lengthUnknown = input.ConsumeBool();
    const bool targetMalformed = input.ConsumeBool();
    const char* version = input.PickValueInArray({"HTTP/1.1", "HTTP/1.0", "HTTP/1.2"});
    const std::size_t hostFields = input.ConsumeIntegralInRange<std::size_t>(0, 3);
    // Sizes cluster around their limits, where the decision changes, and cover the rest.
    const std::size_t targetBytes =
        input.ConsumeBool() ? kMaxTargetBytes - 2 + input.ConsumeIntegralInRange<std::size_t>(0, 4)
                            : input.ConsumeIntegral<std::size_t>();
    const std::size_t headerBytes =
        input.ConsumeBool() ? kMaxHeaderBytes - 2 + input.ConsumeIntegralInRange<std::size_t>(0, 4)
                            : input.ConsumeIntegral<std::size_t>();
    const std::string method = input.ConsumeRandomLengthString(64);
    const std::string path = input.ConsumeRandomLengthString(256);
    const std::string host = input.ConsumeRandomLengthString(64);
    const std::string ifNoneMatch = input.ConsumeRandomLengthString(256);
    const std::string ifModifiedSince = input.ConsumeRemainingBytesAsString();

    HttpRequest request;
    request.method = method;
    request.path = path;
    request.version = version;
    request.targetBytes = targetBytes;
    request.targetMalformed = targetMalformed;
    request.headerBytes = headerBytes;
    request.hostFields = hostFields;
    request.host = host;
    request.lengthUnknown = lengthUnknown;
    request.ifNoneMatch = ifNoneMatch;
    request.ifModifiedSince = ifModifiedSince;
    request.announcesBody = body;
    const HttpResponse r = handleRequest(request, kPath, ready ? message : nullptr);

    // Dates that parse are whole seconds in range, and read back from their own spelling.
    const auto since = parseHttpDate(ifModifiedSince);
    if (since && parseHttpDate(formatHttpDate(*since)) != since) std::abort();

    const bool get = method == "GET" || method == "HEAD";
    const bool fits = headerBytes <= kMaxHeaderBytes;
    // Only HTTP/1.0 may go without a Host field; nobody may send two.
    const bool hostBad = hostFields > 1 || (hostFields == 0 && std::strcmp(version, "HTTP/1.0")) ||
                         (hostFields == 1 && !validHost(host));
    const bool known = get || method == "POST" || method == "PUT" || method == "DELETE" ||
                       method == "CONNECT" || method == "OPTIONS" || method == "TRACE" ||
                       method == "PATCH";
    // The record page and its JSON are known paths; this message was built without them.
    const bool record = path == kRecordPagePath || path == kRecordJsonPath;
    const int expected = targetBytes > kMaxTargetBytes ? 414
                         : !fits                       ? 431
                         : lengthUnknown               ? 400
                         : targetMalformed             ? 400
                         : hostBad                     ? 400
                         : !known                      ? 501
                         : get && body                 ? 413
                         : path != kPath && !record    ? 404
                         : !get                        ? 405
                         : !ready                      ? 503
                         : record                      ? 404
                                                       : 0; // 200 or 304
    if (expected != 0 ? r.status != expected : r.status != 200 && r.status != 304) std::abort();
    if (r.headerCount > HttpResponse::kMaxHeaders) std::abort();
    for (const HttpHeader& h : r.headerList())
        if (!sendable(h.name) || !sendable(h.value) || !*h.name) std::abort();
    if (r.status == 200 || r.status == 304) {
        // A 304 stands for the 200 and gives its length.
        if (r.message != message || r.body != message->body) std::abort();
        if (r.header("ETag") != message->etag) std::abort();
        // The tag never appears in the field: the asker cannot hold this message. No tag field:
        // only a date after the message's proves the asker has it.
        const bool cannotHold = ifNoneMatch.empty()
                                    ? !(since && *since > kBuiltAt)
                                    : trimmed(ifNoneMatch) != "*" &&
                                          ifNoneMatch.find(message->etag) == std::string::npos;
        if (cannotHold && r.status == 304) std::abort();
        if (ifNoneMatch == message->etag && r.status != 304) std::abort();
        if (ifNoneMatch.empty() && since && *since > kBuiltAt && r.status != 304) std::abort();
    } else if (r.body.empty() || r.header("ETag") != "" ||
               r.header("Cache-Control") != "no-store") {
        std::abort();
    }
    if ((r.status == 405) != !r.header("Allow").empty()) std::abort();
    // A body is never read, and lengths that disagree leave the end unknown: the connection
    // can carry nothing after the answer.
    if ((r.header("Connection") == "close") != (body || lengthUnknown)) std::abort();
    return 0;
}
