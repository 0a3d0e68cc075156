#include "http/library_request.h"

#include "text/parsing.h"

#include <strings.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace zentravo::service {
namespace {

// What the header fields say, in one pass over them.
struct Fields {
    std::size_t bytes = 0;
    std::size_t hosts = 0;
    std::string_view host;
    std::string_view length; // the first Content-Length, without leading zeros
    bool sawLength = false;
    bool lengthsDisagree = false;
    bool transferCoded = false;
    std::string_view lastCoding; // of the last Transfer-Encoding field
    bool body = false;
};

bool named(const char* key, std::size_t keySize, std::string_view name) {
    return keySize == name.size() && ::strncasecmp(key, name.data(), keySize) == 0;
}

MHD_Result addField(void* out, MHD_ValueKind, const char* key, std::size_t keySize,
                    const char* value, std::size_t valueSize) {
    Fields& f = *static_cast<Fields*>(out);
    f.bytes += keySize + valueSize + 4; // ": " and CR LF
    const std::string_view text = value ? std::string_view(value, valueSize) : std::string_view();
    if (named(key, keySize, MHD_HTTP_HEADER_HOST)) {
        if (f.hosts++ == 0) f.host = text;
    } else if (named(key, keySize, MHD_HTTP_HEADER_TRANSFER_ENCODING)) {
        f.body = true;
        f.transferCoded = true;
        // Only a chunked body tells where it ends; whatever came before it in this field or
        // an earlier one, chunked must come last.
        f.lastCoding = trimmed(text.substr(text.find_last_of(',') + 1));
    } else if (named(key, keySize, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
        const auto digits = text.find_first_not_of('0');
        const std::string_view length = text.empty() || digits != std::string_view::npos
                                            ? text.substr(std::min(digits, text.size()))
                                            : std::string_view("0");
        // A length that is no number counts as a body: it is refused either way.
        if (length != "0") f.body = true;
        if (!f.sawLength)
            f.length = length;
        else if (length != f.length)
            f.lengthsDisagree = true;
        f.sawLength = true;
    }
    return MHD_YES;
}

Fields readFields(MHD_Connection* connection) {
    Fields f;
    MHD_get_connection_values_n(connection, MHD_HEADER_KIND, &addField, &f);
    return f;
}

std::string_view headerValue(MHD_Connection* connection, const char* name) {
    const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
    return value ? std::string_view(value) : std::string_view();
}

void releaseMessage(void* holder) {
    delete static_cast<std::shared_ptr<const Published>*>(holder);
}

} // namespace

namespace detail {

bool announcesBody(MHD_Connection* connection) {
    return readFields(connection).body;
}

} // namespace detail

void* noteTarget(void*, const char* target, MHD_Connection*) {
    const std::string_view text(target);
    constexpr std::size_t kLongest =
        std::numeric_limits<std::uintptr_t>::max() >> detail::kTargetLengthShift;
    std::uintptr_t state = std::min(text.size(), kLongest) << detail::kTargetLengthShift;
    if (!wellFormedTarget(text)) state |= detail::kTargetMalformed;
    // Never null (an empty target is malformed): null is the state of a request not yet seen.
    return reinterpret_cast<void*>(state);
}

HttpRequest readRequest(MHD_Connection* connection, const char* url, const char* method,
                        const char* version, void* requestState, bool withBody) {
    const auto state = reinterpret_cast<std::uintptr_t>(requestState);
    const Fields fields = readFields(connection);
    HttpRequest request;
    request.method = method;
    request.path = originPath(url);
    request.version = version;
    request.targetBytes = state >> detail::kTargetLengthShift;
    request.targetMalformed = (state & detail::kTargetMalformed) != 0;
    request.headerBytes = fields.bytes;
    request.hostFields = fields.hosts;
    request.host = fields.host;
    request.lengthUnknown =
        fields.lengthsDisagree ||
        (fields.transferCoded &&
         (fields.lastCoding.size() != 7 || ::strncasecmp(fields.lastCoding.data(), "chunked", 7)));
    request.ifNoneMatch = headerValue(connection, MHD_HTTP_HEADER_IF_NONE_MATCH);
    request.ifModifiedSince = headerValue(connection, MHD_HTTP_HEADER_IF_MODIFIED_SINCE);
    request.announcesBody = withBody;
    return request;
}

MHD_Response* libraryResponse(const HttpResponse& reply) {
    MHD_Response* response;
    if (!reply.text.empty()) {
        response = MHD_create_response_from_buffer(
            reply.text.size(), const_cast<char*>(reply.text.data()), MHD_RESPMEM_MUST_COPY);
    } else if (reply.message && !reply.body.empty()) {
        // The buffer lives in the message; the response holds a reference to it until the
        // library is done with the response.
        auto* holder = new std::shared_ptr<const Published>(reply.message);
        response = MHD_create_response_from_buffer_with_free_callback_cls(
            reply.body.size(), const_cast<char*>(reply.body.data()), &releaseMessage, holder);
        if (!response) releaseMessage(holder);
    } else {
        response = MHD_create_response_from_buffer(
            reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_PERSISTENT);
    }
    if (!response) return nullptr;
    for (const HttpHeader& h : reply.headerList())
        MHD_add_response_header(response, h.name, h.value);
    return response;
}

MHD_Result queueReply(MHD_Connection* connection, const HttpResponse& reply) {
    MHD_Response* response = libraryResponse(reply);
    if (!response) return MHD_NO;
    const MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
    MHD_destroy_response(response);
    return queued;
}

} // namespace zentravo::service
